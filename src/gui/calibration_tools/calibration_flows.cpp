// The calibration window's automatic flows: live page structure ("AO VIVO"), the
// extension guide, chip propagation, the saved page dump ("via DOM"), the table
// fingerprint ("Auto") and the anchor-point layout (no control opens it).
//
// The workers touch no widget: each hands its result to the window's queue, and the
// completion checks on the Tk thread that the window still exists (the queue holds
// the window weakly). Every service call that writes the calibration file runs under
// calibration_writers_lock().
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/autocal/casino_layout.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/pagecal/dom_calibrator.hpp"
#include "core/platform/platform_utils.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/theme.hpp"
#include "gui/calibration_tools/calibration_window.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "util/annotated_mutex.hpp"
#include "util/files.hpp"
#include "util/page_origin.hpp"
#include "util/pynum.hpp"
#include "util/random_hex.hpp"

namespace kvaro::gui {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

namespace th = theme;

constexpr const char* kLiveTitle = "Calibrar AO VIVO";
constexpr const char* kDomTitle = "Calibrar via DOM";
constexpr const char* kChipsTitle = "Propagar fichas";
constexpr const char* kAutoTitle = "Auto-Calibracao";
// The tests' bet-dump recorder (tests/tools), named to the user when no dump exists.
constexpr const char* kDomProbeName = "tests/tools/record_bet_dump.mjs";
constexpr const char* kOpenCvPackage = "OpenCV (libopencv-dev)";
constexpr const char* kSecretFile = "calibration_collector.secret";
constexpr const char* kExtensionCopy = "calibration_extension";

const char* const kFillGroups[] = {"spots", "dozens", "columns", "double_streets", "chips"};
// Every snapshot of a live run: the flow's collector is its own, started for the run.
constexpr double kLiveRunSeconds = 600.0;

// The pages a live run may calibrate from: the bet address's and the one the
// stored baseline was fitted on (none known: the user confirms the page).
struct KnownPages {
  std::string bet;       // page_origin of the bet address; empty: none set
  std::string baseline;  // the baseline's "table_page"; empty: no baseline
  bool empty() const { return bet.empty() && baseline.empty(); }
  bool accepts(const std::string& page) const { return !page.empty() && (page == bet || page == baseline); }
};

KnownPages known_pages(const CalibrationFlowSetup& setup, const fs::path& baseline_path) {
  KnownPages known;
  std::optional<std::string> address;
  if (setup.bet_address) {
    address = setup.bet_address();
  } else if (const char* env = std::getenv("REDUVUZE_VED_START_URL"); env != nullptr) {
    address = std::string(env);
  }
  if (address) {
    const std::string_view blanks = " \t\r\n";
    const auto first = address->find_first_not_of(blanks);
    if (first != std::string::npos)
      known.bet = page_origin(std::string_view(*address).substr(first, address->find_last_not_of(blanks) + 1 - first));
  }
  if (const std::optional<Json> base = pagecal::_load_baseline(baseline_path);
      base && base->is_object() && base->contains("table_page") && (*base)["table_page"].is_string())
    known.baseline = (*base)["table_page"].get<std::string>();
  return known;
}

// The refusal of a live run whose table came from another page than the one
// being calibrated.
std::string foreign_page_text(const std::string& page, const KnownPages& known, const fs::path& baseline_path) {
  std::string expected;
  for (const std::string* p : {&known.bet, &known.baseline}) {
    if (p->empty() || expected.find(*p) != std::string::npos) continue;
    expected += (expected.empty() ? "" : " ou ") + *p;
  }
  std::string remedy = "abra a mesa nessa página, feche as outras que mostram a mesa e tente de novo";
  if (!known.baseline.empty())
    remedy +=
        fmt::format(" (para calibrar a mesa de outra página, apague \"{}\" e calibre de novo)", baseline_path.string());
  return fmt::format(
      "recebi a mesa de apostas de {}, que não é a página da mesa que você está calibrando ({}): {}. Nada foi "
      "alterado.",
      page.empty() ? "uma página sem endereço" : page, expected, remedy);
}

// The refusal of a live run that saw a table on several pages.
std::string several_pages_text(const std::vector<std::string>& pages) {
  std::string list;
  for (const std::string& page : pages) {
    if (!list.empty()) list += ", ";
    list += page.empty() ? "sem endereço" : page;
  }
  return fmt::format(
      "recebi a mesa de apostas de {} páginas diferentes ({}). Só a página da mesa que você está calibrando pode "
      "alimentar a calibração: feche as outras páginas que mostram a mesa (ou minimize as janelas delas) e tente "
      "de novo. Nada foi alterado.",
      pages.size(), list);
}

// "group: n; group: n" of a report's "fill"; empty when nothing was filled.
std::string fill_summary(const Json& rep) {
  std::string out;
  auto it = rep.find("fill");
  if (it == rep.end() || !it->is_object()) return out;
  for (const char* g : kFillGroups) {
    auto list = it->find(g);
    if (list == it->end() || !list->is_array() || list->empty()) continue;
    if (!out.empty()) out += "; ";
    out += std::string(g) + ": " + std::to_string(list->size());
  }
  return out;
}

std::string report_text(const Json& rep, const char* key) {
  auto it = rep.find(key);
  return it == rep.end() ? "None" : py_str(*it);
}

bool report_error(const Json& rep, std::string& text) {
  auto it = rep.find("error");
  if (it == rep.end() || !py_truthy(*it)) return false;
  text = it->is_string() ? it->get<std::string>() : py_str(*it);
  return true;
}

bool is_alnum_text(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

AnnotatedMutex& calibration_writers_lock() {
  static AnnotatedMutex m;
  return m;
}

std::string calibration_collector_secret(const fs::path& data_dir) {
  static AnnotatedMutex m;
  AnnotatedLock lock(m);
  const fs::path file = data_dir / kSecretFile;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::string s = read_file(file);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (is_alnum_text(s)) return s;
  }
  const auto fresh = random_hex(24);
  if (!fresh) throw std::runtime_error("sem fonte de números aleatórios para o segredo do coletor");
  fs::create_directories(data_dir);
  atomic_write_file(file, *fresh + "\n", SECRET_FILE_MODE);
  return *fresh;
}

bool CalibrationWindow::_flow_failed(const char* title, bool has_report, const std::string& err) {
  if (!err.empty()) {
    info("error", title, "Falhou:\n" + err);
    return true;
  }
  if (!has_report) {
    info("error", title, "Sem resultado.");
    return true;
  }
  return false;
}

void CalibrationWindow::_reload_calibration() {
  try {
    screen_capture.load_config();
  } catch (const std::exception&) {
    // The window keeps the record it had.
  }
  _update_all_status();
}

pagecal::PageCalFiles CalibrationWindow::page_files() const {
  const fs::path config_dir = screen_capture.config_path().parent_path();
  pagecal::PageCalFiles f = pagecal::files_below(config_dir.parent_path());
  f.calibration = screen_capture.config_path();
  return f;
}

fs::path CalibrationWindow::extension_copy_dir() const {
  return screen_capture.config_path().parent_path().parent_path() / "data" / kExtensionCopy;
}

// ---- live page-structure calibration

void CalibrationWindow::_auto_calibrate_live() {
  const std::string answer = tk::message_box(
      window->interp(),
      {.title = kLiveTitle,
       .message = "Vou ler a mesa AO VIVO pela extensão (porta 8777) e recalibrar as posições.\n\nConfira:\n• Extensão "
                  "recarregada E a aba da mesa atualizada (F5) depois disso.\n• Mesa Playtech ABERTA e em PRIMEIRO "
                  "PLANO.\n• COLETOR_EXTENSAO.bat / modo ao vivo DESLIGADOS (porta 8777 livre).\n\nContinuar?",
       .icon = "question",
       .type = "okcancel"});
  if (answer != "ok") return;
  const pagecal::PageCalFiles files = page_files();
  std::string secret;
  try {
    secret = calibration_collector_secret(files.bet_dump.parent_path().parent_path());
  } catch (const std::exception& e) {
    info("error", kLiveTitle, std::string("Falhou:\n") + e.what());
    return;
  }
  const CalibrationFlowSetup setup = flows;
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  std::shared_ptr<tk::UiQueue> q = queue;
  std::thread([weak, q, files, secret, setup] {
    std::optional<Json> rep;
    std::string err;
    std::unique_ptr<LiveNumberSource> source;
    try {
      LiveNumberSourceOptions o;
      o.port = setup.live_port;
      o.secret = secret;
      source = std::make_unique<LiveNumberSource>(o);
      if (!source->start()) {
        err = "porta 8777 ocupada — feche o COLETOR_EXTENSAO.bat e desligue o modo ao vivo, depois tente de novo";
      } else {
        std::optional<Json> snapshot;
        for (int i = 0; i < setup.live_polls && !snapshot; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(setup.live_poll_ms));
          snapshot = source->get_live_dom();
        }
        std::vector<std::string> pages;
        if (snapshot) {
          // Only the page being calibrated may feed the fit: with a table on more
          // than one page nothing tells which one is it, and nothing is written.
          std::this_thread::sleep_for(std::chrono::milliseconds(setup.live_settle_ms));
          snapshot = source->get_live_dom();
          pages = source->bet_spot_pages(kLiveRunSeconds);
        }
        if (pages.size() > 1) {
          err = several_pages_text(pages);
        } else if (snapshot) {
          // Only the page being calibrated feeds the fit, even when it is the only one open.
          const std::string page = pages.empty() ? std::string() : pages.front();
          const KnownPages known = known_pages(setup, files.live_baseline);
          bool take = known.accepts(page);
          if (!take && known.empty()) {
            // Nothing tells yet which page is the table: the user says.
            auto reply = std::make_shared<std::promise<bool>>();
            std::future<bool> confirmed = reply->get_future();
            q->post([weak, reply, page] {
              const std::shared_ptr<CalibrationWindow> s = weak.lock();
              reply->set_value(s && s->_confirm_live_page(page));
            });
            try {
              take = confirmed.get();
            } catch (const std::future_error&) {
              take = false;  // the window's queue is gone
            }
            if (!take)
              err = fmt::format(
                  "a página {} não foi confirmada como a da mesa que você está calibrando. Nada foi alterado.",
                  page.empty() ? "sem endereço" : page);
          } else if (!take) {
            err = foreign_page_text(page, known, files.live_baseline);
          }
          if (take) {
            AnnotatedLock lock(calibration_writers_lock());
            rep = pagecal::auto_calibrate_live(snapshot, files.calibration, files.live_baseline);
          }
        } else {
          const Json st = source->status();
          auto count = [&](const char* k) -> long long {
            auto it = st.find(k);
            return it != st.end() && it->is_number() ? it->get<long long>() : 0;
          };
          if (count("dom_count") == 0 && count("msg_count") == 0 && count("ws_open_count") == 0) {
            err =
                "a extensão não enviou NADA para a porta 8777.\n\n1) Em chrome://extensions, RECARREGUE a 'Kvaro WS "
                "Collector'.\n2) DEPOIS atualize (F5) a aba da mesa — recarregar a extensão NÃO reinjeta nas abas já "
                "abertas.\n3) A mesa Playtech precisa estar aberta nesse Chrome.";
          } else if (count("dom_count") == 0) {
            err =
                "recebi tráfego, mas nenhum snapshot de DOM (extensão na versão antiga). Atualize (F5) a aba da mesa "
                "após recarregar a extensão.";
          } else {
            err = fmt::format(
                "recebi DOM, mas não achei a mesa de apostas (betPlace.*). A mesa Playtech está totalmente carregada e "
                "em PRIMEIRO PLANO? (abas em segundo plano congelam a varredura). [dom={}, com_mesa={}]",
                count("dom_count"), count("dom_bet_count"));
          }
        }
      }
    } catch (const std::exception& e) {
      err = e.what();
      rep.reset();
    }
    if (source) {
      try {
        source->stop();
      } catch (...) {
        // The port is released with the object all the same.
      }
      source.reset();
    }
    q->post([weak, rep, err] {
      if (auto s = weak.lock()) s->_live_calibrate_done(rep, err);
    });
  }).detach();
}

