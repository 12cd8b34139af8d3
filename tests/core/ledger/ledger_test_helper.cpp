// A separate process for the ledger tests: reserves against a shared ledger,
// holds a lock file, or keeps rewriting a ledger until it is killed. Reports
// on standard output, one line per step, flushed at once.
//
//   ledger_test_helper reserve <ledger> <count> <stake> <cap> <tag>
//       one line per attempt: "ok", "cap" or "err <message>"
//   ledger_test_helper hold <lock file> <seconds>
//       "held" or "busy", then keeps the lock for <seconds>
//   ledger_test_helper churn <ledger>
//       "ready" after bulking the file up, then "settled <i>" after each bet
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/ledger/instance_lock.hpp"

namespace {

const kvaro::Date kDay = kvaro::Date::of(2025, 3, 10);

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(3);
}

kvaro::DailyRiskLedger open_ledger(const char* path) {
  // Generous lock time-out: contention is what these runs are about.
  return kvaro::DailyRiskLedger(path, {.today = [] { return kDay; }, .lock_timeout = 30.0});
}

int reserve(char** argv) {
  auto ledger = open_ledger(argv[2]);
  const int count = std::atoi(argv[3]);
  const double stake = std::atof(argv[4]);
  const double cap = std::atof(argv[5]);
  const std::string tag = argv[6];
  for (int i = 0; i < count; ++i) {
    try {
      ledger.add_pending(tag + ":" + std::to_string(i), kDay, stake, cap, tag);
      say("ok");
    } catch (const kvaro::DailyRiskCapExceeded&) {
      say("cap");
    } catch (const std::exception& e) {
      say(std::string("err ") + e.what());
    }
  }
  return 0;
}

int hold(char** argv) {
  kvaro::InstanceLock lock(argv[2]);
  say(lock.acquire() ? "held" : "busy");
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[3])));
  return 0;
}

int churn(char** argv) {
  auto ledger = open_ledger(argv[2]);
  std::vector<kvaro::SessionProfit> bulk;
  for (int i = 0; i < 500; ++i) bulk.push_back({"saved-session-" + std::to_string(i), -0.01});
  ledger.import_sessions(kDay, bulk);
  say("ready");
  for (int i = 0;; ++i) {
    const std::string key = "bet:" + std::to_string(i);
    ledger.add_pending(key, kDay, 1.0, std::nullopt, "mission");
    ledger.settle_pending(key, kDay, 0.5, "mission");
    say("settled " + std::to_string(i + 1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "reserve" && argc == 7) return reserve(argv);
    if (mode == "hold" && argc == 4) return hold(argv);
    if (mode == "churn" && argc == 3) return churn(argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: ledger_test_helper reserve|hold|churn ...\n");
  return 2;
}
