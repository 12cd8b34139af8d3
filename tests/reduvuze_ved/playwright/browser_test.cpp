// The client against Debian's chromium, headed under Xvfb, with the test
// extension loaded and fixture pages on two loopback origins. One browser is
// shared by the tests of this file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <thread>

#include "../../support/process_temp_folder.hpp"
#include "fixture_server.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "reduvuze_ved/playwright/errors.hpp"

namespace kvaro::pw {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;

Deadline soon() { return Deadline::in(10s); }

struct Session {
  FixtureServer server;
  // Made after the browser's and driver's own temporary folders moved into one that
  // ends with this process: what one killed for not closing in time leaves goes too.
  std::filesystem::path dir = [] {
    kvaro::test::keep_temp_in_process_folder();
    return test::make_temp_dir("kvaro-pw-");
  }();
  std::unique_ptr<Driver> driver;
  std::shared_ptr<BrowserContext> context;
  std::shared_ptr<Page> page;

  Session() {
    if (!std::getenv("DISPLAY")) throw std::runtime_error("these tests need a display (run them under xvfb-run)");
    // The runtime copy of the extension, with the collector's address written in.
    const auto ext = dir / "extension";
    std::filesystem::copy(std::filesystem::path(KVARO_SOURCE_DIR) / "tests/fixtures/playwright/extension", ext);
    std::ifstream in(ext / "background.js");
    std::string js((std::istreambuf_iterator<char>(in)), {});
    js = std::regex_replace(js, std::regex("const COLLECTOR = .*;"),
                            "const COLLECTOR = \"" + server.main_url("/ext") + "\";");
    std::ofstream(ext / "background.js") << js;

    driver = Driver::start({driver_cli_path(KVARO_SOURCE_DIR)}, Deadline::in(20s));
    LaunchOptions o;
    o.user_data_dir = dir / "profile";
    o.executable_path = "/usr/bin/chromium";
    o.headless = false;
    o.viewport = Size{800, 600};
    o.args = test::test_browser_args();
    for (auto& a : extension_args(ext)) o.args.push_back(a);
    o.ignore_default_args = {"--disable-extensions"};
    context = driver->chromium()->launch_persistent_context(o, Deadline::in(30s));
    auto pages = context->pages();
    page = pages.empty() ? context->new_page(soon()) : pages.front();
  }
  ~Session() {
    driver->stop();
    std::filesystem::remove_all(dir);
  }
};

class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new Session(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  static Session& s() { return *session_; }
  static std::shared_ptr<Page>& page() { return session_->page; }
  static std::int64_t count_of(const std::shared_ptr<Frame>& f, const std::string& name) {
    return f->evaluate("() => window." + name + " || 0", JsUndefined{}, soon()).as_int();
  }

 private:
  static Session* session_;
};
Session* BrowserTest::session_ = nullptr;

TEST_F(BrowserTest, extension_background_posts_to_loopback_collector) {
  const auto until = Clock::now() + 10s;
  while (s().server.extension_posts() == 0 && Clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_GE(s().server.extension_posts(), 1);
}

TEST_F(BrowserTest, locator_click_lands_inside_cross_origin_iframe) {
  page()->navigate(s().server.main_url("/frames"), LoadState::load, soon());
  std::shared_ptr<Frame> inner;
  for (const auto& f : page()->frames())
    if (f->url().rfind(s().server.frame_url("/"), 0) == 0) inner = f;
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->parent_frame(), page()->main_frame());
  EXPECT_EQ(page()->main_frame()->child_frames(), std::vector<std::shared_ptr<Frame>>{inner});

  auto button = inner->locator("#inner");
  EXPECT_EQ(button.count(soon()), 1);
  EXPECT_EQ(button.first().inner_text(soon()), "inner");
  button.click({}, soon());
  EXPECT_EQ(count_of(inner, "clicks"), 1);
  // The box is in page coordinates: the iframe sits 200 px down.
  auto box = button.bounding_box(soon());
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->y, 200, 1);
  EXPECT_NEAR(box->width, 120, 1);
}