bool CalibrationWindow::_confirm_live_page(const std::string& page) {
  if (!exists()) return false;
  const std::string answer = tk::message_box(
      window->interp(),
      {.title = kLiveTitle,
       .message = fmt::format("A mesa de apostas chegou da página:\n\n{}\n\nÉ a página da mesa que você está "
                              "calibrando? Só ela vai alimentar a calibração.",
                              page.empty() ? "(sem endereço)" : page),
       .icon = "question",
       .type = "okcancel"});
  return answer == "ok";
}

void CalibrationWindow::_live_calibrate_done(const std::optional<Json>& rep, const std::string& err) {
  if (!exists() || _flow_failed(kLiveTitle, rep.has_value(), err)) return;
  std::string refusal;
  if (report_error(*rep, refusal)) {
    info("warning", kLiveTitle, refusal);
    return;
  }
  _reload_calibration();
  std::string heading;
  if (rep->value("mode", Json()) == "adjust") {
    heading = "Reajustado pela posição da janela (a mesa moveu).\nA escala foi mantida; só o offset foi atualizado.";
  } else {
    heading = "Recalibrado do DOM AO VIVO.\nÂncoras=" + report_text(*rep, "anchors") +
              "  RMS=" + report_text(*rep, "rms") + "px  MAX=" + report_text(*rep, "max") + "px";
  }
  std::string summary = fill_summary(*rep);
  if (summary.empty()) summary = "tudo já estava preenchido";
  info("info", kLiveTitle,
       heading + "\n\nPreenchido: " + summary + "\nFichas remapeadas para as denominações da mesa.");
}

