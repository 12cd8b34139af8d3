// The checkup's categories 1 to 7: components, platform, calibration file, templates,
// text engine, live detection and timings.
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/utsname.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>

#include "core/checkup/checkup.hpp"
#include "core/platform/dnn_module.hpp"
#include "core/runtime/optional_libs.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_capture.hpp"
#include "util/pynum.hpp"
#include "util/steady_clock.hpp"

namespace kvaro {

namespace {

double checkup_ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(steady_now() - t0).count();
}

// Python's "%.0f" / round(): half to even on the exact binary value.
std::string checkup_no_decimals(double v) { return fmt::format("{}", py_round(v)); }

ComponentProbe::Outcome checkup_dlopen_probe(const char* soname, const char* version_symbol = nullptr) {
  ComponentProbe::Outcome o;
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) return o;
  o.installed = true;
  if (version_symbol) {
    if (auto fn = reinterpret_cast<const char* (*)()>(::dlsym(h, version_symbol))) o.version = fn();
  }
  ::dlclose(h);
  return o;
}

std::vector<ComponentProbe> checkup_program_components() {
  return {
      {"tk8.6", true,
       [] {
         auto o = checkup_dlopen_probe("libtk8.6.so");
         if (o.installed) o.version = "8.6";
         return o;
       }},
      {"libopencv-imgcodecs", true,
       [] {
         return ComponentProbe::Outcome{true, CV_VERSION, {}};
       }},
      {"libopencv-core", true,
       [] {
         return ComponentProbe::Outcome{true, CV_VERSION, {}};
       }},
      {"opencv", false,
       [] {
         ComponentProbe::Outcome o;
         o.installed = opencv_library().available();
         if (o.installed) o.version = CV_VERSION;
         return o;
       }},
      {"libxtst6", true, [] { return checkup_dlopen_probe("libXtst.so.6"); }},
      {"easyocr", false,
       [] {
         ComponentProbe::Outcome o;
         if (!tesseract_library().available()) return o;
         return checkup_dlopen_probe("libtesseract.so.5", "TessVersion");
       }},
      {"libopencv-dnn", false,
       [] {
         // Loaded on first use, not with the program: the probe loads it.
         if (!opencv_dnn_available()) return ComponentProbe::Outcome{};
         return ComponentProbe::Outcome{true, CV_VERSION, {}};
       }},
  };
}

std::string checkup_tesseract_version() {
  auto o = checkup_dlopen_probe("libtesseract.so.5", "TessVersion");
  return o.version.empty() ? "desconhecida" : o.version;
}

// ---- calibration file helpers --------------------------------------------------------------

using OJ = nlohmann::ordered_json;

const OJ& checkup_member(const OJ& obj, const char* key) {
  static const OJ empty = OJ::object();
  if (!obj.is_object()) throw std::runtime_error("registro de calibracao nao e um objeto");
  auto it = obj.find(key);
  if (it == obj.end()) return empty;
  if (!it->is_object()) throw std::runtime_error(std::string("'") + key + "' nao e um objeto");
  return *it;
}

double checkup_number(const OJ& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end()) return 0.0;
  if (!it->is_number()) throw std::runtime_error(std::string("'") + key + "' nao e um numero");
  return it->get<double>();
}

std::string checkup_number_text(const OJ& rec, const char* key) {
  auto it = rec.find(key);
  return it == rec.end() ? "None" : it->dump();
}

int checkup_count_set(const OJ& map, bool need_y) {
  int n = 0;
  for (const auto& [k, v] : map.items()) {
    if (!v.is_object()) throw std::runtime_error("'" + k + "' nao e um ponto");
    if (checkup_number(v, "x") > 0 && (!need_y || checkup_number(v, "y") > 0)) ++n;
  }
  return n;
}

std::string checkup_region_detail(const OJ& r) {
  return "(" + checkup_number_text(r, "x") + "," + checkup_number_text(r, "y") + ") " +
         checkup_number_text(r, "width") + "x" + checkup_number_text(r, "height") + "px";
}

