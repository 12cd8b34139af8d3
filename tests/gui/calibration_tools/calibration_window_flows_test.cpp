// The calibration window's automatic flows in the real window: live page structure
// through a private collector that the test feeds with frames, the extension guide,
// chip propagation, the page dump and their boxes, read through the widget layer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <thread>

#include "calibration_test_support.hpp"
#include "core/live_source/collector_test_support.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/pagecal/dom_calibrator.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

fs::path pagecal_fixture(const std::string& rel) { return fs::path(KVARO_SOURCE_DIR) / "tests/fixtures/pagecal" / rel; }

// A listener holding `port` while it lives.
struct PortHolder {
  explicit PortHolder(int port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    // As the collector binds: a port whose old connections linger is free.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0;
  }
  ~PortHolder() { close(fd); }
  int fd;
  bool ok = false;
};

bool port_free(int port) { return PortHolder(port).ok; }
// Whether a collector listens on `port` (a connection, closed at once; never binds).
bool listening(int port) {
  const int fd = test::connect_loopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// One collector frame posted with the secret and the extension's Origin (an
// "Origin" member of the frame in its place, empty for none); the HTTP status line.
std::string post_frame(int port, const std::string& secret, Json frame) {
  std::string origin = "Origin: " + std::string(kKvaroExtensionOrigin) + "\r\n";
  if (frame.contains("Origin")) {
    const std::string named = frame["Origin"].get<std::string>();
    origin = named.empty() ? "" : "Origin: " + named + "\r\n";
    frame.erase("Origin");
  }
  const std::string body = frame.dump();
  return test::status_line(test::raw_exchange(
      port, "POST /frame HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Kvaro-Secret: " + secret +
                "\r\n" + origin + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                body));
}

// The fixture page's snapshot as the extension posts it: the top window and the table frame.
std::vector<Json> page_frames(int sx) {
  const Json live = py_json_loads(read_file(pagecal_fixture("live_snapshot.json")));
  return {{{"kind", "dom"},
           {"url", "https://casino.invalid/lobby"},
           {"data",
            {{"url", "https://casino.invalid/lobby"},
             {"top", true},
             {"sx", sx},
             {"sy", 40},
             {"dpr", 1.25},
             {"locators", Json::array()}}}},
          {{"kind", "dom"},
           {"url", "https://mesa.invalid/iframe"},
           {"data", {{"url", "https://mesa.invalid/iframe"}, {"locators", live["locators"]}}}}};
}

class FlowTest : public CalibrationTest {
 protected:
  void SetUp() override {
    CalibrationTest::SetUp();
    if (IsSkipped()) return;
    sc = make_reader();
    // The five hand-marked anchors of the fixture page, and the bet chip R$ 2.5.
    sc->update_config([](CalibrationConfig& c) {
      c.red_position = {.x = 206, .y = 751, .name = "red"};
      c.black_position = {.x = 327, .y = 751, .name = "black"};
      c.dozens.set("1-12", {.x = 267, .y = 687, .name = "duzia_1-12"});
      c.columns.set("col_1", {.x = 889, .y = 397, .name = "coluna_col_1"});
      c.double_streets.set("4-9", {.x = 243, .y = 642, .name = "linha_4-9"});
      c.chips.set("2.5", {.x = 777, .y = 888, .name = "ficha_2.5"});
      c.bet_chip = "2.5";
    });
    ASSERT_TRUE(sc->save_config());
    open_window();
    port = free_loopback_port();
    win->flows.live_port = port;
    win->flows.live_polls = 8;
    win->flows.live_poll_ms = 150;
    win->flows.live_settle_ms = 300;
    // The bet address names the table frame's page: the page being calibrated.
    win->flows.bet_address = [] { return std::optional<std::string>("https://mesa.invalid/"); };
    win->flows.open = [this](const std::string& target) {
      std::lock_guard lock(opened_mutex);
      opened.push_back(target);
      return true;
    };
    secret = gui::calibration_collector_secret(dir / "data");
  }
  fs::path cal_file() const { return sc->config_path(); }
  // Posts `frames` once the run's collector listens.
  std::thread feed(std::vector<Json> frames) {
    return std::thread([this, frames = std::move(frames)] {
      for (int i = 0; i < 300 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const Json& f : frames) statuses.push_back(post_frame(port, secret, f));
    });
  }
  bool wait_boxes(std::size_t n, int ms = 15000) {
    return wait_until([&] { return boxes.size() >= n; }, ms);
  }
  int port = 0;
  std::string secret;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  std::vector<std::string> statuses;
};

const std::string kLiveQuestion =
    "Calibrar AO VIVO|Vou ler a mesa AO VIVO pela extensão (porta 8777) e recalibrar as posições.\n\nConfira:\n• "
    "Extensão recarregada E a aba da mesa atualizada (F5) depois disso.\n• Mesa Playtech ABERTA e em PRIMEIRO "
    "PLANO.\n• COLETOR_EXTENSAO.bat / modo ao vivo DESLIGADOS (porta 8777 livre).\n\nContinuar?";

TEST_F(FlowTest, LiveRunsSolveThenAdjustAndTheChipsFollow) {
  std::thread poster = feed(page_frames(120));
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(2));
  poster.join();
  EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 204 No Content", "HTTP/1.1 204 No Content"}));
  EXPECT_EQ(boxes[0], kLiveQuestion);
  EXPECT_TRUE(std::regex_match(
      boxes[1], std::regex("Calibrar AO VIVO\\|Recalibrado do DOM AO VIVO\\.\nÂncoras=5  RMS=\\d+\\.\\dpx  "
                           "MAX=8\\.0px\n\nPreenchido: spots: 4; dozens: 2; columns: 2; double_streets: 5; chips: 6\n"
                           "Fichas remapeadas para as denominações da mesa\\.")))
      << boxes[1];
  EXPECT_TRUE(fs::exists(cal_file().string() + ".pre_live.bak"));
  // The window took the rewritten file.
  ASSERT_NE(win->config()->dozens.find("25-36"), nullptr);
  EXPECT_TRUE(win->config()->dozens.find("25-36")->is_valid());
  EXPECT_TRUE(win->config()->chips.find("100")->is_valid());
  EXPECT_TRUE(port_free(port));

  // The browser moved: a second run right after only shifts the stored fit.
  poster = feed(page_frames(150));
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(4));
  poster.join();
  EXPECT_EQ(
      boxes[3],
      "Calibrar AO VIVO|Reajustado pela posição da janela (a mesa moveu).\nA escala foi mantida; só o offset "
      "foi atualizado.\n\nPreenchido: tudo já estava preenchido\nFichas remapeadas para as denominações da mesa.");

  // Every chip from the bet chip R$ 2.5 and the rail of the last live run.
  win->_propagate_chips();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[4],
            "Propagar fichas|Posicionei 7 fichas a partir da R$ 2.5.\nConfira clicando em algumas e veja se a ficha "
            "certa é selecionada.");
  EXPECT_TRUE(fs::exists(cal_file().string() + ".pre_chipprop.bak"));
  EXPECT_EQ(win->config()->chips.find("2.5")->x, 777);
}