void CalibrationWindow::_open_extension_install() {
  std::string folder;
  try {
    const fs::path source = flows.extension_source ? flows.extension_source() : paths().ensure_extension_extracted();
    const fs::path copy = extension_copy_dir();
    const std::string secret = calibration_collector_secret(copy.parent_path());
    folder = prepare_extension_runtime(source.string(), copy.string(), flows.live_port, secret);
  } catch (const std::exception&) {
    folder = (screen_capture.config_path().parent_path().parent_path() / "extension").string();
  }
  auto open = [this](const std::string& target) {
    try {
      if (flows.open) {
        flows.open(target);
      } else {
        open_file(target);
      }
    } catch (const std::exception&) {
      // Opening is a convenience; the box below names the folder.
    }
  };
  std::error_code ec;
  if (!folder.empty() && fs::is_directory(folder, ec)) open(folder);
  open("chrome://extensions");
  info("info", "Instalar extensão",
       "Abri a pasta da extensão e o navegador.\n\nNo Chrome/Edge:\n1) Acesse chrome://extensions\n2) Ative 'Modo do "
       "desenvolvedor' (canto superior direito)\n3) Clique em 'Carregar sem compactação' e selecione esta pasta:\n" +
           folder + "\n4) Abra a mesa Playtech e atualize a aba (F5).");
}

