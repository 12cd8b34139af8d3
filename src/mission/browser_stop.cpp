#include "mission/browser_stop.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <exception>

#include "core/runtime/stop_reason.hpp"
#include "core/screen/screen_frame.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"
#include "mission/mission_log.hpp"
#include "mission/mission_stop.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::mission {

bool revoke_browser_mission(session::SingleTableSession& session, RefusalCode code, AppShared& shared) {
  try {
    const session::SessionStatus status = session.snapshot_status();
    if (!status.mission_id.empty() || status.real_enabled) (void)session.stop_mission(code);
    return true;
  } catch (const std::exception& e) {
    log(LogLevel::warning, "gui.main_app", std::string("Parada da missão no navegador falhou: ") + e.what());
    shared.post(ErrorText{DISARM_FAILED_TEXT});
    return false;
  }
}

bool browser_stop_must_revoke(const session::SingleTableSession& session) {
  try {
    const session::SessionStatus status = session.snapshot_status();
    return !status.mission_id.empty() || status.real_enabled;
  } catch (const std::exception&) {
    return true;  // in doubt, revoke off the window thread
  }
}

void run_browser_stop_off_gui(const std::function<void()>& stop) {
  std::shared_ptr<BackgroundThread> worker;
  try {
    worker = BackgroundThread::start("ChromiumMissionStop", stop);
  } catch (const std::exception& e) {
    log(LogLevel::warning, "gui.main_app", std::string("Sem thread para parar a missão; parando aqui: ") + e.what());
  }
  // The stop is never lost: without a worker it runs here, and may wait for the session.
  if (!worker) stop();
}

}  // namespace kvaro::mission
