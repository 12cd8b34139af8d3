// The system checkup: the runner, the report file, the recommendations and each
// category, on real folders and files; the live categories on the fixture table
// under a private Xvfb.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/checkup/checkup.hpp"
#include "core/screen/screen_capture.hpp"
#include "screen_test_support.hpp"
#include "support/checkup_locations.hpp"
#include "support/private_display.hpp"
#include "table/table_fixture.hpp"

namespace kvaro {
namespace {

using screentest::frame_for_tests;
using screentest::temp_dir;
using OJ = nlohmann::ordered_json;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class CheckupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_for_tests();
    root = temp_dir("checkup");
    loc = kvaro::testing::checkup_locations_under(root);
    for (const auto* d : {&loc.config_dir, &loc.templates_dir, &loc.log_dir, &loc.data_dir})
      std::filesystem::create_directories(*d);
  }
  void TearDown() override {
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::filesystem::remove_all(root);
  }
  CheckupRunner runner(CheckupHooks hooks = {}, ScreenCapture* sc = nullptr) {
    return CheckupRunner(sc, {}, loc, hooks);
  }

  // (name, status, detail) of each result.
  static std::vector<std::tuple<std::string, std::string, std::string>> rows(const std::vector<CheckResult>& rs) {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& r : rs) out.emplace_back(r.name, r.status, r.detail);
    return out;
  }
  using Rows = std::vector<std::tuple<std::string, std::string, std::string>>;

  std::filesystem::path root;
  CheckupLocations loc;
};

// ---- runner, report, recommendations ------------------------------------------------------