// ---- chip propagation

void CalibrationWindow::_propagate_chips() {
  const auto c = config();
  const std::string anchor = c->bet_chip.empty() ? "5" : c->bet_chip;
  const ClickPosition* pos = c->chips.find(anchor);
  if (!pos || !pos->is_valid()) {
    info("info", kChipsTitle,
         "Primeiro calibre a ficha base (R$ " + anchor + ") À MÃO:\nno card 'R$ " + anchor +
             "' aqui em cima, clique 'Calibrar' e marque a ficha real na mesa.\n\nDepois clique em 'Propagar do "
             "trilho' de novo.");
    return;
  }
  Json rep;
  try {
    const pagecal::PageCalFiles files = page_files();
    AnnotatedLock lock(calibration_writers_lock());
    rep = pagecal::propagate_chips_from_baseline(files.calibration, files.live_baseline, anchor, true);
  } catch (const std::exception& e) {
    info("warning", kChipsTitle,
         std::string("Não deu pra propagar:\n") + e.what() +
             "\n\nDica: rode 'Calibrar AO VIVO' uma vez (é o que captura a geometria do trilho de fichas).");
    return;
  }
  _reload_calibration();
  info("info", kChipsTitle,
       "Posicionei " + (rep.contains("count") ? py_str(rep["count"]) : std::string("0")) + " fichas a partir da R$ " +
           anchor + ".\nConfira clicando em algumas e veja se a ficha certa é selecionada.");
}

// ---- offline page-structure calibration

void CalibrationWindow::_auto_calibrate_from_dom() {
  const pagecal::PageCalFiles files = page_files();
  std::error_code ec;
  if (!fs::exists(files.bet_dump, ec)) {
    info("info", kDomTitle,
         "Nao encontrei o dump do DOM:\n" + files.bet_dump.string() + "\n\nRode a sonda (" + kDomProbeName +
             ") com a mesa aberta primeiro.");
    return;
  }
  const auto c = config();
  int anchors = 0;
  for (const ClickPosition* p : {&c->red_position, &c->black_position, &c->low_position, &c->high_position,
                                 &c->even_position, &c->odd_position}) {
    anchors += p->is_valid() ? 1 : 0;
  }
  anchors += c->dozens.count_valid() + c->columns.count_valid() + c->double_streets.count_valid();
  if (anchors < 4) {
    info("info", kDomTitle,
         "Preciso de pelo menos 4 posicoes calibradas a mao como referencia (voce tem " + std::to_string(anchors) +
             ").\n\nCalibre algumas apostas (ex.: VERMELHO, PRETO, 1a duzia, 1a coluna) e tente de novo.");
    return;
  }
  const std::string answer = tk::message_box(
      window->interp(),
      {.title = kDomTitle,
       .message = "Vou recalcular as posicoes de aposta a partir do DOM da mesa (offline) e preencher o que falta, "
                  "usando seus pontos manuais como referencia.\n\nSuas posicoes manuais sao preservadas; as fichas sao "
                  "remapeadas para as denominacoes da mesa. Continuar?",
       .icon = "question",
       .type = "okcancel"});
  if (answer != "ok") return;
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  std::shared_ptr<tk::UiQueue> q = queue;
  std::thread([weak, q, files] {
    std::optional<Json> rep;
    std::string err;
    try {
      AnnotatedLock lock(calibration_writers_lock());
      rep = pagecal::auto_calibrate(files.bet_dump, files.calibration, files.dom_map, files.calib_auto);
    } catch (const std::exception& e) {
      err = e.what();
      rep.reset();
    }
    q->post([weak, rep, err] {
      if (auto s = weak.lock()) s->_dom_calibrate_done(rep, err);
    });
  }).detach();
}

