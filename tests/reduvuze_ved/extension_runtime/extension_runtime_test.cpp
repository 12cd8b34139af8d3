// The runtime copy of the extension: the copy, the two definitions written into
// "background.js", the routed variant's source-id property, and the shipped
// extension itself.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/live_source/live_number_source.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "util/pyjson.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;

const std::string kSecret = "0123456789abcdef";
const std::string kLine8780 = "const COLLECTOR = \"http://127.0.0.1:8780/frame\";";
const std::string kSecretLine = "const COLLECTOR_SECRET = \"" + kSecret + "\";";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class RuntimeCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kvaro-ext-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    source = root / "extension";
    target = root / "storage" / "single_extension";
    write(source / "manifest.json", "{}\n");
    write(source / "relay.js",
          "const frame = {\n  kind: m.kind,\n  href: location.href,\n  data: m.data || \"\",\n};\n");
    write(source / "background.js",
          "const COLLECTOR = \"http://127.0.0.1:1/frame\";\nconst COLLECTOR_SECRET = \"\";\nfetch(COLLECTOR);\n");
  }
  void TearDown() override { fs::remove_all(root); }
  // background.js of the copy after a preparation with port 8780.
  std::string prepared_background(const std::string& source_text) {
    write(source / "background.js", source_text);
    prepare_extension_runtime(source.string(), target.string(), 8780, kSecret);
    return read(target / "background.js");
  }

  fs::path root, source, target;
};

TEST_F(RuntimeCopyTest, CopyKeepsExtrasRestoresScriptsAndProtectsTheSecret) {
  write(source / "icons" / "a.png", "png");
  write(target / "extra.txt", "left alone");
  write(target / "relay.js", "stale relay");
  fs::last_write_time(source / "icons" / "a.png", fs::file_time_type::clock::now() - std::chrono::hours(48));
  const std::string given = target.string() + "/";
  EXPECT_EQ(prepare_extension_runtime(source.string(), given, 8780, kSecret), given);
  EXPECT_EQ(read(target / "extra.txt"), "left alone");
  EXPECT_EQ(read(target / "relay.js"), read(source / "relay.js"));
  EXPECT_EQ(read(target / "icons" / "a.png"), "png");
  EXPECT_EQ(fs::last_write_time(target / "icons" / "a.png"), fs::last_write_time(source / "icons" / "a.png"));
  EXPECT_EQ(read(target / "background.js"), kLine8780 + "\n" + kSecretLine + "\nfetch(COLLECTOR);\n");
  EXPECT_EQ(mode_of(target / "background.js"), 0600u);
  // The source is never written.
  EXPECT_EQ(read(source / "background.js"),
            "const COLLECTOR = \"http://127.0.0.1:1/frame\";\nconst COLLECTOR_SECRET = \"\";\nfetch(COLLECTOR);\n");

  // The next session's preparation starts over from the source.
  prepare_extension_runtime(source.string(), target.string(), 9001, "ffff");
  EXPECT_EQ(
      read(target / "background.js"),
      "const COLLECTOR = \"http://127.0.0.1:9001/frame\";\nconst COLLECTOR_SECRET = \"ffff\";\nfetch(COLLECTOR);\n");
}

// Each copy names a service worker and a version of its own, so that the browser's
// profile, which keeps the worker of an earlier copy, takes this copy's worker: the
// loader brings in the copy's "background.js"; the earlier loaders go.
TEST_F(RuntimeCopyTest, EachCopyHasAWorkerAndAVersionOfItsOwn) {
  const nlohmann::ordered_json shipped = {{"manifest_version", 3},
                                          {"name", "Kvaro"},
                                          {"version", "1.0.0"},
                                          {"background", {{"service_worker", "background.js"}}},
                                          {"content_scripts", nlohmann::json::array({{{"js", {"relay.js"}}}})}};
  write(source / "manifest.json", shipped.dump(2));
  std::vector<std::string> versions;
  for (int session = 1; session <= 3; ++session) {
    prepare_extension_runtime(source.string(), target.string(), 8780, kSecret);
    const auto manifest = nlohmann::ordered_json::parse(read(target / "manifest.json"));
    const std::string worker = "kvaro-session-" + std::to_string(session) + ".js";
    EXPECT_EQ(manifest["background"]["service_worker"], worker);
    EXPECT_EQ(read(target / worker), "importScripts(\"background.js\");\n");
    versions.push_back(manifest["version"]);
    nlohmann::ordered_json rest = manifest;
    rest["version"] = "1.0.0";
    rest["background"]["service_worker"] = "background.js";
    EXPECT_EQ(rest, shipped);  // nothing else changes
    std::vector<std::string> loaders;
    for (const auto& e : fs::directory_iterator(target))
      if (e.path().filename().string().starts_with("kvaro-session-")) loaders.push_back(e.path().filename());
    EXPECT_EQ(loaders, std::vector<std::string>{worker});
  }
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0.0.1", "1.0.0.2", "1.0.0.3"}));
  // After the last number the count starts again at 1; the source is never written.
  fs::rename(target / "kvaro-session-3.js", target / "kvaro-session-65535.js");
  prepare_extension_runtime(source.string(), target.string(), 8780, kSecret);
  EXPECT_EQ(nlohmann::ordered_json::parse(read(target / "manifest.json"))["version"], "1.0.0.1");
  EXPECT_EQ(nlohmann::ordered_json::parse(read(source / "manifest.json")), shipped);
  // A manifest without a service worker is left as copied.
  write(source / "manifest.json", "{}\n");
  prepare_extension_runtime(source.string(), target.string(), 8780, kSecret);
  EXPECT_EQ(read(target / "manifest.json"), "{}\n");
}

