#include "core/engine/strategy_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/admission/admission_context.hpp"
#include "core/admission/admission_settings.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "engine_support.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

using namespace engine_test;
using Json = nlohmann::json;

class EngineTest : public ::testing::Test {
 protected:
  TestClock clock;
  StrategyManager m{clock.fn()};

  void only(std::initializer_list<std::string_view> keys) { m.set_active_strategies(StrategySet(keys)); }
  std::string stop_of(const NumberResult& r) { return r.should_stop ? std::string(r.stop_reason) : ""; }
  // Arms Divu and places its base bet on black.
  Recommendation place_divu() {
    feed(m, FIVE_REDS);
    Recommendation bet = place_current(m);
    EXPECT_EQ(bet.strategy, StrategyKey::divu) << bet;
    return bet;
  }
};

// ---- configuration ---------------------------------------------------------------

TEST_F(EngineTest, NewEngineIsHybridIdleWithTheDefaultBankroll) {
  const Json s = m.get_status();
  EXPECT_EQ(s.size(), 90u);
  EXPECT_EQ(s["mode"], "hybrid");
  EXPECT_EQ(s["active_strategies"].size(), 6u);
  EXPECT_EQ(s["bankroll"], 1500.0);
  EXPECT_FALSE(s["is_active"].get<bool>());
  EXPECT_TRUE(s["stop_reason"].is_null());
  EXPECT_TRUE(s["session_minutes_left"].is_null());
}

TEST_F(EngineTest, ActiveSetDerivesTheMode) {
  only({"divu", "reraza"});
  EXPECT_EQ(m.get_status()["mode"], "custom");
  only({"original"});
  EXPECT_EQ(m.get_status()["mode"], "original");
  m.set_active_strategies(StrategySet{});
  EXPECT_EQ(m.get_status()["mode"], "divu");
  EXPECT_TRUE(m.is_strategy_active("divu"));
  m.set_mode(StrategyMode::HYBRID);
  EXPECT_EQ(m.get_status()["active_strategies"].size(), 6u);
}