void CalibrationWindow::_dom_calibrate_done(const std::optional<Json>& rep, const std::string& err) {
  if (!exists() || _flow_failed(kDomTitle, rep.has_value(), err)) return;
  std::string refusal;
  if (report_error(*rep, refusal)) {
    info("warning", kDomTitle,
         "Erro de precisao: " + refusal + "\n\nRMS=" + report_text(*rep, "rms") + "px MAX=" + report_text(*rep, "max") +
             "px (tolerancia=" + report_text(*rep, "tol_px") +
             "px).\nReconfira os pontos manuais (algum pode estar no lugar errado).");
    return;
  }
  _reload_calibration();
  std::string summary = fill_summary(*rep);
  if (summary.empty()) summary = "nada novo (tudo ja estava preenchido)";
  std::string report_name;
  if (auto it = rep->find("calibration_auto"); it != rep->end() && it->is_string())
    report_name = fs::path(it->get<std::string>()).filename().string();
  info("info", kDomTitle,
       "Calibracao aplicada (afim DOM->tela).\nAncoras=" + report_text(*rep, "anchors") + "  erro RMS=" +
           report_text(*rep, "rms") + "px  MAX=" + report_text(*rep, "max") + "px\n\nPreenchido: " + summary +
           "\nFichas remapeadas para as denominacoes da mesa.\n\nRelatorio: " + report_name);
}

// ---- automatic table location

void CalibrationWindow::_auto_calibrate_v2() {
  const fs::path config_dir = screen_capture.config_path().parent_path();
  std::shared_ptr<AutoCalibrator> calibrator;
  if (flows.make_calibrator) {
    calibrator = flows.make_calibrator();
  } else {
    AutoCalibratorSetup s;
    s.fingerprints_dir = config_dir / "fingerprints";
    s.calibration_file = screen_capture.config_path();
    calibrator = std::make_shared<AutoCalibrator>(nullptr, s);
  }
  if (!calibrator->locator().is_available()) {
    info("error", kAutoTitle,
         std::string(kOpenCvPackage) +
             " e necessario para a auto-calibracao automatica.\nRode INSTALAR.bat para instalar.");
    return;
  }
  try {
    if (list_fingerprints(config_dir / "fingerprints").empty()) {
      info("info", kAutoTitle,
           "Nenhuma mesa cadastrada ainda.\n\nCrie o fingerprint do seu cassino com AUTORAR_FINGERPRINT.bat e tente "
           "novamente.");
      return;
    }
  } catch (const std::exception&) {
    // The run reports a missing fingerprint itself.
  }
  const std::string answer = tk::message_box(
      window->interp(), {.title = kAutoTitle,
                         .message = "Vou minimizar o app, capturar a tela e localizar a mesa automaticamente.\n\nDeixe "
                                    "o CASSINO visivel. Continuar?",
                         .icon = "question",
                         .type = "okcancel"});
  if (answer != "ok") return;
  try {
    window->withdraw();
    if (parent.winfo_exists()) parent.iconify();
    window->interp().update();
  } catch (const std::exception&) {
    // The run goes on with the windows as they are.
  }
  const auto make_validator = flows.make_validator;
  const int settle_ms = flows.auto_settle_ms;
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  std::shared_ptr<tk::UiQueue> q = queue;
  std::thread([weak, q, calibrator, make_validator, settle_ms] {
    std::optional<AutoCalibrateResult> result;
    std::string err;
    try {
      std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
      const ValidatorFn validator = make_validator ? make_validator() : make_ml_validator();
      AnnotatedLock lock(calibration_writers_lock());
      result = calibrator->run(true, validator);
    } catch (const std::exception& e) {
      err = e.what();
      result.reset();
    }
    q->post([weak, result, err] {
      if (auto s = weak.lock()) s->_auto_calibrate_done(result, err);
    });
  }).detach();
}

