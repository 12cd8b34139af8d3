// Names, inventories, link checks, bounded reads, the tree comparison, the
// strict JSON reader, the manifest of both pin rows and the pin key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reduvuze_ved/pinned_browser/installed_v1.hpp"
#include "reduvuze_ved/pinned_browser/manifest.hpp"
#include "reduvuze_ved/pinned_browser/stealth.hpp"
#include "support.hpp"

namespace kvaro::pinned {
namespace {

using namespace test;

template <class F>
std::string refusal(F&& f) {
  try {
    f();
  } catch (const BrowserValidationError& e) {
    return e.what();
  }
  return "";
}

TEST(SafeName, AcceptsAndRefusesByRuleGroup) {
  for (const char* ok : {"chrome-win64/chrome.exe", "chrome-win64/locales/en-US.pak", " lead", "a.b.c",
                         "a\x7f"
                         "b",
                         "aux_x.dll", "com10", "com0", "logs2/x", "blogs/x", "a/tokens/x.txt", "key.pem.txt", ".pem",
                         "tokenizer.dat", "apikeys.txt", "token/a.txt", "privatekey", "secretary", "notes.log.txt"})
    EXPECT_EQ(safe_name(std::string_view(ok)), ok) << ok;
  const std::string path = "browser: caminho inválido", forbidden = "browser: entrada proibida";
  const std::vector<std::pair<std::string, std::string>> cases = {{"", path},
                                                                  {"chrome-win64\\chrome.exe", path},
                                                                  {"C:/x", path},
                                                                  {"/x", path},
                                                                  {"a//b", path},
                                                                  {"a/", path},
                                                                  {"./a", path},
                                                                  {"a/./b", path},
                                                                  {"a/../b", path},
                                                                  {"a/b.", path},
                                                                  {"a/b ", path},
                                                                  {"a\tb", path},
                                                                  {"a\nb", path},
                                                                  {"a;b", path},
                                                                  {"aux.dll", path},
                                                                  {"LPT1", path},
                                                                  {"x/conin$", path},
                                                                  {"CON.txt", path},
                                                                  {"Nul.tar.gz", path},
                                                                  {"logs/con", path},
                                                                  {"a//logs", path},
                                                                  {"caf\xc3\xa9.pak", path},
                                                                  {"Node_Modules/x.js", forbidden},
                                                                  {"a/.git/config", forbidden},
                                                                  {"tests/x.bin", forbidden},
                                                                  {".env", forbidden},
                                                                  {"a/.environment/b", forbidden},
                                                                  {"a/User Data/b", forbidden},
                                                                  {"a/x_token", forbidden},
                                                                  {"my_token.txt", forbidden},
                                                                  {"SECRET", forbidden},
                                                                  {"api-key.json", forbidden},
                                                                  {"db.password", forbidden},
                                                                  {"a/my-api_key", forbidden},
                                                                  {"a/b.PEM", forbidden},
                                                                  {"server.KEY", forbidden},
                                                                  {"x/app.log", forbidden}};
  for (const auto& [name, text] : cases)
    EXPECT_EQ(refusal([&name = name] { safe_name(std::string_view(name)); }), text) << name;
  EXPECT_EQ(refusal([] { safe_name(Json(3)); }), path);
  EXPECT_EQ(refusal([] { safe_name(Json::array()); }), path);
}

TEST(Inventory, RegistryAndEntryRules) {
  const std::string h(64, 'a');
  const auto entry = [&](const std::string& p) { return Json{{"path", p}, {"size_bytes", 1}, {"sha256", h}}; };
  const std::string collision = "browser: colisão de caminho/casefold";
  for (const auto& pair : std::vector<std::pair<std::string, std::string>>{
           {"A/x", "a/y"}, {"a/b", "a/b/c"}, {"a/b/c", "a/b"}, {"x", "x"}, {"X", "x"}})
    EXPECT_EQ(refusal([&] { inventory_map(Json::array({entry(pair.first), entry(pair.second)})); }), collision);
  EXPECT_NO_THROW(inventory_map(Json::array({entry("a/x"), entry("a/y")})));
  EXPECT_TRUE(inventory_map(Json::array()).empty());
  EXPECT_EQ(refusal([] { inventory_map(Json::object()); }), "browser: inventário inválido");
  Json four = entry("x");
  four["extra"] = 1;
  Json missing = entry("x");
  missing.erase("sha256");
  for (const Json& e : {four, missing, Json("x")})
    EXPECT_EQ(refusal([&] { inventory_map(Json::array({e})); }), "browser: entrada de inventário inválida");
  for (const Json& size : {Json(-1), Json(true), Json(1.0), Json("1")}) {
    Json e = entry("x");
    e["size_bytes"] = size;
    EXPECT_EQ(refusal([&] { inventory_map(Json::array({e})); }), "browser: hash/tamanho de inventário inválido");
  }
  for (const std::string& hash : {std::string(64, 'A'), std::string(63, 'a')}) {
    Json e = entry("x");
    e["sha256"] = hash;
    EXPECT_EQ(refusal([&] { inventory_map(Json::array({e})); }), "browser: hash/tamanho de inventário inválido");
  }
  Json zero = entry("x");
  zero["size_bytes"] = 0;
  EXPECT_EQ(inventory_map(Json::array({zero})).at("x").first, 0u);
  Json bad_path = entry("x");
  bad_path["path"] = nullptr;
  EXPECT_EQ(refusal([&] { inventory_map(Json::array({bad_path})); }), "browser: caminho inválido");
}

TEST(Tree, LinksHardLinksSpecialFilesAndComparison) {
  TempDir t;
  const fs::path root = t.path / "tree";
  write_file(root / "B.txt", "b");
  write_file(root / "a.txt", "");
  write_file(root / "d/c.bin", "ccc");
  fs::create_directories(root / "empty");
  const auto records = tree_inventory(root);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].path, "B.txt");  // code-point order
  EXPECT_EQ(records[1].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Json inv = inventory_of({{"d/c.bin", "ccc"}, {"a.txt", ""}, {"B.txt", "b"}});
  const std::string diverges = "browser: inventário Chromium ausente/extra/hash/tamanho divergente";
  // A folder the pin does not list is no difference while it holds no file,
  // empty or nested in a listed one; a file in it is.
  EXPECT_NO_THROW(validate_tree(root, inv));
  fs::create_directories(root / "d/inner/deeper");
  EXPECT_NO_THROW(validate_tree(root, inv));
  write_file(root / "empty/ext.json", "{}");
  EXPECT_EQ(refusal([&] { validate_tree(root, inv); }), diverges);
  fs::remove(root / "empty/ext.json");
  write_file(root / "d/inner/deeper/x", "");
  EXPECT_EQ(refusal([&] { validate_tree(root, inv); }), diverges);
  fs::remove_all(root / "d/inner");
  fs::remove(root / "empty");
  EXPECT_NO_THROW(validate_tree(root, inv));

  // Set-user-id and set-group-id bits are refused on any file.
  for (const mode_t bit : {S_ISUID, S_ISGID}) {
    ASSERT_EQ(::chmod((root / "d/c.bin").c_str(), 0755 | bit), 0);
    EXPECT_EQ(refusal([&] { validate_tree(root, inv); }), "browser: bit set-user-id/set-group-id não permitido");
  }
  ASSERT_EQ(::chmod((root / "d/c.bin").c_str(), 0644), 0);
  EXPECT_NO_THROW(validate_tree(root, inv));

  write_file(root / "d/c.bin", "ccd");
  EXPECT_EQ(refusal([&] { validate_tree(root, inv); }), diverges);
  write_file(root / "d/c.bin", "ccc");
  write_file(root / "extra", "x");
  EXPECT_EQ(refusal([&] { validate_tree(root, inv); }), diverges);
  fs::remove(root / "extra");
  EXPECT_EQ(refusal([&] {
              validate_tree(root, inventory_of({{"d/c.bin", "ccc"}, {"a.txt", ""}, {"b.txt", "b"}}));
            }),
            diverges);
  fs::create_directories(root / "logs");
  EXPECT_EQ(refusal([&] { validate_tree(root, inv); }), "browser: entrada proibida");
  fs::remove(root / "logs");

  fs::create_symlink(root / "a.txt", root / "d/link");
  EXPECT_EQ(refusal([&] { tree_inventory(root); }), "browser: link/reparse point não permitido");
  fs::remove(root / "d/link");
  fs::create_hard_link(root / "a.txt", t.path / "second");
  EXPECT_EQ(refusal([&] { tree_inventory(root); }), "browser: hardlink não permitido");
  fs::remove(t.path / "second");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(refusal([&] { tree_inventory(root); }), "browser: tipo de arquivo inválido");
  fs::remove(root / "fifo");
  fs::create_directories(root / "Chrome");
  write_file(root / "chrome", "x");
  EXPECT_EQ(refusal([&] { tree_inventory(root); }), "browser: colisão de caminho/casefold");
  fs::remove(root / "chrome");

  // A link among the ancestors of the root refuses the whole tree.
  fs::create_directory_symlink(root, t.path / "alias");
  EXPECT_EQ(refusal([&] { tree_inventory(t.path / "alias"); }), "browser: link/reparse point não permitido");
  EXPECT_EQ(refusal([&] { tree_inventory(t.path / "missing"); }), "browser: diretório Chromium ausente/inválido");
  EXPECT_NO_THROW(no_links(t.path / "missing/deeper/file"));
}

TEST(Tree, ReadRegularBounds) {
  TempDir t;
  write_file(t.path / "exact", std::string(8388608, 'x'));
  EXPECT_EQ(read_regular(t.path / "exact").size(), 8388608u);
  write_file(t.path / "over", std::string(8388609, 'x'));
  EXPECT_EQ(refusal([&] { read_regular(t.path / "over"); }), "browser: metadados/link inválidos");
  EXPECT_THROW(read_regular(t.path / "absent"), fs::filesystem_error);
}

TEST(StrictJson, EncodingsAndDuplicateNames) {
  const std::string text = R"({"a":[1,{"b":"é"}]})";
  const Json want = Json::parse(text);
  std::u16string u16;
  for (char32_t c : std::u32string(U"{\"a\":[1,{\"b\":\"é\"}]}")) u16.push_back(static_cast<char16_t>(c));
  std::string le16, be16, le32, be32;
  for (char16_t c : u16) {
    le16 += static_cast<char>(c & 0xFF), le16 += static_cast<char>(c >> 8);
    be16 += static_cast<char>(c >> 8), be16 += static_cast<char>(c & 0xFF);
    le32 += static_cast<char>(c & 0xFF), le32 += static_cast<char>(c >> 8), le32 += std::string(2, '\0');
    be32 += std::string(2, '\0'), be32 += static_cast<char>(c >> 8), be32 += static_cast<char>(c & 0xFF);
  }
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, le16, be16, "\xFF\xFE" + le16, "\xFE\xFF" + be16, le32,
                                   be32, std::string("\xFF\xFE\0\0", 4) + le32})
    EXPECT_EQ(json_bytes(bytes), want);
  for (const char* dup : {R"({"a":1,"a":1})", R"({"x":{"b":1,"\u0062":2}})", R"([{"k":1},{"k":1,"k":2}])"})
    EXPECT_EQ(refusal([&] { json_bytes(dup); }), "browser: chave JSON duplicada") << dup;
  EXPECT_NO_THROW(json_bytes(R"([{"k":1},{"k":2}])"));
  for (const std::string bad : {std::string("{"), std::string("\xFF\xFE{"), std::string("[NaN]"),
                                std::string("\"\xC3\""), std::string("\xEF\xBB\xBF\xEF\xBB\xBF{}")})
    EXPECT_THROW(json_bytes(bad), JsonReadError);
}

