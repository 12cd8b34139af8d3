#pragma once
// The driver protocol as this client uses it, written down once: every method
// the client sends, with the parameters it writes and the result it reads, and
// every event it acts on, with the fields it reads. Shapes follow the driver's
// own protocol description; members the client does not read are not checked.
//
// Readers check the shape and never fill in a default for a required member: a
// result of the wrong shape is a ProtocolError naming "Type.method" (only that
// call fails); an event of the wrong shape is a ProtocolError naming the event,
// which the connection treats as a broken frame (it closes, see connection.hpp).
// Events that are not in the table are ignored unread.
#include <fmt/format.h>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/playwright/types.hpp"

namespace kvaro::pw::protocol {

using nlohmann::json;

// A driver object named in a frame: {"guid": "..."}.
struct Ref {
  std::string guid;
  bool operator==(const Ref&) const = default;
};

// A frame's shape did not match; what() says where. read_result and read_event
// turn it into ProtocolError with the method's name.
class ShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The members of one object of a frame. Every reader throws ShapeError when the
// member is missing (required readers) or of another type; optional readers
// treat an absent or null member as absent.
class Fields {
 public:
  // Throws ShapeError unless `v` is an object.
  explicit Fields(const json& v);
  const json& required(std::string_view key) const;
  const json* optional(std::string_view key) const;
  std::string string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  double number(std::string_view key) const;
  Ref ref(std::string_view key) const;
  std::optional<Ref> optional_ref(std::string_view key) const;
  const json& array(std::string_view key) const;
  std::optional<Size> optional_size(std::string_view key) const;

