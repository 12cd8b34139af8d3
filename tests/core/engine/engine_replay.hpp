#pragma once
// Seeded replays of the play loop through the engine, written line by line:
// every number's result, every recommendation (the session part of a signal
// identity replaced by "S"), the status after every stop and every 97 spins.
// The lines are the records exactly as the engine hands them out, so a
// committed replay pins their keys, order, values and texts.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/engine/strategy_manager.hpp"
#include "util/pyjson.hpp"

#ifndef KVARO_REPLAY_JSON
#define KVARO_REPLAY_JSON(record) (record).to_json()
#endif

namespace kvaro::engine_replay {

struct Scenario {
  const char* name;
  unsigned seed;
  int spins;
  double seconds_per_spin;
  std::function<void(StrategyManager&)> setup;
  bool table_balance = false;  // feed the bankroll as a table reading before each recommendation
};

inline std::string strip_session(std::string line) {
  static const std::string key = "\"signal_id\":\"";
  const std::size_t at = line.find(key);
  if (at != std::string::npos) line.replace(at + key.size(), 32, "S");
  return line;
}

// Calls `out` with each line of the scenario's replay.
inline void replay(const Scenario& s, const std::function<void(const std::string&)>& out) {
  auto now = std::make_shared<double>(1000.0);
  StrategyManager m([now] { return *now; });
  s.setup(m);
  m.start_session();
  std::mt19937 rng(s.seed);
  std::uniform_int_distribution<int> wheel(0, 36);
  for (int spin = 0; spin < s.spins; ++spin) {
    *now += s.seconds_per_spin;
    const auto result = m.process_number(wheel(rng));
    const nlohmann::ordered_json settled = KVARO_REPLAY_JSON(result);
    out("N " + settled.dump());
    if (spin % 97 == 0) out("T " + m.get_status().dump());
    if (settled["should_stop"].get<bool>()) {
      out("S " + m.get_status().dump());
      m.set_bankroll(1500.0);
      m.start_session();
      continue;
    }
    if (s.table_balance) m.update_attempt_balance(Decimal::from_double(m.status_snapshot()->bankroll));
    const auto rec = m.get_bet_recommendation();
    const nlohmann::ordered_json shown = KVARO_REPLAY_JSON(rec);
    out("R " + strip_session(shown.dump()));
    if (shown["action"] == "BET") {
      bool admitted = false;
      {
        AdmissionGuard guard = m.recommendation_admission(rec);
        admitted = guard.admitted();
      }
      out(std::string("C ") + (admitted && m.confirm_recommendation(rec) ? "1" : "0"));
    }
  }
}

inline std::vector<Scenario> scenarios() {
  return {
      {"hybrid", 20240611, 20000, 5.0, [](StrategyManager&) {}},
      {"continuous", 7, 20000, 5.0,
       [](StrategyManager& m) {
         m.configure({{"continuous_live", true}});
         m.set_bankroll(200.0);
       }},
      {"limits", 99, 20000, 7.0,
       [](StrategyManager& m) {
         m.set_active_strategies(StrategySet{"ardelo", "rerive", "original"});
         m.configure({{"profit_lock_pct", 50},
                      {"profit_lock_step", 1},
                      {"stop_win_amount", 20},
                      {"daily_loss_cap", 300},
                      {"max_session_minutes", 30},
                      {"ardelo_consecutive", 3},
                      {"rerive_base_unit", 2.5},
                      {"original_max_level", 1}});
         m.set_daily_context(100.0);
       }},
      {"table", 31337, 20000, 5.0,
       [](StrategyManager& m) {
         m.set_bankroll(700.0);
         m.configure({{"divu_consecutive", 3}, {"stop_loss_pct", 40}});
       },
       true},
  };
}

// The first `verbatim` lines, then "sha256 <lines> <digest of every line>".
inline std::vector<std::string> summary(const Scenario& s, int verbatim) {
  std::vector<std::string> lines;
  std::string all;
  long count = 0;
  replay(s, [&](const std::string& line) {
    if (count < verbatim) lines.push_back(line);
    all += line;
    all += '\n';
    ++count;
  });
  lines.push_back("sha256 " + std::to_string(count) + " " + sha256_hex(all));
  return lines;
}

}  // namespace kvaro::engine_replay
