#include "reduvuze_ved/table/footer_reader.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"
#include "reduvuze_ved/table/bound_page_frame.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/footer_identities.hpp"
#include "reduvuze_ved/table/plan_frame.hpp"
#include "reduvuze_ved/table/round_state.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "util/annotated_mutex.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::table {

using providers::EVOLUTION_FINANCIAL_INVALID;
using providers::FinancialSnapshotInvalid;
using providers::PLAYTECH_FINANCIAL_INVALID;

// The element walk both footer scripts share: the document, then every open
// shadow root found, nested ones included, in the order found; an element is
// shown when its own style and box say so.
#define KVARO_FOOTER_ROOTS_JS                                                                         \
  "const roots = [document];"                                                                         \
  " for (let i = 0; i < roots.length; i++) {"                                                         \
  " for (const el of roots[i].querySelectorAll('*')) if (el.shadowRoot) roots.push(el.shadowRoot);"   \
  " }"                                                                                                \
  " const shown = (el) => { const st = getComputedStyle(el); const box = el.getBoundingClientRect();" \
  " const opacity = st.opacity === '' ? 1 : Number(st.opacity);"                                      \
  " return st.display !== 'none' && st.visibility !== 'hidden' && opacity > 0 && box.width > 0 && box.height > 0; };"

const char* const EVOLUTION_FINANCIAL_SNAPSHOT_JS =
    "(() => {" KVARO_FOOTER_ROOTS_JS
    " const ATTRS = ['data-role', 'data-testid', 'data-automationlocator', 'aria-label'];"
    " const BALANCE = ['balance', 'player-balance', 'account-balance', 'saldo', 'balance-label-value'];"
    " const STAKE = ['totalbet', 'total-bet', 'betamount', 'bet-amount', 'stake', 'aposta', 'total-bet-label-value'];"
    " const canonical = (raw) => {"
    " const text = (raw || '').trim();"
    " let m = text.match(/^R\\$\\s*((?:\\d{1,3}(?:\\.\\d{3})*|\\d+))(?:,(\\d{2}))?$/);"
    " if (!m) m = text.match(/^\\u2066\\u2066R\\$\\u2069\\s*((?:\\d{1,3}(?:\\.\\d{3})*|\\d+))(?:,(\\d{2}))?\\u2069$/);"
    " if (m) return 'R$ ' + m[1] + ',' + (m[2] || '00');"
    " return text.replace(/\\s+/g, ' ').trim();"
    " };"
    " const out = []; const counts = { balance: 0, stake: 0 };"
    " for (const root of roots) {"
    " for (const el of root.querySelectorAll('[data-role],[data-testid],[data-automationlocator],[aria-label]')) {"
    " if (!shown(el)) continue;"
    " for (const attr of ATTRS) {"
    " const value = el.getAttribute(attr);"
    " if (value === null) continue;"
    " const kind = BALANCE.includes(value) ? 'balance' : STAKE.includes(value) ? 'stake' : null;"
    " if (!kind) continue;"
    " out.push({ kind: kind, text: canonical(el.textContent), signal_id: attr + ':' + value + ':' + counts[kind] });"
    " counts[kind] += 1;"
    " }"
    " }"
    " }"
    " return out;"
    " })()";

const char* const PLAYTECH_FINANCIAL_SNAPSHOT_JS =
    "(() => {" KVARO_FOOTER_ROOTS_JS
    " const KINDS = new Map([['footer.balance', 'balance'], ['footer.betAmount', 'stake'], ['footer.winAmount', "
    "'win']]);"
    " const out = { balance: [], stake: [], win: [] };"
    " for (const root of roots) {"
    " for (const el of root.querySelectorAll('[data-automation-locator]')) {"
    " const kind = KINDS.get(el.getAttribute('data-automation-locator'));"
    " if (!kind || !shown(el)) continue;"
    " out[kind].push((el.textContent || '').replace(/\\s+/g, ' ').trim().slice(0, 80));"
    " }"
    " }"
    " return out;"
    " })()";

#undef KVARO_FOOTER_ROOTS_JS

namespace {

Logger* footer_log() { return controller_logger(); }

// A footer evaluation inside a 3.0 s page task may run this much past its
// caller's wait: a hanging frame then shows as the caller's page-task
// time-out, as the balance proof reports it, and the page thread is still
// freed soon after.
constexpr double FOOTER_EVAL_GRACE_SECONDS = 1.0;

double now_seconds() { return monotonic_seconds(); }

bool is_zero(const std::optional<Decimal>& amount) { return amount && *amount == Decimal(0); }

std::optional<Decimal> stake_of(const FinancialSnapshot& s) {
  if (const auto* p = std::get_if<PlaytechFinancialSnapshot>(&s)) return p->stake;
  return providers::financial_money_amount(std::get<EvolutionFinancialSnapshot>(s).stake_text);
}

std::optional<Decimal> balance_of(const FinancialSnapshot& s) {
  if (const auto* p = std::get_if<PlaytechFinancialSnapshot>(&s)) return p->balance;
  return providers::financial_money_amount(std::get<EvolutionFinancialSnapshot>(s).balance_text);
}

bool footer_provider(const std::string& provider) { return providers::has_footer_reader(provider); }

bool playtech_footer(std::string_view provider) {
  return providers::footer_family(provider) == providers::FooterFamily::playtech;
}

std::string amount_text(const std::optional<Decimal>& amount) { return amount ? amount->to_string() : "None"; }

// One money text of a Playtech reading, or none when the entry is no text.
std::optional<Decimal> playtech_amount_of(const pw::JsValue& entry) {
  if (!entry.is<std::string>()) return std::nullopt;
  return providers::playtech_money_amount(entry.as_string());
}

}  // namespace

