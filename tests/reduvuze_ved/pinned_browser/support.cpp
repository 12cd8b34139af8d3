#include "support.hpp"

#include <random>

#include "reduvuze_ved/pinned_browser/integrity.hpp"
#include "util/digest.hpp"

namespace kvaro::pinned::test {

std::string sha256(const std::string& bytes) { return sha256_hex(bytes); }

// ---- program folder ----
Json inventory_of(const std::vector<std::pair<std::string, std::string>>& files) {
  Json inv = Json::array();
  for (const auto& [p, data] : files)
    inv.push_back(Json{{"path", p}, {"size_bytes", data.size()}, {"sha256", sha256(data)}});
  return inv;
}

namespace {
const std::string kDescriptorText =
    R"({"comment":"test","browsers":[{"name":"chromium","revision":"1259","installByDefault":true,"browserVersion":"160.0.8195.19"},{"name":"firefox","revision":"1586","browserVersion":"162.0"}]})";
const std::string kPackageText = R"({"name":"playwright-core","version":"1.66.0"})";
}  // namespace

BuildFixture make_build(bool folder_members) {
  BuildFixture b;
  std::mt19937 rng(7);
  std::string big(300000, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  b.files = {{"chrome-win64/chrome.exe", "MZ chrome executable"},
             {"chrome-win64/chrome.dll", big},
             {"chrome-win64/icudtl.dat", "icu data"},
             {"chrome-win64/resources.pak", "resources"},
             {"chrome-win64/v8_context_snapshot.bin", "snapshot"},
             {"chrome-win64/ABOUT", "Chrome for Testing"},
             {"chrome-win64/locales/en-US.pak", "en-US"},
             {"chrome-win64/locales/pt-BR.pak", ""}};
  std::vector<ZipEntry> entries;
  if (folder_members) {
    entries.push_back({"chrome-win64/", "", 0, 0, unix_attr(040755)});
    entries.push_back({"chrome-win64/locales/", "", 0, 0, unix_attr(040755)});
  }
  for (const auto& [p, data] : b.files)
    entries.push_back({p, data, 8, 0, unix_attr(p.ends_with(".exe") ? 0100755 : 0100644)});
  b.archive = make_zip(entries);
  const std::string sha = sha256(b.archive);
  const std::string root = "browser/cft-1259-" + sha.substr(0, 12);
  Json pin;
  pin["schema_version"] = 2;
  pin["name"] = "chromium";
  pin["revision"] = "1259";
  pin["browser_version"] = "160.0.8195.19";
  pin["source"] =
      Json{{"url", "https://storage.googleapis.com/chrome-for-testing-public/160.0.8195.19/win64/chrome-win64.zip"},
           {"archive_sha256", sha},
           {"archive_size_bytes", b.archive.size()}};
  pin["root"] = root;
  pin["executable_path"] = root + "/chrome-win64/chrome.exe";
  pin["browsers_json_path"] = "playwright/driver/package/browsers.json";
  pin["browsers_json_sha256"] = sha256(kDescriptorText);
  pin["package_json_path"] = "playwright/driver/package/package.json";
  pin["package_json_sha256"] = sha256(kPackageText);
  pin["playwright_version"] = "1.66.0";
  pin["inventory"] = inventory_of(b.files);
  pin["notices"] = Json::array({"chrome-win64/ABOUT"});
  b.manifest["browser"] = pin;
  return b;
}

void write_manifest(const fs::path& app, const Json& manifest) {
  write_file(app / "build_info.json", manifest.dump(1));
}

void write_program_folder(const fs::path& app, const BuildFixture& build) {
  write_manifest(app, build.manifest);
  write_file(app / "playwright/driver/package/browsers.json", kDescriptorText);
  write_file(app / "playwright/driver/package/package.json", kPackageText);
}

}  // namespace kvaro::pinned::test
