#include "gui/gui_log.hpp"

#include "util/pynum.hpp"

namespace kvaro::gui {

std::string py_repr(const std::string& text) { return py_repr_text(text); }

}  // namespace kvaro::gui
