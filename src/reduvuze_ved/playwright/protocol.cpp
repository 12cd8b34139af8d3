#include "reduvuze_ved/playwright/protocol.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "util/base64.hpp"

namespace kvaro::pw::protocol {

namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

const char* kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "objeto";
    case json::value_t::array:
      return "lista";
    case json::value_t::string:
      return "texto";
    case json::value_t::boolean:
      return "booleano";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "número";
    default:
      return "valor desconhecido";
  }
}

ShapeError wrong_type(std::string_view key, const char* wanted, const json& got) {
  return ShapeError(quoted(key) + " deveria ser " + wanted + ", veio " + kind_of(got));
}

}  // namespace

// ---- readers ----

Fields::Fields(const json& v) : v_(v) {
  if (!v.is_object()) throw ShapeError(std::string("esperava um objeto, veio ") + kind_of(v));
}

const json& Fields::required(std::string_view key) const {
  auto it = v_.find(key);
  if (it == v_.end()) throw ShapeError("falta " + quoted(key));
  return *it;
}

const json* Fields::optional(std::string_view key) const {
  auto it = v_.find(key);
  if (it == v_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Fields::string(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_string()) throw wrong_type(key, "texto", v);
  return v.get<std::string>();
}

std::optional<std::string> Fields::optional_string(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw wrong_type(key, "texto", *v);
  return v->get<std::string>();
}

bool Fields::boolean(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_boolean()) throw wrong_type(key, "booleano", v);
  return v.get<bool>();
}

std::int64_t Fields::integer(std::string_view key) const {
  const json& v = required(key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  throw wrong_type(key, "inteiro", v);
}

double Fields::number(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_number()) throw wrong_type(key, "número", v);
  return v.get<double>();
}

Ref Fields::ref(std::string_view key) const {
  try {
    return read_ref(required(key));
  } catch (const ShapeError& e) {
    throw ShapeError(quoted(key) + ": " + e.what());
  }
}

std::optional<Ref> Fields::optional_ref(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  try {
    return read_ref(*v);
  } catch (const ShapeError& e) {
    throw ShapeError(quoted(key) + ": " + e.what());
  }
}

const json& Fields::array(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_array()) throw wrong_type(key, "lista", v);
  return v;
}

std::optional<Size> Fields::optional_size(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  try {
    return read_size(*v);
  } catch (const ShapeError& e) {
    throw ShapeError(quoted(key) + ": " + e.what());
  }
}

Ref read_ref(const json& v) { return Ref{Fields(v).string("guid")}; }

Size read_size(const json& v) {
  const Fields f(v);
  const auto fit = [](std::string_view key, std::int64_t n) {
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
      throw ShapeError(quoted(key) + " fora do intervalo");
    return static_cast<int>(n);
  };
  return Size{fit("width", f.integer("width")), fit("height", f.integer("height"))};
}

Rect read_rect(const json& v) {
  const Fields f(v);
  return Rect{f.number("x"), f.number("y"), f.number("width"), f.number("height")};
}

const char* load_state_name(LoadState s) {
  switch (s) {
    case LoadState::commit:
      return "commit";
    case LoadState::domcontentloaded:
      return "domcontentloaded";
    case LoadState::load:
      return "load";
    case LoadState::networkidle:
      return "networkidle";
  }
  return "load";
}

json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }

// ---- shared shapes ----

NoResult NoResult::read(const json& r) {
  Fields{r};
  return {};
}

ValueResult ValueResult::read(const json& r) { return {wire::parse_value(Fields(r).required("value"))}; }

TextResult TextResult::read(const json& r) { return {Fields(r).string("value")}; }

json EvaluateParams::to_json() const { return {{"expression", expression}, {"arg", wire::serialize_argument(arg)}}; }

json ClickParams::to_json() const {
  json p = json::object();
  if (options.force) p["force"] = true;
  if (options.position) p["position"] = {{"x", options.position->x}, {"y", options.position->y}};
  if (selector) {
    p["selector"] = *selector;
    p["strict"] = strict;
  }
  return p;
}

