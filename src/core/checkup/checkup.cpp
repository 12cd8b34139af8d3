// The checkup runner, its report text and recommendations, and the folders category.
#include "core/checkup/checkup.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/runtime/paths.hpp"
#include "core/runtime/version.hpp"
#include "util/timefmt.hpp"

namespace kvaro {

const char* const CHECKUP_APP_VERSION = VERSION;

std::string checkup_version() { return std::string("Kvaro v") + CHECKUP_APP_VERSION; }

nlohmann::ordered_json CheckResult::to_dict() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = name;
  j["status"] = status;
  j["detail"] = detail;
  j["value"] = value;
  return j;
}

std::string CheckResult::repr() const { return "[" + status + "] " + name + ": " + detail; }

CheckupLocations CheckupLocations::program() {
  const Paths& p = paths();
  CheckupLocations l;
  l.app_dir = p.app_dir;
  l.config_dir = p.config_dir;
  l.templates_dir = p.templates_dir;
  l.log_dir = p.log_dir;
  l.data_dir = p.data_dir;
  l.calibration_file = p.calibration_file;
  l.extension_dir = p.extension_dir;
  l.bundled_extension = p.bundled_path("extension");
  l.ocr_model_dir = "/usr/share/tesseract-ocr/5/tessdata";
  return l;
}

CheckupRunner::CheckupRunner(ScreenCapture* screen_capture, ProgressFn on_progress,
                             std::optional<CheckupLocations> locations, CheckupHooks hooks)
    : sc_(screen_capture),
      on_progress_(std::move(on_progress)),
      loc_(locations ? std::move(*locations) : CheckupLocations::program()),
      hooks_(std::move(hooks)) {
  categories_ = {
      {"1. Dependencias", &CheckupRunner::_check_dependencies},
      {"2. Hardware / SO", &CheckupRunner::_check_hardware},
      {"3. Calibracao", &CheckupRunner::_check_calibration},
      {"4. Templates", &CheckupRunner::_check_templates},
      {"5. OCR Engine", &CheckupRunner::_check_ocr},
      {"6. Deteccao ao Vivo", &CheckupRunner::_check_detection},
      {"7. Performance", &CheckupRunner::_check_performance},
      {"8. Diretorios e Permissoes", &CheckupRunner::_check_directories},
  };
  overrides_.resize(categories_.size());
}

void CheckupRunner::replace_category(std::size_t index, std::function<std::vector<CheckResult>()> fn) {
  overrides_.at(index) = std::move(fn);
}

nlohmann::ordered_json CheckupRunner::run_all() {
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["timestamp"] = DateTime::now_local().isoformat();
  report["version"] = checkup_version();
  report["categories"] = nlohmann::ordered_json::object();
  report["summary"] = {{"OK", 0}, {"AVISO", 0}, {"FALHA", 0}, {"SKIP", 0}};
  const int total = static_cast<int>(categories_.size());
  for (int i = 0; i < total; ++i) {
    const auto& [title, fn] = categories_[static_cast<std::size_t>(i)];
    if (on_progress_) on_progress_(title, i, total);
    std::vector<CheckResult> results;
    try {
      const auto& over = overrides_[static_cast<std::size_t>(i)];
      results = over ? over() : (this->*fn)();
    } catch (const std::exception& e) {
      results = {CheckResult{title, CheckResult::FAIL, std::string("Erro interno: ") + e.what(), nullptr}};
    } catch (...) {
      results = {CheckResult{title, CheckResult::FAIL, "Erro interno: erro desconhecido", nullptr}};
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : results) {
      list.push_back(r.to_dict());
      auto& summary = report["summary"];
      summary[r.status] = (summary.contains(r.status) ? summary[r.status].get<long long>() : 0) + 1;
    }
    report["categories"][title] = std::move(list);
  }
  if (on_progress_) on_progress_("Concluido", total, total);
  return report;
}