void CalibrationWindow::_auto_calibrate_done(const std::optional<AutoCalibrateResult>& result, const std::string& err) {
  if (!exists()) return;
  try {
    if (parent.winfo_exists()) parent.deiconify();
    window->deiconify();
    window->lift();
  } catch (const std::exception&) {
    // A window that cannot be restored stays as it is.
  }
  if (!err.empty()) {
    info("error", "Erro", "Falha na auto-calibracao:\n" + err);
    return;
  }
  if (!result || !result->success) {
    info("warning", kAutoTitle,
         "Nao reconheci a mesa.\n(" + (result ? result->message : std::string("desconhecido")) +
             ")\n\nVerifique se o cassino estava visivel e se o fingerprint e do cassino certo.");
    return;
  }
  _reload_calibration();
  const std::string tag = !result->casino.empty()                                ? result->casino
                          : result->fingerprint && !result->fingerprint->empty() ? *result->fingerprint
                                                                                 : std::string("mesa");
  info("info", kAutoTitle,
       "Mesa detectada: " + tag + "\nMetodo=" + result->method + " inliers=" + std::to_string(result->inliers) +
           (result->validated ? " (leitura confirmada)" : "") + "\n\nCalibracao aplicada automaticamente.");
}

// ---- anchor-point layout calibration

std::shared_ptr<AnchorSelector> AnchorSelector::open(tk::Widget& parent) {
  std::shared_ptr<AnchorSelector> self(new AnchorSelector());
  tk::Interp& tcl = parent.interp();
  self->window = tk::make<tk::Window>(parent);
  const int sw = static_cast<int>(tcl.call({"winfo", "screenwidth", self->window->path()}).to_int());
  const int sh = static_cast<int>(tcl.call({"winfo", "screenheight", self->window->path()}).to_int());
  self->window->overrideredirect(true);
  self->window->attributes("-topmost", true);
  self->window->geometry(std::to_string(sw) + "x" + std::to_string(sh) + "+0+0");
  self->canvas = self->window->path() + ".anchor";
  tcl.call({"canvas", self->canvas, "-background", "black", "-highlightthickness", 0, "-cursor", "crosshair"});
  tcl.call({"pack", self->canvas, "-fill", "both", "-expand", 1});
  // Tk keeps the opacity only once the window exists on the server; a platform that
  // refuses it gets the opaque overlay colour instead.
  tcl.call({"update", "idletasks"});
  if (!tcl.try_call({"wm", "attributes", self->window->path(), "-alpha", 0.35})) {
    self->opaque = true;
    tcl.call({self->canvas, "configure", "-background", th::C["calib_canvas"]});
  }
  tcl.call({self->canvas, "create", "text", static_cast<int>(py_floordiv_int(sw, 2)), 30, "-text",
            "CLIQUE no centro da area de resultado | ESC cancela", "-fill", th::C["calib_cross"], "-font",
            tk::Obj::list({th::theme().FONT_FAMILY, -14, "bold"})});
  for (int* item : {&self->_crosshair_h, &self->_crosshair_v}) {
    *item = static_cast<int>(tcl.call({self->canvas, "create", "line", 0, 0, 0, 0, "-fill", th::C["calib_cross"],
                                       "-width", 1, "-dash", tk::Obj::list({4, 4})})
                                 .to_int());
  }
  std::weak_ptr<AnchorSelector> weak = self;
  auto xy = [weak](void (AnchorSelector::*fn)(int, int)) {
    return [weak, fn](const tk::Argv& a) {
      auto s = weak.lock();
      if (!s || a.size() < 2) return;
      ((*s).*fn)(static_cast<int>(a[0].to_int()), static_cast<int>(a[1].to_int()));
    };
  };
  self->commands_.emplace_back(tcl, xy(&AnchorSelector::_on_move));
  tcl.call({"bind", self->canvas, "<Motion>", self->commands_.back().name() + " %x %y"});
  self->commands_.emplace_back(tcl, xy(&AnchorSelector::_on_click));
  tcl.call({"bind", self->canvas, "<ButtonPress-1>", self->commands_.back().name() + " %x %y"});
  self->window->bind("<Escape>", [weak](const tk::Event&) {
    if (auto s = weak.lock()) s->_cancel();
  });
  self->window->focus_force();
  take_overlay_grab(*self->window);
  return self;
}

