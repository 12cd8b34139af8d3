#include "reduvuze_ved/table/bound_page_frame.hpp"

#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/table_probe_state.hpp"

namespace kvaro::table {

std::optional<std::string> current_table_identity(const pw::Page& page, const pw::Frame& frame) {
  return table_identity_digest(page.url(), frame.url());
}

std::shared_ptr<pw::Page> probed_page(const TableProbeState& state, const std::shared_ptr<pw::Page>& active_page,
                                      const std::string& page_id) {
  std::vector<std::shared_ptr<pw::Page>> pages;
  if (active_page) {
    if (const auto context = active_page->context()) {
      pages = context->pages();
    } else {
      pages.push_back(active_page);
    }
  }
  auto page = state.page_owner(page_id, pages);
  if (!page || page->is_closed()) return nullptr;
  return page;
}

std::variant<BoundPageFrame, std::string> bound_page_frame(const TableProbeState& state,
                                                           const std::shared_ptr<pw::Page>& active_page,
                                                           const std::string& page_id, const std::string& frame_id,
                                                           std::int64_t observed) {
  const auto page = probed_page(state, active_page, page_id);
  if (!page) return std::string("click_rejected_frame_page_gone");
  const auto frame = state.frame_owner(frame_id, page->frames());
  if (!frame) return std::string("click_rejected_frame_gone");
  const auto bound = state.bound_table_identity(frame_id, observed);
  if (!bound) return std::string("click_rejected_table_identity_unknown");
  if (!same_table_identity(bound, current_table_identity(*page, *frame)))
    return std::string("click_rejected_table_changed");
  return BoundPageFrame{page, frame, *bound};
}

}  // namespace kvaro::table