TEST_F(CheckupTest, RunnerCallsProgressNineTimesAndTurnsAFailingCategoryIntoOneResult) {
  std::vector<std::tuple<std::string, int, int>> calls;
  CheckupRunner r(
      nullptr, [&](const std::string& c, int s, int t) { calls.emplace_back(c, s, t); }, loc);
  for (std::size_t i = 0; i < 8; ++i) {
    r.replace_category(i, [i]() -> std::vector<CheckResult> {
      if (i == 2) throw std::runtime_error("arquivo estranho");
      if (i == 3) return {{"x", "OUTRO", "", nullptr}, {"y", CheckResult::SKIP, "", nullptr}};
      return {{"c" + std::to_string(i), CheckResult::OK, "", 1.5}};
    });
  }
  const OJ report = r.run_all();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[0], std::make_tuple(std::string("1. Dependencias"), 0, 8));
  EXPECT_EQ(calls[7], std::make_tuple(std::string("8. Diretorios e Permissoes"), 7, 8));
  EXPECT_EQ(calls[8], std::make_tuple(std::string("Concluido"), 8, 8));
  EXPECT_EQ(report["version"], checkup_version());
  EXPECT_EQ(checkup_version().rfind("Kvaro v", 0), 0u);
  EXPECT_TRUE(std::regex_match(report["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  EXPECT_EQ(report["categories"]["3. Calibracao"].dump(),
            R"([{"name":"3. Calibracao","status":"FALHA","detail":"Erro interno: arquivo estranho","value":null}])");
  EXPECT_EQ(report["categories"]["1. Dependencias"][0].dump(),
            R"({"name":"c0","status":"OK","detail":"","value":1.5})");
  EXPECT_EQ(report["summary"].dump(), R"({"OK":6,"AVISO":0,"FALHA":1,"SKIP":1,"OUTRO":1})");
  EXPECT_EQ((CheckResult{"n", "OK", "d", nullptr}.repr()), "[OK] n: d");
}

OJ small_report(bool with_failure) {
  OJ r = OJ::object();
  r["timestamp"] = "2025-01-31T14:05:09.000123";
  r["version"] = checkup_version();
  r["categories"] = OJ::object();
  r["categories"]["1. Dependencias"] =
      OJ::array({CheckResult{"opencv", "OK", "v4.6.0 (import: 0ms)", nullptr}.to_dict(),
                 CheckResult{"vazio", "OK", "", nullptr}.to_dict()});
  r["categories"]["4. Templates"] =
      OJ::array({CheckResult{"Cobertura", "AVISO", "Faltam 2 numeros: [0, 36]", nullptr}.to_dict(),
                 CheckResult{"estranho", "XYZ", "", nullptr}.to_dict()});
  if (with_failure)
    r["categories"]["4. Templates"].push_back(CheckResult{"ROI principal", "FALHA", "nao existe", nullptr}.to_dict());
  r["summary"] = {{"OK", 2}, {"AVISO", 1}, {"FALHA", with_failure ? 1 : 0}, {"SKIP", 0}, {"XYZ", 1}};
  return r;
}

TEST_F(CheckupTest, ReportFileLayout) {
  const std::string eq(70, '='), dash(70, '-');
  auto r = runner();
  const auto path = r.save_report(small_report(true));
  EXPECT_EQ(path.parent_path(), loc.log_dir);
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(checkup_\d{8}_\d{6}\.txt)")));
  const std::string want =
      eq + "\n  CHECKUP DO SISTEMA - " + checkup_version() + "\n  Data: 2025-01-31T14:05:09.000123\n" + eq +
      "\n\n  RESUMO: 2 OK  |  1 AVISOS  |  1 FALHAS  |  0 SKIP\n\n" +
      "  *** ATENCAO: Existem FALHAS que impedem o funcionamento correto! ***\n\n" + dash + "\n  1. Dependencias\n" +
      dash + "\n  [OK] opencv\n       v4.6.0 (import: 0ms)\n  [OK] vazio\n\n" + dash + "\n  4. Templates\n" + dash +
      "\n  [!!] Cobertura\n       Faltam 2 numeros: [0, 36]\n  [??] estranho\n  [XX] ROI principal\n"
      "       nao existe\n\n" +
      eq + "\n  RECOMENDACOES\n" + eq + "\n  1. Calibrar: ROI principal - Abra Calibracao e configure.\n\n" + eq +
      "\n  Fim do relatorio\n" + eq;
  EXPECT_EQ(read_text(path), want);

  // Without failures and warnings: no banner and no recommendations section.
  OJ clean = small_report(false);
  clean["categories"]["4. Templates"] = OJ::array();
  clean["summary"]["AVISO"] = 0;
  const std::string text = checkup_report_text(clean, r._generate_recommendations(clean));
  EXPECT_EQ(text.find("ATENCAO"), std::string::npos);
  EXPECT_NE(text.find("0 SKIP\n\n" + dash), std::string::npos);
  EXPECT_NE(text.find(dash + "\n\n" + eq + "\n  Fim do relatorio\n" + eq), std::string::npos);
  EXPECT_EQ(text.back(), '=');

  // A log folder that is missing is created with its parents; one that cannot be is an error.
  loc.log_dir = root / "a" / "b" / "logs";
  EXPECT_TRUE(std::filesystem::exists(runner().save_report(clean)));
  write_text(root / "blocker", "x");
  loc.log_dir = root / "blocker" / "logs";
  EXPECT_ANY_THROW(runner().save_report(clean));
}

TEST_F(CheckupTest, RecommendationRules) {
  const std::string hint = CHECKUP_INSTALL_PHRASE;
  OJ r = OJ::object();
  r["categories"] = OJ::object();
  auto add = [&](const std::string& n, const std::string& s, const std::string& d) {
    r["categories"]["x"].push_back(CheckResult{n, s, d, nullptr}.to_dict());
  };
  add("libxtst6", "FALHA", "Nao instalado (OBRIGATORIO) - " + hint + " a - " + hint + "  libxtst6 ");
  add("ROI principal", "FALHA", "Diretorio nao existe");
  add("DATA_DIR", "FALHA", "/x/data NAO EXISTE");
  add("extension/manifest.json", "FALHA", "Extensao Chrome ausente");
  add("Total de templates", "AVISO", "Faltam alguns");
  add("Templates extra", "AVISO", "faltando");
  add("Cobertura", "AVISO", "Faltam 2 numeros: [0, 36]");
  add("easyocr", "AVISO", "Nao instalado (OPCIONAL) - " + hint + " easyocr");
  add("Backup (.bak)", "AVISO", "Ausente");
  add("Sistema", "OK", "nao existe");
  add("Outro", "SKIP", "diretorio");
  add("ROI previous", "AVISO", "Nao configurado");
  const std::vector<std::string> want{
      "Instalar: libxtst6",
      "Calibrar: ROI principal - Abra Calibracao e configure.",
      "Criar diretorio: /x/data NAO EXISTE",
      "Corrigir: extension/manifest.json - Extensao Chrome ausente",
      "Coletar mais templates via Calibracao > Coletor de Templates",
      "Instalar EasyOCR para fallback: " + hint + " tesseract-ocr-eng",
      "Salvar calibracao para criar backup automatico (.bak)",
  };
  EXPECT_EQ(runner()._generate_recommendations(r), want);
}

// ---- folders ------------------------------------------------------------------------------

TEST_F(CheckupTest, DirectoriesCategory) {
  write_text(loc.log_dir / ".checkup_test", "old");  // left by an earlier run
  std::filesystem::remove_all(loc.data_dir);         // missing: reported, not created
  std::filesystem::remove_all(loc.templates_dir);
  write_text(loc.templates_dir, "a file where a folder belongs");
  write_text(loc.app_dir / "extension" / "manifest.json", "{}");
  loc.bundled_extension = root / "nowhere";
  const auto rs = runner()._check_directories();
  const Rows want{
      {"CONFIG_DIR", "OK", loc.config_dir.string() + " (leitura+escrita)"},
      {"TEMPLATES_DIR", "AVISO", loc.templates_dir.string() + " (somente leitura)"},
      {"LOG_DIR", "OK", loc.log_dir.string() + " (leitura+escrita)"},
      {"DATA_DIR", "FALHA", loc.data_dir.string() + " NAO EXISTE"},
      {"calibration.json", "AVISO", "Nao existe (sera criado)"},
      {"extension/manifest.json", "OK",
       "Extensao da leitura ao vivo encontrada em " + (loc.app_dir / "extension").string()},
  };
  EXPECT_EQ(rows(rs), want);
  EXPECT_FALSE(std::filesystem::exists(loc.data_dir));
  EXPECT_FALSE(std::filesystem::exists(loc.log_dir / ".checkup_test"));
  for (const auto& r : rs) EXPECT_TRUE(r.value.is_null());

  // Readable-only and unreadable calibration files (the access test passes everything for root).
  write_text(loc.calibration_file, "{}");
  std::filesystem::remove_all(loc.app_dir);
  loc.extension_dir = loc.bundled_extension = root / "same";  // one folder three times, no manifest
  loc.app_dir = root;
  ::chmod(loc.calibration_file.c_str(), 0444);
  auto rs2 = runner()._check_directories();
  EXPECT_EQ(rows(rs2)[5], std::make_tuple(std::string("extension/manifest.json"), std::string("FALHA"),
                                          std::string("Extensao Chrome ausente; instalacao nova nao conseguira enviar "
                                                      "frames WebSocket.")));
  if (::geteuid() != 0) {
    EXPECT_EQ(rows(rs2)[4],
              std::make_tuple(std::string("calibration.json"), std::string("AVISO"), std::string("Somente leitura")));
    ::chmod(loc.calibration_file.c_str(), 0222);
    EXPECT_EQ(std::get<2>(rows(runner()._check_directories())[4]), "Sem acesso");
  }
  ::chmod(loc.calibration_file.c_str(), 0644);
  EXPECT_EQ(std::get<2>(rows(runner()._check_directories())[4]), "Leitura + escrita");
}

// ---- calibration file -----------------------------------------------------------------------

TEST_F(CheckupTest, CalibrationCategory) {
  auto check = [&](const std::string& text) {
    write_text(loc.calibration_file, text);
    return rows(runner()._check_calibration());
  };
  std::filesystem::remove(loc.calibration_file);
  EXPECT_EQ(rows(runner()._check_calibration()), (Rows{{"calibration.json", "FALHA", "Arquivo nao encontrado"}}));
  auto cut = check(R"({"roi_result": {"x": 1,)");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(std::get<2>(cut[0]).rfind("Erro no parse: ", 0), 0u);
  EXPECT_EQ(check("").size(), 1u);

  const Rows empty_want{
      {"calibration.json", "OK", "Arquivo valido"},
      {"Backup (.bak)", "AVISO", "Ausente - sera criado no proximo salvamento"},
      {"ROI principal", "FALHA", "Nao configurado ou muito pequeno"},
      {"ROI previous", "AVISO", "Nao configurado (opcional - melhora deteccao de numeros repetidos)"},
      {"Fichas", "FALHA", "0/6 calibradas"},
      {"Double Streets (Original)", "FALHA", "0/5 calibradas"},
      {"Duzias (Ardelo)", "FALHA", "0/3 calibradas"},
      {"Colunas (Rerive)", "FALHA", "0/3 calibradas"},
      {"Divu (Vermelho/Preto)", "AVISO", "Nao calibrado"},
      {"Rirudi (Alto/Baixo)", "AVISO", "Nao calibrado"},
      {"Reraza (Par/Impar)", "AVISO", "Nao calibrado"},
      {"Botao Limpar", "FALHA", "Nao calibrado"},
  };
  EXPECT_EQ(check("{}"), empty_want);

  write_text(loc.calibration_file.string() + ".bak", "{}");
  const Rows partial = check(R"({
    "roi_result": {"width": 64, "height": 48},
    "roi_result_previous": {"x": 1, "y": 2, "width": 5, "height": 40},
    "chips": {"1": {"x": 10, "y": 10}, "5": {"x": 100, "y": 0}, "20": {"x": 30, "y": 3}, "50": {"x": -4, "y": 3}},
    "double_streets": {"a": {"x": 1, "y": 0}, "b": {"x": 1}, "c": {"x": 1}, "d": {"x": 1}},
    "dozens": {"1-12": {"x": 5, "y": 0}},
    "columns": {"col_1": {"x": 1, "y": 1}, "col_2": {"x": 1, "y": 1}, "col_3": {"x": 1, "y": 1}},
    "red_position": {"x": 3, "y": 0},
    "low_position": {"x": 3}, "high_position": {"x": 4},
    "clear_bet": {"x": 1500, "y": 900}
  })");
  const Rows partial_want{
      {"calibration.json", "OK", "Arquivo valido"},
      {"Backup (.bak)", "OK", "Presente"},
      {"ROI principal", "OK", "(None,None) 64x48px"},
      {"ROI previous", "AVISO", "Nao configurado (opcional - melhora deteccao de numeros repetidos)"},
      {"Fichas", "AVISO", "2/6 calibradas"},
      {"Double Streets (Original)", "AVISO", "4/5 calibradas"},
      {"Duzias (Ardelo)", "AVISO", "1/3 calibradas"},
      {"Colunas (Rerive)", "OK", "3/3 calibradas"},
      {"Divu (Vermelho/Preto)", "AVISO", "Apenas 1 de 2 calibrado"},
      {"Rirudi (Alto/Baixo)", "OK", "Par completo"},
      {"Reraza (Par/Impar)", "AVISO", "Nao calibrado"},
      {"Botao Limpar", "OK", "(1500,900)"},
  };
  EXPECT_EQ(partial, partial_want);

  // A file of another shape raises out of the category: the runner's internal error.
  write_text(loc.calibration_file, "[1, 2]");
  auto r = runner();
  for (std::size_t i : {0u, 1u, 3u, 4u, 5u, 6u, 7u}) r.replace_category(i, [] { return std::vector<CheckResult>{}; });
  const OJ report = r.run_all();
  ASSERT_EQ(report["categories"]["3. Calibracao"].size(), 1u);
  EXPECT_EQ(report["categories"]["3. Calibracao"][0]["detail"].get<std::string>().rfind("Erro interno: ", 0), 0u);
}