TEST_F(FlowTest, LiveWithoutUsableSnapshotsSaysWhatArrived) {
  struct Case {
    std::vector<Json> frames;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{},
       "Calibrar AO VIVO|Falhou:\na extensão não enviou NADA para a porta 8777.\n\n1) Em chrome://extensions, "
       "RECARREGUE a 'Kvaro WS Collector'.\n2) DEPOIS atualize (F5) a aba da mesa — recarregar a extensão NÃO "
       "reinjeta nas abas já abertas.\n3) A mesa Playtech precisa estar aberta nesse Chrome."},
      {{{{"kind", "open"}, {"url", "wss://mesa.invalid/ws"}, {"data", Json::object()}},
        {{"kind", "msg"}, {"url", "wss://mesa.invalid/ws"}, {"data", "ola"}}},
       "Calibrar AO VIVO|Falhou:\nrecebi tráfego, mas nenhum snapshot de DOM (extensão na versão antiga). Atualize "
       "(F5) a aba da mesa após recarregar a extensão."},
      {{{{"kind", "dom"},
         {"url", "https://mesa.invalid/iframe"},
         {"data", {{"locators", {{{"loc", "chipsPanel.chip500"}, {"x", 1}, {"y", 1}, {"w", 2}, {"h", 2}}}}}}}},
       "Calibrar AO VIVO|Falhou:\nrecebi DOM, mas não achei a mesa de apostas (betPlace.*). A mesa Playtech está "
       "totalmente carregada e em PRIMEIRO PLANO? (abas em segundo plano congelam a varredura). [dom=1, com_mesa=0]"},
      // A table that shows too little: the service's refusal, as a warning.
      {{{{"kind", "dom"},
         {"url", "https://mesa.invalid/iframe"},
         {"data",
          {{"url", "https://mesa.invalid/iframe"},
           {"locators", {{{"loc", "betPlace.dozen-1st12"}, {"x", 1}, {"y", 1}, {"w", 2}, {"h", 2}}}}}}}},
       "Calibrar AO VIVO|poucos locators ao vivo — a mesa Playtech está aberta e visível?"},
  };
  const std::string before = read_file(cal_file());
  for (const Case& c : cases) {
    boxes.clear();
    statuses.clear();
    std::thread poster = feed(c.frames);
    win->_auto_calibrate_live();
    ASSERT_TRUE(wait_boxes(2));
    poster.join();
    EXPECT_EQ(boxes[1], c.text);
    EXPECT_TRUE(port_free(port));
  }
  EXPECT_EQ(read_file(cal_file()), before);
  // A frame without the secret is refused by the collector.
  win->flows.live_polls = 3;
  secret = "errado";
  boxes.clear();
  statuses.clear();
  std::thread poster = feed(page_frames(120));
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(2));
  poster.join();
  EXPECT_EQ(statuses[0], "HTTP/1.1 403 Forbidden");
  EXPECT_NE(boxes[1].find("não enviou NADA"), std::string::npos);
}

