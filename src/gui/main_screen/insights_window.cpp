#include <stdexcept>

#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui {

void KvaroApp::_make_insights_window() { throw std::runtime_error("painel indisponível"); }

}  // namespace kvaro::gui