std::optional<double> stable_proof_age(const std::optional<StableProof>& proof, const std::string& map_sha256,
                                       const std::string& generation, const std::optional<FinancialSnapshot>& current) {
  if (!proof) return std::nullopt;
  if (proof->map_sha256 != map_sha256 || proof->generation != generation) return std::nullopt;
  if (!current) return std::nullopt;
  const auto* reading = std::get_if<PlaytechFinancialSnapshot>(&*current);
  if (!reading || !(*reading == proof->snapshot)) return std::nullopt;
  const double age = now_seconds() - proof->started;
  if (age < PLAYTECH_AFTER_WIN_STABLE_GAP_SECONDS) return std::nullopt;
  return age;
}

std::string error_type_name(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PageTaskTimeout&) {
    return "_PageTaskTimeout";
  } catch (const PlanDomTimeout&) {
    return "_PlanDomTimeout";
  } catch (const pw::Error& e) {
    return e.name();
  } catch (const DecimalError&) {
    return "InvalidOperation";
  } catch (const std::invalid_argument&) {
    return "ValueError";
  } catch (const std::runtime_error&) {
    // The lifecycle refusal and the footer refusals are plain runtime errors.
    return "RuntimeError";
  } catch (const std::exception&) {
    return "Exception";
  } catch (...) {
    return "BaseException";
  }
}

struct FooterReader::Core {
  std::shared_ptr<ReduvuzeVEDController> controller;
  std::shared_ptr<const TableProbeState> probe;
  std::unique_ptr<TableProbe> probe_handle;  // for binding a plan's frame inside page tasks
  FooterIdentities identities;

  // The balance-proof state: a leaf lock, never held across a call out.
  mutable AnnotatedMutex proof_mutex;
  bool strict KVARO_GUARDED_BY(proof_mutex) = false;
  std::optional<AbsentStakeGrant> grant KVARO_GUARDED_BY(proof_mutex);
  std::optional<AdmissionProof> admission KVARO_GUARDED_BY(proof_mutex);
  std::optional<StableProof> stable KVARO_GUARDED_BY(proof_mutex);
  std::optional<BalanceRefusalDetail> refusal KVARO_GUARDED_BY(proof_mutex);
  std::optional<std::string> refusal_logged KVARO_GUARDED_BY(proof_mutex);
  std::optional<UserBalanceProof> user_proof KVARO_GUARDED_BY(proof_mutex);
  std::optional<PreflightDrift> drift KVARO_GUARDED_BY(proof_mutex);

  bool is_strict() const KVARO_EXCLUDES(proof_mutex) {
    AnnotatedLock lock(proof_mutex);
    return strict;
  }
  std::optional<AbsentStakeGrant> current_grant() const KVARO_EXCLUDES(proof_mutex) {
    AnnotatedLock lock(proof_mutex);
    return grant;
  }

  EvolutionFinancialSnapshot evolution_on_page(const std::shared_ptr<pw::Page>& page, const std::string& generation,
                                               const std::shared_ptr<pw::Frame>& only_frame, const RawReading& raw,
                                               pw::Deadline deadline);
  PlaytechFinancialSnapshot playtech_on_page(const std::shared_ptr<pw::Page>& page, const std::string& generation,
                                             const std::shared_ptr<pw::Frame>& frame, const RawReading& raw,
                                             pw::Deadline deadline);
  std::optional<PlaytechFinancialSnapshot> stable_after_win(const std::shared_ptr<pw::Page>& page,
                                                            const std::string& generation,
                                                            const std::shared_ptr<pw::Frame>& frame,
                                                            const PlaytechFinancialSnapshot& first);
  FinancialSnapshot absent_stake_as_zero(const FinancialSnapshot& financial, const std::string& map_sha256,
                                         const std::optional<std::string>& signal_id);
  bool absent_stake_proven(const PlaytechFinancialSnapshot& financial, const AbsentStakeGrant& grant);
  bool win_is_settled_payout(const PlaytechFinancialSnapshot& financial, const AbsentStakeGrant& grant) const;
  bool user_balance_proof_matches(const PlaytechFinancialSnapshot& financial, const AbsentStakeGrant& grant);
  std::optional<PlaytechFinancialSnapshot> await_financial(const std::shared_ptr<pw::Page>& page,
                                                           const std::shared_ptr<pw::Frame>& frame,
                                                           const std::string& generation,
                                                           const PlaytechFinancialSnapshot& baseline,
                                                           const AwaitedEffect& effect,
                                                           const std::function<bool()>& table_is_current);
};

FooterReader::FooterReader(std::shared_ptr<ReduvuzeVEDController> controller, const TableProbe& probe)
    : core_(std::make_shared<Core>()) {
  if (!controller) throw std::invalid_argument("footer_reader_controller_missing");
  core_->controller = std::move(controller);
  core_->probe = probe.shared_state();
  core_->probe_handle = std::make_unique<TableProbe>(TableProbe::Shared{}, probe);
}

ReduvuzeVEDController& FooterReader::controller() { return *core_->controller; }

// ---- the Evolution footer ----