// A second page that shows the table's locators, shifted, beside the table page:
// told, and nothing is written. Posted from a page's script (its Origin header) it
// is refused by the collector, and the run uses the table page alone.
TEST_F(FlowTest, LiveTakesOnlyTheTablePageAndTellsOfAnother) {
  const Json live = py_json_loads(read_file(pagecal_fixture("live_snapshot.json")));
  Json shifted = live["locators"];
  for (Json& l : shifted) l["x"] = l["x"].get<double>() + 480;
  // One bet place more than the table shows: the page a count alone would take.
  shifted.push_back({{"loc", "betPlace.straight-0"}, {"x", 500}, {"y", 420}, {"w", 40}, {"h", 40}});
  const Json other = {
      {"kind", "dom"},
      {"url", "http://127.0.0.1:8081/mesa.html"},
      {"data",
       {{"url", "http://127.0.0.1:8081/mesa.html"}, {"top", true}, {"sx", 0}, {"sy", 0}, {"locators", shifted}}}};
  const std::string before = read_file(cal_file());
  std::vector<Json> frames = page_frames(120);
  frames.push_back(other);
  std::thread poster = feed(frames);
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(2));
  poster.join();
  EXPECT_EQ(statuses, std::vector<std::string>(3, "HTTP/1.1 204 No Content"));
  EXPECT_EQ(boxes[1],
            "Calibrar AO VIVO|Falhou:\nrecebi a mesa de apostas de 2 páginas diferentes (https://mesa.invalid, "
            "http://127.0.0.1:8081). Só a página da mesa que você está calibrando pode alimentar a calibração: feche "
            "as outras páginas que mostram a mesa (ou minimize as janelas delas) e tente de novo. Nada foi alterado.");
  EXPECT_EQ(read_file(cal_file()), before);
  EXPECT_FALSE(fs::exists(cal_file().string() + ".pre_live.bak"));
  EXPECT_FALSE(fs::exists(win->page_files().live_baseline));

  // The same page posted by a script of its own, with the right secret.
  boxes.clear();
  statuses.clear();
  Json scripted = other;
  scripted["Origin"] = "http://127.0.0.1:8081";
  frames = page_frames(120);
  frames.insert(frames.begin(), scripted);
  poster = feed(frames);
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(2));
  poster.join();
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"HTTP/1.1 403 Forbidden", "HTTP/1.1 204 No Content", "HTTP/1.1 204 No Content"}));
  EXPECT_EQ(boxes[1].rfind("Calibrar AO VIVO|Recalibrado do DOM AO VIVO.\nÂncoras=5  RMS=", 0), 0u) << boxes[1];
  // The gaps got the table page's own points, not the shifted page's.
  EXPECT_EQ(win->config()->dozens.find("25-36")->x, 747);
  EXPECT_EQ(win->config()->dozens.find("25-36")->y, 688);
}