std::string checkup_int_list(const std::vector<int>& v, std::size_t limit) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size() && i < limit; ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

}  // namespace

std::string checkup_percent(double fraction) { return fmt::format("{:.1f}%", fraction * 100.0); }

std::string checkup_rate_template_ms(double avg_ms) {
  return avg_ms < 50.0 ? CheckResult::OK : avg_ms < 200.0 ? CheckResult::WARN : CheckResult::FAIL;
}

std::string checkup_rate_ocr_ms(double avg_ms) { return avg_ms < 500.0 ? CheckResult::OK : CheckResult::WARN; }

// ---- 1. components ------------------------------------------------------------------------

std::vector<CheckResult> CheckupRunner::_check_dependencies() {
  std::vector<CheckResult> out;
  out.push_back({"Leitura ao vivo WebSocket", CheckResult::OK,
                 "Principal: extensao Chrome -> 127.0.0.1:8777; OpenCV/OCR sao fallback visual.", nullptr});
  const auto components = hooks_.components.empty() ? checkup_program_components() : hooks_.components;
  for (const auto& c : components) {
    const auto t0 = steady_now();
    ComponentProbe::Outcome o;
    try {
      o = c.probe();
    } catch (const std::exception& e) {
      o.installed = true;
      o.error = e.what();
    }
    const double ms = checkup_ms_since(t0);
    if (!o.error.empty()) {
      out.push_back({c.name, CheckResult::WARN, "Erro ao importar: " + o.error, nullptr});
    } else if (o.installed) {
      const std::string v = o.version.empty() ? "desconhecida" : o.version;
      out.push_back({c.name, CheckResult::OK, "v" + v + " (import: " + checkup_no_decimals(ms) + "ms)",
                     OJ{{"version", v}, {"import_ms", ms}}});
    } else {
      const std::string detail = c.name == "opencv"
                                     ? "Nao instalado (OPCIONAL) - usado apenas no fallback visual legado."
                                     : std::string("Nao instalado (") + (c.required ? "OBRIGATORIO" : "OPCIONAL") +
                                           ") - " + CHECKUP_INSTALL_PHRASE + " " + c.name;
      out.push_back({c.name, c.required ? CheckResult::FAIL : CheckResult::WARN, detail, OJ{{"installed", false}}});
    }
  }
  return out;
}

// ---- 2. platform --------------------------------------------------------------------------

std::vector<CheckResult> CheckupRunner::_check_hardware() {
  std::vector<CheckResult> out;
#if defined(__clang__)
  const std::string compiler = "Clang", cver = __clang_version__;
#else
  const std::string compiler = "GCC", cver = __VERSION__;
#endif
  out.push_back({"C++ (" + compiler + ")", CheckResult::OK, "v" + cver + " (64-bit)", cver});
  struct utsname u {};
  if (::uname(&u) != 0) throw std::runtime_error("uname falhou");
  const std::string sys = u.sysname;
  out.push_back({"Sistema Operacional", CheckResult::OK, sys + " " + u.release + " (" + u.machine + ")", nullptr});
  if (sys == "Windows")
    out.push_back({"Plataforma Windows", CheckResult::OK, "API do Windows disponivel", nullptr});
  else
    out.push_back(
        {"Plataforma Windows", CheckResult::WARN, "Nao e Windows - verificacao de janela pode nao funcionar", nullptr});
  std::optional<ScreenSize> size;
  try {
    size = hooks_.screen_size ? hooks_.screen_size() : platform().screen_size();
  } catch (...) {
    size.reset();
  }
  if (!size) {
    out.push_back({"Resolucao de tela", CheckResult::SKIP, "Automacao do mouse (X11/XTest) nao disponivel", nullptr});
  } else {
    out.push_back({"Resolucao de tela", size->width >= 1280 ? CheckResult::OK : CheckResult::WARN,
                   fmt::format("{}x{}", size->width, size->height),
                   OJ{{"width", size->width}, {"height", size->height}}});
  }
  return out;
}

