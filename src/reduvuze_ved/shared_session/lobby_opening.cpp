// The lobby road of the shared session: find the opener of a source's table in
// the casino's lobby tab, click it, catch the table page (a new tab or the
// lobby tab itself), else follow the opener's link, else leave a diagnostic
// file. Session thread only.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/runtime/logging.hpp"
#include "readers/provider_registry.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/shared_session/shared_session.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/pyjson.hpp"
#include "util/steady_clock.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The default opener keywords of the lobby scan.
const char* const kDefaultOpenerKeywords[] = {"roleta brasileira", "brazilian roulette", "roulette", "roleta",
                                              "playtech"};

// Lists, in one frame, the visible elements that may open a table, each with
// the number of keywords found in its lower-cased text, link and provider.
constexpr const char* kLobbyScanJs = R"JS((keywords) => {
  const out = [];
  let all;
  try {
    all = document.querySelectorAll("a,button,[role='button'],[onclick],[data-provider]");
  } catch (e) {
    return out;
  }
  let index = -1;
  for (const el of all) {
    index += 1;
    let r;
    try { r = el.getBoundingClientRect(); } catch (e) { continue; }
    if (!r || r.width <= 0 || r.height <= 0) continue;
    const text = String(el.innerText || el.textContent || "").trim().slice(0, 300);
    const href = String(el.getAttribute("href") || "");
    const provider = String(el.getAttribute("data-provider") || "");
    const hay = (text + " " + href + " " + provider).toLowerCase();
    let score = 0;
    for (const k of keywords) if (k && hay.includes(k)) score += 1;
    if (score > 0) out.push({ index, score, provider, text, href, x: r.left, y: r.top, w: r.width, h: r.height });
    if (out.length >= 200) break;
  }
  return out;
})JS";

nlohmann::ordered_json js_to_json(const pw::JsValue& v) {
  if (v.is<bool>()) return v.as_bool();
  if (v.is<std::int64_t>()) return v.as_int();
  if (v.is<double>()) return v.as_number();
  if (v.is<std::string>()) return v.as_string();
  if (v.is<pw::JsArray>()) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : v.as_array()) out.push_back(js_to_json(item));
    return out;
  }
  if (v.is<pw::JsObject>()) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [key, item] : v.as_object()) out[key] = js_to_json(item);
    return out;
  }
  return nullptr;
}

double number_of(const nlohmann::ordered_json& record, const char* key) {
  if (!record.contains(key) || !record[key].is_number()) return 0.0;
  return record[key].get<double>();
}

// An element handle found through a configured lobby selector.
class ElementOpener final : public LobbyOpener {
 public:
  explicit ElementOpener(std::shared_ptr<pw::ElementHandle> element) : element_(std::move(element)) {}
  void click(double timeout_ms) override {
    element_->click({}, pw::Deadline::in(std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms))));
  }
  void dispose() override { element_->dispose(pw::Deadline::in(5s)); }

 private:
  std::shared_ptr<pw::ElementHandle> element_;
};

bool in_list(const std::vector<std::shared_ptr<pw::Page>>& pages, const std::shared_ptr<pw::Page>& page) {
  return std::find(pages.begin(), pages.end(), page) != pages.end();
}

void pause_until(double deadline) {
  const double left = deadline - monotonic_seconds();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.2, left)));
}

// A file-name part made of the source id: letters, digits, "-", "_" and "."
// kept, anything else "_", so no source id leaves the logs folder.
std::string file_name_part(const std::string& source_id) {
  std::string out;
  for (unsigned char ch : source_id) out += (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') ? char(ch) : '_';
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace

// ---------------------------------------------------------------- the click proxy

const char* const LobbyClickProxy::CLICK_SCRIPT = R"JS(([x, y]) => {
  const px = Number(x || 0) + (window.scrollX || window.pageXOffset || 0);
  const py = Number(y || 0) + (window.scrollY || window.pageYOffset || 0);
  const de = document.documentElement || {};
  const vw = Math.max(1, window.innerWidth || de.clientWidth || 1);
  const vh = Math.max(1, window.innerHeight || de.clientHeight || 1);
  window.scrollTo(Math.max(0, px - vw / 2), Math.max(0, py - vh / 2));
  const sx = window.scrollX || window.pageXOffset || 0;
  const sy = window.scrollY || window.pageYOffset || 0;
  const clamp = (v, size) => Math.min(Math.max(v, 8), Math.max(8, size - 8));
  const cx = clamp(px - sx, vw);
  const cy = clamp(py - sy, vh);
  const found = document.elementFromPoint(cx, cy);
  if (!found) return false;
  const target = (found.closest && found.closest("a,button,[role='button'],[onclick],[tabindex]")) || found;
  try {
    target.click();
    return true;
  } catch (e) {
    try {
      found.click();
      return true;
    } catch (e2) {
      return false;
    }
  }
})JS";