// ---- the Windows row's manifest ----

struct ManifestCase {
  const char* what;
  std::function<void(Json& pin)> edit;
  std::string text;
};

TEST(PinnedManifest, EveryRuleHasItsText) {
  const std::string absent = "browser: manifesto/driver v2 ausente/inválido";
  const std::string v2 = "browser: manifesto v2 inválido", pin = "browser: pin v2 inválido",
                    origin = "browser: origem CfT não verificável", paths = "browser: caminhos do pin inválidos",
                    driver = "browser: hash do driver divergente",
                    diverge = "browser: pin diverge do Playwright instalado",
                    dist = "browser: distribuição CfT incompleta", notices = "browser: avisos CfT inválidos";
  const std::vector<ManifestCase> cases = {
      {"valid", [](Json&) {}, ""},
      {"no schema", [](Json& p) { p.erase("schema_version"); }, absent},
      {"schema 2.0", [](Json& p) { p["schema_version"] = 2.0; }, v2},
      {"schema true", [](Json& p) { p["schema_version"] = true; }, v2},
      {"schema text", [](Json& p) { p["schema_version"] = "2"; }, v2},
      {"name case", [](Json& p) { p["name"] = "Chromium"; }, v2},
      {"three groups", [](Json& p) { p["browser_version"] = "160.0.8195"; }, pin},
      {"trailing dot", [](Json& p) { p["browser_version"] = "160.0.8195.19."; }, pin},
      {"numeric revision", [](Json& p) { p["revision"] = 1259; }, pin},
      {"no url", [](Json& p) { p["source"].erase("url"); }, absent},
      {"size 0", [](Json& p) { p["source"]["archive_size_bytes"] = 0; }, origin},
      {"size -1", [](Json& p) { p["source"]["archive_size_bytes"] = -1; }, origin},
      {"size true", [](Json& p) { p["source"]["archive_size_bytes"] = true; }, origin},
      {"upper sha",
       [](Json& p) {
         std::string s = p["source"]["archive_sha256"];
         for (char& c : s) c = static_cast<char>(std::toupper(c));
         p["source"]["archive_sha256"] = s;
       },
       origin},
      {"url case",
       [](Json& p) {
         p["source"]["url"] =
             "https://storage.googleapis.com/chrome-for-testing-public/160.0.8195.19/win64/Chrome-win64.zip";
       },
       origin},
      {"root 16",
       [](Json& p) {
         const std::string s = p["source"]["archive_sha256"];
         p["root"] = "browser/cft-1259-" + s.substr(0, 16);
       },
       paths},
      {"backslashes",
       [](Json& p) {
         std::string e = p["executable_path"];
         std::replace(e.begin(), e.end(), '/', '\\');
         p["executable_path"] = e;
       },
       paths},
      {"driver upper",
       [](Json& p) {
         std::string s = p["browsers_json_sha256"];
         for (char& c : s) c = static_cast<char>(std::toupper(c));
         p["browsers_json_sha256"] = s;
       },
       driver},
      {"driver version", [](Json& p) { p["playwright_version"] = "1.65.0"; }, diverge},
      {"revision zero",
       [](Json& p) {
         p["revision"] = "01259";
         const std::string s = p["source"]["archive_sha256"];
         p["root"] = "browser/cft-01259-" + s.substr(0, 12);
         p["executable_path"] = p["root"].get<std::string>() + "/chrome-win64/chrome.exe";
       },
       diverge},
      {"no locale",
       [](Json& p) {
         Json inv = Json::array();
         for (auto& e : p["inventory"])
           if (!e["path"].get<std::string>().starts_with("chrome-win64/locales/")) inv.push_back(e);
         p["inventory"] = inv;
       },
       dist},
      {"outside folder",
       [](Json& p) {
         p["inventory"].push_back(inventory_of({{"other/x", "x"}})[0]);
       },
       dist},
      {"notice twice",
       [](Json& p) {
         p["notices"] = Json::array({"chrome-win64/ABOUT", "chrome-win64/ABOUT"});
       },
       notices},
      {"notice missing", [](Json& p) { p["notices"] = Json::array({"chrome-win64/icudtl.dat"}); }, notices},
      {"notice unknown",
       [](Json& p) {
         p["notices"] = Json::array({"chrome-win64/ABOUT", "chrome-win64/X"});
       },
       notices},
      {"no notices", [](Json& p) { p.erase("notices"); }, absent},
      {"browser list", [](Json& p) { p = Json::array(); }, v2},
  };
  const BuildFixture build = make_build();
  for (const auto& c : cases) {
    TempDir t;
    write_program_folder(t.path, build);
    Json m = build.manifest;
    c.edit(m["browser"]);
    write_manifest(t.path, m);
    EXPECT_EQ(refusal([&] { validate_pinned_manifest(t.path); }), c.text) << c.what;
  }
  TempDir t;
  write_program_folder(t.path, build);
  write_manifest(t.path, Json::array());
  EXPECT_EQ(refusal([&] { validate_pinned_manifest(t.path); }), absent);
  write_file(t.path / "build_info.json", R"({"browser":{"schema_version":2,"schema_version":2}})");
  EXPECT_EQ(refusal([&] { validate_pinned_manifest(t.path); }), "browser: chave JSON duplicada");
  write_manifest(t.path, build.manifest);
  fs::create_hard_link(t.path / "playwright/driver/package/package.json", t.path / "hard");
  EXPECT_EQ(refusal([&] { validate_pinned_manifest(t.path); }), "browser: hardlink não permitido");
  fs::remove(t.path / "hard");
  fs::remove(t.path / "playwright/driver/package/package.json");
  EXPECT_EQ(refusal([&] { validate_pinned_manifest(t.path); }), absent);
}

