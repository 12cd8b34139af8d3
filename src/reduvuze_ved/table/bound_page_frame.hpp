#pragma once
// From the opaque page and frame ids of a detected table (a capability map's
// identity) back to the live page and frame, with the proof that the frame
// still shows the table the probe saw then. Page thread only; reads only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kvaro::pw {
class Page;
class Frame;
}  // namespace kvaro::pw

namespace kvaro::table {

class TableProbeState;

struct BoundPageFrame {
  std::shared_ptr<pw::Page> page;
  std::shared_ptr<pw::Frame> frame;
  std::string identity;  // the table identity remembered for the frame at `observed`
};

// A resolution, or the reason why not: "click_rejected_frame_page_gone",
// "click_rejected_frame_gone", "click_rejected_table_identity_unknown" or
// "click_rejected_table_changed". The pages are the browser context of
// `active_page` (the page task's page), taken once; pages and frames are
// matched by object, never by address. No lifecycle test of its own.
std::variant<BoundPageFrame, std::string> bound_page_frame(const TableProbeState& state,
                                                           const std::shared_ptr<pw::Page>& active_page,
                                                           const std::string& page_id, const std::string& frame_id,
                                                           std::int64_t observed);

// The open page the probe named `page_id`, among the pages of the browser context
// of `active_page`; nullptr when it is closed or was never named.
std::shared_ptr<pw::Page> probed_page(const TableProbeState& state, const std::shared_ptr<pw::Page>& active_page,
                                      const std::string& page_id);

// The table identity the frame shows now (its page's and its own address).
std::optional<std::string> current_table_identity(const pw::Page& page, const pw::Frame& frame);

}  // namespace kvaro::table