EvolutionFinancialSnapshot FooterReader::Core::evolution_on_page(const std::shared_ptr<pw::Page>& page,
                                                                 const std::string& generation,
                                                                 const std::shared_ptr<pw::Frame>& only_frame,
                                                                 const RawReading& raw, pw::Deadline deadline) {
  const std::vector<std::shared_ptr<pw::Frame>> frames =
      only_frame ? std::vector<std::shared_ptr<pw::Frame>>{only_frame} : page->frames();
  std::shared_ptr<pw::Frame> owner;
  pw::JsArray entries;
  for (const auto& frame : frames) {
    const pw::JsValue reading =
        raw ? *raw : frame->evaluate(EVOLUTION_FINANCIAL_SNAPSHOT_JS, pw::JsUndefined{}, deadline);
    if (!reading.is<pw::JsArray>()) throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
    const auto& list = reading.as_array();
    if (list.empty()) continue;
    if (owner) throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);  // a footer in two frames
    for (const auto& entry : list) {
      if (!entry.is<pw::JsObject>()) throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
      std::set<std::string> names;
      for (const auto& [name, value] : entry.as_object()) names.insert(name);
      if (entry.as_object().size() != 3 || names != std::set<std::string>{"kind", "signal_id", "text"})
        throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
    }
    owner = frame;
    entries = list;
  }
  if (!owner || entries.size() != 2) throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
  const pw::JsValue* balance = nullptr;
  const pw::JsValue* stake = nullptr;
  for (const auto& entry : entries) {
    const pw::JsValue& kind = entry.at("kind");
    if (!kind.is<std::string>()) throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
    const pw::JsValue** slot = kind.as_string() == "balance" ? &balance
                               : kind.as_string() == "stake" ? &stake
                                                             : nullptr;
    if (!slot || *slot) throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
    *slot = &entry;
  }
  // The tokens are issued before the texts are judged: a reading the
  // validator refuses still records its page and frame.
  EvolutionFinancialSnapshot snapshot;
  snapshot.provider = "evolution";
  snapshot.table_id = "single";
  snapshot.page_token = identities.page_token(page, generation);
  snapshot.frame_token = identities.frame_token(owner, generation);
  const auto text_of = [](const pw::JsValue& entry, const char* key) {
    const pw::JsValue& v = entry.at(key);
    if (!v.is<std::string>()) throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
    return v.as_string();
  };
  snapshot.balance_text = text_of(*balance, "text");
  snapshot.balance_signal_id = text_of(*balance, "signal_id");
  snapshot.stake_text = text_of(*stake, "text");
  snapshot.stake_signal_id = text_of(*stake, "signal_id");
  snapshot.balance_unique = true;
  snapshot.stake_unique = true;
  return providers::validate_evolution_financial_snapshot(snapshot);
}

EvolutionFinancialSnapshot FooterReader::evolution_financial_snapshot_on_page(
    const std::shared_ptr<pw::Page>& page, const std::string& generation, const std::shared_ptr<pw::Frame>& only_frame,
    const RawReading& raw) {
  return core_->evolution_on_page(page, generation, only_frame, raw,
                                  deadline_in_seconds(EVOLUTION_FINANCIAL_TIMEOUT_SECONDS));
}

EvolutionFinancialSnapshot FooterReader::evolution_financial_snapshot() {
  EvolutionFinancialSnapshot result;
  try {
    result = core_->controller->run_on_page<EvolutionFinancialSnapshot>(
        [core = core_](const std::shared_ptr<pw::Page>& page) {
          return core->evolution_on_page(page, core->controller->lifecycle_generation(), nullptr, UNREAD,
                                         deadline_in_seconds(EVOLUTION_FINANCIAL_TIMEOUT_SECONDS));
        },
        EVOLUTION_FINANCIAL_TIMEOUT_SECONDS);
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()) == EVOLUTION_FINANCIAL_INVALID)
      throw FinancialSnapshotInvalid(EVOLUTION_FINANCIAL_INVALID);
    throw providers::FinancialSnapshotUnavailable();
  } catch (...) {
    // A page trip over its limit or any other failure of the read: the read
    // itself failed to run.
    throw providers::FinancialSnapshotUnavailable();
  }
  return providers::validate_evolution_financial_snapshot(result);
}

// ---- the Playtech footer ----

PlaytechFinancialSnapshot FooterReader::Core::playtech_on_page(const std::shared_ptr<pw::Page>& page,
                                                               const std::string& generation,
                                                               const std::shared_ptr<pw::Frame>& frame,
                                                               const RawReading& raw, pw::Deadline deadline) {
  const pw::JsValue reading = raw ? *raw : frame->evaluate(PLAYTECH_FINANCIAL_SNAPSHOT_JS, pw::JsUndefined{}, deadline);
  const auto refuse = [] { return FinancialSnapshotInvalid(PLAYTECH_FINANCIAL_INVALID); };
  if (!reading.is<pw::JsObject>()) throw refuse();
  const pw::JsArray* lists[3] = {nullptr, nullptr, nullptr};  // balance, stake, win
  static const pw::JsArray kNone;
  std::set<std::string> seen;
  for (const auto& [name, value] : reading.as_object()) {
    int slot = name == "balance" ? 0 : name == "stake" ? 1 : name == "win" ? 2 : -1;
    if (slot < 0 || !seen.insert(name).second) throw refuse();
    if (!value.is<pw::JsArray>()) throw refuse();
    lists[slot] = &value.as_array();
  }
  if (!lists[0] || !lists[1]) throw refuse();
  if (!lists[2]) lists[2] = &kNone;
  if (lists[0]->size() != 1 || lists[1]->size() > 1) throw refuse();
  const auto balance = playtech_amount_of(lists[0]->front());
  std::optional<Decimal> stake;
  if (lists[1]->size() == 1) {
    stake = playtech_amount_of(lists[1]->front());
    if (!stake) throw refuse();  // a stake field shown but unreadable is no absent stake
  }
  if (!balance) throw refuse();
  std::optional<Decimal> win;
  if (lists[2]->size() == 1) win = playtech_amount_of(lists[2]->front());
  if (win && !(*win > Decimal(0))) win.reset();
  PlaytechFinancialSnapshot snapshot;
  snapshot.balance = *balance;
  snapshot.stake = stake;
  snapshot.win = win;
  snapshot.page_token = identities.page_token(page, generation);
  snapshot.frame_token = identities.frame_token(frame, generation);
  return snapshot;
}

