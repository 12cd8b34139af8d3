#include "gui/mission/session_view.hpp"

#include <utility>

namespace kvaro::gui::mission_texts {

MissionSessionView session_view(const mission::BrowserSessionPtr& session) {
  MissionSessionView view;
  if (!session) return view;
  view.mission_id = [session] { return mission::status_of(session).mission_id; };
  view.admission_settings = [session] { return mission::browser_admission_settings(session); };
  view.preview_mission_settings = [session](const PreviewRequest& request) {
    return mission::preview_browser_mission(session, request.base_units, request.original_recoveries,
                                            request.stop_loss_pct, request.continuous);
  };
  view.provider = [session] { return std::string(session::provider_text(mission::status_of(session))); };
  view.table_name = [session] { return mission::bound_table_name(session); };
  return view;
}

}  // namespace kvaro::gui::mission_texts
