#pragma once
// What the browser's tab strip shows of one page: whether its tab is the one in
// front (the selected tab of the browser window the user focused last) and the
// page's title and address. The page itself cannot tell which tab is in front:
// under the driver every page reports itself visible and focused. Our extension
// can (the tab strip's own answer, chrome.tabs), so the question goes to its
// content script in the page's top frame, in the extension's own world, which no
// page script reaches.
//
// tab_view runs on the page thread, tab_views on the caller's (one page task);
// tab_name and page_address are pure.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reduvuze_ved/playwright/deadline.hpp"

namespace kvaro {
class ReduvuzeVEDController;
namespace pw {
class Page;
}
}  // namespace kvaro

namespace kvaro::table {

struct TabView {
  // True: the tab in front; false: another tab is; none: cannot tell (no extension
  // in the page, a page still loading, no answer in time).
  std::optional<bool> in_front;
  std::string title;    // as the tab shows it; may be empty
  std::string address;  // page_address() of the page's address
};

// One look at `page`'s tab. The title and address come from the browser's own view
// of the page. Never throws: what it cannot learn stays empty or none.
TabView tab_view(pw::Page& page, pw::Deadline deadline);

class TableProbeState;

// tab_view of each page the probe named `page_ids`, as one page task of at most
// 10.0 s; a page no longer open has no entry. Throws what run_on_page throws.
std::map<std::string, TabView> tab_views(ReduvuzeVEDController& controller,
                                         const std::shared_ptr<const TableProbeState>& state,
                                         const std::vector<std::string>& page_ids);

// Host, port and path of `url`: no scheme, no user, no query, no fragment (a
// casino's address may carry a session's secret there).
std::string page_address(std::string_view url);

// How the user is shown a table: «title» (address), or either alone when the other
// is empty, each cut to a readable length; empty when both are.
std::string tab_name(const TabView& tab);

// What the detected table's frame shows of the table itself: its own name (the
// name its page shows the user, read_shown_name; empty when it shows none) and
// the table identity the probe saw there (table_identity_digest of the page's and
// the frame's whole addresses; none when unknown).
struct ShownTable {
  std::string name;
  std::optional<std::string> identity;
};

// How the user is shown the detected table: its own name where the frame shows one,
// the provider's name and the first six digits of its identity (two tables of one
// casino whose pages share a title and an address but for the query read apart,
// and the query, which may hold a secret, is never shown), then the tab it is in:
// «Roleta Brasileira» (Playtech nº 3f9a1c) na aba «Cassino» (cassino.com/mesa), or
// Playtech nº 3f9a1c na aba «Cassino» (cassino.com/mesa) where the frame shows no name.
// `provider` is a provider key; a part that is unknown is left out.
std::string detected_table_name(const std::string& provider, const ShownTable& shown, const TabView& tab);

}  // namespace kvaro::table