// ---- 3. calibration file ---------------------------------------------------------------------

std::vector<CheckResult> CheckupRunner::_check_calibration() {
  std::vector<CheckResult> out;
  const auto& file = loc_.calibration_file;
  if (!std::filesystem::exists(file))
    return {{"calibration.json", CheckResult::FAIL, "Arquivo nao encontrado", nullptr}};
  OJ data;
  try {
    std::ifstream f(file, std::ios::binary);
    if (!f) throw std::runtime_error("nao foi possivel abrir o arquivo");
    std::stringstream ss;
    ss << f.rdbuf();
    data = OJ::parse(ss.str());
  } catch (const std::exception& e) {
    return {{"calibration.json", CheckResult::FAIL, std::string("Erro no parse: ") + e.what(), nullptr}};
  }
  out.push_back({"calibration.json", CheckResult::OK, "Arquivo valido", nullptr});
  auto bak = file;
  bak += ".bak";
  if (std::filesystem::exists(bak))
    out.push_back({"Backup (.bak)", CheckResult::OK, "Presente", nullptr});
  else
    out.push_back({"Backup (.bak)", CheckResult::WARN, "Ausente - sera criado no proximo salvamento", nullptr});

  const OJ& roi = checkup_member(data, "roi_result");
  if (checkup_number(roi, "width") > 5 && checkup_number(roi, "height") > 5)
    out.push_back({"ROI principal", CheckResult::OK, checkup_region_detail(roi), nullptr});
  else
    out.push_back({"ROI principal", CheckResult::FAIL, "Nao configurado ou muito pequeno", nullptr});
  const OJ& prev = checkup_member(data, "roi_result_previous");
  if (checkup_number(prev, "width") > 5 && checkup_number(prev, "height") > 5)
    out.push_back({"ROI previous", CheckResult::OK, checkup_region_detail(prev), nullptr});
  else
    out.push_back({"ROI previous", CheckResult::WARN,
                   "Nao configurado (opcional - melhora deteccao de numeros repetidos)", nullptr});

  const int chips = checkup_count_set(checkup_member(data, "chips"), true);
  out.push_back({"Fichas",
                 chips >= 4   ? CheckResult::OK
                 : chips >= 2 ? CheckResult::WARN
                              : CheckResult::FAIL,
                 std::to_string(chips) + "/6 calibradas", nullptr});
  const int streets = checkup_count_set(checkup_member(data, "double_streets"), false);
  out.push_back({"Double Streets (Original)",
                 streets == 5   ? CheckResult::OK
                 : streets >= 3 ? CheckResult::WARN
                                : CheckResult::FAIL,
                 std::to_string(streets) + "/5 calibradas", nullptr});
  for (const auto& [key, name] : {std::pair{"dozens", "Duzias (Ardelo)"}, std::pair{"columns", "Colunas (Rerive)"}}) {
    const int n = checkup_count_set(checkup_member(data, key), false);
    out.push_back({name,
                   n == 3   ? CheckResult::OK
                   : n >= 1 ? CheckResult::WARN
                            : CheckResult::FAIL,
                   std::to_string(n) + "/3 calibradas", nullptr});
  }
  static const std::array<std::array<const char*, 3>, 3> pairs{
      {{"Divu (Vermelho/Preto)", "red_position", "black_position"},
       {"Rirudi (Alto/Baixo)", "low_position", "high_position"},
       {"Reraza (Par/Impar)", "even_position", "odd_position"}}};
  for (const auto& [name, a, b] : pairs) {
    const int n =
        (checkup_number(checkup_member(data, a), "x") > 0) + (checkup_number(checkup_member(data, b), "x") > 0);
    if (n == 2)
      out.push_back({name, CheckResult::OK, "Par completo", nullptr});
    else if (n == 1)
      out.push_back({name, CheckResult::WARN, "Apenas 1 de 2 calibrado", nullptr});
    else
      out.push_back({name, CheckResult::WARN, "Nao calibrado", nullptr});
  }
  const OJ& clear = checkup_member(data, "clear_bet");
  if (checkup_number(clear, "x") > 0 && checkup_number(clear, "y") > 0)
    out.push_back({"Botao Limpar", CheckResult::OK,
                   "(" + checkup_number_text(clear, "x") + "," + checkup_number_text(clear, "y") + ")", nullptr});
  else
    out.push_back({"Botao Limpar", CheckResult::FAIL, "Nao calibrado", nullptr});
  return out;
}