TEST_F(BrowserTest, mouse_click_at_point_and_element_geometry) {
  page()->navigate(s().server.main_url("/coord"), LoadState::load, soon());
  auto box = page()->locator("#target").bounding_box(soon());
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ(box->x, 100);
  EXPECT_DOUBLE_EQ(box->y, 120);
  EXPECT_DOUBLE_EQ(box->width, 50);
  EXPECT_DOUBLE_EQ(box->height, 40);

  page()->mouse_move(110, 130, soon());
  page()->mouse_click(125, 140, soon());
  page()->mouse_click(20, 20, soon());  // outside: no hit
  EXPECT_EQ(count_of(page()->main_frame(), "hits"), 1);
  auto last = page()->evaluate("() => window.last", JsUndefined{}, soon());
  EXPECT_EQ(last, JsValue(JsArray{125, 140}));

  // The element handle road: evaluate_handle, properties, as_element, click.
  auto handle =
      page()->evaluate_handle("() => ({ el: document.getElementById('target'), n: 7 })", JsUndefined{}, soon());
  EXPECT_EQ(handle->as_element(), nullptr);
  auto props = handle->get_properties(soon());
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].first, "el");
  auto el = props[0].second->as_element();
  ASSERT_TRUE(el);
  EXPECT_EQ(props[1].second->json_value(soon()), JsValue(7));
  EXPECT_EQ(el->inner_text(soon()), "alvo");
  el->click({.force = false, .position = Point{5, 5}}, soon());
  EXPECT_EQ(count_of(page()->main_frame(), "hits"), 2);
  EXPECT_EQ(el->evaluate("(e, k) => e.id + k", JsValue("!"), soon()), JsValue("target!"));
  el->dispose(soon());
  EXPECT_TRUE(el->is_disposed());
  el->dispose(soon());  // twice is harmless
  handle->dispose(soon());
}

TEST_F(BrowserTest, evaluate_keeps_value_kinds) {
  page()->navigate("about:blank", LoadState::load, soon());
  const JsValue v = page()->evaluate(
      "() => ({ ints: [1, -2, 0], nums: [2.5, NaN, -0, Infinity, -Infinity], t: true, f: false, n: null,"
      " u: undefined, s: 'olá', d: new Date(Date.UTC(2024, 1, 29, 12, 30, 0, 250)),"
      " nested: { list: [[{ deep: 'x' }]] } })",
      JsUndefined{}, soon());
  EXPECT_EQ(v.at("ints"), JsValue(JsArray{1, -2, 0}));
  const auto& nums = v.at("nums").as_array();
  ASSERT_EQ(nums.size(), 5u);
  EXPECT_TRUE(nums[0].is<double>());
  EXPECT_EQ(nums[0].as_number(), 2.5);
  EXPECT_TRUE(std::isnan(nums[1].as_number()));
  EXPECT_TRUE(nums[2].is<double>());
  EXPECT_TRUE(std::signbit(nums[2].as_number()));
  EXPECT_EQ(nums[3].as_number(), INFINITY);
  EXPECT_EQ(nums[4].as_number(), -INFINITY);
  EXPECT_EQ(v.at("t"), JsValue(true));
  EXPECT_EQ(v.at("f"), JsValue(false));
  EXPECT_TRUE(v.at("n").is_null());
  EXPECT_TRUE(v.at("u").is_undefined());
  EXPECT_EQ(v.at("s").as_string(), "olá");
  EXPECT_EQ(v.at("d").as_date().iso, "2024-02-29T12:30:00.250Z");
  EXPECT_EQ(v.at("d").as_date().epoch_ms, 1709209800250.0);
  EXPECT_EQ(v.at("nested").at("list").at(0).at(0).at("deep").as_string(), "x");
  // Key order is the page's.
  EXPECT_EQ(v.as_object().front().first, "ints");

  // An argument goes in and comes back with its kinds.
  const JsValue arg(JsObject{{"a", JsArray{1, 2.5, -0.0, NAN, JsNull{}, JsUndefined{}, "s", true}},
                             {"o", JsObject{{"k", JsDate{"1970-01-01T00:00:01.000Z", 1000}}}}});
  const JsValue back = page()->evaluate("x => x", arg, soon());
  const auto& a = back.at("a").as_array();
  EXPECT_EQ(a[0], JsValue(1));
  EXPECT_EQ(a[1], JsValue(2.5));
  EXPECT_TRUE(std::signbit(a[2].as_number()));
  EXPECT_TRUE(std::isnan(a[3].as_number()));
  EXPECT_TRUE(a[4].is_null());
  EXPECT_TRUE(a[5].is_undefined());
  EXPECT_EQ(a[6], JsValue("s"));
  EXPECT_EQ(a[7], JsValue(true));
  EXPECT_EQ(back.at("o").at("k").as_date().epoch_ms, 1000.0);
  // A plain expression (not a function) and an argument used by a function.
  EXPECT_EQ(page()->evaluate("6 * 7", JsUndefined{}, soon()), JsValue(42));
  EXPECT_EQ(page()->main_frame()->evaluate("([x, y]) => x + y", JsValue(JsArray{2, 3}), soon()), JsValue(5));
}

