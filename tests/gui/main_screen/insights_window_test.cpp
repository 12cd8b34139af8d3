// The insights window over a real spin history, built on its worker thread.
#include <atomic>
#include <future>
#include <random>

#include "core/history/history_store.hpp"
#include "gui/main_screen/insights_window.hpp"
#include "screen_fixture.hpp"

namespace kvaro::testing {
namespace {

using gui::InsightsWindow;
using gui::theme::C;
using json = nlohmann::ordered_json;

// Every label text below a widget, depth first.
void collect_texts(const tk::Widget& w, std::vector<std::string>& out) {
  for (const auto& c : w.children()) {
    if (c->destroyed()) continue;
    if (dynamic_cast<const tk::Label*>(c.get()) && !dynamic_cast<const tk::Button*>(c.get())) {
      out.push_back(c->cget("text").text());
    }
    collect_texts(*c, out);
  }
}
std::vector<std::string> body_texts(const InsightsWindow& w) {
  std::vector<std::string> out;
  collect_texts(*w.body, out);
  return out;
}
bool has_text(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

TEST(InsightsPlacement, centres_the_window_on_the_screen) {
  struct Case {
    int sw, sh;
    gui::InsightsPlacement want;
  };
  for (const Case& c : std::vector<Case>{{1920, 1080, {660, 740, 630, 160, 560, 520}},
                                         {1366, 768, {660, 668, 353, 40, 560, 520}},
                                         {600, 500, {520, 400, 40, 40, 520, 400}},
                                         {1365, 768, {660, 668, 352, 40, 560, 520}}}) {
    const gui::InsightsPlacement p = gui::insights_placement(c.sw, c.sh);
    EXPECT_EQ(std::tie(p.w, p.h, p.x, p.y, p.min_w, p.min_h),
              std::tie(c.want.w, c.want.h, c.want.x, c.want.y, c.want.min_w, c.want.min_h))
        << c.sw << "x" << c.sh;
  }
}

TEST_F(ScreenTest, insights_of_a_5000_spin_history_build_off_the_window_thread) {
  make_profile("ana");
  // The fixture history: 5,000 spins of a fixed seed in the program's history file.
  std::mt19937 rng(20240531);
  std::vector<int> spins(5000);
  for (int& n : spins) n = static_cast<int>(rng() % 37);
  fs::remove(default_history_path());
  HistoryStore(default_history_path()).append_many(spins, SpinTags{.ts = "2024-05-31T20:00:00"});
  ASSERT_TRUE(start_to_main());

  // The window thread keeps running while the report is built.
  std::atomic<int> ticks{0};
  std::function<void()> tick = [&] {
    ++ticks;
    if (app && app->window_exists()) app->interp().after(20, tick);
  };
  app->interp().after(20, tick);
  right_panel().insights_btn->invoke();
  ASSERT_EQ(right_panel().insights_windows.size(), 1u);
  std::shared_ptr<InsightsWindow> w = right_panel().insights_windows.back();
  EXPECT_EQ(w->window->title(), "Padrões & Aprendizado");
  EXPECT_TRUE(w->loading());
  EXPECT_EQ(w->refresh_btn->cget("state").text(), "disabled");
  EXPECT_TRUE(has_text(body_texts(*w), "Analisando o histórico…  (isto pode levar alguns segundos)"));
  const int ticks_before = ticks.load();
  ASSERT_TRUE(run_until([&] { return !w->loading(); }, 120000));
  EXPECT_GT(ticks.load(), ticks_before);
  EXPECT_EQ(w->refresh_btn->cget("state").text(), "normal");
  const std::vector<std::string> texts = body_texts(*w);
  EXPECT_TRUE(has_text(texts, "5000"));
  for (const char* caption : {"GIROS NO HISTÓRICO", "ANÁLISE DE VIESES", "DESEMPENHO SIMULADO", "RISCO AJUSTADO",
                              "SETOR FÍSICO DA RODA", "RECOMENDAÇÃO", "DECISÃO DE APOSTA (KELLY)"}) {
    EXPECT_TRUE(has_text(texts, caption)) << caption;
  }
  EXPECT_FALSE(has_text(texts, "Analisando o histórico…  (isto pode levar alguns segundos)"));
  // Refreshing rebuilds one report, not two.
  w->refresh_btn->invoke();
  w->refresh_btn->invoke();  // disabled: no second load
  ASSERT_TRUE(run_until([&] { return !w->loading(); }, 120000));
  const std::vector<std::string> again = body_texts(*w);
  EXPECT_EQ(std::count(again.begin(), again.end(), "ANÁLISE DE VIESES"), 1);
  w->close_btn->invoke();
  EXPECT_FALSE(w->exists());
  fs::remove(default_history_path());
}

TEST_F(ScreenTest, insights_failures_show_in_the_window_and_a_closed_window_is_left_alone) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  struct Case {
    std::function<json()> builder;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[]() -> json { throw std::runtime_error("histórico ilegível"); },
       "Não consegui gerar o relatório.\nhistórico ilegível"},
      {[]() -> json { throw std::runtime_error(""); }, "Não consegui gerar o relatório.\n"},
      {[] { return json::object(); }, "Não consegui gerar o relatório.\n"},
  };
  for (const Case& c : cases) {
    auto w = InsightsWindow::open(*app, c.builder);
    ASSERT_TRUE(run_until([&] { return !w->loading(); }));
    EXPECT_EQ(body_texts(*w), std::vector<std::string>{c.text});
    EXPECT_EQ(w->refresh_btn->cget("state").text(), "normal");
    w->window->destroy();
  }
  // Closed while its worker runs: the late result draws nothing and raises nothing.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto w = InsightsWindow::open(*app, [gate] {
    gate.wait();
    return json{{"sample", 3}};
  });
  w->close_btn->invoke();
  release.set_value();
  ASSERT_TRUE(run_until([&] { return !w->loading(); }));
  EXPECT_FALSE(w->exists());
  // The drawer's button reports a window that cannot be made.
  app->insights_factory = [] { throw std::runtime_error("sem memória"); };
  right_panel().insights_btn->invoke();
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Padrões");
  EXPECT_EQ(app->boxes[0].text, "Não consegui abrir o painel:\nsem memória");
}

