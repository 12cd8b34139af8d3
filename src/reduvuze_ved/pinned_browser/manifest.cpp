#include "reduvuze_ved/pinned_browser/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "util/digest.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"

namespace kvaro::pinned {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Member access that counts an absent member, or a container of the wrong
// kind, as a malformed record.
struct Missing : std::runtime_error {
  Missing() : std::runtime_error("membro ausente") {}
};
const Json& member(const Json& obj, const char* name) {
  if (!obj.is_object()) throw Missing();
  const auto it = obj.find(name);
  if (it == obj.end()) throw Missing();
  return *it;
}

bool revision_text(const Json& rev, std::string& out) {
  if (rev.is_string()) {
    out = rev.get<std::string>();
  } else if (rev.is_number_integer()) {
    if (!rev.is_number_unsigned() && rev.get<std::int64_t>() < 0) return false;
    out = std::to_string(rev.get<std::uint64_t>());
  } else {
    return false;
  }
  return all_digits(out);
}

Json chromium_entry_of(const std::string& bytes) {
  const Json doc = json_bytes(bytes);
  const Json& browsers = member(doc, "browsers");
  if (!browsers.is_array() ||
      !std::all_of(browsers.begin(), browsers.end(), [](const Json& e) { return e.is_object(); }))
    refuse("browser: descritor Chromium inválido");
  std::vector<const Json*> found;
  for (const auto& e : browsers) {
    const auto it = e.find("name");
    if (it != e.end() && *it == "chromium") found.push_back(&e);
  }
  const auto ambiguous = [] { refuse("browser: revisão Chromium ausente/ambígua"); };
  if (found.size() != 1) ambiguous();
  const Json& entry = *found.front();
  std::string rev;
  if (!entry.contains("revision") || !revision_text(entry["revision"], rev)) ambiguous();
  if (!entry.contains("browserVersion") || !entry["browserVersion"].is_string() ||
      entry["browserVersion"].get_ref<const std::string&>().empty())
    ambiguous();
  const Json overrides = entry.contains("revisionOverrides") ? entry["revisionOverrides"] : Json::object();
  if (!overrides.is_object()) refuse("browser: revisão Windows divergente");
  if (overrides.contains("win64")) {
    const Json& w = overrides["win64"];
    const Json& r = entry["revision"];
    const bool same =
        (w.is_string() && r.is_string() && w == r) || (w.is_number() && r.is_number() && !w.is_boolean() && w == r);
    if (!same) refuse("browser: revisão Windows divergente");
  }
  return entry;
}

// Runs `body`, turning a malformed record, an unreadable file or bad JSON into
// `text`; validation errors keep their own text.
template <class F>
auto guarded(const char* text, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const BrowserValidationError&) {
    throw;
  } catch (const Missing&) {
    refuse(text);
  } catch (const JsonReadError&) {
    refuse(text);
  } catch (const nlohmann::json::exception&) {
    refuse(text);
  } catch (const std::system_error&) {
    refuse(text);
  }
}

const std::string& needs_text(const Json& v) {
  if (!v.is_string()) throw Missing();
  return v.get_ref<const std::string&>();
}

void check_notices(const Json& notices, const InventoryMap& map, const char* text, bool require_about) {
  if (!notices.is_array()) refuse(text);
  std::set<std::string> seen;
  bool about = false;
  for (const auto& n : notices) {
    const std::string name = safe_name(n);
    if (!map.count(name) || !seen.insert(name).second) refuse(text);
    if (name == "chrome-win64/ABOUT") about = true;
  }
  if (require_about && !about) refuse(text);
}

}  // namespace

bool is_four_part_version(std::string_view v) {
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = v.find('.', start);
    const auto part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!all_digits(part)) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups == 4;
}

int major_version(std::string_view version) {
  const auto dot = version.find('.');
  const auto head = version.substr(0, dot);
  if (!all_digits(head) || head.size() > 6) return -1;
  int m = 0;
  std::from_chars(head.data(), head.data() + head.size(), m);
  return m;
}

Json chromium_entry(const fs::path& package, const std::optional<std::string>& descriptor) {
  return guarded("browser: descritor Chromium ausente/inválido", [&] {
    std::string bytes;
    if (descriptor) {
      bytes = *descriptor;
    } else {
      const fs::path p = package / "browsers.json";
      no_links(p);
      bytes = read_regular(p);
    }
    return chromium_entry_of(bytes);
  });
}