// ---- 4. templates --------------------------------------------------------------------------

std::vector<CheckResult> CheckupRunner::_check_templates() {
  const auto& dir = loc_.templates_dir;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir)))
    return {{"Diretorio templates", CheckResult::FAIL, "Nao encontrado", nullptr}};
  std::vector<std::string> listing;
  if (std::filesystem::is_directory(dir)) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) listing.push_back(e.path().filename().string());
  }
  int total = 0, covered = 0;
  std::vector<int> missing;
  std::vector<std::string> corrupt;
  std::vector<std::pair<int, int>> sizes;
  for (int n = 0; n < 37; ++n) {
    const std::string pattern = "num_" + std::to_string(n) + "_*.png";
    std::vector<std::filesystem::path> files;
    for (const auto& name : listing) {
      if (name[0] != '.' && ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) files.push_back(dir / name);
    }
    const auto legacy = dir / (std::to_string(n) + ".png");
    if (std::filesystem::exists(std::filesystem::symlink_status(legacy))) files.push_back(legacy);
    total += static_cast<int>(files.size());
    if (files.empty())
      missing.push_back(n);
    else
      ++covered;
    for (const auto& f : files) {
      try {
        const cv::Mat img = read_image_file(f.string());
        if (img.empty()) throw std::runtime_error("vazio");
        sizes.emplace_back(img.cols, img.rows);
      } catch (...) {
        corrupt.push_back(f.filename().string());
      }
    }
  }
  std::vector<CheckResult> out;
  out.push_back({"Total de templates", total > 0 ? CheckResult::OK : CheckResult::WARN,
                 fmt::format("{} templates para {}/37 numeros", total, covered),
                 OJ{{"total", total}, {"covered", covered}}});
  if (covered == 37)
    out.push_back({"Cobertura", CheckResult::OK, "Todos os 37 numeros cobertos", nullptr});
  else if (covered >= 20)
    out.push_back({"Cobertura", CheckResult::WARN,
                   fmt::format("Faltam {} numeros: {}{}", 37 - covered, checkup_int_list(missing, 15),
                               missing.size() > 15 ? "..." : ""),
                   nullptr});
  else if (covered > 0)
    out.push_back({"Cobertura", CheckResult::WARN,
                   fmt::format("Apenas {}/37 numeros. OCR sera usado apenas no fallback visual.", covered), nullptr});
  else
    out.push_back({"Cobertura", CheckResult::WARN, "Nenhum template. O fallback visual dependera de OCR.", nullptr});
  if (corrupt.empty()) {
    out.push_back({"Integridade", CheckResult::OK, "Todos os arquivos PNG validos", nullptr});
  } else {
    std::string list = "[";
    for (std::size_t i = 0; i < corrupt.size() && i < 5; ++i) list += (i ? ", " : "") + py_repr_text(corrupt[i]);
    out.push_back(
        {"Integridade", CheckResult::WARN, fmt::format("{} arquivos corrompidos: {}]", corrupt.size(), list), nullptr});
  }
  if (!sizes.empty()) {
    double w = 0, h = 0;
    for (const auto& [sw, sh] : sizes) w += sw, h += sh;
    const double n = static_cast<double>(sizes.size());
    out.push_back({"Tamanho medio", CheckResult::OK,
                   checkup_no_decimals(w / n) + "x" + checkup_no_decimals(h / n) + "px", nullptr});
  }
  return out;
}