LobbyClickProxy::LobbyClickProxy(std::shared_ptr<pw::Frame> frame, double cx, double cy)
    : _frame(std::move(frame)), _cx(cx), _cy(cy) {}

void LobbyClickProxy::click(double /*timeout_ms*/) {
  _frame->evaluate(CLICK_SCRIPT, pw::JsValue(pw::JsArray{pw::JsValue(_cx), pw::JsValue(_cy)}), pw::Deadline::in(10s));
}

// ---------------------------------------------------------------- the opener search

std::pair<std::shared_ptr<LobbyOpener>, nlohmann::ordered_json> SharedChromiumSession::_find_lobby_opener(
    const std::shared_ptr<pw::Page>& lobby, const std::string& source_id) {
  const auto& selectors = config.table_open_selectors;
  if (!selectors.empty()) {
    const auto idx = static_cast<std::size_t>(_source_index(source_id));
    const std::string selector = idx < selectors.size() ? selectors[idx] : selectors.back();
    for (const auto& frame : lobby->frames()) {
      const auto handle =
          frame->evaluate_handle("(s) => document.querySelector(s)", pw::JsValue(selector), pw::Deadline::in(5s));
      if (auto element = handle->as_element()) {
        nlohmann::ordered_json detail = nlohmann::ordered_json::object();
        detail["selector"] = selector;
        return {std::make_shared<ElementOpener>(element), detail};
      }
      handle->dispose(pw::Deadline::in(5s));
    }
    return {nullptr, nullptr};
  }
  const auto target = _target_provider_for_source(source_id);
  std::vector<std::string> keywords;
  const auto add = [&](std::string k) {
    for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!k.empty() && std::find(keywords.begin(), keywords.end(), k) == keywords.end()) keywords.push_back(k);
  };
  if (!config.table_open_keywords.empty()) {
    for (const auto& k : config.table_open_keywords) add(k);
  } else {
    for (const char* k : kDefaultOpenerKeywords) add(k);
  }
  if (target) {
    add(*target);
    for (const auto token : provider_tokens(*target)) add(std::string(token));
  }
  pw::JsArray arg;
  for (const auto& k : keywords) arg.emplace_back(k);
  std::shared_ptr<pw::Frame> best_frame;
  nlohmann::ordered_json best;
  double best_score = 0;
  for (const auto& frame : lobby->frames()) {
    pw::JsValue found;
    try {
      found = frame->evaluate(kLobbyScanJs, pw::JsValue(arg), pw::Deadline::in(5s));
    } catch (...) {
      continue;  // a frame that went away while it was scanned
    }
    const auto list = js_to_json(found);
    if (!list.is_array()) continue;
    for (auto candidate : list) {
      if (!candidate.is_object()) continue;
      const auto named = canonical_provider(candidate.value("provider", nlohmann::ordered_json()));
      const bool known = named && std::find(KNOWN_TABLE_PROVIDERS.begin(), KNOWN_TABLE_PROVIDERS.end(), *named) !=
                                      KNOWN_TABLE_PROVIDERS.end();
      std::optional<std::string> provider = known ? std::optional<std::string>(std::string(*named)) : std::nullopt;
      if (!known) {
        const auto detected = detect_provider_from_text(lobby_candidate_provider_text(candidate));
        provider = detected ? std::optional<std::string>(std::string(*detected)) : std::nullopt;
        candidate["provider"] = provider ? nlohmann::ordered_json(*provider) : nlohmann::ordered_json();
      }
      // Another provider's table is never this slot's table.
      if (target && provider && *provider != *target) continue;
      double score = number_of(candidate, "score");
      if (target && provider && *provider == *target) score += 100;
      candidate["score"] = score;
      if (!best_frame || score > best_score) {
        best_frame = frame;
        best = candidate;
        best_score = score;
      }
    }
  }
  if (!best_frame) return {nullptr, nullptr};
  const double cx = number_of(best, "x") + number_of(best, "w") / 2.0;
  const double cy = number_of(best, "y") + number_of(best, "h") / 2.0;
  return {std::make_shared<LobbyClickProxy>(best_frame, cx, cy), best};
}