PlaytechFinancialSnapshot FooterReader::playtech_financial_snapshot_on_page(const std::shared_ptr<pw::Page>& page,
                                                                            const std::string& generation,
                                                                            const std::shared_ptr<pw::Frame>& frame,
                                                                            const RawReading& raw) {
  return core_->playtech_on_page(page, generation, frame, raw, deadline_in_seconds(FOOTER_READ_TIMEOUT_SECONDS));
}

std::optional<PlaytechFinancialSnapshot> FooterReader::Core::stable_after_win(const std::shared_ptr<pw::Page>& page,
                                                                              const std::string& generation,
                                                                              const std::shared_ptr<pw::Frame>& frame,
                                                                              const PlaytechFinancialSnapshot& first) {
  const double deadline = now_seconds() + PLAYTECH_AFTER_WIN_STABLE_DEADLINE_SECONDS;
  PlaytechFinancialSnapshot previous = first;
  while (now_seconds() + PLAYTECH_AFTER_WIN_STABLE_GAP_SECONDS <= deadline) {
    if (!controller->pause_unless_stopped(PLAYTECH_AFTER_WIN_STABLE_GAP_SECONDS)) return std::nullopt;
    std::optional<PlaytechFinancialSnapshot> next;
    try {
      // A reading that ends after the deadline proves nothing: it gets no more time.
      next = playtech_on_page(page, generation, frame, UNREAD,
                              deadline_in_seconds(std::max(0.001, deadline - now_seconds())));
    } catch (const std::exception&) {
      // An unreadable, refused or timed-out second reading: not stable.
      return std::nullopt;
    }
    if (now_seconds() > deadline) return std::nullopt;
    if (*next == previous) return next;
    previous = *next;
  }
  return std::nullopt;
}

std::optional<PlaytechFinancialSnapshot> FooterReader::stable_playtech_after_win_snapshot(
    const std::shared_ptr<pw::Page>& page, const std::string& generation, const std::shared_ptr<pw::Frame>& frame,
    const PlaytechFinancialSnapshot& first) {
  return core_->stable_after_win(page, generation, frame, first);
}

// ---- the plan's financial effect ----

std::optional<AwaitedEffect> FooterReader::awaited_effect(const PlaytechFinancialSnapshot& baseline,
                                                          const std::vector<Decimal>& effects, const Decimal& total) {
  if (!(is_zero(baseline.stake) || baseline.after_win())) return std::nullopt;
  Decimal sum(0);
  std::vector<Decimal> previous;
  for (const auto& effect : effects) {
    previous.push_back(sum);
    sum = sum + effect;
  }
  if (!(sum == total)) return std::nullopt;
  return AwaitedEffect{total, std::move(previous), baseline.balance - total};
}

std::optional<PlaytechFinancialSnapshot> FooterReader::Core::await_financial(
    const std::shared_ptr<pw::Page>& page, const std::shared_ptr<pw::Frame>& frame, const std::string& generation,
    const PlaytechFinancialSnapshot& baseline, const AwaitedEffect& effect,
    const std::function<bool()>& table_is_current) {
  const double deadline = now_seconds() + PLAYTECH_FINANCIAL_REREAD_SECONDS;
  for (;;) {
    if (!table_is_current()) return std::nullopt;
    std::optional<PlaytechFinancialSnapshot> reading;
    try {
      reading = playtech_on_page(page, generation, frame, UNREAD, deadline_in_seconds(PLAN_DOM_CALL_TIMEOUT_SECONDS));
    } catch (const std::exception&) {
      // A pass without a reading: the wait goes on until its deadline.
      reading.reset();
    }
    if (!table_is_current()) return std::nullopt;
    std::optional<Decimal> seen = reading ? reading->stake : std::nullopt;
    if (!seen && baseline.after_win() && reading && reading->win) seen = Decimal(0);
    if (seen) {
      if (reading->page_token != baseline.page_token || reading->frame_token != baseline.frame_token)
        return std::nullopt;
      if (*seen == effect.stake) {
        if (reading->balance == effect.balance) return reading;
      } else if (std::none_of(effect.previous.begin(), effect.previous.end(),
                              [&](const Decimal& lag) { return lag == *seen; })) {
        return std::nullopt;  // out of sequence
      }
    }
    if (controller->stop_requested()) return std::nullopt;
    if (now_seconds() >= deadline) return std::nullopt;
    if (!controller->pause_unless_stopped(PLAYTECH_FINANCIAL_REREAD_INTERVAL)) return std::nullopt;
  }
}

