#include "gui/mission/session_view.hpp"

#include <utility>

namespace kvaro::gui::mission_texts {

MissionSessionView session_view(const std::shared_ptr<session::SingleTableSession>& session) {
  MissionSessionView view;
  if (!session) return view;
  view.mission_id = [session] { return session->snapshot_status().mission_id; };
  view.admission_settings = [session] { return session->admission_settings(); };
  view.preview_mission_settings = [session](const PreviewRequest& request) {
    return session->preview_mission_settings(request.base_units, request.original_recoveries,
                                             session::MissionValue{request.stop_loss_pct}, request.continuous);
  };
  view.provider = [session] { return session->snapshot_status().provider; };
  return view;
}

}  // namespace kvaro::gui::mission_texts