TEST(PinnedManifest, DescriptorEntries) {
  const auto entry = [](const std::string& text) { return refusal([&] { chromium_entry("/nowhere", text); }); };
  EXPECT_EQ(entry(R"({"browsers":[{"name":"chromium","revision":1259,"browserVersion":"1"}]})"), "");
  EXPECT_EQ(
      entry(
          R"({"browsers":[{"name":"chromium","revision":"1","browserVersion":"1"},{"name":"chromium","revision":"1","browserVersion":"1"}]})"),
      "browser: revisão Chromium ausente/ambígua");
  EXPECT_EQ(entry(R"({"browsers":[{"name":"firefox"}]})"), "browser: revisão Chromium ausente/ambígua");
  EXPECT_EQ(entry(R"({"browsers":[{"name":"chromium","revision":-1,"browserVersion":"1"}]})"),
            "browser: revisão Chromium ausente/ambígua");
  EXPECT_EQ(
      entry(
          R"({"browsers":[{"name":"chromium","revision":7,"browserVersion":"1","revisionOverrides":{"win64":"7"}}]})"),
      "browser: revisão Windows divergente");
  EXPECT_EQ(
      entry(
          R"({"browsers":[{"name":"chromium","revision":"7","browserVersion":"1","revisionOverrides":{"win64":"7"}}]})"),
      "");
  EXPECT_EQ(entry(R"({"browsers":{}})"), "browser: descritor Chromium inválido");
  EXPECT_EQ(entry(R"({"browsers":[1]})"), "browser: descritor Chromium inválido");
  EXPECT_EQ(entry(R"([])"), "browser: descritor Chromium ausente/inválido");
  EXPECT_EQ(refusal([] { chromium_entry("/nowhere"); }), "browser: descritor Chromium ausente/inválido");
}