TEST_F(EngineTest, ConfigureRefusesBadValuesBeforeStoringAnything) {
  struct Case {
    Json settings;
    std::string message;
  };
  const Case cases[] = {
      {{{"profit_lock_pct", 9.99}}, "profit_lock_pct deve ser None ou 10–100 (recebido 9.99)"},
      {{{"profit_lock_pct", true}}, "profit_lock_pct deve ser None ou 10–100 (recebido True)"},
      {{{"profit_lock_step", 0.005}}, "profit_lock_step deve ser ≥ 0.01 (recebido 0.005)"},
      {{{"daily_loss_cap", 0}}, "daily_loss_cap deve ser None ou > 0 (recebido 0)"},
      {{{"max_session_minutes", 30.0}}, "max_session_minutes deve ser inteiro 0–1440 (recebido 30.0)"},
      {{{"max_session_minutes", 1441}}, "max_session_minutes deve ser inteiro 0–1440 (recebido 1441)"},
      {{{"continuous_live", 1}}, "continuous_live deve ser booleano (recebido 1)"},
      // Guards of real money that must never be switched off by a bad value.
      {{{"stop_loss_pct", 0}}, "stop_loss_pct deve ser número em (0, 100] (recebido 0)"},
      {{{"stop_loss_pct", std::nan("")}}, "stop_loss_pct deve ser número em (0, 100] (recebido nan)"},
      {{{"stop_loss_pct", 100.5}}, "stop_loss_pct deve ser número em (0, 100] (recebido 100.5)"},
      {{{"stop_win_amount", -1}}, "stop_win_amount deve ser número > 0 (recebido -1)"},
      {{{"divu_base_unit", 0.3}}, "divu_base_unit deve ser número > 0 múltiplo de 0.50 (recebido 0.3)"},
      {{{"ardelo_base_unit", 0}}, "ardelo_base_unit deve ser número > 0 múltiplo de 0.50 (recebido 0)"},
      {{{"rerive_consecutive", 0}}, "rerive_consecutive deve ser inteiro ≥ 1 (recebido 0)"},
      {{{"original_recovery_wait", -1}}, "original_recovery_wait deve ser inteiro ≥ 0 (recebido -1)"},
      {{{"stop_loss_pct", 15}, {"daily_loss_cap", -5}}, "daily_loss_cap deve ser None ou > 0 (recebido -5)"},
  };
  for (const Case& c : cases) {
    try {
      m.configure(c.settings);
      ADD_FAILURE() << "accepted " << c.settings.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  const auto s = m.status_snapshot();
  EXPECT_DOUBLE_EQ(s->stop_loss_pct, 0.1);
  EXPECT_DOUBLE_EQ(strategies_of(m).divu.base_unit.load(), 5.0);
}

TEST_F(EngineTest, ConfigureStoresValidSettingsAndAbsentSwitchesOff) {
  m.configure({{"profit_lock_pct", 10},
               {"daily_loss_cap", 50},
               {"stop_loss_pct", 15},
               {"divu_consecutive", 7},
               {"divu_base_unit", 2.5},
               {"max_session_minutes", 1440},
               {"original_max_level", 1}});
  auto s = m.status_snapshot();
  EXPECT_EQ(s->profit_lock_pct, 10.0);
  EXPECT_DOUBLE_EQ(s->stop_loss_pct, 0.15);
  EXPECT_EQ(strategies_of(m).divu.required_consecutive, 7);
  EXPECT_EQ(strategies_of(m).original.max_level.load(), 1);
  m.configure({{"profit_lock_pct", nullptr}, {"daily_loss_cap", nullptr}});
  s = m.status_snapshot();
  EXPECT_FALSE(s->profit_lock_pct);
  EXPECT_FALSE(s->daily_loss_cap);
  m.start_session();
  EXPECT_EQ(strategies_of(m).divu.required_consecutive, 7);
}

TEST_F(EngineTest, BankrollAndDayLossRefuseNonFiniteAndNegativeValues) {
  EXPECT_THROW(m.set_bankroll(std::nan("")), std::invalid_argument);
  EXPECT_THROW(m.set_bankroll(-0.01), std::invalid_argument);
  EXPECT_THROW(m.set_bankroll(std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(m.set_daily_context(-0.01), std::invalid_argument);
  m.set_bankroll(800.0);
  m.set_daily_context(0.0);
  EXPECT_EQ(m.get_status()["bankroll"], 800.0);
}

TEST_F(EngineTest, RestoringABankrollPutsBackItsStartingPointToo) {
  m.set_bankroll(800.0);
  m.set_bankroll(1234.56);           // a start that is then refused
  m.restore_bankroll(850.0, 800.0);  // a session that had won 50 before it
  EXPECT_EQ(m.status_snapshot()->bankroll, 850.0);
  EXPECT_EQ(m.status_snapshot()->initial_bankroll, 800.0);
  EXPECT_THROW(m.restore_bankroll(std::nan(""), 800.0), std::invalid_argument);
  EXPECT_THROW(m.restore_bankroll(800.0, -1.0), std::invalid_argument);
  EXPECT_EQ(m.status_snapshot()->bankroll, 850.0);
}

// ---- sessions and terminal stops -------------------------------------------------------

TEST_F(EngineTest, SessionStartClearsTheSessionAndRenewsTheIdentity) {
  only({"divu"});
  m.start_session();
  const Recommendation first = (feed(m, FIVE_REDS), m.get_bet_recommendation());
  m.start_session();
  const Recommendation second = (feed(m, FIVE_REDS), m.get_bet_recommendation());
  const std::string a = first.signal_id.str(), b = second.signal_id.str();
  EXPECT_NE(a.substr(0, 32), b.substr(0, 32));
  EXPECT_EQ(a.substr(32), ":5:divu:1");
  EXPECT_EQ(b.substr(32), ":5:divu:2");  // the serial goes on across sessions
  m.reset();
  EXPECT_FALSE(m.get_status()["is_active"].get<bool>());
}

TEST_F(EngineTest, EachTerminalStopIsReachedAndStaysUntilTheNextSession) {
  struct Case {
    const char* reason;
    std::function<void(StrategyManager&, TestClock&)> run;
  };
  auto divu_loss = [](StrategyManager& m) {
    feed(m, FIVE_REDS);
    EXPECT_TRUE(m.confirm_recommendation(m.get_bet_recommendation()));
    m.process_number(RED);
  };
  const Case cases[] = {
      {"STOP_LOSS",
       [&](StrategyManager& m, TestClock&) {
         m.set_bankroll(50);
         divu_loss(m);  // -5 reaches -(50 x 10 %)
       }},
      {"STOP_WIN",
       [&](StrategyManager& m, TestClock&) {
         m.configure({{"stop_win_amount", 5}});
         feed(m, FIVE_REDS);
         place_current(m);
         m.process_number(BLACK);
       }},
      {"DAILY_LOSS_CAP",
       [&](StrategyManager& m, TestClock&) {
         m.set_daily_context(20.0);
         m.configure({{"daily_loss_cap", 25}});
         divu_loss(m);  // 20 + 5 reaches the cap
       }},
      {"CONSECUTIVE_LOSSES",
       [&](StrategyManager& m, TestClock&) {
         for (int cycle = 0; cycle < 3; ++cycle) {
           divu_loss(m);
           EXPECT_TRUE(m.confirm_recommendation(m.get_bet_recommendation()));  // the doubled recovery
           m.process_number(RED);
         }
       }},
      {"SESSION_TIME_LIMIT",
       [&](StrategyManager& m, TestClock& c) {
         m.configure({{"max_session_minutes", 1}});
         m.start_session();
         c.advance(60);
         m.process_number(RED);
       }},
      {"BANKRUPT",
       [&](StrategyManager& m, TestClock&) {
         m.set_bankroll(5);
         m.configure({{"stop_loss_pct", 100}});
         divu_loss(m);
       }},
      {"CATASTROPHE",
       [&](StrategyManager& m, TestClock&) {
         m.set_active_strategies({"original"});
         m.configure({{"original_max_level", 0}});
         m.process_number(5);
         EXPECT_TRUE(m.confirm_recommendation(m.get_bet_recommendation()));
         m.process_number(0);
       }},
      {"CIRCUIT_BREAKER",
       [&](StrategyManager& m, TestClock&) {
         m.set_active_strategies({"original"});
         m.configure({{"original_max_level", 1}, {"stop_loss_pct", 100}});
         m.process_number(5);
         for (int n : {1, 5, 1}) {  // lose at base, win the recovery, lose at base again
           EXPECT_TRUE(m.confirm_recommendation(m.get_bet_recommendation()));
           m.process_number(n);
         }
       }},
      {"INSUFFICIENT_BALANCE",
       [&](StrategyManager& m, TestClock&) {
         m.configure({{"continuous_live", true}});
         m.set_bankroll(3);
         feed(m, FIVE_REDS);
         EXPECT_EQ(m.get_bet_recommendation().reason_code, RefusalCode::balance_below_plan);  // first short reading
         m.process_number(RED);
         EXPECT_EQ(m.get_bet_recommendation().plan_total, "5.0");
       }},
      {"PROFIT_LOCK",
       [&](StrategyManager& m, TestClock&) {
         m.configure({{"profit_lock_pct", PROFIT_LOCK_PCT}, {"profit_lock_step", 1}, {"stop_win_amount", 5}});
         feed(m, FIVE_REDS);
         place_current(m);
         m.process_number(BLACK);  // +5: the lock holds a floor of 2
         feed(m, FIVE_REDS);
         EXPECT_EQ(m.get_bet_recommendation(), engine_stop("PROFIT_LOCK"));  // losing 5 would fall below 2
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TestClock local_clock;
    StrategyManager e(local_clock.fn());
    e.set_active_strategies({"divu"});
    e.start_session();
    c.run(e, local_clock);
    EXPECT_EQ(e.get_status()["stop_reason"], c.reason);
    EXPECT_EQ(e.get_bet_recommendation(), engine_stop(c.reason));
    EXPECT_EQ(stop_of(e.process_number(BLACK)), c.reason);
    e.latch_external_stop("DAILY_LOSS_CAP");
    EXPECT_EQ(e.get_status()["stop_reason"], c.reason);  // the first reason stays
    EXPECT_TRUE(e.get_status()["is_active"].get<bool>());
    e.start_session();
    EXPECT_TRUE(e.get_status()["stop_reason"].is_null());
  }
  EXPECT_THROW(m.latch_external_stop("CANSADO"), std::invalid_argument);
}

TEST_F(EngineTest, ProfitLockFollowsThePeakInStepsAndNeverFalls) {
  m.configure({{"profit_lock_pct", PROFIT_LOCK_PCT}, {"profit_lock_step", 5.0}, {"stop_win_amount", 100.0}});
  m.start_session();
  auto book = [&](double profit) { StrategyManagerTestAccess::record_bet_result(m, "divu", profit > 0, profit); };
  struct Step {
    double profit;
    bool active;
    double peak, floor;
  };
  const Step steps[] = {{95, false, 0, 0}, {5, true, 100, 50}, {12, true, 112, 55}, {-22, true, 112, 55}};
  for (const Step& s : steps) {
    book(s.profit);
    const auto st = m.status_snapshot();
    EXPECT_EQ(st->profit_lock_active, s.active);
    EXPECT_EQ(st->profit_lock_peak, s.peak);
    EXPECT_EQ(st->profit_lock_floor, s.floor);
  }
  EXPECT_EQ(stop_of(m.process_number(0)), "");  // 90 stays above the floor
  book(-35);
  EXPECT_EQ(m.get_status()["stop_reason"], nullptr);  // the lock is judged at the next check
  EXPECT_EQ(stop_of(m.process_number(0)), "PROFIT_LOCK");

  // 43.0 / 0.1 is 42.99999999999999 in binary; the floor is still 4.3.
  StrategyManager e;
  e.configure({{"profit_lock_pct", 10}, {"profit_lock_step", 0.1}, {"stop_win_amount", 40.0}});
  StrategyManagerTestAccess::record_bet_result(e, "divu", true, 43.0);
  EXPECT_DOUBLE_EQ(e.status_snapshot()->profit_lock_floor, 4.3);
}

// ---- recommendation and selection -------------------------------------------------------

TEST_F(EngineTest, EarlierStrategyWinsBetweenSimultaneousSignals) {
  m.start_session();
  feed(m, FIVE_REDS);  // Divu, Rirudi, Reraza and the Original are all due
  const Recommendation rec = m.get_bet_recommendation();
  EXPECT_EQ(rec.strategy, StrategyKey::divu);
  EXPECT_EQ(rec.to_json()["target_color"], "black");
  EXPECT_EQ(rec.to_json()["description"], "Divu: BASE");
  EXPECT_TRUE(m.confirm_recommendation(rec));
  EXPECT_EQ(m.get_bet_recommendation(), open_bet_skip());  // one bet at a time

  only({"original", "rerive"});
  m.process_number(RED);
  const Recommendation original = m.get_bet_recommendation();
  EXPECT_EQ(original.strategy, StrategyKey::original);
  EXPECT_EQ(original.to_json()["description"], "Original: Nv0 R$5/linha");
  EXPECT_EQ(original.to_json()["bet_size"], 25);
  EXPECT_TRUE(original.to_json()["bet_size"].is_number_integer());
}

TEST_F(EngineTest, WaitingTextListsTheActiveStrategiesAlphabetically) {
  only({"rirudi", "divu", "original", "reraza"});
  EXPECT_EQ(m.get_bet_recommendation().reason, "Aguardando sinal (divu, original, reraza, rirudi)");
}

TEST_F(EngineTest, RecommendationsCompareByValueWithoutKeyOrder) {
  only({"divu"});
  m.start_session();
  feed(m, FIVE_REDS);
  const Recommendation rec = m.get_bet_recommendation();
  EXPECT_EQ(rec, m.get_bet_recommendation());  // same spin, same identity

  // The map form, as the browser side hands it back.
  const nlohmann::ordered_json map = rec.to_json();
  nlohmann::ordered_json reordered = nlohmann::ordered_json::object();
  for (auto it = map.rbegin(); it != map.rend(); ++it) reordered[it.key()] = it.value();
  reordered["bet_size"] = 5;  // 5 and 5.0 are the same amount
  EXPECT_TRUE(same_recommendation(map, reordered));
  ASSERT_EQ(Recommendation::from_json(reordered), rec);
  EXPECT_TRUE(m.is_recommendation_current(*Recommendation::from_json(reordered)));

  // A map read back is current only when it is the engine's record.
  nlohmann::ordered_json changed = map;
  changed["signal_id"] = "other";
  ASSERT_TRUE(Recommendation::from_json(changed));
  EXPECT_FALSE(m.is_recommendation_current(*Recommendation::from_json(changed)));
  changed = map;
  changed["numbers"].push_back(37);
  EXPECT_FALSE(Recommendation::from_json(changed));
  changed = map;
  changed["extra"] = 1;
  EXPECT_FALSE(Recommendation::from_json(changed));
  EXPECT_FALSE(m.is_recommendation_current(open_bet_skip()));

  m.process_number(RED);
  const Recommendation next = m.get_bet_recommendation();
  EXPECT_FALSE(m.is_recommendation_current(rec));
  EXPECT_EQ(next.signal_id.view().substr(32), ":6:divu:2");
}

// A SKIP's map reads back with its code; a code the vocabulary does not know
// is no map the engine writes.
TEST(Recommendation, SkipMapReadsItsCodeAndRefusesAnUnknownOne) {
  const Recommendation skip = refusal_skip(RefusalCode::balance_below_plan, "0", "5.0");
  nlohmann::ordered_json map = skip.to_json();
  EXPECT_EQ(map["reason_code"], "balance_below_plan");
  ASSERT_EQ(Recommendation::from_json(map), skip);
  for (const char* text : {"balance_below_plan_", "BALANCE_BELOW_PLAN", ""}) {
    map["reason_code"] = text;
    EXPECT_FALSE(Recommendation::from_json(map)) << text;
  }
}

// A record's texts keep their value through every copy and move, in the
// record and on the heap, a map's long text too.
TEST(RecordText, TextsKeepTheirValueInsideTheRecordAndBeyond) {
  const std::string fits(RecordText::INLINE_CAPACITY, 'a');
  const std::string longer = fits + "b";
  const std::vector<std::string> texts{"", "SKIP", fits, longer, std::string(300, 'c')};
  for (const std::string& from : texts) {
    for (const std::string& to : texts) {
      SCOPED_TRACE(std::to_string(from.size()) + " over " + std::to_string(to.size()));
      RecordText source(from);
      RecordText copy(source);
      EXPECT_EQ(copy, from);
      RecordText target(to);
      target = source;
      EXPECT_EQ(target, from);
      RecordText moved_into(to);
      moved_into = std::move(copy);
      EXPECT_EQ(moved_into, from);
      RecordText moved(std::move(moved_into));
      EXPECT_EQ(moved, from);
      EXPECT_STREQ(moved.c_str(), from.c_str());
      moved = moved;  // NOLINT: assigned to itself on purpose
      EXPECT_EQ(moved, from);
      moved.assign(moved.view().substr(moved.size() / 2));  // part of its own text
      EXPECT_EQ(moved, from.substr(from.size() / 2));
    }
  }

  Recommendation skip = open_bet_skip();
  skip.reserve = longer;
  const std::optional<Recommendation> back = Recommendation::from_json(skip.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, skip);
  EXPECT_EQ(back->reserve->view(), longer);
}

TEST_F(EngineTest, AdmittedBetIsBookedOnceEvenAfterAStop) {
  only({"divu"});
  m.start_session();
  feed(m, FIVE_REDS);
  const Recommendation rec = m.get_bet_recommendation();
  {
    AdmissionGuard guard = m.recommendation_admission(rec);
    EXPECT_TRUE(guard.admitted());
  }
  EXPECT_TRUE(m.has_active_bet());
  m.latch_external_stop("DAILY_LOSS_CAP");
  EXPECT_TRUE(m.confirm_recommendation(rec));
  EXPECT_FALSE(m.confirm_recommendation(rec));
  EXPECT_EQ(m.get_status()["bets_placed"], 1);
  EXPECT_FALSE(m.recommendation_admission(open_bet_skip()).admitted());
}

// ---- admission refusals -------------------------------------------------------------------

TEST_F(EngineTest, RefusalThatDiscardsACycleLetsTheNextStrategyBet) {
  m.start_session();
  m.with_lock([](StrategyManager& e) {
    e.attempt_admission().attempt_composition_verifier = [](const AttemptPlan& plan) {
      return plan.strategy != StrategyKey::divu;
    };
  });
  feed(m, FIVE_REDS);
  const Recommendation rec = m.get_bet_recommendation();
  EXPECT_EQ(rec.strategy, StrategyKey::rirudi);
  EXPECT_FALSE(strategies_of(m).divu.signal_active);  // Divu's cycle was discarded

  m.with_lock([](StrategyManager& e) {
    e.attempt_admission().attempt_composition_verifier = [](const AttemptPlan&) { return false; };
  });
  feed(m, FIVE_REDS);
  const Recommendation skip = m.get_bet_recommendation();
  EXPECT_EQ(skip, refusal_skip(RefusalCode::plan_not_composable, "0", "5.0"));
}

TEST_F(EngineTest, PreconditionsAndBudgetsBecomeSkipOrStop) {
  only({"divu"});
  m.start_session();
  feed(m, FIVE_REDS);
  m.with_lock([](StrategyManager& e) { e.attempt_admission().attempt_exposure = true; });
  EXPECT_EQ(m.get_bet_recommendation(), precondition_skip(RefusalCode::exposure_in_progress));
  EXPECT_TRUE(strategies_of(m).divu.signal_active);  // the signal is kept

  m.with_lock([](StrategyManager& e) {
    e.attempt_admission().attempt_exposure = false;
    e.attempt_admission().admission_persistence_failed = true;
  });
  EXPECT_EQ(m.get_bet_recommendation(), precondition_skip(RefusalCode::journal_unavailable));

  m.with_lock([](StrategyManager& e) { e.attempt_admission().admission_persistence_failed = false; });
  m.update_attempt_balance(std::nullopt);  // a table without a readable balance
  EXPECT_EQ(m.get_bet_recommendation(), precondition_skip(RefusalCode::balance_unknown));

  m.update_attempt_balance(Decimal::from_text("1500.00"));
  EXPECT_TRUE(m.bankroll_proven());
  EXPECT_TRUE(is_bet(m.get_bet_recommendation()));

  // A bound daily budget of 0: the refusal discards the cycle and stops the mission.
  m.with_lock([](StrategyManager& e) {
    e.attempt_admission().attempt_admission_settings = std::make_shared<const AdmissionSettings>(
        e.attempt_settings().replace([](AdmissionSettingsFields& f) { f.daily_loss_budget = Decimal(0); }));
  });
  EXPECT_EQ(m.get_bet_recommendation(), admission_stop(RefusalCode::daily_loss_cap));
  EXPECT_EQ(m.get_bet_recommendation(), engine_stop("DAILY_LOSS_CAP"));
}

TEST_F(EngineTest, BaseAttemptOverTheSessionLossBudgetNamesTheBase) {
  only({"divu"});
  m.set_bankroll(40);  // 10 % of 40 is 4, below the base stake of 5
  m.start_session();
  feed(m, FIVE_REDS);
  EXPECT_EQ(m.get_bet_recommendation(), refusal_skip(RefusalCode::session_base_loss_budget_exceeded, "0", "5.0"));
}

TEST_F(EngineTest, ContinuousRecoveryTheBalanceCannotCarryIsOfferedAsTheBase) {
  only({"divu"});
  m.configure({{"continuous_live", true}, {"stop_loss_pct", 100}});
  m.set_bankroll(12);
  m.start_session();
  const Recommendation base = place_divu();
  m.process_number(RED);  // lost: the recovery of 10 is due, 7 is left
  const Recommendation rec = m.get_bet_recommendation();
  // The same BET as the base one, under a new identity.
  Recommendation expected = base;
  expected.consecutive_count = rec.consecutive_count;
  expected.signal_id = rec.signal_id;
  EXPECT_EQ(rec, expected);
  EXPECT_NE(rec.signal_id, base.signal_id);
  EXPECT_FALSE(rec.is_recovery);
  EXPECT_EQ(rec.bet_size, 5.0);
}

// The builder keeps the authority's verdict between attempts of the same
// plan: every value the authority reads must still decide. Ardelo's ceiling is
// 2 % of the balance; a cap override narrows the envelope.
TEST_F(EngineTest, AKeptAuthorityVerdictFollowsTheBalanceAndTheSettings) {
  only({"ardelo"});
  m.start_session();
  const auto balance = [&](const char* text) { m.update_attempt_balance(Decimal::from_text(text)); };
  const auto signal = [&] {
    while (!strategies_of(m).ardelo.should_bet()) feed(m, {1});
  };
  balance("1500.00");
  signal();
  const Recommendation bet = m.get_bet_recommendation();
  ASSERT_TRUE(is_bet(bet));
  ASSERT_EQ(bet.bet_size, 10.0);
  EXPECT_EQ(m.get_bet_recommendation(), bet);  // the kept verdict

  balance("400.00");  // 2 % is 8, below the stake of 10
  EXPECT_EQ(m.get_bet_recommendation(), refusal_skip(RefusalCode::strategy_level_cap_exceeded, "0", "10.0"));
  balance("1500.00");
  signal();
  EXPECT_TRUE(is_bet(m.get_bet_recommendation()));

  m.with_lock([](StrategyManager& e) {
    e.attempt_admission().attempt_admission_settings = std::make_shared<const AdmissionSettings>(
        e.attempt_settings().replace([](AdmissionSettingsFields& f) { f.cap_override = cap_pair(Decimal(1), {}); }));
  });
  EXPECT_EQ(m.get_bet_recommendation(), refusal_skip(RefusalCode::strategy_level_cap_exceeded, "0", "10.0"));
  m.with_lock([](StrategyManager& e) { e.attempt_admission().attempt_admission_settings = nullptr; });
  signal();
  EXPECT_TRUE(is_bet(m.get_bet_recommendation()));
}

// ---- settlement ---------------------------------------------------------------------------------

TEST_F(EngineTest, EverySettlementCallbackRunsAndNoneStaysRegistered) {
  m.start_session();
  m.confirm_bet("divu", 5.0);
  m.confirm_bet("rirudi", 5.0);
  std::vector<std::string> called;
  m.settlements().register_callback("divu", [&](int) {
    called.push_back("divu");
    throw std::runtime_error("diário indisponível");
  });
  m.settlements().register_callback("rirudi", [&](int n) { called.push_back("rirudi " + std::to_string(n)); });
  m.settlements().register_callback("ardelo", [&](int) { called.push_back("ardelo"); });

  const NumberResult r = m.process_number(RED);
  EXPECT_EQ(called, (std::vector<std::string>{"divu", "rirudi 1"}));
  EXPECT_EQ(r.to_json()[CALLBACK_ERRORS_KEY], nlohmann::ordered_json::array({"divu: diário indisponível"}));
  EXPECT_TRUE(r.had("divu"));
  EXPECT_EQ(m.settlements().pending_keys(), std::vector<std::string>{"ardelo"});  // Ardelo did not settle

  m.start_session();  // the left-over callback becomes an orphan and fires on the next number
  m.process_number(RED);
  EXPECT_EQ(called.back(), "ardelo");
  EXPECT_TRUE(m.settlements().orphan_keys().empty());
}

TEST_F(EngineTest, FailureMidSettlementStillReturnsWhatWasBooked) {
  m.start_session();
  m.confirm_bet("divu", 5.0);
  strategies_of(m).original.pending_bet = false;
  StrategyManagerTestAccess::book_bet(m, "original", 25.0);
  strategies_of(m).original.last_bet_level = 7;  // a level without a stake: the Original's settlement fails
  bool notified = false;
  m.settlements().register_callback("divu", [&](int) { notified = true; });

  const NumberResult r = m.process_number(RED);
  const nlohmann::ordered_json map = r.to_json();
  EXPECT_TRUE(map[SETTLEMENT_FAILED_KEY].get<bool>());
  EXPECT_FALSE(map[SETTLEMENT_ERROR_KEY].get<std::string>().empty());
  EXPECT_EQ(map["divu_result"]["profit"], -5.0);
  EXPECT_EQ(StrategyManager::iter_settled(r), (std::vector<std::pair<std::string, double>>{{"divu", -5.0}}));
  EXPECT_TRUE(notified);
  EXPECT_EQ(m.get_status()["bankroll"], 1495.0);
}

TEST_F(EngineTest, DeferredBetStaysOpenUntilANumberThatDoesNotDeferIt) {
  only({"divu"});
  m.start_session();
  place_divu();
  const NumberResult deferred = m.process_number(RED, StrategySet{"divu"});
  EXPECT_FALSE(deferred.had("divu"));
  EXPECT_TRUE(deferred.to_json()["divu_result"].is_null());
  EXPECT_TRUE(m.has_active_bet());
  const NumberResult settled = m.process_number(BLACK);
  EXPECT_TRUE(py_equal(settled.to_json()["divu_result"],
                       nlohmann::ordered_json::parse(R"({"won":true,"profit":5.0,"was_recovery":false})")));
}

// ---- status -----------------------------------------------------------------------------------------

TEST_F(EngineTest, StatusIsReadableWhileAnotherThreadHoldsTheEngine) {
  only({"divu"});
  m.start_session();
  const Recommendation bet = place_divu();
  m.process_number(BLACK);
  std::promise<void> holding, release;
  std::thread holder([&] {
    AdmissionGuard guard = m.recommendation_admission(bet);  // keeps the engine's mutex
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  auto read = std::async(std::launch::async, [&] { return m.get_status(); });
  const bool ready = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.set_value();
  holder.join();
  ASSERT_TRUE(ready);
  const Json s = read.get();
  EXPECT_EQ(s["session_profit"], 5.0);
  EXPECT_EQ(s["per_bet_pnl"], Json::array({5.0}));
  EXPECT_EQ(s["win_rate"], 100.0);
  EXPECT_EQ(s["divu_bets"], 1);
}

TEST_F(EngineTest, StatusReadWhenAskedIsTheStatusAPublishingEngineShows) {
  StrategyManager owned(clock.fn(), StrategyManager::StatusPublishing::when_read);
  for (StrategyManager* e : {&m, &owned}) {
    e->start_session();
    for (int n : {1, 3, 5, 7, 9, 2, 1, 3, 5, 7, 9, 1, 0, 14, 20}) {
      e->process_number(n);
      place_current(*e);
    }
  }
  EXPECT_EQ(owned.get_status(), m.get_status());
  EXPECT_GT(owned.status_snapshot()->bets_placed, 0);
}

TEST_F(EngineTest, SessionClockCountsMinutesUp) {
  m.configure({{"max_session_minutes", 30}});
  EXPECT_EQ(m.get_status()["session_minutes_left"], 30);
  m.start_session();
  clock.advance(29 * 60 + 30);
  EXPECT_EQ(m.get_status()["session_minutes_left"], 1);
  clock.advance(90);
  EXPECT_EQ(m.get_status()["session_minutes_left"], 0);
}

TEST_F(EngineTest, OriginalZeroBalanceFixesTheReferenceOnce) {
  only({"original"});
  m.configure({{"original_max_level", 0}});
  m.start_session(true, true);
  EXPECT_TRUE(m.is_original_zero_only());
  m.process_number(5);
  EXPECT_EQ(m.get_bet_recommendation().reason, "Aguardando sinal (original)");  // reference pending
  m.update_original_zero_balance(24.99);
  EXPECT_FALSE(strategies_of(m).original.pending_bet);
  m.update_original_zero_balance("25");
  m.update_original_zero_balance(100);
  const auto s = m.status_snapshot();
  EXPECT_EQ(s->bankroll, 100.0);
  EXPECT_EQ(s->initial_bankroll, 25.0);
  EXPECT_TRUE(s->bankroll_proven);
  m.update_original_zero_balance(true);
  m.update_original_zero_balance(-1);
  EXPECT_EQ(m.status_snapshot()->bankroll, 100.0);
}

}  // namespace
}  // namespace kvaro