std::pair<std::shared_ptr<LobbyOpener>, nlohmann::ordered_json> SharedChromiumSession::_wait_for_lobby_opener(
    const std::shared_ptr<pw::Page>& lobby, const std::string& source_id, double timeout) {
  const double deadline = monotonic_seconds() + std::max(0.0, timeout);
  nlohmann::ordered_json detail;
  bool failed = false;
  for (;;) {
    try {
      auto [opener, found] = _find_lobby_opener(lobby, source_id);
      if (opener) return {opener, found};
      detail = found;
      failed = false;
    } catch (...) {
      shared_session_logger()->log(Level::Debug, "chromium_shared: opener do lobby indisponivel",
                                   std::current_exception());
      detail = "lobby_opener_unavailable";
      failed = true;
    }
    if (monotonic_seconds() >= deadline) break;
    pause_until(deadline);
  }
  if (failed && !detail.is_object()) detail = nlohmann::ordered_json{{"error", "lobby_opener_unavailable"}};
  return {nullptr, detail};
}

std::shared_ptr<pw::Page> SharedChromiumSession::_wait_for_lobby_opened_page(
    const std::vector<std::shared_ptr<pw::Page>>& before, const std::shared_ptr<pw::Page>& /*lobby*/, double timeout,
    const std::optional<std::string>& target_provider) {
  const double deadline = monotonic_seconds() + std::max(0.0, timeout);
  const auto registered = [&](const std::shared_ptr<pw::Page>& page) {
    return std::any_of(_pages.begin(), _pages.end(), [&](const auto& entry) { return entry.second == page; });
  };
  for (;;) {
    const auto pages = _context_pages();
    for (const auto& page : pages) {
      if (!_page_closed(page) && !in_list(before, page) && !registered(page) &&
          _looks_like_table(page, target_provider))
        return page;
    }
    for (const auto& page : pages) {
      if (!_page_closed(page) && !registered(page) && _looks_like_table(page, target_provider)) return page;
    }
    if (monotonic_seconds() >= deadline) return nullptr;
    pause_until(deadline);
  }
}

std::optional<std::string> SharedChromiumSession::_candidate_href(const nlohmann::ordered_json& detail,
                                                                  const std::shared_ptr<pw::Page>& lobby) {
  if (!detail.is_object()) return std::nullopt;
  std::string href = json_string_at(detail, "href");
  const auto b = href.find_first_not_of(" \t\r\n\v\f");
  href = b == std::string::npos ? "" : href.substr(b, href.find_last_not_of(" \t\r\n\v\f") - b + 1);
  if (href.empty()) return std::nullopt;
  if (href.rfind("http://", 0) == 0 || href.rfind("https://", 0) == 0) return href;
  if (href[0] != '/') return std::nullopt;
  std::string base;
  try {
    base = lobby ? lobby->url() : "";
  } catch (...) {
    base = "";
  }
  if (base.empty() || base == "about:blank") base = config.start_url;
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return std::nullopt;
  if (href.rfind("//", 0) == 0) return base.substr(0, scheme_end + 1) + href;
  const auto host_end = base.find_first_of("/?#", scheme_end + 3);
  const std::string origin = host_end == std::string::npos ? base : base.substr(0, host_end);
  if (origin.size() <= scheme_end + 3) return std::nullopt;
  return origin + href;
}

std::shared_ptr<pw::Page> SharedChromiumSession::_open_table_from_lobby_href(const std::string& source_id,
                                                                             const std::string& href,
                                                                             const nlohmann::ordered_json& detail) {
  auto page = _context->new_page(pw::Deadline::in(30s));
  _assign_table_page(source_id, page, "lobby-url");
  _open_details[source_id] = _sanitize_open_detail(detail);
  _emit_status(source_id + ": abrindo mesa pelo link do lobby");
  _goto_if_needed(page, href);
  _wait_domcontentloaded(page, lobby_wait_seconds(config.table_open_wait_seconds));
  _tag_page(page, source_id);
  std::string label = json_string_at(detail, "text");
  if (label.empty()) label = address_without_secrets(json_string_at(detail, "href"));
  label = first_code_points(label, 80);
  _emit_status(source_id + ": aberta pelo link do lobby" + (label.empty() ? "" : " (" + label + ")"));
  return page;
}

