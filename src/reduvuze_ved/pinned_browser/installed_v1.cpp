#include "reduvuze_ved/pinned_browser/installed_v1.hpp"

#include <fmt/format.h>
#include <set>

#include "reduvuze_ved/pinned_browser/manifest.hpp"
#include "util/digest.hpp"

namespace kvaro::pinned {

namespace {
struct Malformed : std::runtime_error {
  Malformed() : std::runtime_error("registro malformado") {}
};
const Json& at(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) throw Malformed();
  return obj[key];
}
}  // namespace

Json validate_installed(const fs::path& payload_in, const std::optional<Json>& given) {
  try {
    const fs::path payload = fs::absolute(payload_in);
    no_links(payload);
    Json b;
    if (given) {
      b = *given;
    } else {
      const fs::path manifest = payload / "build_info.json";
      no_links(manifest);
      b = at(json_bytes(read_regular(manifest)), "browser");
    }
    if (!b.is_object()) refuse("browser: manifesto Chromium inválido");
    const Json& source = at(b, "source");
    official_url(at(source, "url"));
    const Json& sha = at(source, "archive_sha256");
    const Json& size = at(source, "archive_size_bytes");
    if (!sha.is_string() || !is_sha256_hex(sha.get_ref<const std::string&>()) || !is_json_integer(size) ||
        (!size.is_number_unsigned() && size.get<std::int64_t>() <= 0) || size.get<std::uint64_t>() == 0)
      refuse("browser: origem Chromium inválida");
    const fs::path package = payload / kPackage;
    const Json entry = chromium_entry(package);
    no_links(payload / kDescriptor);
    no_links(package / "package.json");
    const std::string descriptor = read_regular(payload / kDescriptor);
    const Json version = at(json_bytes(read_regular(package / "package.json")), "version");
    const Json& rev_json = entry["revision"];
    const std::string revision =
        rev_json.is_string() ? rev_json.get<std::string>() : std::to_string(rev_json.get<std::uint64_t>());
    const std::string root = fmt::format("{}/.local-browsers/chromium-{}", kPackage, revision);
    const Json& schema = at(b, "schema_version");
    if (!is_json_integer(schema) || schema.get<std::int64_t>() != 1 || at(b, "name") != "chromium" ||
        at(b, "revision") != revision || at(b, "root") != root || at(b, "browser_version") != entry["browserVersion"] ||
        at(b, "browsers_json_path") != std::string(kDescriptor) ||
        at(b, "browsers_json_sha256") != sha256_hex(descriptor) || !version.is_string() ||
        version.get_ref<const std::string&>().empty() || at(b, "playwright_version") != version)
      refuse("browser: contrato Chromium diverge do Playwright instalado");
    if (safe_name(at(b, "executable_path")) != root + "/chrome-win64/chrome.exe")
      refuse("browser: executável Chromium inválido");
    const InventoryMap map = inventory_map(at(b, "inventory"));
    const std::string prefix = root + "/";
    bool locale = false;
    for (const auto& [path, _] : map) {
      if (!path.starts_with(prefix)) refuse("browser: inventário fora do Chromium instalado");
      if (path.starts_with(prefix + "chrome-win64/locales/") && path.ends_with(".pak")) locale = true;
    }
    bool complete = locale;
    for (auto r : kRequired) complete = complete && map.count(prefix + "chrome-win64/" + std::string(r));
    if (!complete) refuse("browser: distribuição Chromium incompleta");
    const Json& notices = at(b, "notices");
    if (!notices.is_array() || notices.empty()) refuse("browser: avisos Chromium ausentes/inválidos");
    std::set<std::string> seen;
    for (const auto& n : notices) {
      const std::string name = safe_name(n);
      if (!map.count(name) || !seen.insert(name).second) refuse("browser: avisos Chromium ausentes/inválidos");
    }
    InventoryMap rerooted;
    for (const auto& [path, v] : map) rerooted[path.substr(prefix.size())] = v;
    validate_tree(payload / root, rerooted);
    return b;
  } catch (const BrowserValidationError&) {
    throw;
  } catch (const Malformed&) {
    refuse("browser: manifesto Chromium ausente/inválido");
  } catch (const JsonReadError&) {
    refuse("browser: manifesto Chromium ausente/inválido");
  } catch (const nlohmann::json::exception&) {
    refuse("browser: manifesto Chromium ausente/inválido");
  } catch (const std::system_error&) {
    refuse("browser: manifesto Chromium ausente/inválido");
  }
}

}  // namespace kvaro::pinned
