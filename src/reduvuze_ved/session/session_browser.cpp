#include "reduvuze_ved/session/session_browser.hpp"

#include "core/live_source/live_number_source.hpp"
#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/controller_bet_page.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/bound_page_frame.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/tab_view.hpp"
#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::session {
namespace {

class ControllerBrowser final : public SessionBrowser {
 public:
  ControllerBrowser(const ReduvuzeVEDConfig& config, std::optional<ControllerPlatform> platform)
      : controller_(std::make_shared<ReduvuzeVEDController>(config, std::move(platform))),
        probe_(std::make_shared<table::TableProbe>(controller_)),
        footer_(std::make_shared<table::FooterReader>(controller_, *probe_)),
        clicks_(std::make_shared<execution::ClickExecutor>(controller_, *probe_, footer_)),
        page_(std::make_shared<execution::ControllerBetPage>(controller_, probe_, footer_, clicks_)) {}

  void attach_live_source(std::shared_ptr<LiveNumberSource> source, bool owns_source) override {
    {
      AnnotatedLock lock(mutex_);
      source_ = source;
    }
    controller_->attach_live_source(std::move(source), owns_source);
  }
  void start() override { controller_->start(); }
  bool stop() override { return controller_->stop(); }
  bool lost() const override { return controller_->browser_lost(); }
  bool table_tab_closed() const override {
    std::shared_ptr<pw::Page> tab;
    {
      AnnotatedLock lock(mutex_);
      if (!table_tab_detected_) return false;
      tab = table_tab_.lock();
    }
    return !tab || tab->is_closed();
  }
  std::optional<bool> table_tab_in_front() override {
    std::shared_ptr<pw::Page> tab;
    {
      AnnotatedLock lock(mutex_);
      tab = table_tab_.lock();
    }
    if (!tab || tab->is_closed()) return std::nullopt;
    try {
      return controller_->run_on_page<std::optional<bool>>(
          [tab](const std::shared_ptr<pw::Page>&) {
            return table::tab_view(*tab, pw::Deadline::in(std::chrono::seconds(3))).in_front;
          },
          10.0);
    } catch (const std::exception&) {
      // No page task: the tab cannot be told in front.
      return std::nullopt;
    }
  }
  std::optional<double> table_page_unanswered_at() const override { return probe_->last_unanswered_at(); }
  table::TableDetectionResult detect() override {
    table::ProbeDetectionPages pages(*probe_);
    table::TableDetectionResult result = table::detect_table(pages);
    if (result.ok() && result.capability_map()) follow_table_tab(result.capability_map()->identity().page_id());
    return result;
  }
  table::TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap& map) override {
    return table::revalidate_table_identity(*probe_, &map);
  }
  std::optional<RoundState> read_round_state(const providers::SemanticCapabilityMap& map) override {
    return footer_->read_round_state(map);
  }
  std::optional<Decimal> read_table_balance(const providers::SemanticCapabilityMap& map) override {
    return footer_->read_table_balance(map);
  }
  void set_original_zero_financial_required(bool required) override {
    footer_->set_original_zero_financial_required(required);
  }
  std::optional<Decimal> read_original_zero_balance(const providers::SemanticCapabilityMap& map) override {
    return footer_->read_original_zero_balance(map);
  }
  void set_absent_stake_grant(std::optional<table::AbsentStakeGrant> grant) override {
    footer_->set_playtech_absent_stake_grant(std::move(grant));
  }
  void clear_user_balance_proof() override { footer_->set_playtech_user_balance_proof(std::nullopt); }
  bool confirm_user_balance(const providers::SemanticCapabilityMap& map, const Decimal& value) override {
    return footer_->confirm_user_balance(map, value);
  }
  bool take_original_zero_preflight_drift(const providers::SemanticCapabilityMap& map,
                                          const std::string& signal_id) override {
    return footer_->take_original_zero_preflight_drift(map, signal_id);
  }
  std::optional<table::BalanceRefusalView> balance_refusal_detail() override {
    return footer_->balance_refusal_detail();
  }
  bool mark_table_page(const std::string& marker) override {
    std::shared_ptr<pw::Page> tab;
    bool detected = false;
    {
      AnnotatedLock lock(mutex_);
      tab = table_tab_.lock();
      detected = table_tab_detected_;
    }
    controller_->run_on_page<void>(
        [tab, detected, marker](const std::shared_ptr<pw::Page>& page) {
          const std::shared_ptr<pw::Page> target = detected ? tab : page;
          if (!target || target->is_closed()) throw std::runtime_error("a aba da mesa detectada foi fechada");
          post_table_marker_in(*target, marker);
        },
        10.0);
    return true;
  }
  std::shared_ptr<ReduvuzeVEDController> controller() override { return controller_; }
  std::shared_ptr<execution::BetExecutorPage> bet_page() override { return page_; }
  bool validate_original_zero_admission(const providers::SemanticCapabilityMap& map, const std::string& signal_id,
                                        std::int64_t generation) override {
    return footer_->validate_original_zero_admission(map, signal_id, generation);
  }
  void set_plan_result_monotonic(std::optional<double> at) override { clicks_->set_plan_result_monotonic(at); }
  void clear_plan_evidence() override {
    clicks_->set_plan_result_monotonic(std::nullopt);
    footer_->set_playtech_absent_stake_grant(std::nullopt);
    footer_->set_playtech_user_balance_proof(std::nullopt);
    footer_->set_playtech_stable_proof(std::nullopt);
  }