TEST_F(BrowserTest, page_error_comes_back_as_typed_error_with_its_message) {
  try {
    page()->evaluate("() => { throw new TypeError('boom 42'); }", JsUndefined{}, soon());
    FAIL() << "no exception";
  } catch (const TimeoutError&) {
    FAIL() << "a page error is not a time-out";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("boom 42"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("TypeError"), std::string::npos) << e.what();
  }
  // The page and the connection carry on.
  EXPECT_EQ(page()->evaluate("1 + 1", JsUndefined{}, soon()), JsValue(2));
  EXPECT_THROW(page()->locator("#missing[").count(soon()), Error);
}

TEST_F(BrowserTest, screenshots_decode_at_the_expected_size) {
  page()->navigate(s().server.main_url("/coord"), LoadState::load, soon());
  struct Case {
    ScreenshotOptions options;
    int width, height;
  };
  ScreenshotOptions jpeg, clip;
  jpeg.format = ScreenshotOptions::Format::jpeg;
  jpeg.quality = 70;
  clip.clip = Rect{100, 120, 50, 40};
  const Case cases[] = {{{}, 800, 600}, {jpeg, 800, 600}, {clip, 50, 40}};
  for (const auto& c : cases) {
    const auto bytes = page()->screenshot(c.options, soon());
    const cv::Mat img = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.cols, c.width);
    EXPECT_EQ(img.rows, c.height);
    const bool jpeg = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    EXPECT_EQ(jpeg, c.options.format == ScreenshotOptions::Format::jpeg);
  }
  // The clipped shot is the red target.
  const auto red = cv::imdecode(page()->screenshot(clip, soon()), cv::IMREAD_COLOR);
  const cv::Vec3b px = red.at<cv::Vec3b>(20, 25);
  EXPECT_GT(px[2], 150);
  EXPECT_LT(px[0], 60);
}

TEST_F(BrowserTest, storage_state_file_is_private_json) {
  page()->navigate(s().server.main_url("/storage"), LoadState::load, soon());
  const auto path = s().dir / "storage_state.json";
  std::ofstream(path) << "old";
  chmod(path.c_str(), 0644);
  s().context->storage_state(path, soon());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream in(path);
  const auto j = nlohmann::json::parse(in);
  bool cookie = false;
  for (const auto& c : j.at("cookies")) cookie |= c.at("name") == "kvaro_session" && c.at("value") == "abc123";
  EXPECT_TRUE(cookie) << j.dump();
  bool local = false;
  for (const auto& o : j.at("origins"))
    if (o.at("origin") == s().server.main_url(""))
      for (const auto& item : o.at("localStorage")) local |= item.at("name") == "kvaro_key";
  EXPECT_TRUE(local) << j.dump();
}

TEST_F(BrowserTest, one_object_per_page_and_frame_across_events) {
  auto context = s().context;
  std::mutex mu;
  std::vector<std::shared_ptr<Page>> announced;
  std::vector<std::shared_ptr<Frame>> attached, navigated;
  int closes = 0;
  const auto id = context->on_page([&](const std::shared_ptr<Page>& p) {
    std::lock_guard lk(mu);
    announced.push_back(p);
  });

  auto waiter = context->expect_page();
  auto second = context->new_page(soon());
  EXPECT_EQ(waiter.wait(soon()), second);
  second->on_frame_attached([&](const std::shared_ptr<Frame>& f) {
    std::lock_guard lk(mu);
    attached.push_back(f);
  });
  second->on_frame_navigated([&](const std::shared_ptr<Frame>& f) {
    std::lock_guard lk(mu);
    navigated.push_back(f);
  });
  second->on_close([&] {
    std::lock_guard lk(mu);
    ++closes;
  });
  const auto main = second->main_frame();
  second->navigate(s().server.main_url("/frames"), LoadState::load, soon());
  second->navigate(s().server.main_url("/frames"), LoadState::load, soon());
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], second);
    ASSERT_EQ(attached.size(), 2u);  // one iframe per document
    EXPECT_NE(attached[0], attached[1]);
    EXPECT_NE(attached[0]->serial(), attached[1]->serial());
    EXPECT_TRUE(attached[0]->is_detached());
    EXPECT_FALSE(navigated.empty());
    for (const auto& f : navigated) {
      if (!f->parent_frame()) {
        EXPECT_EQ(f, main);
      }
    }
  }
  EXPECT_EQ(second->main_frame(), main);
  const auto frames = second->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], main);
  EXPECT_EQ(frames[1], attached[1]);
  EXPECT_EQ(frames[1]->page(), second);
  auto pages = context->pages();
  EXPECT_NE(std::find(pages.begin(), pages.end(), second), pages.end());
  EXPECT_EQ(pages.front(), page());

  second->close(soon());
  const auto until = Clock::now() + 5s;
  while (!second->is_closed() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(second->is_closed());
  pages = context->pages();
  EXPECT_EQ(std::find(pages.begin(), pages.end(), second), pages.end());
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(closes, 1);
  }
  EXPECT_THROW(second->evaluate("1", JsUndefined{}, soon()), TargetClosedError);
  context->remove_listener(id);
}