// The only page that sends the table is not the one being calibrated: refused
// with the flow's own text, nothing written. A post without Origin is not
// taken. With neither a bet address nor a baseline the user confirms the page;
// the baseline then names it and another lone page is refused.
TEST_F(FlowTest, LiveTakesNoLoneForeignPageAndNoPostWithoutOrigin) {
  const Json live = py_json_loads(read_file(pagecal_fixture("live_snapshot.json")));
  Json shifted = live["locators"];
  for (Json& l : shifted) l["x"] = l["x"].get<double>() + 480;
  const Json other = {
      {"kind", "dom"},
      {"url", "http://127.0.0.1:8081/mesa.html"},
      {"data",
       {{"url", "http://127.0.0.1:8081/mesa.html"}, {"top", true}, {"sx", 0}, {"sy", 0}, {"locators", shifted}}}};
  const std::string before = read_file(cal_file());
  const auto nothing_written = [&] {
    EXPECT_EQ(read_file(cal_file()), before);
    EXPECT_FALSE(fs::exists(cal_file().string() + ".pre_live.bak"));
    EXPECT_FALSE(fs::exists(win->page_files().live_baseline));
  };
  std::thread poster = feed({other});
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(2));
  poster.join();
  EXPECT_EQ(statuses, std::vector<std::string>(1, "HTTP/1.1 204 No Content"));
  EXPECT_EQ(boxes[1],
            "Calibrar AO VIVO|Falhou:\nrecebi a mesa de apostas de http://127.0.0.1:8081, que não é a página da mesa "
            "que você está calibrando (https://mesa.invalid): abra a mesa nessa página, feche as outras que mostram a "
            "mesa e tente de novo. Nada foi alterado.");
  nothing_written();

  // The table page itself, posted without an Origin header: refused by the collector.
  boxes.clear();
  statuses.clear();
  win->flows.live_polls = 3;
  std::vector<Json> frames = page_frames(120);
  for (Json& f : frames) f["Origin"] = "";
  poster = feed(frames);
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(2));
  poster.join();
  EXPECT_EQ(statuses, std::vector<std::string>(2, "HTTP/1.1 403 Forbidden"));
  EXPECT_NE(boxes[1].find("não enviou NADA"), std::string::npos) << boxes[1];
  nothing_written();

  // No bet address and no baseline: the user is asked; "Cancelar" writes nothing.
  win->flows.live_polls = 8;
  win->flows.bet_address = [] { return std::optional<std::string>(); };
  const std::string question =
      "Calibrar AO VIVO|A mesa de apostas chegou da página:\n\nhttps://mesa.invalid\n\nÉ a página da mesa que você "
      "está calibrando? Só ela vai alimentar a calibração.";
  boxes.clear();
  statuses.clear();
  poster = feed(page_frames(120));
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(1));
  answer_button = "cancel";  // the run's own first question was answered "ok" already
  ASSERT_TRUE(wait_boxes(3));
  poster.join();
  EXPECT_EQ(boxes[1], question);
  EXPECT_EQ(boxes[2],
            "Calibrar AO VIVO|Falhou:\na página https://mesa.invalid não foi confirmada como a da mesa que você está "
            "calibrando. Nada foi alterado.");
  nothing_written();

  // Confirmed: the fit is made and the baseline names the page.
  answer_button = "ok";
  boxes.clear();
  poster = feed(page_frames(120));
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(3));
  poster.join();
  EXPECT_EQ(boxes[1], question);
  EXPECT_EQ(boxes[2].rfind("Calibrar AO VIVO|Recalibrado do DOM AO VIVO.\nÂncoras=5  RMS=", 0), 0u) << boxes[2];
  EXPECT_EQ(py_json_loads(read_file(win->page_files().live_baseline))["table_page"], "https://mesa.invalid");

  // From then on a lone other page is refused without a question, and nothing changes.
  const std::string calibrated = read_file(cal_file()), baseline = read_file(win->page_files().live_baseline);
  boxes.clear();
  poster = feed({other});
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(2));
  poster.join();
  EXPECT_EQ(
      boxes[1].rfind("Calibrar AO VIVO|Falhou:\nrecebi a mesa de apostas de http://127.0.0.1:8081, que não é "
                     "a página da mesa que você está calibrando (https://mesa.invalid): abra a mesa nessa página, "
                     "feche as outras que mostram a mesa e tente de novo (para calibrar a mesa de outra página, "
                     "apague \"",
                     0),
      0u)
      << boxes[1];
  settle(300);
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(read_file(cal_file()), calibrated);
  EXPECT_EQ(read_file(win->page_files().live_baseline), baseline);
}