TEST_F(RuntimeCopyTest, DefinitionRewriteRules) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"over two lines with blanks",
       "const   COLLECTOR =\n   \"http://old\"  ;\nconst COLLECTOR_SECRET=\"x\";\nrest();\n",
       kLine8780 + "\n" + kSecretLine + "\nrest();\n"},
      {"only the first of two", "const COLLECTOR = \"a\";\nconst COLLECTOR = \"b\";\n",
       kLine8780 + "\nconst COLLECTOR = \"b\";\n"},
      {"none at all", "first();\nsecond();\n", kLine8780 + "\n" + kSecretLine + "\nfirst();\nsecond();\n"},
      {"empty value, line ends of any kind", "x();\r\nconst COLLECTOR = \"\";\rconst COLLECTOR_SECRET = \"\";\r\n",
       "x();\n" + kLine8780 + "\n" + kSecretLine + "\n"},
      // The exact line further down (here in a comment) does not stand for the real first definition.
      {"exact line later in a comment", "const COLLECTOR = \"http://127.0.0.1:1/frame\";\n// " + kLine8780 + "\n",
       kLine8780 + "\n// " + kLine8780 + "\n"},
  };
  for (const auto& c : cases) {
    std::string expected = c.out;
    if (c.in.find("COLLECTOR_SECRET") == std::string::npos && expected.find(kSecretLine) == std::string::npos) {
      expected = kSecretLine + "\n" + expected;
    }
    EXPECT_EQ(prepared_background(c.in), expected) << c.name;
  }
}

TEST_F(RuntimeCopyTest, AScriptAlreadyRightIsNotWritten) {
  const std::string text = kLine8780 + "\r\n" + kSecretLine + "\r\nrest();\r\n";
  write(source / "background.js", text);
  ::chmod((source / "background.js").c_str(), 0644);
  fs::last_write_time(source / "background.js", fs::file_time_type::clock::now() - std::chrono::hours(1));
  prepare_extension_runtime(source.string(), target.string(), 8780, kSecret);
  EXPECT_EQ(read(target / "background.js"), text);  // bytes and line ends kept
  EXPECT_EQ(fs::last_write_time(target / "background.js"), fs::last_write_time(source / "background.js"));
  EXPECT_EQ(mode_of(target / "background.js"), 0600u);
}

TEST_F(RuntimeCopyTest, Failures) {
  const auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_THROW(prepare_extension_runtime("", target.string(), 8780, kSecret), ExtensionNotFoundError);
  EXPECT_EQ(message([&] { prepare_extension_runtime((root / "nope").string(), target.string(), 8780, kSecret); }),
            "Extensao origem nao encontrada: " + (root / "nope").string());
  EXPECT_FALSE(fs::exists(target));

  fs::remove(source / "background.js");
  EXPECT_EQ(message([&] { prepare_extension_runtime(source.string(), target.string(), 8780, kSecret); }),
            "background.js nao encontrado em " + target.string());

  write(source / "background.js", "const COLLECTOR = \"\xff\";\n");
  EXPECT_THROW(prepare_extension_runtime(source.string(), target.string(), 8780, kSecret), std::runtime_error);
  EXPECT_EQ(read(target / "background.js"), "const COLLECTOR = \"\xff\";\n");  // left as copied

  write(source / "background.js", "x();\n");
  for (const char* bad : {"", "a\"b", "line\nbreak", "blank here"}) {
    EXPECT_THROW(prepare_extension_runtime(source.string(), target.string(), 8780, bad), std::invalid_argument) << bad;
  }
}