std::optional<PlaytechFinancialSnapshot> FooterReader::await_playtech_financial(
    const std::shared_ptr<pw::Page>& page, const std::shared_ptr<pw::Frame>& frame, const std::string& generation,
    const PlaytechFinancialSnapshot& baseline, const AwaitedEffect& effect,
    const std::function<bool()>& table_is_current) {
  return core_->await_financial(page, frame, generation, baseline, effect, table_is_current);
}

std::optional<PlaytechFinancialSnapshot> FooterReader::confirm_plan_financial_effect(
    const plan::PlanExecutionLease& execution) {
  try {
    return core_->controller->run_on_page<std::optional<PlaytechFinancialSnapshot>>(
        [core = core_, execution](const std::shared_ptr<pw::Page>& page) -> std::optional<PlaytechFinancialSnapshot> {
          const auto context = plan::plan_execution_context(execution, *core->controller);
          if (!context) return std::nullopt;
          if (context->attempt_id.empty() || !playtech_footer(context->binding.provider())) return std::nullopt;
          const auto* bound_snapshot = std::any_cast<FinancialSnapshot>(&context->financial_snapshot);
          const auto* baseline = bound_snapshot ? std::get_if<PlaytechFinancialSnapshot>(bound_snapshot) : nullptr;
          if (!baseline) return std::nullopt;
          const auto effect = awaited_effect(*baseline, context->effects, context->plan->total_amount);
          if (!effect) return std::nullopt;
          const PlanFrameBinder binder(*core->probe_handle);
          const auto lookup = binder.plan_page_frame(page, *context);
          const auto* bound = std::get_if<BoundPageFrame>(&lookup);
          if (!bound) return std::nullopt;
          return core->await_financial(bound->page, bound->frame, context->generation, *baseline, *effect, [&] {
            return binder.plan_table_is_current(*context, *bound->page, *bound->frame);
          });
        },
        PLAN_FINANCIAL_EFFECT_TIMEOUT_SECONDS);
  } catch (...) {
    // A time-out, a stopped controller or a failure inside the task: not
    // confirmed, which the bet executor leaves to manual reconciliation.
    return std::nullopt;
  }
}

// ---- round state and table balance ----

std::optional<RoundState> FooterReader::read_round_state(const providers::SemanticCapabilityMap& map) {
  if (!providers::has_dealer_round_state(map.provider())) return std::nullopt;
  const std::string page_id = map.identity().page_id(), frame_id = map.identity().frame_id();
  const std::int64_t observed = map.observed_monotonic_ns();
  return core_->controller->run_on_page<std::optional<RoundState>>(
      [core = core_, page_id, frame_id, observed](const std::shared_ptr<pw::Page>& page) -> std::optional<RoundState> {
        const auto resolved = bound_page_frame(*core->probe, page, page_id, frame_id, observed);
        const auto* bound = std::get_if<BoundPageFrame>(&resolved);
        if (!bound) return std::nullopt;
        const pw::JsValue message = bounded_dom_call(
            [&](pw::Deadline d) { return bound->frame->evaluate(ROUND_MESSAGE_JS, pw::JsUndefined{}, d); },
            PLAN_DOM_CALL_TIMEOUT_SECONDS);
        return round_state_from_value(message).value_or(RoundState::closed);
      },
      FOOTER_READ_TIMEOUT_SECONDS);
}

std::optional<Decimal> FooterReader::read_table_balance(const providers::SemanticCapabilityMap& map) {
  if (!playtech_footer(map.provider())) return std::nullopt;
  const std::string page_id = map.identity().page_id(), frame_id = map.identity().frame_id();
  const std::int64_t observed = map.observed_monotonic_ns();
  return core_->controller->run_on_page<std::optional<Decimal>>(
      [core = core_, page_id, frame_id, observed](const std::shared_ptr<pw::Page>& page) -> std::optional<Decimal> {
        const auto resolved = bound_page_frame(*core->probe, page, page_id, frame_id, observed);
        const auto* bound = std::get_if<BoundPageFrame>(&resolved);
        if (!bound) return std::nullopt;
        const pw::JsValue raw = bounded_dom_call(
            [&](pw::Deadline d) {
              return bound->frame->evaluate(PLAYTECH_FINANCIAL_SNAPSHOT_JS, pw::JsUndefined{}, d);
            },
            PLAN_DOM_CALL_TIMEOUT_SECONDS);
        try {
          const auto snapshot = core->playtech_on_page(page, core->controller->lifecycle_generation(), bound->frame,
                                                       raw, deadline_in_seconds(PLAN_DOM_CALL_TIMEOUT_SECONDS));
          if (snapshot.balance > Decimal(0)) return snapshot.balance;
        } catch (const FinancialSnapshotInvalid&) {
          // A doubled or unreadable footer field leaves no balance to offer.
        }
        return std::nullopt;
      },
      FOOTER_READ_TIMEOUT_SECONDS);
}

// ---- the proof rules ----

bool FooterReader::Core::win_is_settled_payout(const PlaytechFinancialSnapshot& financial,
                                               const AbsentStakeGrant& given) const {
  return is_strict() && given.payout && financial.win == given.payout;
}

bool FooterReader::Core::user_balance_proof_matches(const PlaytechFinancialSnapshot& financial,
                                                    const AbsentStakeGrant& given) {
  const UserBalanceProof now{given.map_sha256, controller->lifecycle_generation(), financial};
  AnnotatedLock lock(proof_mutex);
  if (!user_proof) return false;
  if (!(*user_proof == now)) {
    user_proof.reset();  // the first other footer ends the user's proof
    return false;
  }
  return true;
}