Json validate_pinned_manifest(const fs::path& payload_in) {
  const fs::path payload = fs::absolute(payload_in);
  return guarded("browser: manifesto/driver v2 ausente/inválido", [&]() -> Json {
    const Json doc = json_bytes(read_regular(payload / "build_info.json"));
    const Json& b = member(doc, "browser");
    const auto v2 = [] { refuse("browser: manifesto v2 inválido"); };
    if (!b.is_object()) v2();
    const Json& schema = member(b, "schema_version");
    if (!is_json_integer(schema) || schema.get<std::int64_t>() != 2) v2();
    if (member(b, "name") != "chromium") v2();

    const Json& revision = member(b, "revision");
    const Json& version = member(b, "browser_version");
    const Json& source = member(b, "source");
    if (!json_string_ptr(revision) || !all_digits(*json_string_ptr(revision)) || !json_string_ptr(version) ||
        !is_four_part_version(*json_string_ptr(version)) || !source.is_object())
      refuse("browser: pin v2 inválido");
    const std::string& rev = *json_string_ptr(revision);
    const std::string& ver = *json_string_ptr(version);

    const Json& digest = member(source, "archive_sha256");
    const Json& size = member(source, "archive_size_bytes");
    const std::string address = std::string(kArchivePrefix) + ver + std::string(kArchiveSuffix);
    const auto origin = [] { refuse("browser: origem CfT não verificável"); };
    if (!json_string_ptr(digest) || !is_sha256_hex(*json_string_ptr(digest)) || !is_json_integer(size) ||
        (!size.is_number_unsigned() && size.get<std::int64_t>() <= 0) || size.get<std::uint64_t>() == 0)
      origin();
    if (member(source, "url") != address) origin();

    const std::string root = "browser/cft-" + rev + "-" + json_string_ptr(digest)->substr(0, 12);
    if (member(b, "root") != root || member(b, "executable_path") != root + "/chrome-win64/chrome.exe" ||
        member(b, "browsers_json_path") != std::string(kDescriptor) ||
        member(b, "package_json_path") != std::string(kPackage) + "/package.json")
      refuse("browser: caminhos do pin inválidos");

    std::string files[2];
    const char* members[2] = {"browsers_json_sha256", "package_json_sha256"};
    const std::string paths[2] = {std::string(kDescriptor), std::string(kPackage) + "/package.json"};
    for (int i = 0; i < 2; ++i) {
      const Json& pinned = member(b, members[i]);
      files[i] = read_regular(payload / paths[i]);
      if (!json_string_ptr(pinned) || !is_sha256_hex(*json_string_ptr(pinned)) ||
          *json_string_ptr(pinned) != sha256_hex(files[i]))
        refuse("browser: hash do driver divergente");
    }
    const Json entry = chromium_entry(payload / kPackage, files[0]);
    const Json package = json_bytes(files[1]);
    const Json& pkg_version = member(package, "version");
    std::string entry_rev;
    revision_text(entry["revision"], entry_rev);
    if (entry_rev != rev || entry["browserVersion"] != ver || !json_string_ptr(pkg_version) ||
        json_string_ptr(pkg_version)->empty() || member(b, "playwright_version") != pkg_version)
      refuse("browser: pin diverge do Playwright instalado");

    const InventoryMap map = inventory_map(member(b, "inventory"));
    bool complete = map.count("chrome-win64/ABOUT") > 0;
    for (auto r : kRequired) complete = complete && map.count("chrome-win64/" + std::string(r));
    bool locale = false;
    for (const auto& [path, _] : map) {
      if (!path.starts_with("chrome-win64/")) complete = false;
      if (path.starts_with("chrome-win64/locales/") && path.ends_with(".pak")) locale = true;
    }
    if (!complete || !locale) refuse("browser: distribuição CfT incompleta");
    check_notices(member(b, "notices"), map, "browser: avisos CfT inválidos", true);
    return b;
  });
}