TEST_F(BrowserTest, click_past_its_deadline_times_out_and_never_lands_later) {
  page()->navigate(s().server.main_url("/late"), LoadState::load, soon());
  const auto t0 = Clock::now();
  try {
    page()->locator("#late").click({}, Deadline::in(800ms));
    FAIL() << "the click should have timed out";
  } catch (const TimeoutError& e) {
    EXPECT_TRUE(e.request_sent());
  }
  EXPECT_LT(Clock::now() - t0, 2500ms);
  // The button shows up at 1.5 s; wait well past it.
  const auto until = Clock::now() + 5s;
  while (Clock::now() < until && !page()->evaluate("() => !!window.shown", JsUndefined{}, soon()).as_bool())
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(count_of(page()->main_frame(), "clicks"), 0);

  // A deadline too short to send anything: nothing reaches the driver.
  try {
    page()->locator("#late").click({}, Deadline::in(10ms));
    FAIL() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_FALSE(e.request_sent());
  }
  EXPECT_EQ(count_of(page()->main_frame(), "clicks"), 0);

  // The driver gets a time limit of its own, shorter than ours: it gives up
  // first and says why (its call log names the selector).
  try {
    page()->locator("#absent").click({}, Deadline::in(2s));
    FAIL() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_NE(std::string(e.what()).find("#absent"), std::string::npos) << e.what();
  }
}

TEST_F(BrowserTest, click_given_up_while_driver_stalls_is_aborted_not_run_later) {
  page()->navigate(s().server.main_url("/coord"), LoadState::load, soon());
  // The driver stops reading: the request waits in the pipe past our deadline.
  ASSERT_EQ(kill(s().driver->pid(), SIGSTOP), 0);
  const auto t0 = Clock::now();
  bool sent = false;
  try {
    page()->locator("#target").click({}, Deadline::in(500ms));
  } catch (const TimeoutError& e) {
    sent = e.request_sent();
  }
  const auto waited = Clock::now() - t0;
  ASSERT_EQ(kill(s().driver->pid(), SIGCONT), 0);
  EXPECT_TRUE(sent);
  EXPECT_LT(waited, 1500ms);
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(count_of(page()->main_frame(), "hits"), 0);
  // The same click with time to spare lands once.
  page()->locator("#target").click({}, soon());
  EXPECT_EQ(count_of(page()->main_frame(), "hits"), 1);
}

TEST_F(BrowserTest, hung_evaluation_times_out_and_connection_stays_usable) {
  const auto t0 = Clock::now();
  EXPECT_THROW(page()->evaluate("() => new Promise(() => {})", JsUndefined{}, Deadline::in(600ms)), TimeoutError);
  // Returns at its deadline, not after the page's promise; a loaded machine may add some scheduling delay.
  EXPECT_LT(Clock::now() - t0, 1600ms);
  EXPECT_EQ(page()->evaluate("() => 'vivo'", JsUndefined{}, soon()), JsValue("vivo"));
  // A load state already reached returns at once.
  page()->wait_for_load_state(LoadState::load, soon());
  EXPECT_EQ(page()->viewport_size(), (Size{800, 600}));
}

}  // namespace
}  // namespace kvaro::pw