TEST_F(FlowTest, LivePortBusyCancelAndWindowClosedMidRun) {
  {
    PortHolder other(port);
    ASSERT_TRUE(other.ok);
    win->_auto_calibrate_live();
    ASSERT_TRUE(wait_boxes(2));
    EXPECT_EQ(boxes[1],
              "Calibrar AO VIVO|Falhou:\nporta 8777 ocupada — feche o COLETOR_EXTENSAO.bat e desligue o modo ao vivo, "
              "depois tente de novo");
  }
  // Cancel: nothing starts.
  answer_button = "cancel";
  win->_auto_calibrate_live();
  settle(300);
  EXPECT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(port_free(port));
  answer_button = "ok";
  // Closed while the worker polls: no box, and the port is free again.
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_until([&] { return listening(port); }, 5000));
  win->window->destroy();
  ASSERT_TRUE(wait_until([&] { return port_free(port); }, 10000));
  settle(300);
  EXPECT_EQ(boxes.size(), 4u);
}

TEST_F(FlowTest, ExtensionGuidePreparesItsOwnCopy) {
  const fs::path source = fs::path(KVARO_SOURCE_DIR) / "extension";
  win->flows.extension_source = [source] { return source; };
  win->_open_extension_install();
  const fs::path copy = dir / "data" / "calibration_extension";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(
      boxes[0],
      "Instalar extensão|Abri a pasta da extensão e o navegador.\n\nNo Chrome/Edge:\n1) Acesse "
      "chrome://extensions\n2) Ative 'Modo do desenvolvedor' (canto superior direito)\n3) Clique em 'Carregar sem "
      "compactação' e selecione esta pasta:\n" +
          copy.string() + "\n4) Abra a mesa Playtech e atualize a aba (F5).");
  EXPECT_EQ(opened, (std::vector<std::string>{copy.string(), "chrome://extensions"}));
  const std::string script = read_file(copy / "background.js");
  EXPECT_NE(script.find("http://127.0.0.1:" + std::to_string(port) + "/frame"), std::string::npos);
  EXPECT_NE(script.find(secret), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "data" / "calibration_collector.secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(source / "background.js").find(secret), std::string::npos);

  // No extension anywhere: the program folder's "extension" is named, the page still asked for.
  win->flows.extension_source = [this] { return dir / "nada"; };
  opened.clear();
  win->_open_extension_install();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[1].find("selecione esta pasta:\n" + (dir / "extension").string() + "\n"), std::string::npos);
  EXPECT_EQ(opened, (std::vector<std::string>{"chrome://extensions"}));
}