// A link planted in the copy's place (the folder, a subfolder or a script)
// points outside the storage folder: the copy is refused and nothing outside
// is written.
TEST_F(RuntimeCopyTest, PlantedLinksAreRefusedNeverFollowed) {
  const fs::path outside = root / "outside";
  write(outside / "victim.js", "untouched\n");
  write(source / "lib" / "util.js", "// util\n");
  struct Case {
    const char* name;
    fs::path link;
    fs::path points_to;
  };
  for (const Case& c : {Case{"script", target / "background.js", outside / "victim.js"},
                        Case{"manifest", target / "manifest.json", outside / "victim.js"},
                        Case{"subfolder", target / "lib", outside}, Case{"folder", target, outside}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    fs::create_directories(target.parent_path());
    if (c.link != target) fs::create_directories(target);
    fs::create_symlink(c.points_to, c.link);
    EXPECT_THROW(prepare_extension_runtime(source.string(), target.string(), 8780, kSecret), fs::filesystem_error);
    EXPECT_EQ(read(outside / "victim.js"), "untouched\n");
    EXPECT_FALSE(fs::exists(outside / "util.js"));
    EXPECT_FALSE(fs::exists(outside / "background.js"));
    fs::remove(c.link);
  }
}

TEST_F(RuntimeCopyTest, RoutedVariantSourceIdProperty) {
  const std::string prop(kRelaySourceIdProperty);
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"href and data: under href only", "o = {\n    href: location.href,\n    data: m.data || \"\",\n};\n",
       "o = {\n    href: location.href,\n    " + prop + "\n    data: m.data || \"\",\n};\n"},
      {"data line only", "o = {\n\tdata:m.data||\"\",\n};", "o = {\n\tdata:m.data||\"\",\n\t" + prop + "\n};"},
      {"kvaro member", "post({kvaro: {a: 1}});", "post({kvaro: {\n    " + prop + "a: 1}});"},
      {"blank line before the anchor joins the indent", "o = {\n\n  href: location.href,\n};\n",
       "o = {\n\n  href: location.href,\n\n  " + prop + "\n};\n"},
      {"blank line after moves the insertion past it", "o = {\n  href: location.href,\n\n};\n",
       "o = {\n  href: location.href,\n\n  " + prop + "\n};\n"},
      {"anchor at the very end", "  href: location.href,", "  href: location.href,\n  " + prop},
  };
  for (const auto& c : cases) {
    write(source / "relay.js", c.in);
    prepare_shared_extension_runtime(source.string(), target.string(), 8780, kSecret);
    EXPECT_EQ(read(target / "relay.js"), c.out) << c.name;
    // A second preparation starts from the source again: the property comes once.
    prepare_shared_extension_runtime(source.string(), target.string(), 8780, kSecret);
    EXPECT_EQ(read(target / "relay.js"), c.out) << c.name;
  }

  write(source / "relay.js", "const x = sessionStorage.__kvaro_source_id;\n");
  const auto before = fs::last_write_time(source / "relay.js");
  prepare_shared_extension_runtime(source.string(), target.string(), 8780, kSecret);
  EXPECT_EQ(fs::last_write_time(target / "relay.js"), before);  // already tagged: not written

  write(source / "relay.js", "post({href: location.href});\n");
  write(source / "background.js", "x();\n");
  try {
    prepare_shared_extension_runtime(source.string(), target.string(), 8780, kSecret);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Nao consegui injetar source_id em " + (target / "relay.js").string());
  }
  EXPECT_EQ(read(target / "relay.js"), "post({href: location.href});\n");
  EXPECT_EQ(read(target / "background.js"), kLine8780 + "\n" + kSecretLine + "\nx();\n");
  fs::remove(source / "relay.js");
  fs::remove(target / "relay.js");
  EXPECT_THROW(prepare_shared_extension_runtime(source.string(), target.string(), 8780, kSecret),
               ExtensionNotFoundError);
}

TEST(ShippedExtension, DefinitionsAnchorsAndFixedId) {
  const fs::path ext = fs::path(KVARO_SOURCE_DIR) / "extension";
  const fs::path out = fs::temp_directory_path() / ("kvaro-shipped-" + std::to_string(::getpid()));
  prepare_shared_extension_runtime(ext.string(), out.string(), 8780, kSecret);
  const std::string background = read(out / "background.js");
  EXPECT_NE(background.find("\n" + kLine8780 + "\n" + kSecretLine + "\n"), std::string::npos);
  EXPECT_EQ(background.find("COLLECTOR = \"", background.find(kLine8780) + kLine8780.size()), std::string::npos);
  const std::string relay = read(out / "relay.js");
  EXPECT_NE(relay.find("href: location.href,\n      " + std::string(kRelaySourceIdProperty) + "\n"), std::string::npos);
  EXPECT_EQ(std::system(
                ("node --check " + (out / "relay.js").string() + " && node --check " + (out / "background.js").string())
                    .c_str()),
            0);
  fs::remove_all(out);

  // The manifest's public key fixes the extension id the collector answers CORS to:
  // the first 128 bits of SHA-256 of the key, each hex digit written as 'a' + digit.
  const auto manifest = nlohmann::json::parse(read(ext / "manifest.json"));
  const std::string key = manifest["key"];
  std::string der(key.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  ASSERT_GT(n, 0);
  der.resize(static_cast<std::size_t>(n) - (key.ends_with("==") ? 2 : key.ends_with("=") ? 1 : 0));
  std::string id;
  for (char c : sha256_hex(der).substr(0, 32)) id += static_cast<char>('a' + (c <= '9' ? c - '0' : c - 'a' + 10));
  EXPECT_EQ(id, kKvaroExtensionId);
  EXPECT_EQ(manifest["manifest_version"], 3);
}

}  // namespace
}  // namespace kvaro
