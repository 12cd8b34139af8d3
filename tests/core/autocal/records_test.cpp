// Table fingerprints: the file and its store, the application through a homography
// and the derivation from a finished calibration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "autocal_support.hpp"
#include "core/autocal/fingerprint.hpp"

namespace kvaro {
namespace {

using autocaltest::keys_of;
using autocaltest::LogLines;
using autocaltest::read_text;
using autocaltest::TempDir;
using autocaltest::write_text;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST(FingerprintStore, LoadsDefaultsDropsForeignMembersAndKeepsOddValues) {
  TempDir dir;
  write_text(dir / "vazio.json", "{}");
  const auto empty = load_fingerprint("vazio", dir.path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Fingerprint{});
  EXPECT_EQ(empty->name, "default");
  EXPECT_EQ(empty->reference_size, ordered_json::array({1920, 1080}));

  // A member of an unexpected type enters the record as read, and saves back as it was.
  write_text(dir / "x.json", R"({"name": "x", "extra": 1, "chips": "não é tabela", "reference_size": [1, 2, 3]})");
  const auto odd = load_fingerprint("x", dir.path());
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->chips, "não é tabela");
  const auto path = save_fingerprint(*odd, dir.path());
  const auto saved = ordered_json::parse(read_text(path));
  EXPECT_EQ(keys_of(saved),
            (std::vector<std::string>{"name", "casino", "description", "reference_image", "reference_size",
                                      "roi_result", "roi_result_previous", "chips", "double_streets", "dozens",
                                      "columns", "simple_bets", "actions"}));
  EXPECT_EQ(load_fingerprint("x", dir.path()), odd);