TEST_F(FlowTest, DomFlowChecksThenCalibratesFromTheDump) {
  win->_auto_calibrate_from_dom();
  const fs::path dump = dir / "data" / "dom_dump" / "bet_dump.jsonl";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Calibrar via DOM|Nao encontrei o dump do DOM:\n" + dump.string() +
                          "\n\nRode a sonda (tests/tools/record_bet_dump.mjs) com a mesa aberta primeiro.");
  fs::create_directories(dump.parent_path());
  fs::copy_file(pagecal_fixture("data/dom_dump/bet_dump.jsonl"), dump);

  // Three valid references (chips and half-set points do not count).
  sc->update_config([](CalibrationConfig& c) {
    c.columns.set("col_1", {.x = 0, .y = 397, .name = "c"});
    c.double_streets.set("4-9", {.x = 243, .y = 0, .name = "l"});
  });
  win->_auto_calibrate_from_dom();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(
      boxes[1],
      "Calibrar via DOM|Preciso de pelo menos 4 posicoes calibradas a mao como referencia (voce tem 3).\n\nCalibre "
      "algumas apostas (ex.: VERMELHO, PRETO, 1a duzia, 1a coluna) e tente de novo.");
  sc->load_config();  // back to the saved five

  const std::string question =
      "Calibrar via DOM|Vou recalcular as posicoes de aposta a partir do DOM da mesa (offline) e preencher o que "
      "falta, "
      "usando seus pontos manuais como referencia.\n\nSuas posicoes manuais sao preservadas; as fichas sao remapeadas "
      "para as denominacoes da mesa. Continuar?";
  answer_button = "cancel";
  win->_auto_calibrate_from_dom();
  settle(300);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2], question);
  answer_button = "ok";

  // A writer holding the lock (a live run's service call) makes the run wait.
  std::unique_lock writers(gui::calibration_writers_lock());
  win->_auto_calibrate_from_dom();
  settle(800);
  EXPECT_EQ(boxes.size(), 4u);
  EXPECT_FALSE(fs::exists(dir / "config" / "playtech_dom_map.json"));
  writers.unlock();
  ASSERT_TRUE(wait_boxes(5));
  EXPECT_EQ(boxes[4],
            "Calibrar via DOM|Calibracao aplicada (afim DOM->tela).\nAncoras=5  erro RMS=0.8px  MAX=1.4px\n\n"
            "Preenchido: spots: 4; dozens: 2; columns: 2; double_streets: 5; chips: 6\nFichas remapeadas para as "
            "denominacoes da mesa.\n\nRelatorio: calibration_auto.json");
  EXPECT_TRUE(win->config()->odd_position.is_valid());
  EXPECT_TRUE(fs::exists(cal_file().string() + ".pre_autocal.bak"));

  // Marks far off: the precision warning, and the file stays as it was.
  sc->update_config([](CalibrationConfig& c) { c.black_position = {.x = 400, .y = 751, .name = "black"}; });
  ASSERT_TRUE(sc->save_config());
  const std::string before = read_file(cal_file());
  win->_auto_calibrate_from_dom();
  ASSERT_TRUE(wait_boxes(7));
  EXPECT_TRUE(std::regex_match(
      boxes[6], std::regex("Calibrar via DOM\\|Erro de precisao: erro MAX \\d+\\.\\dpx > tolerancia 15px — "
                           "calibration\\.json NAO foi alterado\n\nRMS=\\d+\\.\\dpx MAX=\\d+\\.\\dpx "
                           "\\(tolerancia=15px\\)\\.\nReconfira os pontos manuais \\(algum pode estar no lugar "
                           "errado\\)\\.")))
      << boxes[6];
  EXPECT_EQ(read_file(cal_file()), before);

  // An empty dump: the component's error.
  atomic_write_file(dump, "\n\n");
  win->_auto_calibrate_from_dom();
  ASSERT_TRUE(wait_boxes(9));
  EXPECT_EQ(boxes[8], "Calibrar via DOM|Falhou:\nbet_dump.jsonl vazio");
}

TEST_F(FlowTest, AViaDomStartDuringALiveRunWaitsForIt) {
  const fs::path dump = dir / "data" / "dom_dump" / "bet_dump.jsonl";
  fs::create_directories(dump.parent_path());
  fs::copy_file(pagecal_fixture("data/dom_dump/bet_dump.jsonl"), dump);
  // The live run's service call is under way (it holds the writers' turn) ...
  std::unique_lock writers(gui::calibration_writers_lock());
  std::thread poster = feed(page_frames(120));
  win->_auto_calibrate_live();
  poster.join();
  ASSERT_EQ(statuses.size(), 2u);
  settle(600);  // the live worker has its snapshot and waits for the lock
  // ... when "via DOM" starts: it waits, and nothing is written meanwhile.
  win->_auto_calibrate_from_dom();
  settle(600);
  EXPECT_EQ(boxes.size(), 2u);  // the two questions
  EXPECT_FALSE(fs::exists(cal_file().string() + ".pre_live.bak"));
  EXPECT_FALSE(fs::exists(dir / "config" / "playtech_dom_map.json"));
  writers.unlock();
  ASSERT_TRUE(wait_boxes(4));
  std::vector<std::string> results(boxes.begin() + 2, boxes.end());
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results[0].rfind("Calibrar AO VIVO|Recalibrado do DOM AO VIVO.", 0), 0u) << results[0];
  EXPECT_EQ(results[1].rfind("Calibrar via DOM|Calibracao aplicada (afim DOM->tela).", 0), 0u) << results[1];
  EXPECT_TRUE(fs::exists(cal_file().string() + ".pre_live.bak"));
  EXPECT_TRUE(fs::exists(cal_file().string() + ".pre_autocal.bak"));
  EXPECT_NO_THROW(py_json_loads(read_file(cal_file())));
}

