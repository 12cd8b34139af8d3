#include "reduvuze_ved/table/tab_view.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "readers/provider_registry.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/cdp_session.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/bound_page_frame.hpp"
#include "reduvuze_ved/table/shown_table_name.hpp"
#include "reduvuze_ved/table/table_probe_state.hpp"

namespace kvaro::table {
namespace {

using nlohmann::json;

// The extension's name in its manifest: the name of its content scripts' world.
constexpr std::string_view EXTENSION_NAME = "Kvaro";
constexpr std::string_view EXTENSION_ORIGIN = "chrome-extension://";
// The question background.js answers for the tab of the content script that asks.
constexpr const char* FRONT_QUESTION = "chrome.runtime.sendMessage({kind: 'front'})";
constexpr int FRONT_ANSWER_MS = 2000;
constexpr std::chrono::seconds TAB_ANSWER{3};
constexpr std::int64_t TITLE_CUT = 60;
constexpr std::int64_t ADDRESS_CUT = 80;
// Digits of a table's identity shown to the user: enough to tell two tables apart,
// too few to stand for the addresses it is the digest of.
constexpr std::size_t IDENTITY_SHOWN = 6;

// The execution context of our content script in the frame `frame_id`, among those
// the session reported; none unless there is exactly one.
std::optional<std::int64_t> extension_context(const std::vector<pw::CDPSession::Received>& events,
                                              const std::string& frame_id) {
  std::optional<std::int64_t> found;
  int count = 0;
  for (const auto& e : events) {
    if (e.method != "Runtime.executionContextCreated") continue;
    const json& c = e.params.value("context", json::object());
    if (!c.is_object() || !c.contains("id") || !c["id"].is_number_integer()) continue;
    const json aux = c.value("auxData", json::object());
    if (!aux.is_object() || aux.value("frameId", "") != frame_id || aux.value("type", "") != "isolated") continue;
    if (!c.value("origin", "").starts_with(EXTENSION_ORIGIN) || c.value("name", "") != EXTENSION_NAME) continue;
    found = c["id"].get<std::int64_t>();
    ++count;
  }
  if (count != 1) return std::nullopt;
  return found;
}

// A page's text as one line the program quotes: it cannot close the quotes it stands
// in to pass the rest for the program's own words.
std::string quotable(const std::string& text) {
  std::string line = shown_line(text, TITLE_CUT);
  for (const std::string_view quote : {"«", "»"})
    for (std::size_t at = line.find(quote); at != std::string::npos; at = line.find(quote, at))
      line.erase(at, quote.size());
  return shown_line(line, TITLE_CUT);
}

}  // namespace

TabView tab_view(pw::Page& page, pw::Deadline deadline) {
  TabView view;
  view.address = page_address(page.url());
  std::shared_ptr<pw::CDPSession> session;
  try {
    const std::shared_ptr<pw::BrowserContext> context = page.context();
    if (!context) return view;
    session = context->new_cdp_session(page, deadline);
  } catch (const std::exception&) {
    // A page closing or a driver gone: nothing more to learn of it.
    return view;
  }
  try {
    const json target = session->command("Target.getTargetInfo", json::object(), deadline);
    const json info = target.value("targetInfo", json::object());
    if (info.is_object()) {
      view.title = info.value("title", "");
      if (const std::string url = info.value("url", ""); !url.empty()) view.address = page_address(url);
    }
    const json tree = session->command("Page.getFrameTree", json::object(), deadline);
    const std::string main_frame = tree.at("frameTree").at("frame").at("id").get<std::string>();
    session->command("Runtime.enable", json::object(), deadline);
    if (const std::optional<std::int64_t> world = extension_context(session->events(), main_frame)) {
      const json answer = session->command("Runtime.evaluate",
                                           {{"expression", FRONT_QUESTION},
                                            {"contextId", *world},
                                            {"awaitPromise", true},
                                            {"returnByValue", true},
                                            {"timeout", FRONT_ANSWER_MS}},
                                           deadline);
      const json value = answer.value("result", json::object()).value("value", json());
      if (!answer.contains("exceptionDetails") && value.is_object() && value.contains("front") &&
          value["front"].is_boolean())
        view.in_front = value["front"].get<bool>();
    }
  } catch (const std::exception&) {
    // An answer missing or of another shape: the tab cannot be told, which is no error.
  }
  try {
    session->detach(pw::Deadline::in(std::chrono::seconds(2)));
  } catch (const std::exception&) {
    // The page's end detaches it too.
  }
  return view;
}

std::map<std::string, TabView> tab_views(ReduvuzeVEDController& controller,
                                         const std::shared_ptr<const TableProbeState>& state,
                                         const std::vector<std::string>& page_ids) {
  using Views = std::map<std::string, TabView>;
  return controller.run_on_page<Views>(
      [state, page_ids](const std::shared_ptr<pw::Page>& active) {
        Views views;
        // Each tab gets a few seconds, all of them together less than the task's 10 s: a
        // tab that does not answer leaves only itself untold.
        const auto all = pw::Deadline::in(std::chrono::seconds(8));
        for (const std::string& id : page_ids) {
          if (views.contains(id) || all.expired()) continue;
          const auto each = pw::Deadline::at(std::min(all.time(), pw::Deadline::in(TAB_ANSWER).time()));
          if (const std::shared_ptr<pw::Page> page = probed_page(*state, active, id))
            views.emplace(id, tab_view(*page, each));
        }
        return views;
      },
      10.0);
}

std::string page_address(std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string out(host);
  if (slash != std::string_view::npos) out += rest.substr(slash);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string detected_table_name(const std::string& provider, const ShownTable& shown, const TabView& tab) {
  // A table page of its own (no frame) shows its tab's title: said once, as the tab's.
  std::string name = quotable(shown.name);
  if (name == quotable(tab.title)) name.clear();
  std::string what = provider.empty() ? std::string() : provider_display_name(provider);
  if (shown.identity && shown.identity->size() >= IDENTITY_SHOWN)
    what += (what.empty() ? "nº " : " nº ") + shown.identity->substr(0, IDENTITY_SHOWN);
  std::string out = name.empty() ? std::string() : "«" + name + "»";
  if (!what.empty()) out += out.empty() ? what : " (" + what + ")";
  if (const std::string in_tab = tab_name(tab); !in_tab.empty()) out += (out.empty() ? "" : " na aba ") + in_tab;
  return out;
}

std::string tab_name(const TabView& tab) {
  const std::string title = quotable(tab.title);
  std::string address = shown_line(tab.address, ADDRESS_CUT);
  if (title.empty()) return address;
  if (address.empty() || address == title) return "«" + title + "»";
  return "«" + title + "» (" + address + ")";
}

}  // namespace kvaro::table
