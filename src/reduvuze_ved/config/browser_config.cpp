#include "reduvuze_ved/config/browser_config.hpp"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "core/runtime/logging.hpp"
#include "util/random_hex.hpp"

namespace kvaro {
namespace fs = std::filesystem;
std::string random_uuid4_hex() {
  std::optional<std::string> id = uuid4_hex();
  if (!id) throw std::runtime_error("fonte aleatória indisponível");
  return *id;
}

namespace {

struct ProcessIds {
  std::string session = random_uuid4_hex();
  std::string run = random_uuid4_hex();  // made right after the session id
};

const ProcessIds& process_ids() {
  static const ProcessIds ids;
  return ids;
}

std::atomic<bool> g_remote_debugging{false};

Logger* config_logger() { return get_logger("reduvuze_ved.config"); }

std::chrono::milliseconds seconds_or(double seconds, double fallback) {
  constexpr double kMaxSeconds = 3600.0;
  if (!std::isfinite(seconds) || seconds <= 0.0) seconds = fallback;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

}  // namespace

const std::string& real_bets_session_id() { return process_ids().session; }
const std::string& real_bets_run_id() { return process_ids().run; }

AnnotatedRecursiveMutex& real_bets_arm_lock() {
  static AnnotatedRecursiveMutex lock;
  return lock;
}

void enable_remote_debugging_port(RemoteDebuggingKey) {
  g_remote_debugging.store(true);
  config_logger()->warning("Porta de depuração remota liberada para testes neste processo.");
}

bool remote_debugging_port_enabled() { return g_remote_debugging.load(); }

std::string _default_storage_dir(const Paths& where) {
  const fs::path dir = where.data_dir / "reduvuze_ved";
  fs::create_directories(dir);
  return dir.string();
}

std::string real_bets_arm_file(const std::string& storage_dir, const Paths& where) {
  const fs::path dir = storage_dir.empty() ? fs::path(_default_storage_dir(where)) : fs::path(storage_dir);
  fs::create_directories(dir);
  return (dir / REAL_BETS_ARM_FILENAME).string();
}

ReduvuzeVEDConfig ReduvuzeVEDConfig::create(ReduvuzeVEDConfig c, const Paths& where) {
  if (c.storage_dir.empty()) c.storage_dir = _default_storage_dir(where);
  if (where.frozen) {
    c.channel.reset();
    c.executable_path.reset();
  }
  const fs::path storage(c.storage_dir);
  fs::create_directories(storage);
  if (!c.storage_state_file) c.storage_state_file = (storage / "storage_state.json").string();
  if (!c.metrics_file) c.metrics_file = (storage / "metrics.json").string();
  if (!c.user_data_dir) c.user_data_dir = (storage / "profile").string();
  if (!c.extension_dir) c.extension_dir = where.ensure_extension_extracted().string();
  fs::create_directories(fs::path(*c.user_data_dir));
  return c;
}

std::map<std::string, std::int64_t> ReduvuzeVEDConfig::viewport() const {
  return {{"width", viewport_width}, {"height", viewport_height}};
}

std::map<std::string, std::int64_t> ReduvuzeVEDConfig::screen() const {
  return {{"width", screen_width}, {"height", screen_height}};
}

std::vector<std::string> ReduvuzeVEDConfig::browser_args() const {
  std::vector<std::string> args = {
      "--window-size=" + std::to_string(viewport_width) + "," + std::to_string(viewport_height),
      "--force-device-scale-factor=1",
      "--lang=pt-BR",
  };
  if (disable_background_throttling) {
    args.emplace_back("--disable-background-timer-throttling");
    args.emplace_back("--disable-backgrounding-occluded-windows");
    args.emplace_back("--disable-renderer-backgrounding");
  }
  if (remote_debugging_port != 0) {
    if (remote_debugging_port_enabled()) {
      config_logger()->warning("Porta de depuração remota aberta (somente testes): {}", remote_debugging_port);
      args.push_back("--remote-debugging-port=" + std::to_string(remote_debugging_port));
    } else {
      config_logger()->warning("Porta de depuração remota ignorada: o programa nunca a abre.");
    }
  }
  return args;
}

std::chrono::milliseconds ReduvuzeVEDConfig::capture_interval() const {
  return seconds_or(capture_interval_seconds, 0.8);
}

std::chrono::milliseconds ReduvuzeVEDConfig::table_open_wait() const {
  return seconds_or(table_open_wait_seconds, 8.0);
}

AdmissionConfig ReduvuzeVEDConfig::admission_config() const {
  AdmissionConfig a;
  a.strategy_level_caps = strategy_level_caps;
  a.strategy_percent_caps = strategy_percent_caps;
  if (real_bet_caps_override) {
    const auto value = [](const std::optional<double>& v) { return v ? SettingValue{*v} : SettingValue{}; };
    a.real_bet_caps_override = cap_pair(value(real_bet_caps_override->first), value(real_bet_caps_override->second));
  } else {
    a.real_bet_caps_override = CapEntry{};
  }
  a.bankroll_reserve = SettingValue{bankroll_reserve};
  return a;
}

}  // namespace kvaro