TEST(PinnedManifest, PinKeyIgnoresOrderOnly) {
  const Json pin = make_build().pin();
  Json reordered = pin;
  std::reverse(reordered["inventory"].begin(), reordered["inventory"].end());
  EXPECT_EQ(pin_key(pin), pin_key(reordered));
  Json extra = pin;
  extra["unexamined"] = 1;
  EXPECT_NE(pin_key(pin), pin_key(extra));
  Json nan = pin;
  nan["x"] = std::nan("");
  EXPECT_THROW(pin_key(nan), std::invalid_argument);
}

TEST(PinnedManifest, CancelAndDeadlineChecks) {
  const auto past = MonoClock::now();
  try {
    check_download([] { return true; }, past);
    FAIL();
  } catch (const BrowserBootstrapError& e) {
    EXPECT_EQ(e.reason_code(), "session_changed");
  }
  try {
    check_download({}, past);
    FAIL();
  } catch (const BrowserBootstrapError& e) {
    EXPECT_EQ(e.reason_code(), "browser_download_failed");
  }
  EXPECT_THROW(check_cancel([]() -> bool { throw std::out_of_range("own"); }), std::out_of_range);
}

TEST(OfficialUrl, ContractOneOrigins) {
  for (const char* ok : {"https://cdn.playwright.dev/builds/chromium/1259/chromium-win64.zip",
                         "HTTPS://CDN.Playwright.dev/x", "https://playwright.download.prss.microsoft.com/x?#"})
    EXPECT_EQ(official_url(Json(ok)), ok);
  for (const char* bad :
       {"http://cdn.playwright.dev/x", "https://evil.example/x", "https://cdn.playwright.dev:443/x",
        "https://cdn.playwright.dev:0/x", "https://u@cdn.playwright.dev/x", "https://u:p@cdn.playwright.dev/x",
        "https://cdn.playwright.dev/x?a=1", "https://cdn.playwright.dev/x#f", "https://cdn.playwright.dev/a b",
        "https://cdn.playwright.dev/\n", ""})
    EXPECT_EQ(refusal([&] { official_url(Json(bad)); }), "browser: origem Playwright não verificável") << bad;
}

