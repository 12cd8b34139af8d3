// The Tcl/Tk binding under a real Tk: literal texts, callback lifetime, the UI queue,
// timers, modal dialogs and the numeric locale.
#include <clocale>
#include <cstring>
#include <thread>

#include "gui/tk/ui_queue.hpp"
#include "tk_fixture.hpp"

namespace kvaro::testing {
namespace {

using namespace kvaro::tk;

// Everything Tcl would treat specially, plus a character outside the BMP.
const std::string kNasty =
    "[exit] [pwned] {open brace \"quoted\" back\\slash $::env(HOME) ${x}\nsecond line \xF0\x9F\x94\xA5 end}";

class TkBinding : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    // A command that would reveal any evaluation of the text.
    interp->call({"proc", "pwned", "", "set ::pwned_ran 1"});
  }
  bool pwned() { return interp->call({"info", "exists", "::pwned_ran"}).str() == "1"; }
};

TEST_F(TkBinding, TextWithTclSyntaxShowsLiterallyInLabelEntryAndMessageBox) {
  auto label = make<Label>(*root, {{"text", kNasty}});
  label->pack();
  auto entry = make<Entry>(*root, {{"width", 300}});
  entry->pack();
  entry->insert(0, kNasty);
  interp->update();

  EXPECT_EQ(interp->call({label->event_path(), "itemcget", "text", "-text"}).str(), kNasty);
  EXPECT_EQ(entry->get(), kNasty);
  EXPECT_EQ(interp->call({entry->event_path(), "get"}).str(), kNasty);

  std::string shown;
  interp->after(150, [&] {
    shown = interp->call({".__tk__messagebox.msg", "cget", "-text"}).str();
    interp->call({".__tk__messagebox.ok", "invoke"});
  });
  std::string answer = message_box(*interp, {.title = kNasty, .message = kNasty, .icon = "warning"});
  EXPECT_EQ(answer, "ok");
  EXPECT_EQ(shown, kNasty);
  EXPECT_FALSE(pwned());
  EXPECT_TRUE(interp->command_exists("exit"));
}

TEST_F(TkBinding, NonBmpTextComesBackAsPlainUtf8) {
  EXPECT_EQ(from_tcl_utf8("a\xED\xA0\xBD\xED\xB4\xA5z"), "a\xF0\x9F\x94\xA5z");
  EXPECT_EQ(from_tcl_utf8(std::string("x\xC0\x80y", 4)), std::string("x\0y", 3));
  // Tcl's own string commands hand surrogate forms back; str() repairs them.
  EXPECT_EQ(interp->call({"string", "range", "a\xF0\x9F\x94\xA5z", 1, "end"}).str(), "\xF0\x9F\x94\xA5z");
}

TEST_F(TkBinding, CallbacksAreReleasedWhenTheirWidgetIsDestroyed) {
  auto token = std::make_shared<int>(0);
  auto frame = make<Frame>(*root);
  auto button = make<Button>(*frame, {{"command", std::function<void()>([token] { ++*token; })}});
  button->bind("<Enter>", [token](const Event&) { ++*token; });
  auto box = make<CheckBox>(*frame, {{"command", std::function<void()>([token] {})}});
  button->invoke();
  EXPECT_EQ(*token, 1);
  EXPECT_EQ(token.use_count(), 4);
  std::string script = interp->call({"bind", button->event_path(), "<Enter>"}).str();
  std::string name = script.substr(script.find("::kvaro::cb"),
                                   script.find(' ', script.find("::kvaro::cb")) - script.find("::kvaro::cb"));
  ASSERT_TRUE(interp->command_exists(name));

  // Tk destroys the parent window: every callback of the subtree goes at once.
  interp->call({"destroy", frame->path()});
  EXPECT_TRUE(button->destroyed());
  EXPECT_TRUE(box->destroyed());
  EXPECT_FALSE(interp->command_exists(name));
  EXPECT_EQ(token.use_count(), 1);
  button->invoke();  // harmless after the destruction
  EXPECT_EQ(*token, 1);

  // destroy() from C++ does the same and takes the widget out of its parent.
  auto other = make<Button>(*root, {{"command", std::function<void()>([token] {})}});
  EXPECT_EQ(token.use_count(), 2);
  other->destroy();
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(other->winfo_exists());
  for (const auto& c : root->children()) EXPECT_NE(c.get(), other.get());
}

TEST_F(TkBinding, AButtonCommandMayDestroyItsOwnButton) {
  std::shared_ptr<Button> button;
  button = make<Button>(*root, {{"command", std::function<void()>([&] { button->destroy(); })}});
  button->pack();
  interp->update();
  button->generate("<Enter>");
  button->generate("<ButtonRelease-1>", {{"x", 5}, {"y", 5}});
  EXPECT_TRUE(button->destroyed());
}