void AnchorSelector::_on_move(int x, int y) {
  if (!exists()) return;
  tk::Interp& tcl = window->interp();
  const int sw = static_cast<int>(tcl.call({"winfo", "screenwidth", window->path()}).to_int());
  const int sh = static_cast<int>(tcl.call({"winfo", "screenheight", window->path()}).to_int());
  tcl.call({canvas, "coords", _crosshair_h, 0, y, sw, y});
  tcl.call({canvas, "coords", _crosshair_v, x, 0, x, sh});
}

void AnchorSelector::_on_click(int x, int y) {
  result_x = x;
  result_y = y;
  if (exists()) window->destroy();
}

void AnchorSelector::_cancel() {
  result_x.reset();
  result_y.reset();
  if (exists()) window->destroy();
}

void CalibrationWindow::_auto_calibrate() {
  const th::Theme& t = th::theme();
  const fs::path layouts = screen_capture.config_path().parent_path() / "layouts";
  std::vector<std::string> names = list_layouts(layouts);
  if (names.empty()) names = {"default"};
  layout_window = tk::make<tk::Window>(*window);
  layout_window->title("Auto-Calibrar");
  layout_window->geometry("400x340");
  layout_window->configure("fg_color", th::C["bg_dark"]);
  layout_window->transient(*window);
  layout_window->resizable(false, false);
  auto frame = tk::make<tk::Frame>(*layout_window, {{"fg_color", th::C["bg_card"]}, {"corner_radius", 12}});
  frame->pack({{"fill", "both"}, {"expand", true}, {"padx", 12}, {"pady", 12}});
  tk::make<tk::Label>(*frame,
                      {{"text", "Auto-Calibracao"}, {"font", th::font(18, true)}, {"text_color", th::C["brand"]}})
      ->pack({{"pady", tk::Pad{14, 4}}});
  tk::make<tk::Label>(*frame, {{"text",
                                "Selecione o layout e clique no ponto-ancora\n(centro da area de resultado do "
                                "cassino)."},
                               {"font", t.FONT_SMALL},
                               {"text_color", th::C["text2"]},
                               {"wraplength", 340}})
      ->pack({{"pady", tk::Pad{0, 10}}});
  tk::make<tk::Label>(*frame, {{"text", "Layout:"}, {"font", t.FONT_LABEL}, {"text_color", th::C["text3"]}})
      ->pack({{"anchor", "w"}, {"padx", 20}});
  layout_menu = tk::make<tk::OptionMenu>(*frame, {{"values", names},
                                                  {"width", 200},
                                                  {"font", t.FONT_SMALL},
                                                  {"fg_color", th::C["bg_light"]},
                                                  {"dropdown_fg_color", th::C["bg_medium"]}});
  layout_menu->set(names.front());
  layout_menu->pack({{"padx", 20}, {"pady", tk::Pad{2, 10}}});
  layout_status = tk::make<tk::Label>(
      *frame, {{"text", ""}, {"font", t.FONT_SMALL}, {"text_color", th::C["text3"]}, {"wraplength", 340}});
  layout_status->pack({{"pady", 4}});
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  tk::make<tk::Button>(*frame, {{"text", "Selecionar Ponto-Ancora"},
                                {"font", th::font(13, true)},
                                {"fg_color", th::C["brand_btn"]},
                                {"hover_color", th::C["brand_hover"]},
                                {"height", 36},
                                {"command", std::function<void()>([weak] {
                                   if (auto s = weak.lock()) s->do_select_anchor();
                                 })}})
      ->pack({{"fill", "x"}, {"padx", 20}, {"pady", tk::Pad{6, 4}}});
  tk::make<tk::Button>(*frame, {{"text", "Cancelar"},
                                {"font", t.FONT_SMALL},
                                {"fg_color", th::C["bg_light"]},
                                {"hover_color", th::C["bg_medium"]},
                                {"height", 28},
                                {"command", std::function<void()>([weak] {
                                   auto s = weak.lock();
                                   if (s && s->layout_window && !s->layout_window->destroyed())
                                     s->layout_window->destroy();
                                 })}})
      ->pack({{"fill", "x"}, {"padx", 20}, {"pady", tk::Pad{0, 12}}});
  try {
    layout_window->grab_set();
  } catch (const std::exception&) {
    // Without the grab the window still works; it is only not modal.
  }
}