bool FooterReader::Core::absent_stake_proven(const PlaytechFinancialSnapshot& financial,
                                             const AbsentStakeGrant& given) {
  if (given.expected_balance && is_strict())
    return financial.balance == *given.expected_balance || user_balance_proof_matches(financial, given);
  return !financial.win || win_is_settled_payout(financial, given);
}

FinancialSnapshot FooterReader::Core::absent_stake_as_zero(const FinancialSnapshot& financial,
                                                           const std::string& map_sha256,
                                                           const std::optional<std::string>& signal_id) {
  const auto* reading = std::get_if<PlaytechFinancialSnapshot>(&financial);
  if (!reading || reading->stake) return financial;
  const auto held = current_grant();
  if (!held || held->map_sha256 != map_sha256) return financial;
  if (signal_id && signal_id != held->signal_id) return financial;
  if (!absent_stake_proven(*reading, *held)) return financial;
  PlaytechFinancialSnapshot zero = *reading;
  zero.stake = Decimal(0);
  return zero;
}

FinancialSnapshot FooterReader::absent_stake_as_zero(const FinancialSnapshot& financial, const std::string& map_sha256,
                                                     const std::optional<std::string>& signal_id) {
  return core_->absent_stake_as_zero(financial, map_sha256, signal_id);
}
bool FooterReader::absent_stake_proven(const PlaytechFinancialSnapshot& financial, const AbsentStakeGrant& grant) {
  return core_->absent_stake_proven(financial, grant);
}
bool FooterReader::win_is_settled_payout(const PlaytechFinancialSnapshot& financial,
                                         const AbsentStakeGrant& grant) const {
  return core_->win_is_settled_payout(financial, grant);
}
bool FooterReader::user_balance_proof_matches(const PlaytechFinancialSnapshot& financial,
                                              const AbsentStakeGrant& grant) {
  return core_->user_balance_proof_matches(financial, grant);
}

// ---- the balance proof ----

namespace {

const char* const REFUSAL_UNAVAILABLE = "leitura do rodap\u00e9 indispon\u00edvel";
const char* const REFUSAL_ILLEGIBLE = "saldo ileg\u00edvel";
const char* const REFUSAL_CHANGED = "rodap\u00e9 mudou entre as duas leituras";
const char* const REFUSAL_RELOADED = "mesa recarregada durante a leitura";
const char* const REFUSAL_STAKE = "valor apostado no rodap\u00e9";
const char* const REFUSAL_JOURNAL =
    "saldo do rodap\u00e9 n\u00e3o fecha com o journal (pr\u00eamio atrasado, dep\u00f3sito, saque ou aposta fora do "
    "Kvaro)";
const char* const REFUSAL_WIN =
    "ganho na tela sem prova de pr\u00eamio liquidado desta sess\u00e3o (modo sem recupera\u00e7\u00e3o)";
const char* const REFUSAL_NO_STAKE =
    "rodap\u00e9 sem valor apostado e sem prova de que n\u00e3o h\u00e1 aposta desta sess\u00e3o";

// The after-win stabilisation of one balance proof, shared by its two page
// reads, which run one after the other on the page thread.
struct StableRecord {
  AnnotatedMutex mutex;
  std::optional<PlaytechFinancialSnapshot> snapshot;
  double started = 0;
};

}  // namespace