TEST_F(FlowTest, ChipFlowRefusals) {
  // "Guloso": the base chip is R$ 5, which is not marked.
  sc->update_config([](CalibrationConfig& c) { c.bet_chip = ""; });
  win->_propagate_chips();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(
      boxes[0],
      "Propagar fichas|Primeiro calibre a ficha base (R$ 5) À MÃO:\nno card 'R$ 5' aqui em cima, clique 'Calibrar' "
      "e marque a ficha real na mesa.\n\nDepois clique em 'Propagar do trilho' de novo.");
  // Marked, but no live run yet.
  sc->update_config([](CalibrationConfig& c) { c.bet_chip = "2.5"; });
  const std::string before = read_file(cal_file());
  win->_propagate_chips();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1],
            "Propagar fichas|Não deu pra propagar:\nsem geometria do trilho — rode 'Calibrar AO VIVO' uma vez "
            "primeiro\n\nDica: rode 'Calibrar AO VIVO' uma vez (é o que captura a geometria do trilho de fichas).");
  EXPECT_EQ(read_file(cal_file()), before);
}

}  // namespace
}  // namespace kvaro::testing

namespace kvaro::testing {
namespace {

// ---- the anchor-point layout calibration

class AnchorFlowTest : public CalibrationTest {
 protected:
  // Runs `act` on another thread once the anchor overlay is on screen.
  std::thread drive_anchor_overlay(std::function<void(XInput&)> act) {
    return drive_overlay(
        [this] {
          return win->anchor_selector && win->anchor_selector->exists() &&
                 win->anchor_selector->window->winfo_ismapped();
        },
        std::move(act));
  }
};

TEST_F(AnchorFlowTest, EscapeCancelsAndAClickAppliesTheDefaultLayout) {
  open_window();
  win->_auto_calibrate();
  ASSERT_TRUE(win->layout_window);
  EXPECT_EQ(win->layout_window->title(), "Auto-Calibrar");
  EXPECT_EQ(win->layout_menu->get(), "default");
  const auto before = *win->config();

  std::thread t = drive_anchor_overlay([](XInput& in) { in.key(XK_Escape); });
  win->do_select_anchor();
  t.join();
  EXPECT_EQ(text(win->layout_status), "Selecao cancelada.");
  EXPECT_EQ(*win->config(), before);
  EXPECT_EQ(win->window->state(), "normal");
  EXPECT_EQ(win->layout_window->state(), "normal");
  EXPECT_TRUE(boxes.empty());

  t = drive_anchor_overlay([](XInput& in) {
    in.move(900, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    in.button(true);
    in.button(false);
  });
  win->do_select_anchor();
  t.join();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "Auto-Calibracao|Calibracao aplicada!\nAncora: (900, 500)\nLayout: default\n\nRevise as posicoes e ajuste "
            "se necessario.");
  EXPECT_EQ(text(win->layout_status), "Minimize esta janela e CLIQUE no centro do resultado...");
  const auto after = win->config();
  EXPECT_TRUE(after->is_calibrated);
  EXPECT_EQ(after->roi_result.name, "resultado");
  EXPECT_GT(after->roi_result.width, 0);
  // Only the record's own keys: the default layout's chips outside the denominations drop.
  EXPECT_EQ(after->chips.size(), before.chips.size());
  EXPECT_FALSE(fs::exists(sc->config_path()));  // nothing saved until "Salvar e Fechar"
  EXPECT_EQ(win->window->state(), "normal");

  // Without the pointer library: the error box, both windows back, nothing changed.
  gui::set_calibration_library_flags(false, std::nullopt);
  win->do_select_anchor();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], "Erro|XTest (libxtst6) necessario para auto-calibracao");
  EXPECT_EQ(win->layout_window->state(), "normal");
}

}  // namespace
}  // namespace kvaro::testing

#include "support/autocal_fixture_setup.hpp"