// ---- templates ------------------------------------------------------------------------------

TEST_F(CheckupTest, TemplatesCategory) {
  auto png = [&](const std::string& name, int w, int h) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(10, 200, 30));
    cv::imwrite((loc.templates_dir / name).string(), m);
  };
  EXPECT_EQ(rows(runner()._check_templates()),
            (Rows{{"Total de templates", "AVISO", "0 templates para 0/37 numeros"},
                  {"Cobertura", "AVISO", "Nenhum template. O fallback visual dependera de OCR."},
                  {"Integridade", "OK", "Todos os arquivos PNG validos"}}));
  EXPECT_EQ(runner()._check_templates()[0].value.dump(), R"({"total":0,"covered":0})");

  for (int n = 0; n < 20; ++n) png("num_" + std::to_string(n) + "_0.png", n == 1 ? 61 : 60, n == 1 ? 40 : 41);
  png("5.png", 60, 41);
  write_text(loc.templates_dir / "num_4_1.png", "not a picture");
  png("num_1x_0.png", 60, 41);  // matches no number
  auto rs = runner()._check_templates();
  const Rows want{
      {"Total de templates", "OK", "22 templates para 20/37 numeros"},
      {"Cobertura", "AVISO", "Faltam 17 numeros: [20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34]..."},
      {"Integridade", "AVISO", "1 arquivos corrompidos: ['num_4_1.png']"},
      {"Tamanho medio", "OK", "60x41px"},
  };
  EXPECT_EQ(rows(rs), want);

  png("num_20_0.png", 60, 41);
  png("num_21_3.png", 60, 41);
  EXPECT_EQ(std::get<2>(rows(runner()._check_templates())[1]),
            "Faltam 15 numeros: [22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36]");

  std::filesystem::remove_all(loc.templates_dir);
  std::filesystem::create_directories(loc.templates_dir);
  png("17.png", 61, 40);
  png("num_3_0.png", 60, 41);
  const auto two = rows(runner()._check_templates());
  EXPECT_EQ(std::get<2>(two[1]), "Apenas 2/37 numeros. OCR sera usado apenas no fallback visual.");
  EXPECT_EQ(std::get<2>(two[3]), "60x40px");  // 60.5 and 40.5 go to the even neighbour

  std::filesystem::remove_all(loc.templates_dir);
  EXPECT_EQ(rows(runner()._check_templates()), (Rows{{"Diretorio templates", "FALHA", "Nao encontrado"}}));
}

