// The name a table's page shows the user, read from real pages in Debian's
// chromium under Xvfb: header bars of several styles inside the table's frame and
// in the casino's page above it, none marked in a way the program knows; a frame
// that shows only its title; and hostile text (controls, bidi overrides, 10 KB).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/shown_table_name.hpp"
#include "support/casino_browser.hpp"
#include "util/pytext.hpp"

namespace kvaro::table {
namespace {

// A game area below its header: rows of number spots and a canvas, in the page's
// common 14 px text.
const std::string GAME =
    "<div style=\"position:absolute;top:220px;left:16px\">"
    "<div>0</div><div>1</div><div>2</div><div>3</div><div>Vermelho</div><div>Preto</div><div>Par</div>"
    "<div>Ímpar</div><div>1-18</div><div>19-36</div><canvas width=\"300\" height=\"100\"></canvas></div>";

std::string frame_page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>html,body{margin:0;font:14px sans-serif}</style></head><body>" + body + GAME +
         "</body></html>";
}

std::string casino_page(const std::string& above, const std::string& frame_src) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Cassino</title><style>html,body{margin:0;"
         "font:14px sans-serif} iframe{position:absolute;left:0;top:80px;width:1000px;height:560px;border:0}"
         "</style></head><body><div style=\"height:80px\">" +
         above + "</div><iframe src=\"" + frame_src + "\"></iframe></body></html>";
}

TEST(ShownTableName, APageShowsItsTablesNameWhateverItsMarkup) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
  const std::string long_text = [] {
    std::string s;
    while (s.size() < 10 * 1024) s += "Regras da mesa ";
    return s;
  }();
  struct Case {
    const char* name;
    std::string frame_body;
    std::string above;  // the casino's page above the frame
    std::string frame_title;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a heading between a menu button and the balance",
       "<header><button>☰</button><h2 style=\"display:inline\">Roleta Brasileira</h2>"
       "<span>Saldo R$ 1.000,00</span></header>",
       "", "Mesa de roleta", "Roleta Brasileira"},
      {"a larger text beside a bold status",
       "<div style=\"display:flex;gap:20px\"><div style=\"font-size:20px\">Roleta Ao Vivo</div>"
       "<div style=\"font-weight:700\">FAÇA SUAS APOSTAS</div></div>",
       "", "Mesa de roleta", "Roleta Ao Vivo"},
      {"plain bar: a back link, a clock, the name, the last number",
       "<div style=\"display:flex;gap:20px\"><a href=\"#\">Lobby</a><span>14:32</span><span>Speed Roulette</span>"
       "<span style=\"font-weight:700\">Último: 17</span></div>",
       "", "Mesa de roleta", "Speed Roulette"},
      {"a heading role whose name is in two elements",
       "<div role=\"heading\" aria-level=\"1\"><span>Roleta</span> <b>Relâmpago</b></div>", "", "Mesa de roleta",
       "Roleta Relâmpago"},
      {"a large balance and a live dealer message before the name",
       "<div style=\"font-size:28px\">R$ 1.000,00</div><div aria-live=\"polite\" style=\"font-size:28px\">"
       "SEM MAIS APOSTAS</div><div style=\"font-size:18px\">Roleta Grande</div>",
       "", "Mesa de roleta", "Roleta Grande"},
      {"a frame showing nothing, the casino's header bar above it", "",
       "<a href=\"/\">Voltar</a><h1 style=\"margin:0;font-size:24px\">Roleta Imersiva</h1><span>Saldo</span>",
       "Mesa de roleta", "Roleta Imersiva"},
      {"the casino's heading above a frame with only plain text", "<div>Live Roulette</div>",
       "<h1 style=\"margin:0;font-size:24px\">Roleta Brasileira</h1>", "Mesa de roleta", "Roleta Brasileira"},
      {"a header repeating the frame's title beside the table's name",
       "<div style=\"display:flex;gap:20px;font-size:20px\"><div>Roleta ao vivo</div><div>Roleta "
       "Brasileira</div></div>",
       "", "Roleta ao vivo", "Roleta Brasileira"},
      {"only a frame title", "", "", "Mesa VIP", "Mesa VIP"},
      {"controls, a bidi override and a zero-width space",
       "<h2>&#x202E;Roleta&#x1B;&#x7;\t&#x2067;VIP&#x200B;&#x2069;</h2>", "", "Mesa de roleta", "Roleta VIP"},
      {"10 KB of heading, then the name",
       "<h1 style=\"margin:0;height:40px;overflow:hidden;white-space:nowrap\">" + long_text +
           "</h1><div style=\"font-size:18px\">Roleta Turbo</div>",
       "", "Mesa de roleta", "Roleta Turbo"},
      {"10 KB of title and nothing else", "", "", long_text, py_slice(long_text, 0, 59) + "…"},
      {"no text at all", "", "", "", ""},
  };
  test::CasinoBrowser b;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string path = "/pagina/nome-" + std::to_string(i);
    b.casino.serve_page(path + "-mesa", frame_page(c.frame_title, c.frame_body));
    b.casino.serve_page(path, casino_page(c.above, b.casino.frame_origin_url(path + "-mesa")));
    b.open(b.casino.main_origin_url(path));
    const std::string frame_url = b.casino.frame_origin_url(path + "-mesa");
    const std::string shown = b.controller->run_on_page<std::string>(
        [&](const std::shared_ptr<pw::Page>& page) {
          for (const auto& f : page->frames())
            if (f->url() == frame_url) return read_shown_name(*f, pw::Deadline::in(std::chrono::seconds(8)));
          throw std::runtime_error("no table frame");
        },
        10.0);
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

}  // namespace
}  // namespace kvaro::table
