#include "reduvuze_ved/session/session_browser.hpp"

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_probe.hpp"

namespace kvaro::session {
namespace {

class ControllerBrowser final : public SessionBrowser {
 public:
  explicit ControllerBrowser(const ReduvuzeVEDConfig& config)
      : controller_(std::make_shared<ReduvuzeVEDController>(config)),
        probe_(controller_),
        footer_(controller_, probe_) {}

  void attach_live_source(std::shared_ptr<LiveNumberSource> source, bool owns_source) override {
    controller_->attach_live_source(std::move(source), owns_source);
  }
  void start() override { controller_->start(); }
  bool stop() override { return controller_->stop(); }
  table::TableDetectionResult detect() override {
    table::ProbeDetectionPages pages(probe_);
    return table::detect_table(pages);
  }
  table::TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap& map) override {
    return table::revalidate_table_identity(probe_, &map);
  }
  std::optional<std::string> read_round_state(const providers::SemanticCapabilityMap& map) override {
    return footer_.read_round_state(map);
  }
  std::optional<Decimal> read_table_balance(const providers::SemanticCapabilityMap& map) override {
    return footer_.read_table_balance(map);
  }
  void set_original_zero_financial_required(bool required) override {
    footer_.set_original_zero_financial_required(required);
  }
  std::shared_ptr<ReduvuzeVEDController> controller() override { return controller_; }

 private:
  std::shared_ptr<ReduvuzeVEDController> controller_;
  table::TableProbe probe_;
  table::FooterReader footer_;
};

}  // namespace

std::shared_ptr<SessionBrowser> make_controller_browser(const ReduvuzeVEDConfig& config) {
  return std::make_shared<ControllerBrowser>(config);
}

}  // namespace kvaro::session