fs::path SharedChromiumSession::_write_lobby_open_diagnostic(const std::string& source_id,
                                                             const nlohmann::ordered_json& detail,
                                                             const std::string& reason,
                                                             const std::vector<std::shared_ptr<pw::Page>>& before,
                                                             const std::vector<std::shared_ptr<pw::Page>>& after) {
  const fs::path folder = (config.storage_dir.empty() ? fs::current_path() : fs::path(config.storage_dir)) / "logs";
  fs::create_directories(folder);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
  fs::path path = folder / ("lobby_open_" + file_name_part(source_id) + "_" + std::to_string(ms) + ".json");
  const auto describe = [](const std::vector<std::shared_ptr<pw::Page>>& pages) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& page : pages) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      std::string title;
      if (!_page_closed(page)) {
        try {
          const auto t = page->evaluate("() => document.title", pw::JsUndefined{}, pw::Deadline::in(3s));
          if (t.is<std::string>()) title = t.as_string();
        } catch (...) {
          title = "";  // a page that is navigating has no title to give
        }
      }
      entry["url"] = address_without_secrets(page->url());
      entry["title"] = title;
      out.push_back(entry);
    }
    return out;
  };
  nlohmann::ordered_json shown = detail.is_object() ? detail : nlohmann::ordered_json::object();
  if (shown.contains("href") && shown["href"].is_string())
    shown["href"] = address_without_secrets(shown["href"].get<std::string>());
  const auto target = _target_provider_for_source(source_id);
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["source_id"] = source_id;
  record["target_provider"] = target ? nlohmann::ordered_json(*target) : nlohmann::ordered_json();
  record["reason"] = reason;
  record["detail"] = shown;
  record["pages_before"] = describe(before);
  record["pages_after"] = describe(after);
  JsonDumpOptions o;
  o.indent = 2;
  o.ensure_ascii = false;
  atomic_write_file_nosync(path, json_dumps(record, o));
  return path;
}

// ---------------------------------------------------------------- the road

std::shared_ptr<pw::Page> SharedChromiumSession::_open_table_via_lobby(const std::string& source_id) {
  const auto lobby = _lobby_page();
  if (!lobby) return nullptr;
  _tag_page(lobby, "login");
  const auto before = _context_pages();
  const double wait = lobby_wait_seconds(config.table_open_wait_seconds);
  auto [opener, detail] = _wait_for_lobby_opener(lobby, source_id, wait);
  const nlohmann::ordered_json record = detail.is_object() ? detail : nlohmann::ordered_json::object();
  if (!opener) {
    const auto path = _write_lobby_open_diagnostic(source_id, record, "no_lobby_opener", before, _context_pages());
    _emit_status(source_id + ": nenhum opener encontrado no lobby; diagnostico " + path.string());
    return nullptr;
  }
  std::shared_ptr<pw::Page> page;
  {
    // Released whatever happens below, the fallback's own failure included.
    struct Release {
      LobbyOpener& opener;
      ~Release() {
        try {
          opener.dispose();
        } catch (...) {
          // A handle whose frame went away needs no release.
        }
      }
    } release{*opener};
    try {
      pw::PageWaiter waiter(_context);
      const auto deadline = pw::Deadline::in(std::chrono::milliseconds(static_cast<std::int64_t>(wait * 1000.0)));
      opener->click(5000);
      auto popup = waiter.wait(deadline);
      _tag_page(popup, source_id);
      _set_mode(source_id, "lobby-popup");
      _open_details[source_id] = _sanitize_open_detail(record);
      page = popup;
    } catch (...) {
      shared_session_logger()->log(Level::Debug, "chromium_shared: clique no lobby sem popup capturado",
                                   std::current_exception());
      page = _wait_for_lobby_opened_page(before, lobby, wait, _target_provider_for_source(source_id));
    }
  }
  if (page && _registered_page(source_id) == page && !_page_closed(page)) return page;
  if (!page) {
    if (const auto href = _candidate_href(detail, lobby)) return _open_table_from_lobby_href(source_id, *href, record);
    const auto path = _write_lobby_open_diagnostic(source_id, record, "no_page_associated", before, _context_pages());
    _emit_status(source_id + ": falha ao abrir mesa pelo lobby; diagnostico " + path.string());
    return nullptr;
  }
  _assign_table_page(source_id, page, page == lobby ? "lobby" : "lobby-popup");
  _open_details[source_id] = _sanitize_open_detail(record);
  _wait_domcontentloaded(page, wait);
  _tag_page(page, source_id);
  std::string label;
  if (detail.is_object()) {
    label = json_string_at(detail, "text");
    if (label.empty()) label = json_string_at(detail, "selector");
    label = first_code_points(label, 80);
  }
  _emit_status(source_id + ": aberta via lobby" + (label.empty() ? "" : " (" + label + ")"));
  return page;
}

}  // namespace kvaro