 private:
  const json& v_;
};

Ref read_ref(const json& v);
Size read_size(const json& v);
Rect read_rect(const json& v);
const char* load_state_name(LoadState s);
json size_json(Size s);

// ---- results and parameters shared by several methods ----

struct NoParams {
  json to_json() const { return json::object(); }
};
// A result whose members the client does not read: it must still be an object.
struct NoResult {
  static NoResult read(const json& r);
};
// {"value": SerializedValue}
struct ValueResult {
  JsValue value;
  static ValueResult read(const json& r);
};
struct TextResult {
  std::string value;
  static TextResult read(const json& r);
};
struct SourceParams {
  std::string source;
  json to_json() const { return {{"source", source}}; }
};
struct EvaluateParams {
  std::string expression;
  JsValue arg;
  json to_json() const;
};
struct ClickParams {
  std::optional<std::string> selector;  // a frame's click; absent for an element's
  bool strict = false;
  ClickOptions options;
  json to_json() const;
};
struct PointParams {
  double x = 0;
  double y = 0;
  json to_json() const { return {{"x", x}, {"y", y}}; }
};

// ---- the methods ----

struct RootInitialize {
  static constexpr std::string_view type = "Root", method = "initialize";
  struct Params {
    std::string sdk_language = "javascript";
    json to_json() const { return {{"sdkLanguage", sdk_language}}; }
  };
  struct Result {
    Ref playwright;
    static Result read(const json& r);
  };
};

struct BrowserTypeLaunchPersistentContext {
  static constexpr std::string_view type = "BrowserType", method = "launchPersistentContext";
  struct Params {
    std::string user_data_dir;
    std::vector<std::string> args;
    bool headless = true;
    std::optional<std::string> executable_path;
    std::optional<std::string> channel;
    std::vector<std::string> ignore_default_args;  // empty: not sent
    std::optional<Size> viewport;
    std::optional<Size> screen;
    std::optional<double> device_scale_factor;
    std::optional<std::string> locale;
    json to_json() const;
  };
  struct Result {
    Ref browser;
    Ref context;
    static Result read(const json& r);
  };
};

struct BrowserClose {
  static constexpr std::string_view type = "Browser", method = "close";
  using Params = NoParams;
  using Result = NoResult;
};

struct BrowserContextNewPage {
  static constexpr std::string_view type = "BrowserContext", method = "newPage";
  using Params = NoParams;
  struct Result {
    Ref page;
    static Result read(const json& r);
  };
};

struct BrowserContextAddInitScript {
  static constexpr std::string_view type = "BrowserContext", method = "addInitScript";
  using Params = SourceParams;
  using Result = NoResult;
};

struct BrowserContextStorageState {
  static constexpr std::string_view type = "BrowserContext", method = "storageState";
  using Params = NoParams;
  // Cookies and per-origin storage, kept as the driver wrote them.
  struct Result {
    json cookies;
    json origins;
    static Result read(const json& r);
  };
};

struct BrowserContextClose {
  static constexpr std::string_view type = "BrowserContext", method = "close";
  using Params = NoParams;
  using Result = NoResult;
};

struct PageSetViewportSize {
  static constexpr std::string_view type = "Page", method = "setViewportSize";
  struct Params {
    Size viewport_size;
    json to_json() const { return {{"viewportSize", size_json(viewport_size)}}; }
  };
  using Result = NoResult;
};

struct PageReload {
  static constexpr std::string_view type = "Page", method = "reload";
  struct Params {
    LoadState wait_until = LoadState::load;
    json to_json() const { return {{"waitUntil", load_state_name(wait_until)}}; }
  };
  using Result = NoResult;
};

struct PageAddInitScript {
  static constexpr std::string_view type = "Page", method = "addInitScript";
  using Params = SourceParams;
  using Result = NoResult;
};

struct PageScreenshot {
  static constexpr std::string_view type = "Page", method = "screenshot";
  struct Params {
    ScreenshotOptions options;
    json to_json() const;
  };
  struct Result {
    std::vector<std::uint8_t> binary;  // decoded from base64
    static Result read(const json& r);
  };
};

struct PageMouseMove {
  static constexpr std::string_view type = "Page", method = "mouseMove";
  using Params = PointParams;
  using Result = NoResult;
};

struct PageMouseClick {
  static constexpr std::string_view type = "Page", method = "mouseClick";
  using Params = PointParams;
  using Result = NoResult;
};

struct PageClose {
  static constexpr std::string_view type = "Page", method = "close";
  using Params = NoParams;
  using Result = NoResult;
};

struct PageBringToFront {
  static constexpr std::string_view type = "Page", method = "bringToFront";
  using Params = NoParams;
  using Result = NoResult;
};

// A session of the browser's own protocol on one page (CDPSession below).
struct BrowserContextNewCDPSession {
  static constexpr std::string_view type = "BrowserContext", method = "newCDPSession";
  struct Params {
    Ref page;
    json to_json() const { return {{"page", {{"guid", page.guid}}}}; }
  };
  struct Result {
    Ref session;
    static Result read(const json& r);
  };
};

struct CDPSessionSend {
  static constexpr std::string_view type = "CDPSession", method = "send";
  struct Params {
    std::string method;
    json params;
    json to_json() const { return {{"method", method}, {"params", params}}; }
  };
  // The browser's answer, as it wrote it: an object.
  struct Result {
    json result;
    static Result read(const json& r);
  };
};

struct CDPSessionDetach {
  static constexpr std::string_view type = "CDPSession", method = "detach";
  using Params = NoParams;
  using Result = NoResult;
};

struct FrameGoto {
  static constexpr std::string_view type = "Frame", method = "goto";
  struct Params {
    std::string url;
    LoadState wait_until = LoadState::load;
    json to_json() const { return {{"url", url}, {"waitUntil", load_state_name(wait_until)}}; }
  };
  using Result = NoResult;
};

struct FrameSetContent {
  static constexpr std::string_view type = "Frame", method = "setContent";
  struct Params {
    std::string html;
    LoadState wait_until = LoadState::load;
    json to_json() const { return {{"html", html}, {"waitUntil", load_state_name(wait_until)}}; }
  };
  using Result = NoResult;
};

struct FrameEvaluateExpression {
  static constexpr std::string_view type = "Frame", method = "evaluateExpression";
  using Params = EvaluateParams;
  using Result = ValueResult;
};

struct FrameEvaluateExpressionHandle {
  static constexpr std::string_view type = "Frame", method = "evaluateExpressionHandle";
  using Params = EvaluateParams;
  struct Result {
    Ref handle;
    static Result read(const json& r);
  };
};

// The element of the parent frame that holds this frame (its iframe).
struct FrameFrameElement {
  static constexpr std::string_view type = "Frame", method = "frameElement";
  using Params = NoParams;
  struct Result {
    Ref element;
    static Result read(const json& r);
  };
};

struct FrameQueryCount {
  static constexpr std::string_view type = "Frame", method = "queryCount";
  struct Params {
    std::string selector;
    json to_json() const { return {{"selector", selector}}; }
  };
  struct Result {
    int value = 0;
    static Result read(const json& r);
  };
};

struct FrameClick {
  static constexpr std::string_view type = "Frame", method = "click";
  using Params = ClickParams;
  using Result = NoResult;
};

struct FrameWaitForSelector {
  static constexpr std::string_view type = "Frame", method = "waitForSelector";
  struct Params {
    std::string selector;
    bool strict = true;
    std::string state = "attached";
    json to_json() const { return {{"selector", selector}, {"strict", strict}, {"state", state}}; }
  };
  struct Result {
    std::optional<Ref> element;  // absent when waiting for a hidden or detached state
    static Result read(const json& r);
  };
};

struct FrameInnerText {
  static constexpr std::string_view type = "Frame", method = "innerText";
  struct Params {
    std::string selector;
    bool strict = true;
    json to_json() const { return {{"selector", selector}, {"strict", strict}}; }
  };
  using Result = TextResult;
};

struct JSHandleEvaluateExpression {
  static constexpr std::string_view type = "JSHandle", method = "evaluateExpression";
  using Params = EvaluateParams;
  using Result = ValueResult;
};

struct JSHandleGetPropertyList {
  static constexpr std::string_view type = "JSHandle", method = "getPropertyList";
  using Params = NoParams;
  struct Result {
    std::vector<std::pair<std::string, Ref>> properties;
    static Result read(const json& r);
  };
};

struct JSHandleJsonValue {
  static constexpr std::string_view type = "JSHandle", method = "jsonValue";
  using Params = NoParams;
  using Result = ValueResult;
};

struct JSHandleDispose {
  static constexpr std::string_view type = "JSHandle", method = "dispose";
  using Params = NoParams;
  using Result = NoResult;
};

struct ElementHandleClick {
  static constexpr std::string_view type = "ElementHandle", method = "click";
  using Params = ClickParams;
  using Result = NoResult;
};

struct ElementHandleBoundingBox {
  static constexpr std::string_view type = "ElementHandle", method = "boundingBox";
  using Params = NoParams;
  struct Result {
    std::optional<Rect> value;  // absent or null when the element is not rendered
    static Result read(const json& r);
  };
};

struct ElementHandleInnerText {
  static constexpr std::string_view type = "ElementHandle", method = "innerText";
  using Params = NoParams;
  using Result = TextResult;
};

// Every method the client sends and awaits. ("__abort__" and the unawaited
// "dispose" of a handle are written without reading an answer.)
using Methods =
    std::tuple<RootInitialize, BrowserTypeLaunchPersistentContext, BrowserClose, BrowserContextNewPage,
               BrowserContextAddInitScript, BrowserContextStorageState, BrowserContextClose, PageSetViewportSize,
               PageReload, PageAddInitScript, PageScreenshot, PageMouseMove, PageMouseClick, PageClose,
               PageBringToFront, BrowserContextNewCDPSession, CDPSessionSend, CDPSessionDetach, FrameGoto,
               FrameSetContent, FrameEvaluateExpression, FrameEvaluateExpressionHandle, FrameFrameElement,
               FrameQueryCount, FrameClick, FrameWaitForSelector, FrameInnerText, JSHandleEvaluateExpression,
               JSHandleGetPropertyList, JSHandleJsonValue, JSHandleDispose, ElementHandleClick,
               ElementHandleBoundingBox, ElementHandleInnerText>;

template <class M>
std::string qualified_name() {
  return fmt::format("{}.{}", M::type, M::method);
}

// Reads a method's result; a result of the wrong shape is ProtocolError naming
// the method.
template <class M>
typename M::Result read_result(const json& r) {
  try {
    return M::Result::read(r);
  } catch (const ShapeError& e) {
    throw ProtocolError(qualified_name<M>() + ": resposta malformada do driver: " + e.what());
  } catch (const ProtocolError& e) {
    throw ProtocolError(qualified_name<M>() + ": resposta malformada do driver: " + e.what());
  } catch (const json::exception& e) {
    throw ProtocolError(qualified_name<M>() + ": resposta malformada do driver: " + e.what());
  }
}

// ---- the initializers the client reads ----

struct PlaywrightInitializer {
  Ref chromium;
  static PlaywrightInitializer read(const json& v);
};
struct BrowserTypeInitializer {
  std::string name;
  static BrowserTypeInitializer read(const json& v);
};
struct BrowserInitializer {
  std::string version;
  static BrowserInitializer read(const json& v);
};
struct PageInitializer {
  Ref main_frame;
  bool is_closed = false;
  std::optional<Size> viewport_size;
  static PageInitializer read(const json& v);
};
struct FrameInitializer {
  std::string url;
  std::string name;
  std::vector<std::string> load_states;
  std::optional<Ref> parent_frame;
  static FrameInitializer read(const json& v);
};

// Reads the initializer of an object of `type`; a wrong shape is ProtocolError
// naming "<type>.__create__".
template <class I>
I read_initializer(std::string_view type, const json& v) {
  try {
    return I::read(v);
  } catch (const ShapeError& e) {
    throw ProtocolError(std::string(type) + ".__create__: inicializador malformado do driver: " + e.what());
  }
}

// ---- the events ----

namespace event {
// Any object: a child object came to be, moved to this parent, or went away.
struct Create {
  std::string type;
  std::string guid;
  json initializer;
};
struct Adopt {
  std::string guid;
};
struct Dispose {
  std::string reason;
};
// Browser, BrowserContext and Page: closed.
struct Close {};
// BrowserContext: a page opened.
struct PageOpened {
  Ref page;
};
// Page: a frame attached or detached; the viewport changed.
struct FrameAttached {
  Ref frame;
};
struct FrameDetached {
  Ref frame;
};
struct ViewportSizeChanged {
  std::optional<Size> viewport_size;
};
// Frame: navigated (error set when the navigation failed); a load state came or went.
struct Navigated {
  std::string url;
  std::string name;
  std::optional<std::string> error;
};
struct LoadStateChanged {
  std::optional<std::string> add;
  std::optional<std::string> remove;
};
// CDPSession: one event of the browser's own protocol, as the browser sent it.
struct CdpEvent {
  std::string method;
  json params;
};
}  // namespace event

using Event = std::variant<event::Create, event::Adopt, event::Dispose, event::Close, event::PageOpened,
                           event::FrameAttached, event::FrameDetached, event::ViewportSizeChanged, event::Navigated,
                           event::LoadStateChanged, event::CdpEvent>;

struct EventSpec {
  std::string_view type;  // "*": an event of every object
  std::string_view method;
  Event (*read)(const json& params);
};

// The table of the events the client acts on.
std::span<const EventSpec> events();
// The entry of an event of an object of `type`; nullptr for an event the client ignores.
const EventSpec* find_event(std::string_view type, std::string_view method);
// Decodes an event's params with its entry; a wrong shape is ProtocolError
// naming "<type>.<method>" (the object's type for the events of every object).
Event read_event(const EventSpec& spec, std::string_view object_type, const json& params);

}  // namespace kvaro::pw::protocol