// ---- methods ----

RootInitialize::Result RootInitialize::Result::read(const json& r) { return {Fields(r).ref("playwright")}; }

json BrowserTypeLaunchPersistentContext::Params::to_json() const {
  json p = {{"userDataDir", user_data_dir}, {"args", args}, {"headless", headless}};
  if (executable_path) p["executablePath"] = *executable_path;
  if (channel) p["channel"] = *channel;
  if (!ignore_default_args.empty()) p["ignoreDefaultArgs"] = ignore_default_args;
  if (viewport) p["viewport"] = size_json(*viewport);
  if (screen) p["screen"] = size_json(*screen);
  if (device_scale_factor) p["deviceScaleFactor"] = *device_scale_factor;
  if (locale) p["locale"] = *locale;
  return p;
}

BrowserTypeLaunchPersistentContext::Result BrowserTypeLaunchPersistentContext::Result::read(const json& r) {
  const Fields f(r);
  // The context first: it is the member the client goes on with.
  Ref context = f.ref("context");
  return {f.ref("browser"), std::move(context)};
}

BrowserContextNewPage::Result BrowserContextNewPage::Result::read(const json& r) { return {Fields(r).ref("page")}; }

BrowserContextNewCDPSession::Result BrowserContextNewCDPSession::Result::read(const json& r) {
  return {Fields(r).ref("session")};
}

CDPSessionSend::Result CDPSessionSend::Result::read(const json& r) {
  const json& result = Fields(r).required("result");
  const Fields answer(result);  // the browser answers every command with an object
  return {result};
}

BrowserContextStorageState::Result BrowserContextStorageState::Result::read(const json& r) {
  const Fields f(r);
  return {f.array("cookies"), f.array("origins")};
}

json PageScreenshot::Params::to_json() const {
  const auto& o = options;
  json p = {{"type", o.format == ScreenshotOptions::Format::jpeg ? "jpeg" : "png"}};
  if (o.quality) p["quality"] = *o.quality;
  if (o.clip) p["clip"] = {{"x", o.clip->x}, {"y", o.clip->y}, {"width", o.clip->width}, {"height", o.clip->height}};
  if (o.full_page) p["fullPage"] = true;
  return p;
}

PageScreenshot::Result PageScreenshot::Result::read(const json& r) {
  auto bytes = base64::decode(Fields(r).string("binary"), base64::Strictness::line_breaks);
  if (!bytes) throw ShapeError("binário base64 inválido do driver");
  return {std::move(*bytes)};
}

FrameEvaluateExpressionHandle::Result FrameEvaluateExpressionHandle::Result::read(const json& r) {
  return {Fields(r).ref("handle")};
}

FrameFrameElement::Result FrameFrameElement::Result::read(const json& r) { return {Fields(r).ref("element")}; }

FrameQueryCount::Result FrameQueryCount::Result::read(const json& r) {
  const std::int64_t n = Fields(r).integer("value");
  if (n < 0 || n > std::numeric_limits<int>::max()) throw ShapeError("\"value\" fora do intervalo");
  return {static_cast<int>(n)};
}

FrameWaitForSelector::Result FrameWaitForSelector::Result::read(const json& r) {
  return {Fields(r).optional_ref("element")};
}

JSHandleGetPropertyList::Result JSHandleGetPropertyList::Result::read(const json& r) {
  Result out;
  for (const json& prop : Fields(r).array("properties")) {
    const Fields p(prop);
    out.properties.emplace_back(p.string("name"), p.ref("value"));
  }
  return out;
}

ElementHandleBoundingBox::Result ElementHandleBoundingBox::Result::read(const json& r) {
  const json* v = Fields(r).optional("value");
  if (!v) return {};
  return {read_rect(*v)};
}

// ---- initializers ----

PlaywrightInitializer PlaywrightInitializer::read(const json& v) { return {Fields(v).ref("chromium")}; }