 private:
  // The tab of the table just detected becomes the table's tab: the one named to
  // the live collector from now on (the window's numbers before a mission come
  // from it, not from whichever page gave the first number), whichever tab the
  // controller drives, and the one whose close ends a mission.
  void follow_table_tab(const std::string& page_id) {
    std::shared_ptr<pw::Page> tab;
    try {
      tab = controller_->run_on_page<std::shared_ptr<pw::Page>>(
          [state = probe_->shared_state(), page_id](const std::shared_ptr<pw::Page>& page) {
            return table::probed_page(*state, page, page_id);
          },
          10.0);
    } catch (const std::exception&) {
      // Not found now: the tab counts as closed, and the next detection looks again.
    }
    std::shared_ptr<LiveNumberSource> source;
    bool same_tab = false;
    {
      AnnotatedLock lock(mutex_);
      same_tab = table_tab_detected_ && tab && table_tab_.lock() == tab;
      table_tab_ = tab;
      table_tab_detected_ = true;
      source = source_;
    }
    if (!tab || !source || !source->is_running()) return;
    // The same tab detected again keeps its binding: a new marker would leave the
    // numbers of that tab unheard until it arrives.
    if (same_tab && source->table_page_bound()) return;
    try {
      mark_table_page(source->bind_table_page());
    } catch (const std::exception& e) {
      controller_logger()->warning("aba da mesa não identificada à fonte ao vivo na detecção ({})", e.what());
    }
  }

  mutable AnnotatedMutex mutex_;
  std::weak_ptr<pw::Page> table_tab_ KVARO_GUARDED_BY(mutex_);
  bool table_tab_detected_ KVARO_GUARDED_BY(mutex_) = false;
  std::shared_ptr<LiveNumberSource> source_ KVARO_GUARDED_BY(mutex_);
  std::shared_ptr<ReduvuzeVEDController> controller_;
  std::shared_ptr<table::TableProbe> probe_;
  std::shared_ptr<table::FooterReader> footer_;
  std::shared_ptr<execution::ClickExecutor> clicks_;
  std::shared_ptr<execution::ControllerBetPage> page_;
};

}  // namespace

std::shared_ptr<SessionBrowser> make_controller_browser(const ReduvuzeVEDConfig& config) {
  return std::make_shared<ControllerBrowser>(config, std::nullopt);
}

std::shared_ptr<SessionBrowser> make_controller_browser(const ReduvuzeVEDConfig& config,
                                                        const ControllerPlatform& platform) {
  return std::make_shared<ControllerBrowser>(config, platform);
}

}  // namespace kvaro::session