std::optional<Decimal> FooterReader::read_original_zero_balance(const providers::SemanticCapabilityMap& map) {
  auto core = core_;
  {
    AnnotatedLock lock(core->proof_mutex);
    core->admission.reset();
    core->stable.reset();
  }
  const std::string& provider = map.provider();
  if (!footer_provider(provider)) return std::nullopt;
  const std::string& map_sha256 = map.map_sha256();
  const std::string page_id = map.identity().page_id(), frame_id = map.identity().frame_id();
  const std::int64_t observed = map.observed_monotonic_ns();
  auto record = std::make_shared<StableRecord>();
  const PageTaskFn<std::optional<FinancialSnapshot>> read =
      [core, record, provider, map_sha256, page_id, frame_id,
       observed](const std::shared_ptr<pw::Page>& page) -> std::optional<FinancialSnapshot> {
    const auto resolved = bound_page_frame(*core->probe, page, page_id, frame_id, observed);
    const auto* bound = std::get_if<BoundPageFrame>(&resolved);
    if (!bound) return std::nullopt;
    const auto deadline = deadline_in_seconds(FOOTER_READ_TIMEOUT_SECONDS + FOOTER_EVAL_GRACE_SECONDS);
    if (!playtech_footer(provider))
      return core->evolution_on_page(page, core->controller->lifecycle_generation(), bound->frame, UNREAD, deadline);
    const double started = now_seconds();
    PlaytechFinancialSnapshot financial =
        core->playtech_on_page(page, core->controller->lifecycle_generation(), bound->frame, UNREAD, deadline);
    const bool strict = core->is_strict();
    bool unstabilised;
    {
      AnnotatedLock lock(record->mutex);
      unstabilised = !record->snapshot;
    }
    if (financial.after_win() && unstabilised &&
        (!strict || is_zero(stake_of(core->absent_stake_as_zero(financial, map_sha256, std::nullopt))))) {
      const auto stable =
          core->stable_after_win(page, core->controller->lifecycle_generation(), bound->frame, financial);
      if (!stable) return std::nullopt;
      {
        AnnotatedLock lock(record->mutex);
        record->snapshot = *stable;
        record->started = started;
      }
      if (strict) return core->absent_stake_as_zero(*stable, map_sha256, std::nullopt);
      return FinancialSnapshot(*stable);
    }
    if (financial.after_win() && !strict) return FinancialSnapshot(financial);
    return core->absent_stake_as_zero(financial, map_sha256, std::nullopt);
  };

  try {
    const std::string generation = core->controller->lifecycle_generation();
    const auto first =
        core->controller->run_on_page<std::optional<FinancialSnapshot>>(read, FOOTER_READ_TIMEOUT_SECONDS);
    core->controller->pause_unless_stopped(BALANCE_PROOF_READ_GAP_SECONDS);  // a stop fails the second task
    const auto second =
        core->controller->run_on_page<std::optional<FinancialSnapshot>>(read, FOOTER_READ_TIMEOUT_SECONDS);

    const std::optional<Decimal> balance = first ? balance_of(*first) : std::nullopt;
    const std::optional<Decimal> stake = first ? stake_of(*first) : std::nullopt;
    const auto* first_playtech = first ? std::get_if<PlaytechFinancialSnapshot>(&*first) : nullptr;
    const bool strict = core->is_strict();
    const bool settled_win = first_playtech && first_playtech->after_win() && !strict;
    auto grant = core->current_grant();
    if (grant && grant->map_sha256 != map_sha256) grant.reset();
    const std::optional<Decimal> expected = strict && grant ? grant->expected_balance : std::nullopt;

    const char* reason = nullptr;
    if (!first || !second) {
      reason = REFUSAL_UNAVAILABLE;
    } else if (!balance) {
      reason = REFUSAL_ILLEGIBLE;
    } else if (!(*first == *second)) {
      reason = REFUSAL_CHANGED;
    } else if (core->controller->lifecycle_generation() != generation) {
      reason = REFUSAL_RELOADED;
    } else if (!is_zero(stake) && !settled_win) {
      if (stake)
        reason = REFUSAL_STAKE;
      else if (expected)
        reason = REFUSAL_JOURNAL;
      else if (first_playtech && first_playtech->after_win())
        reason = REFUSAL_WIN;
      else
        reason = REFUSAL_NO_STAKE;
    }

    if (reason) {
      // Confirmable by its own rule, never by the reason.
      const auto* second_playtech = second ? std::get_if<PlaytechFinancialSnapshot>(&*second) : nullptr;
      const bool confirmable = strict && grant && second_playtech && first && *first == *second &&
                               !second_playtech->stake && core->controller->lifecycle_generation() == generation;
      const std::string message = std::string(reason) + " | " + providers::footer_summary(first, expected);
      bool log_it;
      {
        AnnotatedLock lock(core->proof_mutex);
        core->refusal = BalanceRefusalDetail{balance, expected, map_sha256, generation, second, confirmable};
        log_it = core->refusal_logged != message;
        core->refusal_logged = message;
      }
      if (log_it) footer_log()->info("saldo recusado: {}", message);
      return std::nullopt;
    }

    const auto& accepted = *second;
    std::optional<StableProof> stable;
    {
      AnnotatedLock record_lock(record->mutex);
      if (record->snapshot) stable = StableProof{map_sha256, generation, *record->snapshot, record->started};
    }
    std::optional<UserBalanceProof> user_proof;
    bool granted;
    {
      AnnotatedLock lock(core->proof_mutex);
      core->refusal_logged.reset();
      core->refusal.reset();
      core->admission = AdmissionProof{map_sha256, generation, accepted, std::nullopt, std::nullopt};
      if (stable) core->stable = std::move(stable);
      user_proof = core->user_proof;
      granted = core->grant.has_value();
    }
    const auto* shown = std::get_if<PlaytechFinancialSnapshot>(&accepted);
    if (shown && is_zero(shown->stake) && granted) {
      PlaytechFinancialSnapshot unzeroed = *shown;
      unzeroed.stake.reset();
      if (user_proof && user_proof->reading == unzeroed) {
        footer_log()->info("saldo aceito: confirmado pelo usu\u00e1rio (R${}, esperado R${})",
                           shown->balance.to_string(), amount_text(expected));
      } else if (expected && *expected == shown->balance) {
        footer_log()->info("saldo aceito: conta fecha com o journal (R${})", shown->balance.to_string());
      } else if (shown->win) {
        footer_log()->info("saldo aceito: ganho na tela igual ao pr\u00eamio liquidado desta sess\u00e3o");
      } else {
        footer_log()->info("saldo aceito: rodap\u00e9 sem valor apostado, sem aposta pendente desta sess\u00e3o");
      }
    }
    return balance;
  } catch (...) {
    {
      AnnotatedLock lock(core->proof_mutex);
      core->refusal.reset();
    }
    footer_log()->info("saldo recusado: falha na leitura ({})", error_type_name(std::current_exception()));
    return std::nullopt;
  }
}