TEST_F(TkBinding, WorkerPostsReachTheTkThreadInOrder) {
  auto queue = UiQueue::create(*interp, 10);
  queue->start();
  std::vector<int> seen;
  std::vector<bool> on_tk;
  constexpr int kPerWorker = 200;
  std::thread a([&] {
    for (int i = 0; i < kPerWorker; ++i)
      queue->post([&, i] {
        seen.push_back(i);
        on_tk.push_back(interp->on_tk_thread());
      });
  });
  std::thread b([&] {
    for (int i = 0; i < kPerWorker; ++i) queue->post([&, i] { seen.push_back(1000 + i); });
  });
  a.join();
  b.join();
  ASSERT_TRUE(wait_until([&] { return seen.size() == 2 * kPerWorker; }));
  // Each worker's posts keep their order.
  int last_a = -1, last_b = 999;
  for (int v : seen) {
    if (v < 1000) {
      EXPECT_GT(v, last_a);
      last_a = v;
    } else {
      EXPECT_GT(v, last_b);
      last_b = v;
    }
  }
  for (bool t : on_tk) EXPECT_TRUE(t);

  // A failing call is logged and the drain goes on; after stop, posts are refused.
  bool after_failure = false;
  queue->post([] { throw std::runtime_error("boom"); });
  queue->post([&] { after_failure = true; });
  ASSERT_TRUE(wait_until([&] { return after_failure; }));
  EXPECT_TRUE(logged("boom"));
  queue->stop();
  EXPECT_FALSE(queue->post([] {}));
}

// With the wake, a worker's post runs at the loop's next turn, long before the interval;
// never in an idle-only pass, never once the queue is closed or gone.
TEST_F(TkBinding, AWakingQueueRunsAWorkersPostAtTheLoopsNextTurn) {
  bool open = true;
  int after_drains = 0;
  auto queue = UiQueue::create(*interp, UiQueueOptions{.interval_ms = 60'000,
                                                       .open = [&] { return open; },
                                                       .after_drain = [&] { ++after_drains; },
                                                       .on_error = {},
                                                       .wake_on_post = true});
  queue->start();
  std::vector<int> seen;
  bool on_tk = false;
  std::thread([&] {
    queue->post([&] {
      seen.push_back(1);
      on_tk = interp->on_tk_thread();
    });
    queue->post([&] { seen.push_back(2); });
  }).join();
  interp->call({"update", "idletasks"});
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(wait_until([&] { return seen.size() == 2; }, 2000));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_TRUE(on_tk);
  EXPECT_GE(after_drains, 1);

  // A queue that answers closed runs nothing on a wake.
  open = false;
  std::thread([&] { queue->post([&] { seen.push_back(3); }); }).join();
  interp->run_for(100);
  EXPECT_EQ(seen.size(), 2u);

  // A wake that finds its queue gone does nothing.
  std::thread([&] { queue->post([&] { seen.push_back(4); }); }).join();
  queue.reset();
  interp->run_for(100);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TkBinding, CallsOffTheTkThreadAreRefused) {
  bool refused = false;
  std::thread t([&] {
    try {
      interp->call({"set", "x", "1"});
    } catch (const TclError&) {
      refused = true;
    }
  });
  t.join();
  EXPECT_TRUE(refused);
}

TEST_F(TkBinding, TimersFireAndCancel) {
  int fired = 0;
  TimerId keep = interp->after(10, [&] { fired += 1; });
  TimerId drop = interp->after(10, [&] { fired += 100; });
  EXPECT_TRUE(interp->after_pending(drop));
  interp->after_cancel(drop);
  EXPECT_FALSE(interp->after_pending(drop));
  ASSERT_TRUE(wait_until([&] { return fired != 0; }));
  interp->run_for(30);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(interp->after_pending(keep));
  interp->after_cancel(keep);  // fired ids are ignored
}

TEST_F(TkBinding, NumericLocaleStaysC) {
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", 1234.5);
  EXPECT_STREQ(buf, "1234.50");
}

TEST_F(TkBinding, InputMethodsAreHeldOffAndThenPutBackAsTheyWere) {
  auto in_use = [&] { return interp->call({"tk", "useinputmethods"}).to_int() != 0; };
  for (const bool before : {true, false}) {
    interp->call({"tk", "useinputmethods", before ? 1 : 0});
    {
      const InputMethodsOff off(*interp);
      EXPECT_FALSE(in_use());
    }
    EXPECT_EQ(in_use(), before);
  }
}

TEST_F(TkBinding, InputDialogAnswersTheTextOrNothing) {
  // The dialog's children: the text, the entry, then the row of "OK" and "Cancelar".
  auto press = [&](int button, const std::string& typed) {
    interp->after(150, [&, button, typed] {
      Window* dlg = open_input_dialog();
      if (!dlg) return;
      auto entry = std::dynamic_pointer_cast<Entry>(dlg->children().at(1));
      auto row = dlg->children().at(2);
      auto chosen = std::dynamic_pointer_cast<Button>(row->children().at(button));
      if (!entry || !chosen) {
        dlg->destroy();
        return;
      }
      entry->insert(-1, typed);
      chosen->invoke();
    });
  };
  press(0, kNasty);
  auto typed = ask_input(*root, {.title = "Título", .text = "Digite:"});
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(*typed, kNasty);
  EXPECT_FALSE(pwned());

  press(1, "ignored");
  EXPECT_FALSE(ask_input(*root, {.title = "Título", .text = "Digite:"}).has_value());
  EXPECT_EQ(open_input_dialog(), nullptr);
}

TEST_F(TkBinding, ModalWaitKeepsTimersRunning) {
  // The nested loop of a message box still runs timers (the window's pumps rely on it).
  int ticks = 0;
  std::function<void()> tick = [&] {
    if (++ticks < 5)
      interp->after(10, tick);
    else
      interp->call({".__tk__messagebox.yes", "invoke"});
  };
  interp->after(10, tick);
  EXPECT_EQ(message_box(*interp, {.title = "t", .message = "m", .icon = "question", .type = "yesno"}), "yes");
  EXPECT_EQ(ticks, 5);
}

}  // namespace
}  // namespace kvaro::testing
