#pragma once
// The table probe: one read-only look at every open page and frame of the
// browser session. Each page and frame appears only under its opaque token,
// with the page's viewport, the frame's provider hint, its sanitised locator
// evidence and its structural fingerprint; no address, title or live object
// leaves the probe. A full probe also remembers each frame's table identity
// under (frame token, probe time), so that revalidation can later prove that
// the frame still shows the same table.
//
// TableProbe belongs to one page controller and lives as long as it; create it
// with the controller it reads. snapshot() and revalidate() block the calling
// thread (never the page thread) for one page task of at most 10.0 s; the
// *_on_page functions run on the page thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/table/table_probe_evidence.hpp"
#include "reduvuze_ved/table/table_probe_state.hpp"

namespace kvaro {
class ReduvuzeVEDController;
struct ReduvuzeVEDConfig;
namespace pw {
class Page;
}
}  // namespace kvaro

namespace kvaro::table {

inline constexpr double TABLE_PROBE_TIMEOUT_SECONDS = 10.0;
inline constexpr const char* TABLE_PROBE_SCALE_JS = "Number(window.devicePixelRatio || 1)";

struct ProbeViewport {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double device_scale_factor = 1.0;
  bool operator==(const ProbeViewport&) const = default;
};

struct ProbeFrame {
  std::string frame_id;
  std::string provider_hint;  // empty when the frame's address names none
  std::string structural_fingerprint;
  std::vector<ProbeEvidence> evidence;

  // {"frame_id", "provider_hint", "structural_fingerprint", "evidence"}: the
  // frame snapshot an adapter probes.
  nlohmann::ordered_json to_json() const;
};

struct ProbePage {
  std::string page_id;
  std::vector<std::string> provider_hints;  // ascending, distinct
  ProbeViewport viewport;
  std::vector<ProbeFrame> frames;  // ascending by token text
};

struct TableProbeSnapshot {
  std::int64_t observed_monotonic_ns = 0;
  std::vector<ProbePage> pages;  // ascending by token text

  // {"observed_monotonic_ns", "pages": [{"page_id", "provider_hints",
  // "viewport", "frames": [{"frame_id", "provider_hint",
  // "structural_fingerprint", "evidence"}]}]}
  nlohmann::ordered_json to_json() const;
};

// Narrows a probe to one page and one frame, as revalidation does.
struct ProbeOnly {
  std::string page_id;
  std::string frame_id;
};

// The monotonic clock in integer nanoseconds.
std::int64_t monotonic_ns();

// The provider a text names (detect_provider_from_text), or none.
std::optional<std::string> table_probe_provider_hint(const std::string& value);

// The page's viewport, falling back to the configured size and scale; a scale
// given by the caller is not read from the page. Throws only when the page's
// size cannot be asked for at all.
ProbeViewport table_probe_viewport(const pw::Page& page, const ReduvuzeVEDConfig& config,
                                   const std::optional<pw::JsValue>& scale = std::nullopt);

class TableProbe {
 public:
  explicit TableProbe(std::shared_ptr<ReduvuzeVEDController> controller);
  // Another handle on `other`'s probe: the same controller, tokens and
  // remembered identities, kept alive as long as either handle lives (the
  // footer reader keeps one for its page tasks).
  struct Shared {};
  TableProbe(Shared, const TableProbe& other) : core_(other.core_) {}
  TableProbe(const TableProbe&) = delete;
  TableProbe& operator=(const TableProbe&) = delete;

  // One full probe as a page task of 10.0 s; the runner's errors
  // ("chromium_lifecycle_stopped", "Timeout executando comando no Chromium")
  // pass through.
  TableProbeSnapshot snapshot();

  // One probe narrowed to `only` as a page task of 10.0 s: its snapshot and
  // the named frame's current table identity (none when unreadable).
  struct Narrowed {
    TableProbeSnapshot snapshot;
    std::map<std::string, std::optional<std::string>> current_identities;
  };
  Narrowed snapshot_only(const ProbeOnly& only);

  // Page thread only. With `only`, every page and frame still gets its token,
  // only the named ones are read, nothing is remembered, and the named frame's
  // current identity goes into `current_identities` (none when unreadable).
  TableProbeSnapshot snapshot_on_page(const std::shared_ptr<pw::Page>& active_page,
                                      const std::optional<ProbeOnly>& only = std::nullopt,
                                      std::map<std::string, std::optional<std::string>>* current_identities = nullptr);

  // When (monotonic seconds) the table's page last held a probe up: a frame whose
  // script did not answer within the probe's 10.0 s, or the probe's page task timed
  // out; none until it happens. Any thread.
  std::optional<double> last_unanswered_at() const;

  ReduvuzeVEDController& controller();
  TableProbeState& state();
  // The state, kept alive as long as the holder needs it (the footer reader's
  // page tasks resolve the probe's ids through it).
  std::shared_ptr<const TableProbeState> shared_state() const;

 private:
  // Shared with the page tasks: a task the caller stopped waiting for still
  // runs later on the page thread, after this object may be gone.
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace kvaro::table