bool FooterReader::validate_original_zero_admission(const providers::SemanticCapabilityMap& map,
                                                    const std::string& signal_id, std::int64_t session_generation) {
  auto core = core_;
  std::optional<AdmissionProof> proof;
  {
    AnnotatedLock lock(core->proof_mutex);
    proof = core->admission;
  }
  const std::string& map_sha256 = map.map_sha256();
  if (!proof || proof->map_sha256 != map_sha256 || proof->generation != core->controller->lifecycle_generation())
    return false;
  const std::string& provider = map.provider();
  const std::string page_id = map.identity().page_id(), frame_id = map.identity().frame_id();
  const std::int64_t observed = map.observed_monotonic_ns();
  bool holds = false;
  try {
    holds = core->controller->run_on_page<bool>(
        [core, proof = *proof, provider, map_sha256, page_id, frame_id, observed,
         signal_id](const std::shared_ptr<pw::Page>& page) {
          const auto resolved = bound_page_frame(*core->probe, page, page_id, frame_id, observed);
          const auto* bound = std::get_if<BoundPageFrame>(&resolved);
          if (!bound) return false;
          const auto deadline = deadline_in_seconds(FOOTER_READ_TIMEOUT_SECONDS + FOOTER_EVAL_GRACE_SECONDS);
          // Read for the proof's run, so that the tokens are comparable.
          if (providers::footer_family(provider) == providers::FooterFamily::evolution) {
            const auto current = core->evolution_on_page(page, proof.generation, bound->frame, UNREAD, deadline);
            return FinancialSnapshot(current) == proof.reading &&
                   is_zero(providers::financial_money_amount(current.stake_text));
          }
          const auto current = core->absent_stake_as_zero(
              core->playtech_on_page(page, proof.generation, bound->frame, UNREAD, deadline), map_sha256, signal_id);
          const auto& reading = std::get<PlaytechFinancialSnapshot>(current);
          return current == proof.reading && (is_zero(reading.stake) || (reading.after_win() && !core->is_strict()));
        },
        FOOTER_READ_TIMEOUT_SECONDS);
  } catch (...) {
    // Any failure of the re-check refuses the bet; the session reports it.
    return false;
  }
  if (!holds) return false;
  AnnotatedLock lock(core->proof_mutex);
  core->admission = AdmissionProof{proof->map_sha256, proof->generation, proof->reading, signal_id, session_generation};
  return true;
}

bool FooterReader::take_original_zero_preflight_drift(const providers::SemanticCapabilityMap& map,
                                                      const std::string& signal_id) {
  const PreflightDrift wanted{map.map_sha256(), core_->controller->lifecycle_generation(), signal_id};
  std::optional<PreflightDrift> drift;
  {
    AnnotatedLock lock(core_->proof_mutex);
    drift.swap(core_->drift);
  }
  return drift && *drift == wanted;
}

std::optional<BalanceRefusalView> FooterReader::balance_refusal_detail() const {
  AnnotatedLock lock(core_->proof_mutex);
  if (!core_->refusal) return std::nullopt;
  return BalanceRefusalView{core_->refusal->balance, core_->refusal->expected, core_->refusal->confirmable};
}

bool FooterReader::confirm_user_balance(const providers::SemanticCapabilityMap& map, const Decimal& value) {
  const std::string generation = core_->controller->lifecycle_generation();
  std::optional<Decimal> expected;
  {
    AnnotatedLock lock(core_->proof_mutex);
    const std::optional<BalanceRefusalDetail> detail = core_->refusal;
    if (!detail || !detail->confirmable || detail->map != map.map_sha256() || detail->generation != generation)
      return false;
    const auto* reading = detail->snapshot ? std::get_if<PlaytechFinancialSnapshot>(&*detail->snapshot) : nullptr;
    if (!reading || !(reading->balance == value)) return false;
    core_->user_proof = UserBalanceProof{map.map_sha256(), generation, *reading};
    expected = detail->expected;
  }
  footer_log()->info("saldo confirmado pelo usu\u00e1rio: R${} (esperado {})", value.to_string(),
                     expected ? "R$" + expected->to_string() : std::string("\u2014"));
  return true;
}

// ---- state written by the session and the click executor ----

void FooterReader::set_original_zero_financial_required(bool required) {
  AnnotatedLock lock(core_->proof_mutex);
  core_->strict = required;
}
bool FooterReader::original_zero_financial_required() const { return core_->is_strict(); }
void FooterReader::set_playtech_absent_stake_grant(std::optional<AbsentStakeGrant> grant) {
  AnnotatedLock lock(core_->proof_mutex);
  core_->grant = std::move(grant);
}
std::optional<AbsentStakeGrant> FooterReader::playtech_absent_stake_grant() const { return core_->current_grant(); }
void FooterReader::set_playtech_user_balance_proof(std::optional<UserBalanceProof> proof) {
  AnnotatedLock lock(core_->proof_mutex);
  core_->user_proof = std::move(proof);
}
std::optional<UserBalanceProof> FooterReader::playtech_user_balance_proof() const {
  AnnotatedLock lock(core_->proof_mutex);
  return core_->user_proof;
}
void FooterReader::set_playtech_stable_proof(std::optional<StableProof> proof) {
  AnnotatedLock lock(core_->proof_mutex);
  core_->stable = std::move(proof);
}
std::optional<StableProof> FooterReader::playtech_stable_proof() const {
  AnnotatedLock lock(core_->proof_mutex);
  return core_->stable;
}
std::optional<AdmissionProof> FooterReader::original_zero_proof() const {
  AnnotatedLock lock(core_->proof_mutex);
  return core_->admission;
}
void FooterReader::set_original_zero_preflight_drift(std::optional<PreflightDrift> drift) {
  AnnotatedLock lock(core_->proof_mutex);
  core_->drift = std::move(drift);
}

}  // namespace kvaro::table