void CalibrationWindow::do_select_anchor() {
  if (!layout_window || layout_window->destroyed()) return;
  auto keep = shared_from_this();
  auto show_both = [this] {
    if (layout_window && !layout_window->destroyed()) {
      layout_window->deiconify();
      try {
        layout_window->grab_set();
      } catch (const std::exception&) {
        // Not modal then.
      }
    }
    if (exists()) window->deiconify();
  };
  // The layout window's grab goes to the overlay while it is open.
  layout_window->grab_release();
  layout_window->withdraw();
  window->withdraw();
  layout_status->configure("text", "Minimize esta janela e CLIQUE no centro do resultado...");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  try {
    if (!MOUSE_AUTOMATION_OK()) {
      info("error", "Erro", std::string(kMouseLibraryName) + " necessario para auto-calibracao");
      show_both();
      return;
    }
    anchor_selector = AnchorSelector::open(*window);
    auto selector = anchor_selector;
    selector->window->wait_window();
    anchor_selector.reset();
    if (!selector->result_x || !selector->result_y) {
      if (layout_status && !layout_status->destroyed()) layout_status->configure("text", "Selecao cancelada.");
      show_both();
      return;
    }
    const int ax = *selector->result_x, ay = *selector->result_y;
    const std::string layout_name = layout_menu->get();
    const fs::path layouts = screen_capture.config_path().parent_path() / "layouts";
    const std::optional<CasinoLayout> loaded = load_layout(layout_name, layouts);
    const CasinoLayout layout = loaded ? *loaded : CasinoLayout{};
    tk::Interp& tcl = window->interp();
    const int sw = static_cast<int>(tcl.call({"winfo", "screenwidth", window->path()}).to_int());
    const int sh = static_cast<int>(tcl.call({"winfo", "screenheight", window->path()}).to_int());
    const Json cal = apply_layout(ax, ay, layout, sw, sh);
    auto num = [](const Json& e, const char* k, int fallback) {
      auto it = e.find(k);
      return it == e.end() ? fallback : it->get<int>();
    };
    auto present = [](const Json& e) { return e.is_object() && !e.empty(); };
    auto region = [&](const Json& e, const char* name) {
      return Region{.x = num(e, "x", 23),
                    .y = num(e, "y", 23),
                    .width = num(e, "width", 23),
                    .height = num(e, "height", 23),
                    .name = name};
    };
    auto click = [](const Json& e) {
      auto n = e.find("name");
      return ClickPosition{
          .x = e.at("x").get<int>(), .y = e.at("y").get<int>(), .name = n == e.end() ? "" : n->get<std::string>()};
    };
    edit([&](CalibrationConfig& c) {
      if (cal.contains("roi_result") && present(cal["roi_result"]))
        c.roi_result = region(cal["roi_result"], "resultado");
      if (cal.contains("roi_result_previous") && present(cal["roi_result_previous"]) &&
          num(cal["roi_result_previous"], "x", 0) > 0)
        c.roi_result_previous = region(cal["roi_result_previous"], "resultado_anterior");
      for (const auto& [member, map] : {std::pair<const char*, PositionMap*>{"chips", &c.chips},
                                        {"double_streets", &c.double_streets},
                                        {"dozens", &c.dozens},
                                        {"columns", &c.columns}}) {
        if (!cal.contains(member) || !cal[member].is_object()) continue;
        for (const auto& [key, e] : cal[member].items()) {
          if (map->find(key)) map->set(key, click(e));
        }
      }
      for (const char* key : {"red_position", "black_position", "low_position", "high_position", "even_position",
                              "odd_position", "confirm_bet", "clear_bet"}) {
        if (!cal.contains(key) || !present(cal[key]) || num(cal[key], "x", 0) <= 0) continue;
        ClickPosition* field = nullptr;
        if (std::string_view(key) == "red_position") field = &c.red_position;
        if (std::string_view(key) == "black_position") field = &c.black_position;
        if (std::string_view(key) == "low_position") field = &c.low_position;
        if (std::string_view(key) == "high_position") field = &c.high_position;
        if (std::string_view(key) == "even_position") field = &c.even_position;
        if (std::string_view(key) == "odd_position") field = &c.odd_position;
        if (std::string_view(key) == "confirm_bet") field = &c.confirm_bet;
        if (std::string_view(key) == "clear_bet") field = &c.clear_bet;
        *field = click(cal[key]);
      }
      c.is_calibrated = true;
    });
    _update_all_status();
    show_both();
    info("info", "Auto-Calibracao",
         "Calibracao aplicada!\nAncora: (" + std::to_string(ax) + ", " + std::to_string(ay) +
             ")\nLayout: " + layout_name + "\n\nRevise as posicoes e ajuste se necessario.");
  } catch (const std::exception& e) {
    show_both();
    info("error", "Erro", std::string("Falha na auto-calibracao:\n") + e.what());
  }
}

}  // namespace kvaro::gui