// ---- components, platform, text engine -------------------------------------------------------

class FakeOcr : public OcrEngine {
 public:
  explicit FakeOcr(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  std::vector<OcrDetection> readtext(const cv::Mat& grey) override {
    EXPECT_EQ(grey.type(), CV_8UC1);
    EXPECT_EQ(grey.size(), cv::Size(60, 60));
    std::vector<OcrDetection> out;
    for (const auto& t : texts_) out.push_back({{}, t, 0.9});
    return out;
  }

 private:
  std::vector<std::string> texts_;
};

TEST_F(CheckupTest, DependenciesHardwareAndTextEngine) {
  CheckupHooks h;
  h.components = {
      {"comp-a", true,
       [] {
         return ComponentProbe::Outcome{true, "1.2", {}};
       }},
      {"comp-b", true, [] { return ComponentProbe::Outcome{}; }},
      {"opencv", false, [] { return ComponentProbe::Outcome{}; }},
      {"easyocr", false, [] { return ComponentProbe::Outcome{}; }},
      {"comp-c", false,
       [] {
         return ComponentProbe::Outcome{true, "", {}};
       }},
      {"comp-d", true, []() -> ComponentProbe::Outcome { throw std::runtime_error("simbolo ausente"); }},
  };
  h.screen_size = [] { return std::optional<ScreenSize>(ScreenSize{1279, 2000}); };
  auto deps = runner(h)._check_dependencies();
  ASSERT_EQ(deps.size(), 7u);
  EXPECT_EQ(deps[0].name, "Leitura ao vivo WebSocket");
  EXPECT_TRUE(std::regex_match(deps[1].detail, std::regex(R"(v1\.2 \(import: \d+ms\))")));
  EXPECT_EQ(deps[1].value["version"], "1.2");
  EXPECT_EQ(deps[2].status, "FALHA");
  EXPECT_EQ(deps[2].detail, std::string("Nao instalado (OBRIGATORIO) - ") + CHECKUP_INSTALL_PHRASE + " comp-b");
  EXPECT_EQ(deps[2].value.dump(), R"({"installed":false})");
  EXPECT_EQ(rows({deps[3]})[0], std::make_tuple(std::string("opencv"), std::string("AVISO"),
                                                std::string("Nao instalado (OPCIONAL) - usado apenas no fallback "
                                                            "visual legado.")));
  EXPECT_EQ(deps[4].status, "AVISO");
  EXPECT_EQ(deps[5].detail.substr(0, 14), "vdesconhecida ");
  EXPECT_EQ(rows({deps[6]})[0], std::make_tuple(std::string("comp-d"), std::string("AVISO"),
                                                std::string("Erro ao importar: simbolo ausente")));

  auto hw = runner(h)._check_hardware();
  ASSERT_EQ(hw.size(), 4u);
  EXPECT_EQ(hw[1].name, "Sistema Operacional");
  EXPECT_EQ(hw[2].status, "AVISO");
  EXPECT_EQ(rows({hw[3]})[0],
            std::make_tuple(std::string("Resolucao de tela"), std::string("AVISO"), std::string("1279x2000")));
  h.screen_size = [] { return std::optional<ScreenSize>(ScreenSize{1280, 10}); };
  EXPECT_EQ(runner(h)._check_hardware()[3].status, "OK");
  h.screen_size = [] { return std::optional<ScreenSize>(); };
  EXPECT_EQ(runner(h)._check_hardware()[3].status, "SKIP");

  // The program's own components are all here.
  for (const auto& r : runner()._check_dependencies()) EXPECT_EQ(r.status, "OK") << r.name << ": " << r.detail;

  // Text engine: a fake engine shows the parsing of its findings, the real one reads 17.
  h.ocr_installed = [] { return false; };
  EXPECT_EQ(runner(h)._check_ocr().size(), 1u);
  h.ocr_installed = [] { return true; };
  h.ocr_version = [] { return "5.3.0"; };
  struct Case {
    std::vector<std::string> texts;
    std::string status, start;
  };
  for (const auto& c : std::vector<Case>{{{" 017 "}, "OK", "Leu '17' corretamente (init: "},
                                         {{"117", "7"}, "AVISO", "Leu '7' ao inves de '17' (init: "},
                                         {{"1", "7"}, "AVISO", "Leu '1' ao inves"},
                                         {{"", "x"}, "AVISO", "Leu 'None' ao inves de '17'"}}) {
    h.ocr_engine = [texts = c.texts] { return std::make_unique<FakeOcr>(texts); };
    const auto rs = runner(h)._check_ocr();
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].detail, "v5.3.0 instalado");
    EXPECT_EQ(rs[1].status, "AVISO");  // no model folder
    EXPECT_EQ(rs[2].status, c.status);
    EXPECT_EQ(rs[2].detail.rfind(c.start, 0), 0u) << rs[2].detail;
  }
  h.ocr_engine = []() -> std::unique_ptr<OcrEngine> { throw std::runtime_error("sem dados"); };
  std::filesystem::create_directories(loc.ocr_model_dir / "a");
  write_text(loc.ocr_model_dir / "b", "");
  write_text(loc.ocr_model_dir / "c", "");
  const auto err = rows(runner(h)._check_ocr());
  EXPECT_EQ(std::get<2>(err[1]), "3 arquivos em " + loc.ocr_model_dir.string());
  EXPECT_EQ(err[2],
            std::make_tuple(std::string("Teste OCR"), std::string("AVISO"), std::string("Erro no teste: sem dados")));

  loc.ocr_model_dir = "/usr/share/tesseract-ocr/5/tessdata";
  const auto real = runner()._check_ocr();
  ASSERT_EQ(real.size(), 3u);
  EXPECT_EQ(real[2].status, "OK") << real[2].detail;
  EXPECT_TRUE(real[2].value.contains("init_ms"));
}

