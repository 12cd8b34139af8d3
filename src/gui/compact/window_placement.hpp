#pragma once
// Finding the program's own browser window that shows the table, and the plan that puts
// the compact window beside it. The plan and the move rule are pure; the search reads
// the desktop through the platform layer and never throws.
//
// Thread contract: the Tk thread (the search opens its own display connection).
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/platform/platform.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"

namespace kvaro::gui {

inline constexpr int GAP = 8;               // between the table window and the compact window, logical px
inline constexpr int TITLE_BAR = 32;        // height assumed for the compact window's title bar, logical px
inline constexpr int TABLE_MIN_SIDE = 200;  // a table window is wider and taller than this

struct TableWindow {
  std::uint64_t hwnd = 0;
  ScreenRect rect;  // visible rectangle when found
  bool maximized = false;
};

struct Placement {
  int x = 0, y = 0;
  int outer_height = 1;
  std::string side;  // "direita", "esquerda", "direita (mesa movida)", "sobre a mesa"
  std::optional<int> move_table_to;
  bool operator==(const Placement&) const = default;
};

Placement plan_placement(const ScreenRect& table, const ScreenRect& work, int width, int outer_height, int gap,
                         bool maximized = false, bool allow_move = true);

// True when the table window may be moved: no attempt, or one that is not
// pending (the table window must stay while an attempt is open).
bool may_move_table(const std::optional<journal::AttemptState>& attempt_state);

// Which browser the table window belongs to. A window matches when its owning process
// is one of `pids` or descends from one of them (the browser the driver started), or,
// with a configured executable, when the process's resolved program image is that
// executable's resolved file. Paths are compared as the file system resolves them,
// letter case kept.
struct TableBrowser {
  std::optional<std::string> executable_path;
  std::set<int> pids;
};

// The largest visible, not minimised window of the browser wider and taller than 200
// pixels; among equal areas the first listed. Nothing when no browser is named or no
// window qualifies. Never throws.
std::optional<TableWindow> find_table_window(const TableBrowser& browser, Platform& desktop = platform());

// Whether two paths name the same file once each is made absolute and its links are
// resolved (neither needs to exist). False for an empty path or on any failure.
bool same_executable(const std::string& a, const std::string& b);

}  // namespace kvaro::gui