TEST_F(ScreenTest, insights_view_is_laid_out_with_its_fallbacks) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  const json view = {
      {"headline", {{"text", "Nada prevê o próximo número."}, {"status", "info"}}},
      {"bias", json::array({{{"name", "Cor"}, {"verdict", "Sem viés"}, {"status", "ok"}, {"detail", "p 0.512"}},
                            {{"name", "Dúzia"}, {"verdict", "Viés detectado"}, {"status", "warn"}},
                            {{"name", "Número"}, {"verdict", "Dados insuficientes"}, {"status", "muted"}}})},
      {"performance", json::array({{{"label", "Sharpe (por aposta)"}, {"value", "0.12"}, {"status", "ok"}},
                                   {{"label", "Lucro"}, {"value", "R$ 10"}, {"status", "danger"}},
                                   {{"label", "Apostas"}, {"value", "40"}, {"status", "odd"}}})},
      {"recommendation",
       {{"available", true},
        {"title", "Divu"},
        {"confidence", "Alta"},
        {"confidence_status", "ok"},
        {"holdout", nullptr}}},
      {"overfit", {{"available", true}, {"dsr", "0.91"}, {"status", "ok"}}},
      {"kelly", {{"go", true}, {"reason", "viés físico"}}},
      {"disclaimer", "Roleta justa não tem memória."}};
  auto w = InsightsWindow::open(*app, [view] { return view; });
  ASSERT_TRUE(run_until([&] { return !w->loading(); }));
  const std::vector<std::string> texts = body_texts(*w);
  for (const char* t :
       {"0", "SHARPE (POR APOSTA)", " Sem viés ", " Alta ", " — ", "f* = 0.0%", " VANTAGEM FÍSICA DA MESA ",
        "Robustez (anti-overfit)", "0.91", "Roleta justa não tem memória.", "viés físico"}) {
    EXPECT_TRUE(has_text(texts, t)) << t;
  }
  EXPECT_FALSE(has_text(texts, "Validação independente"));
  EXPECT_FALSE(has_text(texts, " NÃO APOSTAR "));
  // Colours: the headline in ivory, an unknown status at its fallback, a pill's scheme.
  std::function<std::shared_ptr<tk::Widget>(const tk::Widget&, const std::string&)> find =
      [&](const tk::Widget& at, const std::string& text) -> std::shared_ptr<tk::Widget> {
    for (const auto& c : at.children()) {
      if (dynamic_cast<const tk::Label*>(c.get()) && c->cget("text").text() == text) return c;
      if (auto f = find(*c, text)) return f;
    }
    return nullptr;
  };
  EXPECT_EQ(find(*w->body, "Nada prevê o próximo número.")->cget("text_color").text(), C["ivory"]);
  EXPECT_EQ(find(*w->body, "40")->cget("text_color").text(), C["ivory"]);
  EXPECT_EQ(find(*w->body, "R$ 10")->cget("text_color").text(), C["danger"]);
  auto pill = find(*w->body, " Alta ");
  EXPECT_EQ(pill->cget("fg_color").text(), C["baize"]);
  EXPECT_EQ(pill->cget("text_color").text(), C["bg_dark"]);
  auto muted = find(*w->body, " — ");
  EXPECT_EQ(muted->cget("fg_color").text(), C["bg_light"]);
  EXPECT_EQ(muted->cget("text_color").text(), C["text2"]);
  // Three bias rows give two separators in their card (hero, caption, then the card).
  const auto& parts = w->body->children();
  ASSERT_GE(parts.size(), 3u);
  int separators = 0;
  for (const auto& c : parts[2]->children()) separators += c->cget("height").number() == 1;
  EXPECT_EQ(separators, 2);
  w->window->destroy();
}

}  // namespace
}  // namespace kvaro::testing