TEST(CheckupFormats, RatingsPercentAndFindings) {
  EXPECT_EQ(checkup_rate_template_ms(49.96), "OK");
  EXPECT_EQ(checkup_rate_template_ms(50.0), "AVISO");
  EXPECT_EQ(checkup_rate_template_ms(199.9), "AVISO");
  EXPECT_EQ(checkup_rate_template_ms(200.0), "FALHA");
  EXPECT_EQ(checkup_rate_ocr_ms(499.6), "OK");
  EXPECT_EQ(checkup_rate_ocr_ms(500.0), "AVISO");
  EXPECT_EQ(checkup_percent(0.953), "95.3%");
  EXPECT_EQ(checkup_percent(0.0), "0.0%");
  const cv::Mat img = checkup_ocr_test_image("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  ASSERT_EQ(img.size(), cv::Size(60, 60));
  EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(0x2C, 0x3E, 0x50));
  EXPECT_GT(cv::countNonZero(cv::Mat(img == 255).reshape(1)), 50);
}

// ---- live categories on the fixture table --------------------------------------------------------

// The calibration of the fixture table from its own layout.
CalibrationConfig calibration_of(const testing::FixtureTable& t) {
  CalibrationConfig c;
  const auto r = t.result(), p = t.previous();
  c.roi_result = {r.x, r.y, r.w, r.h, "resultado"};
  c.roi_result_previous = {p.x, p.y, p.w, p.h, "resultado_anterior"};
  auto at = [&](const std::string& k) {
    const auto pt = t.points().at(k);
    return ClickPosition{pt.x, pt.y, k};
  };
  for (const auto& [k, v] : c.chips.entries()) c.chips.set(k, at("chip:" + k));
  for (const auto& [k, v] : c.double_streets.entries()) c.double_streets.set(k, at("street:" + k));
  for (const auto& [k, v] : c.dozens.entries()) c.dozens.set(k, at("dozen:" + k));
  for (const auto& [k, v] : c.columns.entries()) c.columns.set(k, at("column:" + k));
  c.red_position = at("red");
  c.black_position = at("black");
  c.low_position = at("low");
  c.high_position = at("high");
  c.even_position = at("even");
  c.odd_position = at("odd");
  c.confirm_bet = at("confirm");
  c.clear_bet = at("clear");
  c.is_calibrated = true;
  return c;
}