// ---- 5. text engine ---------------------------------------------------------------------------

cv::Mat checkup_ocr_test_image(const std::string& font_file) {
  cv::Mat img(60, 60, CV_8UC3, cv::Scalar(0x2C, 0x3E, 0x50));  // RGB order
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool drawn = false;
  if (!font_file.empty() && std::filesystem::exists(font_file) && FT_Init_FreeType(&lib) == 0) {
    if (FT_New_Face(lib, font_file.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, 30) == 0) {
      // Left edge at x 12 and the line's top at y 10, as the image library anchors text.
      int pen = 12 * 64;
      const int baseline = 10 + static_cast<int>(face->size->metrics.ascender >> 6);
      for (const char ch : std::string("17")) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        const int ox = (pen >> 6) + g->bitmap_left, oy = baseline - g->bitmap_top;
        for (unsigned r = 0; r < g->bitmap.rows; ++r) {
          for (unsigned c = 0; c < g->bitmap.width; ++c) {
            const int x = ox + static_cast<int>(c), y = oy + static_cast<int>(r);
            if (x < 0 || y < 0 || x >= 60 || y >= 60) continue;
            const double a = g->bitmap.buffer[r * static_cast<unsigned>(g->bitmap.pitch) + c] / 255.0;
            auto& px = img.at<cv::Vec3b>(y, x);
            for (int k = 0; k < 3; ++k) px[k] = cv::saturate_cast<uchar>(px[k] * (1 - a) + 255 * a);
          }
        }
        pen += static_cast<int>(g->advance.x);
      }
      drawn = true;
    }
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  if (!drawn) cv::putText(img, "17", {12, 22}, cv::FONT_HERSHEY_PLAIN, 1.0, cv::Scalar(255, 255, 255), 1);
  return img;
}

std::optional<int> checkup_first_roulette_number(const std::vector<OcrDetection>& detections) {
  for (const auto& d : detections) {
    std::string t = d.text;
    const char* ws = " \t\n\r\f\v";
    const auto a = t.find_first_not_of(ws);
    if (a == std::string::npos) continue;
    t = t.substr(a, t.find_last_not_of(ws) - a + 1);
    if (t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) continue;
    const int n = std::stoi(t);
    if (n >= 0 && n <= 36) return n;
  }
  return std::nullopt;
}

std::vector<CheckResult> CheckupRunner::_check_ocr() {
  const bool installed = hooks_.ocr_installed ? hooks_.ocr_installed() : tesseract_library().available();
  if (!installed)
    return {{"EasyOCR", CheckResult::WARN,
             "Nao instalado. Leitura WebSocket segue como caminho principal; fallback visual usara templates.",
             nullptr}};
  std::vector<CheckResult> out;
  out.push_back({"EasyOCR", CheckResult::OK,
                 "v" + (hooks_.ocr_version ? hooks_.ocr_version() : checkup_tesseract_version()) + " instalado",
                 nullptr});
  const auto& models = loc_.ocr_model_dir;
  if (std::filesystem::exists(std::filesystem::symlink_status(models))) {
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(models)) ++n;
    out.push_back({"Modelos OCR", CheckResult::OK, fmt::format("{} arquivos em {}", n, models.string()), nullptr});
  } else {
    out.push_back({"Modelos OCR", CheckResult::WARN,
                   "Diretorio de modelos nao encontrado - instale o pacote tesseract-ocr-eng (nada e baixado)",
                   nullptr});
  }
  try {
    std::string font;
    if (hooks_.template_font) {
      font = hooks_.template_font();
    } else {
      for (const char* f : {"C:/Windows/Fonts/arial.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}) {
        if (std::filesystem::exists(f)) {
          font = f;
          break;
        }
      }
    }
    const cv::Mat img = checkup_ocr_test_image(font);
    auto t0 = steady_now();
    auto engine = hooks_.ocr_engine ? hooks_.ocr_engine() : make_tesseract_engine();
    if (!engine) throw std::runtime_error("motor de OCR indisponivel");
    const double init_ms = checkup_ms_since(t0);
    const cv::Mat grey = pil_autocontrast(pil_grey(img), 5);
    t0 = steady_now();
    const auto found = engine->readtext(grey);
    const double infer_ms = checkup_ms_since(t0);
    const auto number = checkup_first_roulette_number(found);
    const std::string timing =
        "(init: " + checkup_no_decimals(init_ms) + "ms, infer: " + checkup_no_decimals(infer_ms) + "ms)";
    if (number == 17)
      out.push_back({"Teste OCR", CheckResult::OK, "Leu '17' corretamente " + timing,
                     OJ{{"init_ms", init_ms}, {"infer_ms", infer_ms}}});
    else
      out.push_back(
          {"Teste OCR", CheckResult::WARN,
           "Leu '" + (number ? std::to_string(*number) : std::string("None")) + "' ao inves de '17' " + timing,
           nullptr});
  } catch (const std::exception& e) {
    out.push_back({"Teste OCR", CheckResult::WARN, std::string("Erro no teste: ") + e.what(), nullptr});
  }
  return out;
}