  // Two defaults never share their maps.
  Fingerprint a, b;
  a.chips["5"] = {{"x", 1}, {"y", 2}};
  EXPECT_TRUE(b.chips.empty());
}

TEST(FingerprintStore, UnreadableFilesAndPathNamesGiveNoneWithOneWarning) {
  TempDir dir;
  const std::pair<const char*, std::string> bad[] = {
      {"lista", "[1, 2]"}, {"numero", "3"}, {"nulo", "null"}, {"quebrado", "{\"name\": "}, {"bom", "\xEF\xBB\xBF{}"}};
  for (const auto& [name, text] : bad) {
    write_text(dir / (std::string(name) + ".json"), text);
    LogLines log("Kvaro.Fingerprint");
    EXPECT_FALSE(load_fingerprint(name, dir.path())) << name;
    EXPECT_EQ(log.count(std::string("Erro ao carregar fingerprint ") + name + ": ", "WARNING"), 1) << log.all();
    EXPECT_EQ(log.lines().size(), 1u) << name;
  }
  {
    LogLines log("Kvaro.Fingerprint");
    EXPECT_FALSE(load_fingerprint("ausente", dir.path()));
    EXPECT_TRUE(log.lines().empty());
  }
  // A name that leads out of the folder is refused before any file is touched.
  fs::create_directories(dir / "sub");
  write_text(dir / "sub" / "dentro.json", "{}");
  write_text(dir / "fora.json", "{}");
  for (const char* name : {"sub/dentro", "../fora", "..", "/etc/passwd"}) {
    LogLines log("Kvaro.Fingerprint");
    EXPECT_FALSE(load_fingerprint(name, dir.path() / "sub")) << name;
    EXPECT_EQ(log.count("Erro ao carregar fingerprint", "WARNING"), 1) << name;
  }
}

TEST(FingerprintStore, SavesUnderTheSafeNameInPythonsIndentedForm) {
  TempDir dir;
  const std::pair<const char*, const char*> names[] = {{"Mesa VIP #2", "MesaVIP2"},
                                                       {"Cassino Ação", "CassinoAção"},
                                                       {"a/b", "ab"},
                                                       {"roleta.br", "roletabr"},
                                                       {"", "custom"},
                                                       {" .,;!", "custom"},
                                                       {"x²½_-", "x²½_-"},
                                                       {"a\\..\\b", "ab"}};
  for (const auto& [name, safe] : names) {
    EXPECT_EQ(safe_record_name(name), safe) << name;
    Fingerprint fp;
    fp.name = name;
    EXPECT_EQ(save_fingerprint(fp, dir.path()), dir.path() / (std::string(safe) + ".json"));
  }
  Fingerprint one, two;
  one.name = "Mesa 1";
  two.name = "Mesa1";
  two.casino = "segundo";
  save_fingerprint(one, dir.path());
  save_fingerprint(two, dir.path());
  EXPECT_EQ(load_fingerprint("Mesa1", dir.path())->casino, "segundo");

  Fingerprint fp;
  fp.name = "Ação";
  fp.chips["5"] = {{"x", 1}, {"y", 2}};
  const std::string text = read_text(save_fingerprint(fp, dir.path()));
  EXPECT_EQ(text.rfind("{\n  \"name\": \"Ação\",\n  \"casino\": \"\",\n  \"description\"", 0), 0u) << text;
  EXPECT_NE(text.find("\"reference_size\": [\n    1920,\n    1080\n  ],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"chips\": {\n    \"5\": {\n      \"x\": 1,\n      \"y\": 2\n    }\n  },"), std::string::npos);
  EXPECT_NE(text.find("\"roi_result\": {},"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(FingerprintStore, ListsJsonEntriesOnlyAndResolvesReferenceImages) {
  TempDir dir;
  EXPECT_TRUE(list_fingerprints(dir / "nada").empty());
  for (const char* f : {"a.json", "b.JSON", "notes.txt", "mesa.png"}) write_text(dir / f, "{}");
  EXPECT_EQ(list_fingerprints(dir.path()), std::vector<std::string>{"a"});

  Fingerprint fp;
  EXPECT_EQ(fp.reference_image_path(dir.path()), fs::path());
  fp.reference_image = "mesa.png";
  EXPECT_EQ(fp.reference_image_path(dir.path()), dir.path() / "mesa.png");
  fp.reference_image = "/srv/imagens/mesa.png";
  EXPECT_EQ(fp.reference_image_path(dir.path()), fs::path("/srv/imagens/mesa.png"));
  fp.reference_image = 7;
  EXPECT_EQ(fp.reference_image_path(dir.path()), fs::path());
}

Fingerprint fingerprint_from(const ordered_json& data) { return Fingerprint::from_dict(data); }

TEST(FingerprintApply, EmptyRecordGivesTheTemplateEvenUnderADegenerateMapping) {
  const ordered_json out = apply_fingerprint({1, 0, 0, 0, 1, 0, 0, 0, 0}, Fingerprint{});
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"chips", "double_streets", "dozens", "columns", "confirm_bet", "clear_bet",
                                      "red_position", "black_position", "low_position", "high_position",
                                      "even_position", "odd_position", "is_calibrated"}));
  for (const auto& [k, v] : out.items()) {
    if (k != "is_calibrated") {
      EXPECT_EQ(v, ordered_json::object()) << k;
    }
  }
  EXPECT_EQ(out["is_calibrated"], true);
  EXPECT_THROW(apply_fingerprint({1, 0, 0, 0, 1, 0, 0, 0, 0}, fingerprint_from({{"chips", {{"5", {{"x", 1}}}}}})),
               DegenerateHomographyError);
}

TEST(FingerprintApply, MapsEveryPointWithItsNameAndOrder) {
  const Homography scale2{2, 0, 5, 0, 2, 7, 0, 0, 1};
  const Homography identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Case {
    const char* what;
    Homography H;
    ordered_json fp;
    const char* key;
    ordered_json want;  // null: the key is absent
  };
  const Case cases[] = {
      {"roi",
       identity,
       {{"roi_result", {{"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}}}},
       "roi_result",
       {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}, {"name", "resultado"}}},
      {"roi default size",
       identity,
       {{"roi_result", {{"x", 10}, {"y", 20}}}},
       "roi_result",
       {{"x", 10}, {"y", 20}, {"width", 23}, {"height", 23}, {"name", "resultado"}}},
      {"roi at origin",
       identity,
       {{"roi_result", {{"x", 0}, {"y", 0}, {"w", 50}, {"h", 50}}}},
       "roi_result",
       {{"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}, {"name", "resultado"}}},
      {"previous at origin skipped",
       identity,
       {{"roi_result_previous", {{"x", 0}, {"y", 0}, {"w", 50}, {"h", 50}}}},
       "roi_result_previous",
       nullptr},
      {"previous with y",
       identity,
       {{"roi_result_previous", {{"x", 0}, {"y", 5}, {"w", 50}, {"h", 50}}}},
       "roi_result_previous",
       {{"x", 0}, {"y", 5}, {"width", 50}, {"height", 50}, {"name", "resultado_anterior"}}},
      {"chip",
       scale2,
       {{"chips", {{"5", {{"x", 100}, {"y", 200}}}}}},
       "chips",
       {{"5", {{"x", 205}, {"y", 407}, {"name", "ficha_5"}}}}},
      {"street",
       identity,
       {{"double_streets", {{"4-9", {{"x", 1}, {"y", 2}}}}}},
       "double_streets",
       {{"4-9", {{"x", 1}, {"y", 2}, {"name", "linha_4-9"}}}}},
      {"column",
       identity,
       {{"columns", {{"col_1", {{"x", 3}}}}}},
       "columns",
       {{"col_1", {{"x", 3}, {"y", 0}, {"name", "coluna_col_1"}}}}},
      {"dozen",
       identity,
       {{"dozens", {{"1-12", {{"x", 3}, {"y", 4}}}}}},
       "dozens",
       {{"1-12", {{"x", 3}, {"y", 4}, {"name", "duzia_1-12"}}}}},
      {"red",
       identity,
       {{"simple_bets", {{"red", {{"x", 9}, {"y", 8}}}, {"green", {{"x", 1}, {"y", 1}}}}}},
       "red_position",
       {{"x", 9}, {"y", 8}, {"name", "red"}}},
      {"confirm",
       identity,
       {{"actions", {{"confirm", {{"x", 7}, {"y", 6}}}, {"spin", {{"x", 1}}}}}},
       "confirm_bet",
       {{"x", 7}, {"y", 6}, {"name", "confirmar"}}},
      {"clear absent",
       identity,
       {{"actions", {{"confirm", {{"x", 7}, {"y", 6}}}}}},
       "clear_bet",
       ordered_json::object()},
  };
  for (const auto& c : cases) {
    const ordered_json out = apply_fingerprint(c.H, fingerprint_from(c.fp));
    if (c.want.is_null()) {
      EXPECT_FALSE(out.contains(c.key)) << c.what;
    } else {
      EXPECT_EQ(out[c.key], c.want) << c.what;
    }
    EXPECT_FALSE(out.contains("green")) << c.what;
    EXPECT_FALSE(out.contains("spin")) << c.what;
  }
  // Regions come after "is_calibrated", in this order; tables keep the record's order.
  const ordered_json both = apply_fingerprint(
      identity, fingerprint_from({{"roi_result_previous", {{"x", 1}}},
                                  {"roi_result", {{"x", 1}}},
                                  {"chips", {{"50", {{"x", 1}}}, {"1", {{"x", 2}}}, {"0.5", {{"x", 3}}}}}}));
  const auto keys = keys_of(both);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"is_calibrated", "roi_result", "roi_result_previous"}));
  EXPECT_EQ(keys_of(both["chips"]), (std::vector<std::string>{"50", "1", "0.5"}));
  // Nothing is clamped here: a point beyond the screen is stored as mapped.
  EXPECT_EQ(
      apply_fingerprint(identity, fingerprint_from({{"chips", {{"1", {{"x", -5}, {"y", 9000}}}}}}))["chips"]["1"]["y"],
      9000);
  EXPECT_THROW(apply_fingerprint(identity, fingerprint_from({{"chips", {{"1", {{"x", "dez"}}}}}})),
               std::invalid_argument);
}

TEST(FingerprintDerive, CopiesSetPointsUnchanged) {
  const ordered_json calibration = {
      {"roi_result", {{"x", 812}, {"y", 144}, {"width", 60}, {"height", 40}, {"name", "resultado"}}},
      {"roi_result_previous", {{"x", 0}, {"y", 96}, {"width", 30}, {"height", 20}}},
      {"chips", {{"0.5", {{"x", 0}, {"y", 0}}}, {"1", {{"x", 0}, {"y", 250}}}, {"5", {{"x", 430}, {"y", 0}}}}},
      {"double_streets", {{"4-9", {{"x", 10}, {"y", 11}, {"name", "linha_4_9"}}}}},
      {"red_position", {{"x", 5}, {"y", 6}}},
      {"odd_position", {{"x", 0}, {"y", 0}}},
      {"clear_bet", {{"x", 1}, {"y", 2}}},
      {"confirm_bet", {{"x", 3}, {"y", 4}}}};
  const Fingerprint fp = derive_from_calibration(calibration, "mesa.png", {1280.9, 720, 3}, "Mesa", "Cassino");
  EXPECT_EQ(fp.name, "Mesa");
  EXPECT_EQ(fp.casino, "Cassino");
  EXPECT_EQ(fp.reference_image, "mesa.png");
  EXPECT_EQ(fp.reference_size, ordered_json::array({1280, 720}));
  EXPECT_EQ(fp.roi_result, (ordered_json{{"x", 812}, {"y", 144}, {"w", 60}, {"h", 40}}));
  EXPECT_EQ(fp.roi_result_previous, (ordered_json{{"x", 0}, {"y", 96}, {"w", 30}, {"h", 20}}));
  EXPECT_EQ(fp.chips, (ordered_json{{"1", {{"x", 0}, {"y", 250}}}, {"5", {{"x", 430}, {"y", 0}}}}));
  EXPECT_EQ(fp.double_streets, (ordered_json{{"4-9", {{"x", 10}, {"y", 11}}}}));
  EXPECT_EQ(fp.simple_bets, (ordered_json{{"red", {{"x", 5}, {"y", 6}}}}));
  EXPECT_EQ(keys_of(fp.actions), (std::vector<std::string>{"confirm", "clear"}));

  const Fingerprint empty = derive_from_calibration(ordered_json::object(), "m.png", {10, 10});
  EXPECT_EQ(empty.name, "custom");
  EXPECT_EQ(empty.casino, "");
  EXPECT_EQ(empty.roi_result, (ordered_json{{"x", 0}, {"y", 0}, {"w", 23}, {"h", 23}}));
  EXPECT_EQ(empty.roi_result_previous, ordered_json::object());
  EXPECT_TRUE(empty.chips.empty() && empty.simple_bets.empty() && empty.actions.empty());

  EXPECT_THROW(derive_from_calibration({{"chips", nullptr}}, "m.png", {10, 10}), std::invalid_argument);
  EXPECT_THROW(derive_from_calibration(ordered_json::object(), "m.png", {10}), std::invalid_argument);
}

}  // namespace
}  // namespace kvaro