TEST(Stealth, ScriptText) {
  EXPECT_TRUE(STEALTH_JS.starts_with("Object.defineProperty(navigator,'webdriver',{get:()=>undefined});"));
  EXPECT_TRUE(STEALTH_JS.ends_with("{get:()=>[1,2,3,4,5]});"));
}

// ---- contract 1: the build inside the driver's package ----
TEST(InstalledV1, ValidatesContractAndEveryByte) {
  TempDir t;
  const BuildFixture build = make_build();
  write_program_folder(t.path, build);
  const std::string root = "playwright/driver/package/.local-browsers/chromium-1259";
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [p, d] : build.files) {
    files.emplace_back(root + "/" + p, d);
    write_file(t.path / root / p, d);
  }
  Json b;
  b["schema_version"] = 1;
  b["name"] = "chromium";
  b["revision"] = "1259";
  b["root"] = root;
  b["browser_version"] = "160.0.8195.19";
  b["browsers_json_path"] = "playwright/driver/package/browsers.json";
  b["browsers_json_sha256"] = sha256(read_file(t.path / "playwright/driver/package/browsers.json"));
  b["playwright_version"] = "1.66.0";
  b["source"] = Json{{"url", "https://cdn.playwright.dev/builds/chromium/1259/chromium-win64.zip"},
                     {"archive_sha256", std::string(64, 'a')},
                     {"archive_size_bytes", 10}};
  b["executable_path"] = root + "/chrome-win64/chrome.exe";
  b["inventory"] = inventory_of(files);
  b["notices"] = Json::array({root + "/chrome-win64/ABOUT"});
  write_manifest(t.path, Json{{"browser", b}});
  EXPECT_EQ(validate_installed(t.path), b);
  const std::vector<std::pair<std::function<void(Json&)>, std::string>> cases = {
      {[](Json& x) { x["schema_version"] = 2; }, "browser: contrato Chromium diverge do Playwright instalado"},
      {[](Json& x) { x["revision"] = 1259; }, "browser: contrato Chromium diverge do Playwright instalado"},
      {[](Json& x) { x["source"]["url"] = "https://cdn.playwright.dev:8443/x"; },
       "browser: origem Playwright não verificável"},
      {[](Json& x) { x["source"]["archive_size_bytes"] = true; }, "browser: origem Chromium inválida"},
      {[&](Json& x) { x["executable_path"] = root + "/chrome-win64/chrome.dll"; },
       "browser: executável Chromium inválido"},
      {[&](Json& x) { x["executable_path"] = "/" + root + "/chrome-win64/chrome.exe"; }, "browser: caminho inválido"},
      {[](Json& x) { x["notices"] = Json::array(); }, "browser: avisos Chromium ausentes/inválidos"},
      {[](Json& x) {
         x["inventory"].push_back(inventory_of({{"elsewhere/x", "x"}})[0]);
       },
       "browser: inventário fora do Chromium instalado"},
      {[](Json& x) { x = Json::array(); }, "browser: manifesto Chromium inválido"},
  };
  for (const auto& [edit, text] : cases) {
    Json x = b;
    edit(x);
    EXPECT_EQ(refusal([&] { validate_installed(t.path, x); }), text) << text;
  }
  write_file(t.path / root / "chrome-win64/stray", "x");
  EXPECT_EQ(refusal([&] { validate_installed(t.path); }),
            "browser: inventário Chromium ausente/extra/hash/tamanho divergente");
  fs::remove(t.path / "build_info.json");
  EXPECT_EQ(refusal([&] { validate_installed(t.path); }), "browser: manifesto Chromium ausente/inválido");
}

}  // namespace
}  // namespace kvaro::pinned