// ---- 6. live detection ---------------------------------------------------------------------------

std::vector<CheckResult> CheckupRunner::_check_detection() {
  if (!sc_) return {{"ScreenCapture", CheckResult::SKIP, "Instancia nao fornecida", nullptr}};
  const auto config = sc_->config();
  if (!config) throw std::runtime_error("ScreenCapture sem configuracao");
  if (!config->roi_result.is_valid())
    return {{"ROI", CheckResult::SKIP, "ROI nao calibrado - pular testes de deteccao", nullptr}};
  cv::Mat img;
  try {
    img = sc_->capture_roi();
  } catch (const std::exception& e) {
    return {{"Captura ROI", CheckResult::FAIL, std::string("Erro: ") + e.what(), nullptr}};
  }
  if (img.empty()) return {{"Captura ROI", CheckResult::FAIL, "Retornou None", nullptr}};
  std::vector<CheckResult> out;
  out.push_back({"Captura ROI", CheckResult::OK, fmt::format("Imagem {}x{}px capturada", img.cols, img.rows), nullptr});
  int tpl = -1;  // -1: no number
  double tpl_conf = 0.0;
  try {
    const auto m = sc_->template_matcher().match(img);
    tpl = m.number.value_or(-1);
    tpl_conf = m.score;
    if (tpl >= 0)
      out.push_back({"Template Matching", CheckResult::OK,
                     fmt::format("Detectou {} (conf: {})", tpl, checkup_percent(tpl_conf)), nullptr});
    else
      out.push_back({"Template Matching", CheckResult::WARN,
                     "Nao reconheceu (melhor conf: " + checkup_percent(tpl_conf) + ")", nullptr});
  } catch (const std::exception& e) {
    tpl = -1;
    tpl_conf = 0.0;
    out.push_back({"Template Matching", CheckResult::WARN, std::string("Erro: ") + e.what(), nullptr});
  }
  int ocr = -1;
  double ocr_conf = 0.0;
  try {
    const auto r = sc_->ocr_reader().read_number(img);
    ocr = r.number.value_or(-1);
    ocr_conf = r.score;
    if (ocr >= 0)
      out.push_back(
          {"OCR", CheckResult::OK, fmt::format("Detectou {} (conf: {})", ocr, checkup_percent(ocr_conf)), nullptr});
    else
      out.push_back({"OCR", CheckResult::WARN, "Nao reconheceu nenhum numero", nullptr});
  } catch (const std::exception& e) {
    ocr = -1;
    out.push_back({"OCR", CheckResult::SKIP, std::string("Erro: ") + e.what(), nullptr});
  }
  try {
    const auto h = sc_->match_hybrid(img);
    if (h.number)
      out.push_back(
          {"Hybrid", CheckResult::OK,
           fmt::format("Detectou {} via {} (conf: {})", h.number.value_or(-1), h.method, checkup_percent(h.confidence)),
           nullptr});
    else
      out.push_back({"Hybrid", CheckResult::WARN, "Nenhum metodo reconheceu", nullptr});
  } catch (const std::exception& e) {
    out.push_back({"Hybrid", CheckResult::WARN, std::string("Erro: ") + e.what(), nullptr});
  }
  if (tpl >= 0 && ocr >= 0) {
    if (tpl == ocr)
      out.push_back(
          {"Consistencia Template vs OCR", CheckResult::OK, fmt::format("Ambos concordam: {}", tpl), nullptr});
    else
      out.push_back(
          {"Consistencia Template vs OCR", CheckResult::WARN,
           fmt::format("Template={}({}) vs OCR={}({})", tpl, checkup_percent(tpl_conf), ocr, checkup_percent(ocr_conf)),
           nullptr});
  }
  return out;
}