TEST_F(CheckupTest, WholeRunOnTheCalibratedFixtureTable) {
  test::PrivateDisplay x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  testing::FixtureTable table({"-size", "48", "-geometry", "+40+30"});
  ASSERT_TRUE(table.ready());
  ASSERT_EQ(table.command("show 17"), "ok show");
  ScreenCaptureSetup s;
  s.config_dir = loc.config_dir;
  s.calibration_file = loc.calibration_file;
  s.templates_dir = loc.templates_dir;
  s.model_path = root / "none.onnx";
  ScreenCapture sc(s);
  sc.set_config(calibration_of(table));
  ASSERT_TRUE(sc.save_config());
  ASSERT_TRUE(sc.save_config());  // a second save leaves the ".bak"
  ASSERT_TRUE(sc.template_matcher().save_template(17, sc.capture_roi()));
  write_text(loc.extension_dir / "manifest.json", "{}");

  std::vector<int> steps;
  CheckupRunner r(
      &sc, [&](const std::string&, int step, int) { steps.push_back(step); }, loc);
  const OJ report = r.run_all();
  ASSERT_EQ(steps.size(), 9u);
  auto statuses = [&](const std::string& cat) {
    std::vector<std::string> out;
    for (const auto& c : report["categories"][cat])
      out.push_back(c["name"].get<std::string>() + "=" + c["status"].get<std::string>());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(statuses("3. Calibracao"),
            (V{"calibration.json=OK", "Backup (.bak)=OK", "ROI principal=OK", "ROI previous=OK", "Fichas=OK",
               "Double Streets (Original)=OK", "Duzias (Ardelo)=OK", "Colunas (Rerive)=OK", "Divu (Vermelho/Preto)=OK",
               "Rirudi (Alto/Baixo)=OK", "Reraza (Par/Impar)=OK", "Botao Limpar=OK"}));
  EXPECT_EQ(statuses("4. Templates"),
            (V{"Total de templates=OK", "Cobertura=AVISO", "Integridade=OK", "Tamanho medio=OK"}));
  const auto det = report["categories"]["6. Deteccao ao Vivo"];
  ASSERT_GE(det.size(), 4u) << det.dump();
  EXPECT_EQ(det[0]["detail"], "Imagem 48x48px capturada");
  EXPECT_EQ(det[1]["detail"].get<std::string>().rfind("Detectou 17 (conf: ", 0), 0u) << det.dump();
  EXPECT_EQ(det[3]["status"], "OK") << det.dump();
  const auto perf = report["categories"]["7. Performance"];
  ASSERT_EQ(perf.size(), 4u) << perf.dump();
  EXPECT_EQ(perf[0]["name"], "Captura de tela");
  EXPECT_TRUE(std::regex_match(perf[0]["detail"].get<std::string>(), std::regex(R"(\d+\.\dms media \(3 runs\))")));
  EXPECT_TRUE(std::regex_match(perf[3]["detail"].get<std::string>(), std::regex(R"(\d+\.\d\dms media \(10 runs\))")));
  for (const auto& c : report["categories"]["8. Diretorios e Permissoes"]) EXPECT_EQ(c["status"], "OK") << c.dump();
  for (const auto& cat : {"1. Dependencias", "5. OCR Engine"}) {
    for (const auto& c : report["categories"][cat]) EXPECT_NE(c["status"], "FALHA") << c.dump();
  }
  const auto path = r.save_report(report);
  EXPECT_NE(read_text(path).find("  [OK] Botao Limpar\n"), std::string::npos);

  // Without a valid region the live categories skip; a grab that fails is reported.
  sc.update_config([](CalibrationConfig& c) { c.roi_result.width = 0; });
  EXPECT_EQ(rows(r._check_detection()), (Rows{{"ROI", "SKIP", "ROI nao calibrado - pular testes de deteccao"}}));
  EXPECT_EQ(rows(r._check_performance()), (Rows{{"Performance", "SKIP", "ScreenCapture/ROI nao disponivel"}}));
  sc.update_config([](CalibrationConfig& c) { c.roi_result = {5000, 5000, 10, 10, "resultado"}; });
  const auto failed = rows(r._check_detection());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(std::get<1>(failed[0]), "FALHA");
  EXPECT_EQ(std::get<2>(failed[0]).rfind("Erro: ", 0), 0u);
  EXPECT_EQ(rows(r._check_performance()), (Rows{{"Performance", "SKIP", "Captura falhou"}}));
  CheckupRunner none(nullptr, {}, loc);
  EXPECT_EQ(rows(none._check_detection()), (Rows{{"ScreenCapture", "SKIP", "Instancia nao fornecida"}}));
}

TEST_F(CheckupTest, WholeRunOnAnEmptyDataFolder) {
  std::filesystem::remove_all(root);
  CheckupRunner r(nullptr, {}, loc);
  const OJ report = r.run_all();
  EXPECT_EQ(report["categories"]["3. Calibracao"][0]["detail"], "Arquivo nao encontrado");
  EXPECT_EQ(report["categories"]["4. Templates"][0]["name"], "Diretorio templates");
  EXPECT_EQ(report["categories"]["6. Deteccao ao Vivo"][0]["status"], "SKIP");
  EXPECT_EQ(report["categories"]["8. Diretorios e Permissoes"][0]["status"], "FALHA");
  const auto path = r.save_report(report);  // the log folder comes back
  const std::string text = read_text(path);
  EXPECT_NE(text.find("ATENCAO"), std::string::npos);
  EXPECT_NE(text.find("  1. Calibrar: calibration.json - Abra Calibracao e configure."), std::string::npos);
  EXPECT_NE(text.find("Criar diretorio: " + loc.config_dir.string() + " NAO EXISTE"), std::string::npos);
}

}  // namespace
}  // namespace kvaro