Json validate_system_pin(const fs::path& payload_in) {
  const fs::path payload = fs::absolute(payload_in);
  return guarded("browser: manifesto/driver v2 ausente/inválido", [&]() -> Json {
    const Json doc = json_bytes(read_regular(payload / "build_info.json"));
    const Json& b = member(doc, "browser");
    const auto v2 = [] { refuse("browser: manifesto v2 inválido"); };
    if (!b.is_object()) v2();
    const Json& schema = member(b, "schema_version");
    if (!is_json_integer(schema) || schema.get<std::int64_t>() != 2) v2();
    if (member(b, "name") != "chromium" || member(b, "platform") != kSystemPlatform) v2();

    const std::string& version = needs_text(member(b, "browser_version"));
    if (!is_four_part_version(version)) refuse("browser: pin v2 inválido");

    const std::string& root = needs_text(member(b, "root"));
    const fs::path root_path(root);
    bool canonical =
        root_path.is_absolute() && root.size() > 1 && !root.ends_with("/") && root.find("//") == std::string::npos;
    for (const auto& part : root_path.relative_path())
      if (part == "." || part == "..") canonical = false;
    if (!canonical || member(b, "executable_path") != root + "/" + std::string(kSystemExecutable))
      refuse("browser: caminhos do pin inválidos");

    const std::string& package = needs_text(member(b, "driver_package"));
    if (!fs::path(package).is_absolute()) refuse("browser: caminhos do pin inválidos");
    std::string files[2];
    const char* members[2] = {"browsers_json_sha256", "package_json_sha256"};
    const char* names[2] = {"browsers.json", "package.json"};
    for (int i = 0; i < 2; ++i) {
      const Json& pinned = member(b, members[i]);
      files[i] = read_regular(fs::path(package) / names[i]);
      if (!json_string_ptr(pinned) || !is_sha256_hex(*json_string_ptr(pinned)) ||
          *json_string_ptr(pinned) != sha256_hex(files[i]))
        refuse("browser: hash do driver divergente");
    }
    const Json entry = chromium_entry(package, files[0]);
    const Json pkg = json_bytes(files[1]);
    const Json& pkg_version = member(pkg, "version");
    if (!json_string_ptr(pkg_version) || json_string_ptr(pkg_version)->empty() ||
        member(b, "playwright_version") != pkg_version)
      refuse("browser: pin diverge do Playwright instalado");
    const int driver_major = major_version(entry["browserVersion"].get<std::string>());
    const int installed_major = major_version(version);
    if (driver_major < 0 || installed_major < driver_major - kDriverMajorsBelow || installed_major > driver_major)
      refuse("browser: versão do Chromium do sistema fora da faixa do Playwright");

    const InventoryMap map = inventory_map(member(b, "inventory"));
    bool complete = true;
    for (auto r : kSystemRequired) complete = complete && map.count(std::string(r));
    bool locale = false;
    for (const auto& [path, _] : map)
      if (path.starts_with("locales/") && path.ends_with(".pak")) locale = true;
    if (!complete || !locale) refuse("browser: distribuição Chromium do sistema incompleta");
    check_notices(member(b, "notices"), map, "browser: avisos Chromium inválidos", false);
    return b;
  });
}

Json make_system_pin(const fs::path& root_in, const fs::path& driver_package, const std::string& browser_version) {
  const fs::path root = fs::absolute(root_in).lexically_normal();
  std::string root_text = root.string();
  while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
  const std::string descriptor = read_regular(driver_package / "browsers.json");
  const std::string package = read_regular(driver_package / "package.json");
  Json inventory = Json::array();
  for (const auto& r : tree_inventory(root))
    inventory.push_back(Json{{"path", r.path}, {"size_bytes", r.size_bytes}, {"sha256", r.sha256}});
  Json b;
  b["schema_version"] = 2;
  b["name"] = "chromium";
  b["platform"] = std::string(kSystemPlatform);
  b["browser_version"] = browser_version;
  b["root"] = root_text;
  b["executable_path"] = root_text + "/" + std::string(kSystemExecutable);
  b["driver_package"] = fs::absolute(driver_package).lexically_normal().string();
  b["browsers_json_sha256"] = sha256_hex(descriptor);
  b["package_json_sha256"] = sha256_hex(package);
  b["playwright_version"] = json_bytes(package).at("version");
  b["inventory"] = std::move(inventory);
  b["notices"] = Json::array();
  Json doc;
  doc["browser"] = std::move(b);
  return doc;
}