// ---- 7. timings ------------------------------------------------------------------------------

std::vector<CheckResult> CheckupRunner::_check_performance() {
  if (!sc_ || !sc_->config()->roi_result.is_valid())
    return {{"Performance", CheckResult::SKIP, "ScreenCapture/ROI nao disponivel", nullptr}};
  const Region roi = sc_->config()->roi_result;
  cv::Mat img;
  try {
    img = sc_->capture_roi();
  } catch (...) {
    img.release();
  }
  if (img.empty()) return {{"Performance", CheckResult::SKIP, "Captura falhou", nullptr}};
  std::vector<CheckResult> out;
  auto average = [](int runs, const std::function<void()>& fn) {
    double sum = 0;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = steady_now();
      fn();
      sum += checkup_ms_since(t0);
    }
    return sum / runs;
  };
  try {
    const auto box = roi.as_tuple();
    const double ms = average(3, [&] {
      if (hooks_.grab)
        (void)hooks_.grab(box[0], box[1], box[2], box[3]);
      else
        (void)platform().grab_rect(box[0], box[1], box[2], box[3]);
    });
    out.push_back({"Captura de tela", CheckResult::OK, fmt::format("{:.1f}ms media (3 runs)", ms), nullptr});
  } catch (const std::exception& e) {
    out.push_back({"Captura de tela", CheckResult::WARN, std::string("Erro: ") + e.what(), nullptr});
  }
  try {
    const double ms = average(3, [&] { (void)sc_->template_matcher().match(img); });
    out.push_back(
        {"Template Matching", checkup_rate_template_ms(ms), fmt::format("{:.1f}ms media (3 runs)", ms), nullptr});
  } catch (const std::exception& e) {
    out.push_back({"Template Matching", CheckResult::WARN, std::string("Erro: ") + e.what(), nullptr});
  }
  try {
    if (!sc_->ocr_reader().is_available()) {
      out.push_back({"OCR", CheckResult::SKIP, "EasyOCR nao disponivel", nullptr});
    } else {
      const double ms = average(3, [&] { (void)sc_->ocr_reader().read_number(img); });
      out.push_back({"OCR", checkup_rate_ocr_ms(ms), checkup_no_decimals(ms) + "ms media (3 runs)", nullptr});
    }
  } catch (const std::exception& e) {
    out.push_back({"OCR", CheckResult::WARN, std::string("Erro: ") + e.what(), nullptr});
  }
  try {
    const double ms = average(10, [&] { (void)sc_->compute_roi_hash(img); });
    out.push_back({"Hash ROI", CheckResult::OK, fmt::format("{:.2f}ms media (10 runs)", ms), nullptr});
  } catch (const std::exception& e) {
    out.push_back({"Hash ROI", CheckResult::WARN, std::string("Erro: ") + e.what(), nullptr});
  }
  return out;
}

}  // namespace kvaro
