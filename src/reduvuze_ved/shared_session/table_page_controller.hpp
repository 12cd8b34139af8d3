#pragma once
// ChromiumTablePageController: the page controller of one table of the shared
// session. It drives that source's page only, through the session's page
// tasks; it holds no page and no state of its own beyond the source id.
//
// Any thread but the session thread's own tasks may call it; the session must
// outlive the controller.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/shared_session/shared_session.hpp"

namespace kvaro {

// The external dry click-map probe (a development tool outside the program).
// It gets the page and the named values "source_id", "output_dir",
// "viewport_width", "viewport_height", "wait_seconds" and "poll_seconds".
using PragmaticDryProbe =
    std::function<nlohmann::ordered_json(const std::shared_ptr<pw::Page>&, const nlohmann::ordered_json&)>;

// Registers the probe for this process (empty: none). Nothing in the program
// registers one.
void register_pragmatic_dry_probe(PragmaticDryProbe probe);

class ChromiumTablePageController {
 public:
  ChromiumTablePageController(std::shared_ptr<SharedChromiumSession> session, std::string source_id)
      : session_(std::move(session)), source_id_(std::move(source_id)) {}

  const std::string& source_id() const { return source_id_; }
  // One press and release at (x, y) viewport CSS pixels of this table's page:
  // a high-priority page task of at most 10.0 s. Raises what the task raises
  // (no page for the source, a page failure, the time-out).
  void click_viewport(double x, double y);
  // Runs the registered dry probe on this table's page (page-task time-out the
  // larger of 75 s and wait + 30 s). std::runtime_error
  // "pragmatic_click_map_probe indisponivel" while no probe is registered.
  // `wait_seconds` / `poll_seconds`: a JSON value; one that is not a number
  // becomes 30 / 3, and neither goes below 0.
  nlohmann::ordered_json pragmatic_dry_click_map_probe(const std::filesystem::path& output_dir,
                                                       const nlohmann::json& wait_seconds = 30.0,
                                                       const nlohmann::json& poll_seconds = 3.0);

 private:
  std::shared_ptr<SharedChromiumSession> session_;
  std::string source_id_;
};

}  // namespace kvaro