std::vector<std::string> package_record_problems(const fs::path& root_in, const fs::path& dpkg_info) {
  const fs::path root = fs::absolute(root_in).lexically_normal();
  std::string prefix = root.relative_path().string();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  // Path below `root` -> every (record, MD5) the package records give it. dpkg lists a
  // file in the one package that owns it; two records that name one path with two MD5s
  // vouch for nothing, whichever of them is read last.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> recorded;
  std::error_code ec;
  for (fs::directory_iterator it(dpkg_info, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md5sums") continue;
    std::string text;
    try {
      text = read_file(it->path());
    } catch (const std::exception&) {
      continue;  // a record that cannot be read vouches for nothing
    }
    const std::string record = it->path().filename().string();
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t eol = std::min(text.find('\n', start), text.size());
      const std::string_view line(text.data() + start, eol - start);
      start = eol + 1;
      // "<32 hex digits>  <path from />"
      if (line.size() < 35 || line.substr(32, 2) != "  ") continue;
      const std::string_view path = line.substr(34);
      if (path.substr(0, prefix.size()) != prefix) continue;
      auto& entries = recorded[std::string(path.substr(prefix.size()))];
      std::pair<std::string, std::string> entry(record, std::string(line.substr(0, 32)));
      if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
    }
  }
  if (ec) return {"registros de pacotes ilegíveis em " + dpkg_info.string() + ": " + ec.message()};
  std::vector<std::string> problems;
  if (recorded.empty()) problems.push_back("nenhum pacote instalado registra arquivos em " + root.string());
  // The one MD5 the records agree on for a path; none where they disagree (told once).
  const auto agreed_md5 = [&](const std::string& path,
                              std::vector<std::pair<std::string, std::string>>& entries) -> std::optional<std::string> {
    std::sort(entries.begin(), entries.end());
    bool agree = true;
    for (const auto& [record, md5] : entries) agree = agree && md5 == entries.front().second;
    if (agree) return entries.front().second;
    std::string named;
    for (std::size_t i = 0; i < entries.size(); ++i)
      named += (i == 0                    ? ""
                : i + 1 == entries.size() ? " e "
                                          : ", ") +
               entries[i].first + " (" + entries[i].second + ")";
    problems.push_back("registros de pacotes divergentes para " + (root / path).string() + ": " + named);
    return std::nullopt;
  };
  std::set<std::string> seen;
  for (const FileRecord& r : tree_inventory(root)) {
    seen.insert(r.path);
    const auto it = recorded.find(r.path);
    if (it == recorded.end()) {
      problems.push_back("arquivo que nenhum pacote instalou: " + (root / r.path).string());
      continue;
    }
    const std::optional<std::string> expected = agreed_md5(r.path, it->second);
    if (!expected) continue;
    const std::optional<std::string> md5 = md5_hex(read_file(root / r.path));
    if (!md5 || *md5 != *expected) problems.push_back("arquivo diferente do pacote: " + (root / r.path).string());
  }
  for (auto& [path, entries] : recorded)
    if (!seen.count(path) && agreed_md5(path, entries))
      problems.push_back("arquivo do pacote ausente: " + (root / path).string());
  return problems;
}

Json validate_pin(PinRow row, const fs::path& payload) {
  return row == PinRow::win64 ? validate_pinned_manifest(payload) : validate_system_pin(payload);
}

std::string official_url(const Json& url_json) {
  const auto bad = [] { refuse("browser: origem Playwright não verificável"); };
  if (!url_json.is_string()) bad();
  const std::string& url = url_json.get_ref<const std::string&>();
  if (url.empty()) bad();
  for (char c : url)
    if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 32) bad();
  const auto colon = url.find("://");
  if (colon == std::string::npos) bad();
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "https") bad();
  const std::string rest = url.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  const std::string tail = end == std::string::npos ? "" : rest.substr(end);
  const auto at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userinfo = authority.substr(0, at);
    if (userinfo != "" && userinfo != ":") bad();
    authority = authority.substr(at + 1);
  }
  if (authority.find(':') != std::string::npos || authority.find('[') != std::string::npos) bad();
  std::string host = authority;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(std::begin(kPlaywrightHosts), std::end(kPlaywrightHosts), host) == std::end(kPlaywrightHosts)) bad();
  const auto q = tail.find('?');
  const auto h = tail.find('#');
  if (q != std::string::npos && q + 1 < tail.size() && (h == std::string::npos || h > q + 1)) bad();
  if (h != std::string::npos && h + 1 < tail.size()) bad();
  return url;
}

}  // namespace kvaro::pinned