// ---- the text report --------------------------------------------------------------------

namespace {

const char* checkup_status_icon(const std::string& status) {
  if (status == "OK") return "[OK]";
  if (status == "AVISO") return "[!!]";
  if (status == "FALHA") return "[XX]";
  if (status == "SKIP") return "[--]";
  return "[??]";
}

std::string checkup_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string checkup_strip(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

std::string checkup_report_text(const nlohmann::ordered_json& report, const std::vector<std::string>& recommendations) {
  const std::string eq(70, '='), dash(70, '-');
  const auto& s = report.at("summary");
  std::vector<std::string> lines{eq, "  CHECKUP DO SISTEMA - " + checkup_version(),
                                 "  Data: " + report.at("timestamp").get<std::string>(), eq, ""};
  lines.push_back(fmt::format("  RESUMO: {} OK  |  {} AVISOS  |  {} FALHAS  |  {} SKIP", s.at("OK").get<long long>(),
                              s.at("AVISO").get<long long>(), s.at("FALHA").get<long long>(),
                              s.at("SKIP").get<long long>()));
  lines.push_back("");
  if (s.at("FALHA").get<long long>() > 0) {
    lines.push_back("  *** ATENCAO: Existem FALHAS que impedem o funcionamento correto! ***");
    lines.push_back("");
  }
  for (const auto& [title, checks] : report.at("categories").items()) {
    lines.push_back(dash);
    lines.push_back("  " + title);
    lines.push_back(dash);
    for (const auto& c : checks) {
      lines.push_back(std::string("  ") + checkup_status_icon(c.at("status").get<std::string>()) + " " +
                      c.at("name").get<std::string>());
      const std::string detail = c.at("detail").get<std::string>();
      if (!detail.empty()) lines.push_back("       " + detail);
    }
    lines.push_back("");
  }
  if (!recommendations.empty()) {
    lines.push_back(eq);
    lines.push_back("  RECOMENDACOES");
    lines.push_back(eq);
    for (std::size_t i = 0; i < recommendations.size(); ++i)
      lines.push_back(fmt::format("  {}. {}", i + 1, recommendations[i]));
    lines.push_back("");
  }
  lines.push_back(eq);
  lines.push_back("  Fim do relatorio");
  lines.push_back(eq);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<std::string> CheckupRunner::_generate_recommendations(const nlohmann::ordered_json& report) const {
  const std::string phrase = CHECKUP_INSTALL_PHRASE;
  std::vector<std::string> recs;
  for (const auto& [title, checks] : report.at("categories").items()) {
    for (const auto& c : checks) {
      const std::string status = c.at("status").get<std::string>();
      const std::string name = c.at("name").get<std::string>();
      const std::string detail = c.at("detail").get<std::string>();
      const std::string lname = checkup_lower(name), ldetail = checkup_lower(detail);
      if (status == "FALHA") {
        const auto hint = detail.rfind(phrase);
        if (hint != std::string::npos) {
          recs.push_back("Instalar: " + checkup_strip(detail.substr(hint + phrase.size())));
        } else if (lname.find("calibr") != std::string::npos || lname.find("roi") != std::string::npos) {
          recs.push_back("Calibrar: " + name + " - Abra Calibracao e configure.");
        } else if (ldetail.find("diretorio") != std::string::npos || ldetail.find("nao existe") != std::string::npos) {
          recs.push_back("Criar diretorio: " + detail);
        } else {
          recs.push_back(std::string("Corrigir: ").append(name).append(" - ").append(detail));
        }
      } else if (status == "AVISO") {
        if (lname.find("template") != std::string::npos && ldetail.find("falt") != std::string::npos) {
          recs.push_back("Coletar mais templates via Calibracao > Coletor de Templates");
        } else if (lname.find("easyocr") != std::string::npos && ldetail.find("nao instalado") != std::string::npos) {
          recs.push_back("Instalar EasyOCR para fallback: " + phrase + " tesseract-ocr-eng");
        } else if (lname.find("backup") != std::string::npos) {
          recs.push_back("Salvar calibracao para criar backup automatico (.bak)");
        }
      }
    }
  }
  std::vector<std::string> unique;
  for (auto& r : recs) {
    if (std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(std::move(r));
  }
  return unique;
}

std::filesystem::path CheckupRunner::save_report(const nlohmann::ordered_json& report) {
  std::filesystem::create_directories(loc_.log_dir);
  auto path = loc_.log_dir / ("checkup_" + DateTime::now_local().strftime("%Y%m%d_%H%M%S") + ".txt");
  const std::string text = checkup_report_text(report, _generate_recommendations(report));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("Nao foi possivel criar " + path.string());
  f << text;
  f.close();
  if (!f) throw std::runtime_error("Nao foi possivel gravar " + path.string());
  return path;
}

// ---- 8. folders and permissions -------------------------------------------------------------

namespace {

bool checkup_write_probe(const std::filesystem::path& dir) {
  const auto probe = dir / ".checkup_test";
  {
    std::ofstream f(probe, std::ios::trunc);
    if (!f) return false;
    f << "test";
    f.close();
    if (!f) return false;
  }
  std::error_code ec;
  return std::filesystem::remove(probe, ec) && !ec;
}

bool checkup_exists(const std::filesystem::path& p) {
  // Anything at the path counts, a dangling link included.
  return std::filesystem::exists(std::filesystem::symlink_status(p));
}

}  // namespace

std::vector<CheckResult> CheckupRunner::_check_directories() {
  std::vector<CheckResult> out;
  const std::pair<const char*, const std::filesystem::path*> dirs[] = {{"CONFIG_DIR", &loc_.config_dir},
                                                                       {"TEMPLATES_DIR", &loc_.templates_dir},
                                                                       {"LOG_DIR", &loc_.log_dir},
                                                                       {"DATA_DIR", &loc_.data_dir}};
  for (const auto& [name, path] : dirs) {
    const std::string text = path->string();
    if (!checkup_exists(*path)) {
      out.push_back({name, CheckResult::FAIL, text + " NAO EXISTE", nullptr});
    } else if (checkup_write_probe(*path)) {
      out.push_back({name, CheckResult::OK, text + " (leitura+escrita)", nullptr});
    } else {
      out.push_back({name, CheckResult::WARN, text + " (somente leitura)", nullptr});
    }
  }
  if (checkup_exists(loc_.calibration_file)) {
    const bool readable = ::access(loc_.calibration_file.c_str(), R_OK) == 0;
    const bool writable = ::access(loc_.calibration_file.c_str(), W_OK) == 0;
    if (readable && writable)
      out.push_back({"calibration.json", CheckResult::OK, "Leitura + escrita", nullptr});
    else if (readable)
      out.push_back({"calibration.json", CheckResult::WARN, "Somente leitura", nullptr});
    else
      out.push_back({"calibration.json", CheckResult::FAIL, "Sem acesso", nullptr});
  } else {
    out.push_back({"calibration.json", CheckResult::WARN, "Nao existe (sera criado)", nullptr});
  }
  std::optional<std::filesystem::path> manifest;
  for (const auto& candidate : {loc_.extension_dir, loc_.bundled_extension, loc_.app_dir / "extension"}) {
    const auto m = candidate / "manifest.json";
    if (checkup_exists(m)) {
      manifest = m;
      break;
    }
  }
  if (manifest)
    out.push_back({"extension/manifest.json", CheckResult::OK,
                   "Extensao da leitura ao vivo encontrada em " + manifest->parent_path().string(), nullptr});
  else
    out.push_back({"extension/manifest.json", CheckResult::FAIL,
                   "Extensao Chrome ausente; instalacao nova nao conseguira enviar frames WebSocket.", nullptr});
  return out;
}

}  // namespace kvaro
