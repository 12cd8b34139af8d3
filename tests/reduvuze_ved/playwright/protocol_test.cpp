// The protocol table against real driver frames (recorded once by
// record_driver_frames.js into tests/fixtures/playwright/driver_frames.json):
// every method's result and every event the client acts on decodes, and a frame
// of the wrong shape is a ProtocolError naming the method, never a default, a
// crash or another exception.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/protocol.hpp"

namespace kvaro::pw::protocol {
namespace {

const json& recorded() {
  static const json frames = [] {
    std::ifstream in(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/playwright/driver_frames.json");
    return json::parse(in);
  }();
  return frames;
}

// The members the protocol requires of each result, event and initializer the
// client reads; every other member of a recorded frame is optional to it.
const std::map<std::string, std::set<std::string>> kRequired = {
    {"Root.initialize", {"playwright"}},
    {"BrowserType.launchPersistentContext", {"browser", "context"}},
    {"BrowserContext.newPage", {"page"}},
    {"BrowserContext.storageState", {"cookies", "origins"}},
    {"BrowserContext.newCDPSession", {"session"}},
    {"CDPSession.send", {"result"}},
    {"Page.screenshot", {"binary"}},
    {"Frame.evaluateExpression", {"value"}},
    {"Frame.evaluateExpressionHandle", {"handle"}},
    {"Frame.frameElement", {"element"}},
    {"Frame.queryCount", {"value"}},
    {"Frame.innerText", {"value"}},
    {"JSHandle.evaluateExpression", {"value"}},
    {"JSHandle.getPropertyList", {"properties"}},
    {"JSHandle.jsonValue", {"value"}},
    {"ElementHandle.innerText", {"value"}},
    {"BrowserContext.__create__", {"type", "guid"}},
    {"BrowserContext.__adopt__", {"guid"}},
    {"BrowserContext.page", {"page"}},
    {"Page.frameAttached", {"frame"}},
    {"Page.frameDetached", {"frame"}},
    {"Frame.navigated", {"url", "name"}},
    {"CDPSession.event", {"method"}},
    {"Playwright.__create__", {"chromium"}},
    {"BrowserType.__create__", {"name"}},
    {"Browser.__create__", {"version"}},
    {"Page.__create__", {"mainFrame", "isClosed"}},
    {"Frame.__create__", {"url", "name", "loadStates"}},
};

// Runs `decode` on `frame` and on its wrong shapes: not an object, and each
// member removed or of the wrong type. A required member missing or wrong, or a
// frame that is no object, must be a ProtocolError whose message starts with
// `name`; an optional member may be refused the same way or ignored. Nothing
// else may come out.
template <class Decode>
void check_shapes(const std::string& name, const json& frame, Decode decode) {
  SCOPED_TRACE(name);
  EXPECT_NO_THROW(decode(frame));
  const auto refused = [&](const json& bad, bool must) {
    SCOPED_TRACE(bad.dump());
    try {
      decode(bad);
      EXPECT_FALSE(must) << "a wrong shape was accepted";
    } catch (const ProtocolError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(name + ":", 0), 0u) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a ProtocolError: " << e.what();
    }
  };
  for (const json& not_object : {json(7), json("x"), json::array(), json(nullptr)}) refused(not_object, true);
  const auto required = kRequired.count(name) ? kRequired.at(name) : std::set<std::string>{};
  for (const auto& [key, value] : frame.items()) {
    const bool must = required.count(key) > 0;
    json without = frame;
    without.erase(key);
    refused(without, must);
    json wrong = frame;
    wrong[key] = value.is_boolean() ? json(5) : json(true);
    refused(wrong, must);
  }
  for (const auto& key : required) EXPECT_TRUE(frame.contains(key)) << "recorded frame lacks " << key;
}

TEST(ProtocolTable, every_method_reads_its_recorded_result_and_refuses_wrong_shapes) {
  const json& results = recorded().at("results");
  std::apply(
      [&]<class... M>(M...) {
        (
            [&] {
              const std::string name = qualified_name<M>();
              ASSERT_TRUE(results.contains(name)) << "no recorded answer for " << name;
              check_shapes(name, results.at(name), [](const json& r) { read_result<M>(r); });
            }(),
            ...);
      },
      Methods{});

  // What the readers took out of the real frames.
  EXPECT_EQ(read_result<FrameQueryCount>(results.at("Frame.queryCount")).value, 1);
  EXPECT_EQ(read_result<FrameInnerText>(results.at("Frame.innerText")).value, "Apostar");
  const auto box = read_result<ElementHandleBoundingBox>(results.at("ElementHandle.boundingBox")).value;
  ASSERT_TRUE(box);
  EXPECT_EQ(box->width, 80);
  EXPECT_EQ(box->height, 30);
  const auto png = read_result<PageScreenshot>(results.at("Page.screenshot")).binary;
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(read_result<FrameEvaluateExpression>(results.at("Frame.evaluateExpression")).value.at("n"), JsValue(42));
  const auto props = read_result<JSHandleGetPropertyList>(results.at("JSHandle.getPropertyList")).properties;
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[1].first, "b");
  EXPECT_FALSE(read_result<ElementHandleBoundingBox>(json{{"value", nullptr}}).value) << "not rendered";
  EXPECT_THROW(read_result<PageScreenshot>(json{{"binary", "não é base64"}}), ProtocolError);
}

TEST(ProtocolTable, every_event_reads_its_recorded_params_and_refuses_wrong_shapes) {
  const json& events = recorded().at("events");
  for (const EventSpec& spec : protocol::events()) {
    const bool any_object = spec.type == "*";
    const std::string key =
        any_object ? std::string(spec.method) : std::string(spec.type) + "." + std::string(spec.method);
    ASSERT_TRUE(events.contains(key)) << "no recorded event " << key;
    // The events of every object are named after the object that got them.
    const std::string type = any_object ? "BrowserContext" : std::string(spec.type);
    EXPECT_EQ(find_event(type, spec.method), &spec);
    check_shapes(type + "." + std::string(spec.method), events.at(key),
                 [&](const json& p) { read_event(spec, type, p); });
  }
  const auto nav =
      std::get<event::Navigated>(read_event(*find_event("Frame", "navigated"), "Frame", events.at("Frame.navigated")));
  EXPECT_EQ(nav.url.rfind("data:text/html,", 0), 0u);
  EXPECT_FALSE(nav.error);
  const auto resized = std::get<event::ViewportSizeChanged>(
      read_event(*find_event("Page", "viewportSizeChanged"), "Page", events.at("Page.viewportSizeChanged")));
  EXPECT_EQ(resized.viewport_size, (Size{640, 480}));

  // Events the client does not act on, or of another object, are not in the table.
  EXPECT_EQ(find_event("Page", "console"), nullptr);
  EXPECT_EQ(find_event("Frame", "frameAttached"), nullptr);
  EXPECT_EQ(find_event("Page", "navigated"), nullptr);
}

TEST(ProtocolTable, recorded_initializers_read_and_wrong_shapes_name_the_object) {
  const json& init = recorded().at("initializers");
  const auto check = [&]<class I>(const std::string& type) {
    ASSERT_TRUE(init.contains(type));
    check_shapes(type + ".__create__", init.at(type), [&](const json& v) { read_initializer<I>(type, v); });
  };
  check.operator()<PlaywrightInitializer>("Playwright");
  check.operator()<BrowserTypeInitializer>("BrowserType");
  check.operator()<BrowserInitializer>("Browser");
  check.operator()<PageInitializer>("Page");
  check.operator()<FrameInitializer>("Frame");
  EXPECT_EQ(read_initializer<BrowserTypeInitializer>("BrowserType", init.at("BrowserType")).name, "chromium");
  try {
    read_initializer<FrameInitializer>("Frame", json{{"url", ""}, {"name", ""}, {"loadStates", {"load", 3}}});
    ADD_FAILURE();
  } catch (const ProtocolError& e) {
    EXPECT_NE(std::string(e.what()).find("Frame.__create__"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kvaro::pw::protocol