BrowserTypeInitializer BrowserTypeInitializer::read(const json& v) { return {Fields(v).string("name")}; }

BrowserInitializer BrowserInitializer::read(const json& v) { return {Fields(v).string("version")}; }

PageInitializer PageInitializer::read(const json& v) {
  const Fields f(v);
  return {f.ref("mainFrame"), f.boolean("isClosed"), f.optional_size("viewportSize")};
}

FrameInitializer FrameInitializer::read(const json& v) {
  const Fields f(v);
  FrameInitializer out{f.string("url"), f.string("name"), {}, f.optional_ref("parentFrame")};
  for (const json& s : f.array("loadStates")) {
    if (!s.is_string()) throw ShapeError("\"loadStates\" deveria ser uma lista de textos");
    out.load_states.push_back(s.get<std::string>());
  }
  return out;
}

// ---- events ----

namespace {

Event read_create(const json& p) {
  const Fields f(p);
  const json* init = f.optional("initializer");
  if (init && !init->is_object()) throw wrong_type("initializer", "objeto", *init);
  return event::Create{f.string("type"), f.string("guid"), init ? *init : json::object()};
}
Event read_adopt(const json& p) { return event::Adopt{Fields(p).string("guid")}; }
Event read_dispose(const json& p) { return event::Dispose{Fields(p).optional_string("reason").value_or("")}; }
Event read_close(const json& p) {
  Fields{p};
  return event::Close{};
}
Event read_page_opened(const json& p) { return event::PageOpened{Fields(p).ref("page")}; }
Event read_frame_attached(const json& p) { return event::FrameAttached{Fields(p).ref("frame")}; }
Event read_frame_detached(const json& p) { return event::FrameDetached{Fields(p).ref("frame")}; }
Event read_viewport_size_changed(const json& p) {
  return event::ViewportSizeChanged{Fields(p).optional_size("viewportSize")};
}
Event read_navigated(const json& p) {
  const Fields f(p);
  return event::Navigated{f.string("url"), f.string("name"), f.optional_string("error")};
}
Event read_load_state(const json& p) {
  const Fields f(p);
  return event::LoadStateChanged{f.optional_string("add"), f.optional_string("remove")};
}
Event read_cdp_event(const json& p) {
  const Fields f(p);
  const json* params = f.optional("params");
  if (params && !params->is_object()) throw wrong_type("params", "objeto", *params);
  return event::CdpEvent{f.string("method"), params ? *params : json::object()};
}

constexpr std::array kEvents{
    EventSpec{"*", "__create__", &read_create},
    EventSpec{"*", "__adopt__", &read_adopt},
    EventSpec{"*", "__dispose__", &read_dispose},
    EventSpec{"Browser", "close", &read_close},
    EventSpec{"BrowserContext", "page", &read_page_opened},
    EventSpec{"BrowserContext", "close", &read_close},
    EventSpec{"Page", "close", &read_close},
    EventSpec{"Page", "frameAttached", &read_frame_attached},
    EventSpec{"Page", "frameDetached", &read_frame_detached},
    EventSpec{"Page", "viewportSizeChanged", &read_viewport_size_changed},
    EventSpec{"Frame", "navigated", &read_navigated},
    EventSpec{"Frame", "loadstate", &read_load_state},
    EventSpec{"CDPSession", "event", &read_cdp_event},
};

}  // namespace

std::span<const EventSpec> events() { return kEvents; }

const EventSpec* find_event(std::string_view type, std::string_view method) {
  for (const EventSpec& e : kEvents)
    if (e.method == method && (e.type == "*" || e.type == type)) return &e;
  return nullptr;
}

Event read_event(const EventSpec& spec, std::string_view object_type, const json& params) {
  try {
    return spec.read(params);
  } catch (const ShapeError& e) {
    const std::string_view type = spec.type == "*" ? object_type : spec.type;
    throw ProtocolError(std::string(type) + "." + std::string(spec.method) +
                        ": evento malformado do driver: " + e.what());
  }
}

}  // namespace kvaro::pw::protocol