namespace kvaro::testing {
namespace {

// ---- "Auto": the table fingerprint on the fixture table program

class AutoFlowTest : public CalibrationTest {
 protected:
  void SetUp() override {
    CalibrationTest::SetUp();
    if (IsSkipped()) return;
    open_window();
    win->flows.make_validator = [] { return ValidatorFn{}; };
    win->flows.auto_settle_ms = 300;
  }
  fs::path fingerprints() const { return dir / "config" / "fingerprints"; }
};

TEST_F(AutoFlowTest, NoFingerprintAndCancelLeaveTheWindowsUp) {
  win->_auto_calibrate_v2();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "Auto-Calibracao|Nenhuma mesa cadastrada ainda.\n\nCrie o fingerprint do seu cassino com "
            "AUTORAR_FINGERPRINT.bat e tente novamente.");
  fs::create_directories(fingerprints());
  atomic_write_file(fingerprints() / "x.json", "{}");
  answer_button = "cancel";
  win->_auto_calibrate_v2();
  settle(200);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(
      boxes[1],
      "Auto-Calibracao|Vou minimizar o app, capturar a tela e localizar a mesa automaticamente.\n\nDeixe o CASSINO "
      "visivel. Continuar?");
  EXPECT_EQ(win->window->state(), "normal");
  EXPECT_EQ(root->state(), "normal");
}

TEST_F(AutoFlowTest, FindsTheFixtureTableAndItsPointsLandOnIt) {
  author_theme_fingerprint("classic", dir / "autoria", fingerprints());
  // No table on the screen: the run's own refusal, nothing written.
  win->_auto_calibrate_v2();
  ASSERT_TRUE(wait_until([&] { return boxes.size() >= 2; }, 60000));
  EXPECT_EQ(boxes[1],
            "Auto-Calibracao|Nao reconheci a mesa.\n(Nenhuma mesa reconhecida na tela)\n\nVerifique se o cassino "
            "estava visivel e se o fingerprint e do cassino certo.");
  EXPECT_EQ(win->window->state(), "normal");
  EXPECT_FALSE(fs::exists(sc->config_path()));

  const fs::path clicks = dir / "clicks.log";
  FixtureTable table({"-theme", "classic", "-scale", "1.0", "-geometry", "+700+320", "-title", "Mesa classic",
                      "-clicks", clicks.string()});
  ASSERT_TRUE(table.ready());
  // The window manager may move the table once it is shown: wait until it stays put.
  std::optional<TableRect> last;
  for (int i = 0, same = 0; i < 60 && same < 3; ++i) {
    const auto now = table.bounds();
    same = now && last && now->x == last->x && now->y == last->y ? same + 1 : 0;
    last = now;
    settle(50);
  }
  ASSERT_TRUE(table.refresh_layout());
  win->_auto_calibrate_v2();
  ASSERT_TRUE(wait_until([&] { return boxes.size() >= 4; }, 60000));
  EXPECT_TRUE(std::regex_match(boxes[3], std::regex("Auto-Calibracao\\|Mesa detectada: Mesa classic\nMetodo=\\S+ "
                                                    "inliers=\\d+ \\(leitura confirmada\\)\n\nCalibracao aplicada "
                                                    "automaticamente\\.")))
      << boxes[3];
  EXPECT_EQ(win->window->state(), "normal");
  EXPECT_EQ(root->state(), "normal");

  // The reloaded points, clicked with XTest, land on their areas of the table.
  const auto c = win->config();
  std::vector<std::pair<ClickPosition, std::string>> targets = {{c->red_position, "red"},
                                                                {c->odd_position, "odd"},
                                                                {*c->chips.find("5"), "chip:5"},
                                                                {*c->dozens.find("25-36"), "dozen:25-36"},
                                                                {*c->columns.find("col_2"), "column:col_2"},
                                                                {*c->double_streets.find("4-9"), "street:4-9"}};
  win->window->withdraw();
  root->withdraw();
  interp->update();
  settle(300);
  for (const auto& [pos, area] : targets) {
    ASSERT_TRUE(pos.is_valid()) << area;
    xin->move(pos.x, pos.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    xin->button(true);
    xin->button(false);
  }
  std::vector<TableClick> log;
  ASSERT_TRUE(wait_until(
      [&] {
        log = FixtureTable::read_clicks(clicks.string());
        return log.size() >= targets.size();
      },
      5000));
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(log[i].area, targets[i].second) << i;
}

}  // namespace
}  // namespace kvaro::testing
