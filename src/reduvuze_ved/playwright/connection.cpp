#include "reduvuze_ved/playwright/connection.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/fd_io.hpp"
#include "reduvuze_ved/playwright/protocol.hpp"
#include "reduvuze_ved/playwright/remote_object.hpp"
#include "util/pynum.hpp"

namespace kvaro::pw {

using nlohmann::json;

namespace {

// The driver's own time limit is our time left minus this margin, so that its
// answer (and an abort) can travel back before our deadline.
std::int64_t driver_budget_ms(Millis left) {
  const std::int64_t ms = left.count();
  const std::int64_t margin = std::clamp<std::int64_t>(ms / 10, 25, 1000);
  return ms - margin;
}

std::string frame_of(const json& msg) {
  const std::string body = msg.dump(-1, ' ', false, json::error_handler_t::replace);
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(4 + body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out += body;
  return out;
}

// The exception for an error answer of the driver.
std::exception_ptr error_from(const std::string& what, const json& msg) try {
  const json& err = msg.at("error");
  std::string name = "Error";
  std::string message;
  if (auto e = err.find("error"); e != err.end()) {
    name = e->value("name", "Error");
    message = e->value("message", "");
  } else {
    message = "a página lançou um valor: " + err.value("value", json::object()).dump();
  }
  message = what + ": " + message;
  if (auto log = msg.find("log"); log != msg.end() && log->is_array() && !log->empty()) {
    message += "\nRegistro da chamada:";
    std::size_t shown = 0;
    for (const auto& line : *log) {
      if (++shown > 20) break;
      if (line.is_string()) message += "\n  - " + line.get<std::string>();
    }
  }
  if (name == "TimeoutError") return std::make_exception_ptr(TimeoutError(message, true));
  if (name == "TargetClosedError") return std::make_exception_ptr(TargetClosedError(message));
  return std::make_exception_ptr(Error(name, message));
} catch (const json::exception& e) {
  return std::make_exception_ptr(ProtocolError(what + ": resposta de erro malformada do driver: " + e.what()));
}

// A frame the client refuses: fails every pending call with ProtocolError.
struct BadFrame : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Guids of the objects named anywhere in a result.
void collect_guids(const json& v, std::vector<std::string>& out) {
  if (v.is_object()) {
    if (auto g = v.find("guid"); g != v.end() && g->is_string() && v.size() == 1) out.push_back(*g);
    for (const auto& item : v) collect_guids(item, out);
  } else if (v.is_array()) {
    for (const auto& item : v) collect_guids(item, out);
  }
}

}  // namespace

// Every field but `what` is read and written under the connection's mu_.
struct Connection::Pending {
  enum class State { queued, sent, abandoned };
  std::string what;  // "Type.method", for messages
  State state = State::queued;
  bool done = false;
  bool forget = false;  // nobody waits: drop the answer
  json result;
  std::exception_ptr error;
  std::condition_variable_any cv;
};

Connection::Connection(int to_driver_fd, int from_driver_fd) : to_fd_(to_driver_fd), from_fd_(from_driver_fd) {
  // Our ends only: waits happen in poll(), where a stop can cut them off.
  for (const int fd : {to_fd_, from_fd_})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Connection::~Connection() {
  {
    AnnotatedLock lk(mu_);
    input_closing_ = true;
  }
  out_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  if (to_fd_ >= 0) ::close(to_fd_);
  if (from_fd_ >= 0) ::close(from_fd_);
  for (const int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void Connection::start() {
  // The root of the object tree has the empty guid.
  auto root = make_remote_object(shared_from_this(), "Root", "", json::object());
  objects_.emplace("", root);
  threads_running_ = 2;
  writer_ = std::thread([this] { writer_main(); });
  reader_ = std::thread([this] { reader_main(); });
}

bool Connection::closed() const {
  AnnotatedLock lk(mu_);
  return closed_;
}

std::shared_ptr<RemoteObject> Connection::find(const std::string& guid) const {
  AnnotatedLock lk(mu_);
  auto it = objects_.find(guid);
  return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<RemoteObject> Connection::find_locked(const std::string& guid) const {
  auto it = objects_.find(guid);
  return it == objects_.end() ? nullptr : it->second;
}

std::int64_t Connection::enqueue_locked(const std::string& guid, const std::string& method, json params,
                                        std::int64_t timeout_ms, std::shared_ptr<Pending> pending) {
  const std::int64_t id = next_id_++;
  json msg = {{"id", id}, {"guid", guid}, {"method", method}, {"params", std::move(params)}};
  if (timeout_ms > 0)
    msg["metadata"] = {{"timeout", timeout_ms}};
  else
    msg["metadata"] = json::object();
  if (pending) pending_[id] = pending;
  out_.push_back({frame_of(msg), std::move(pending)});
  out_cv_.notify_one();
  return id;
}

json Connection::call(const std::string& guid, const std::string& method, json params, Deadline deadline) {
  if (std::this_thread::get_id() == reader_id_.load())
    throw UsageError("chamada ao driver de dentro de um ouvinte de evento: " + method);
  AnnotatedUniqueLock lk(mu_);
  auto obj = objects_.find(guid);
  const std::string what = (obj != objects_.end() ? obj->second->type() : std::string("?")) + "." + method;
  if (closed_) throw DriverClosedError(what + ": " + close_reason_);
  if (input_closing_) throw DriverClosedError(what + ": o driver do Playwright está parando");
  const std::int64_t budget = driver_budget_ms(deadline.remaining());
  if (budget <= 0) throw TimeoutError("Tempo esgotado antes do envio: " + what, false);
  auto p = std::make_shared<Pending>();
  p->what = what;
  ++round_trips_;
  const std::int64_t id = enqueue_locked(guid, method, std::move(params), budget, p);
  while (!p->done) {
    if (p->cv.wait_until(lk, deadline.time()) == std::cv_status::timeout && !p->done) break;
  }
  if (p->done) {
    if (p->error) std::rethrow_exception(p->error);
    return std::move(p->result);
  }
  const bool sent = p->state != Pending::State::queued;
  p->state = Pending::State::abandoned;
  if (!sent) {
    pending_.erase(id);
    throw TimeoutError("Tempo esgotado antes do envio: " + what, false);
  }
  // Cancel it in the driver: written behind the request, handled after it.
  enqueue_locked(guid, "__abort__", {{"id", id}, {"reason", "prazo do cliente esgotado"}}, 0, nullptr);
  throw TimeoutError("Tempo esgotado: " + what + " sem resposta dentro do prazo", true);
}

void Connection::send_and_forget(const std::string& guid, const std::string& method, json params) {
  AnnotatedLock lk(mu_);
  if (closed_ || input_closing_) return;
  auto p = std::make_shared<Pending>();
  p->forget = true;
  enqueue_locked(guid, method, std::move(params), 0, p);
}

void Connection::close_input() {
  {
    AnnotatedLock lk(mu_);
    input_closing_ = true;
  }
  out_cv_.notify_all();
}

void Connection::join() {
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

void Connection::join_within(Millis limit) {
  {
    AnnotatedUniqueLock lk(mu_);
    const bool done = state_cv_.wait_for(lk, limit, [this]() KVARO_REQUIRES(mu_) { return threads_running_ == 0; });
    if (!done && wake_[1] >= 0) {
      const char b = 1;
      [[maybe_unused]] const ssize_t r = ::write(wake_[1], &b, 1);
    }
  }
  join();
}

void Connection::writer_main() {
  // A write to a driver that has gone must fail with EPIPE, not kill the process.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  try {
    AnnotatedUniqueLock lk(mu_);
    for (;;) {
      out_cv_.wait(lk, [this]() KVARO_REQUIRES(mu_) { return !out_.empty() || input_closing_ || closed_; });
      if (closed_) break;
      if (out_.empty()) break;  // closing and drained
      Outgoing msg = std::move(out_.front());
      out_.pop_front();
      if (msg.pending) {
        if (msg.pending->state == Pending::State::abandoned) continue;  // withdrawn: never sent
        msg.pending->state = Pending::State::sent;
      }
      lk.unlock();
      const bool ok = write_all_until_woken(to_fd_, msg.bytes.data(), msg.bytes.size(), wake_[0]);
      lk.lock();
      if (!ok) {
        lk.unlock();
        fail_all(std::string("escrita para o driver do Playwright falhou: ") + std::strerror(errno));
        lk.lock();
        break;
      }
    }
    ::close(to_fd_);
    to_fd_ = -1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvaro.playwright: falha na thread de escrita: %s\n", e.what());
    fail_all(e.what());
  } catch (...) {
    std::fprintf(stderr, "kvaro.playwright: falha desconhecida na thread de escrita\n");
    fail_all("falha desconhecida na escrita");
  }
  {
    AnnotatedLock lk(mu_);
    --threads_running_;
  }
  state_cv_.notify_all();
}

void Connection::reader_main() {
  reader_id_ = std::this_thread::get_id();
  std::string reason = "o driver do Playwright encerrou a conexão";
  bool protocol = false;
  try {
    constexpr std::size_t kChunk = 1u << 20;
    std::string body;
    for (;;) {
      unsigned char hdr[4];
      if (!read_all_until_woken(from_fd_, reinterpret_cast<char*>(hdr), 4, wake_[0])) break;
      const std::uint32_t n = hdr[0] | (hdr[1] << 8) | (hdr[2] << 16) | (static_cast<std::uint32_t>(hdr[3]) << 24);
      if (n > kMaxFrameBytes)
        throw BadFrame("quadro de " + std::to_string(n) + " bytes acima do limite de " +
                       std::to_string(kMaxFrameBytes));
      // Grows with the bytes that actually arrive, never by the header alone.
      body.clear();
      bool complete = true;
      while (body.size() < n) {
        const std::size_t have = body.size();
        const std::size_t want = std::min<std::size_t>(kChunk, n - have);
        body.resize(have + want);
        if (!read_all_until_woken(from_fd_, body.data() + have, want, wake_[0])) {
          complete = false;
          break;
        }
      }
      if (!complete) break;
      if (json_text_nests_deeper_than(body, kMaxJsonDepth))
        throw BadFrame("quadro aninhado além de " + std::to_string(kMaxJsonDepth) + " níveis");
      json msg;
      try {
        msg = json::parse(body);
      } catch (const json::exception& e) {
        throw BadFrame(std::string("quadro que não é JSON: ") + e.what());
      }
      if (body.capacity() > 4 * kChunk) std::string().swap(body);
      try {
        handle_message(msg);
      } catch (const json::exception& e) {
        throw BadFrame(std::string("mensagem de formato inesperado: ") + e.what());
      } catch (const ProtocolError& e) {
        throw BadFrame(e.what());
      }
    }
  } catch (const BadFrame& e) {
    protocol = true;
    reason = std::string("mensagem ilegível do driver do Playwright: ") + e.what();
    std::fprintf(stderr, "kvaro.playwright: %s\n", reason.c_str());
  } catch (const std::exception& e) {
    reason = std::string("falha na leitura do driver do Playwright: ") + e.what();
    std::fprintf(stderr, "kvaro.playwright: %s\n", reason.c_str());
  } catch (...) {
    reason = "falha desconhecida na leitura do driver do Playwright";
    std::fprintf(stderr, "kvaro.playwright: %s\n", reason.c_str());
  }
  fail_all(reason, protocol);
  {
    AnnotatedLock lk(mu_);
    --threads_running_;
  }
  state_cv_.notify_all();
}

void Connection::handle_message(const json& msg) {
  std::vector<std::function<void()>> notify;
  std::vector<std::string> release;
  {
    AnnotatedLock lk(mu_);
    if (msg.contains("id"))
      handle_answer_locked(msg, release);
    else
      handle_event_locked(msg, notify);
  }
  state_cv_.notify_all();
  for (const auto& guid : release) send_and_forget(guid, "dispose", json::object());
  for (auto& f : notify) {
    try {
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kvaro.playwright: ouvinte de evento falhou: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "kvaro.playwright: ouvinte de evento falhou\n");
    }
  }
}

void Connection::handle_answer_locked(const json& msg, std::vector<std::string>& release) {
  const auto id = msg.at("id").get<std::int64_t>();
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  auto p = it->second;
  pending_.erase(it);
  if (p->forget) return;
  if (p->state == Pending::State::abandoned) {
    // Nobody waits any more; release the handles the late answer created.
    std::vector<std::string> guids;
    if (auto r = msg.find("result"); r != msg.end()) collect_guids(*r, guids);
    for (const auto& g : guids) {
      auto o = objects_.find(g);
      if (o != objects_.end() && (o->second->type() == "JSHandle" || o->second->type() == "ElementHandle"))
        release.push_back(g);
    }
    return;
  }
  if (msg.contains("error") && !msg.contains("result")) {
    p->error = error_from(p->what, msg);
  } else {
    p->result = msg.value("result", json::object());
  }
  p->done = true;
  p->cv.notify_all();
}

void Connection::handle_event_locked(const json& msg, std::vector<std::function<void()>>& notify) {
  const std::string guid = msg.value("guid", "");
  const std::string method = msg.value("method", "");
  auto it = objects_.find(guid);
  std::shared_ptr<RemoteObject> obj = it == objects_.end() ? nullptr : it->second;
  const protocol::EventSpec* spec = protocol::find_event(obj ? std::string_view(obj->type()) : "", method);
  if (!spec) return;  // an event this client does not act on
  const protocol::Event event =
      protocol::read_event(*spec, obj ? obj->type() : std::string("?"), msg.value("params", json::object()));
  if (const auto* created = std::get_if<protocol::event::Create>(&event)) {
    auto child = make_remote_object(shared_from_this(), created->type, created->guid, created->initializer);
    child->parent_guid_ = guid;
    if (obj) obj->children_.insert(created->guid);
    objects_[created->guid] = child;
    child->on_created_locked();
    return;
  }
  if (!obj) return;  // an event for an object already dropped
  if (const auto* adopted = std::get_if<protocol::event::Adopt>(&event)) {
    auto c = objects_.find(adopted->guid);
    if (c == objects_.end()) return;
    if (auto old = objects_.find(c->second->parent_guid_); old != objects_.end())
      old->second->children_.erase(adopted->guid);
    c->second->parent_guid_ = guid;
    obj->children_.insert(adopted->guid);
    return;
  }
  if (const auto* disposed = std::get_if<protocol::event::Dispose>(&event)) {
    if (auto parent = objects_.find(obj->parent_guid_); parent != objects_.end()) parent->second->children_.erase(guid);
    dispose_tree_locked(guid, disposed->reason);
    return;
  }
  obj->on_event_locked(event, notify);
}

void Connection::dispose_tree_locked(const std::string& guid, const std::string& reason) {
  auto it = objects_.find(guid);
  if (it == objects_.end()) return;
  auto obj = it->second;
  objects_.erase(it);
  for (const auto& child : obj->children_) dispose_tree_locked(child, reason);
  obj->children_.clear();
  obj->disposed_ = true;
  obj->on_disposed_locked();
}

void Connection::fail_all(const std::string& reason, bool protocol_error) {
  std::map<std::int64_t, std::shared_ptr<Pending>> pending;
  std::unordered_map<std::string, std::shared_ptr<RemoteObject>> objects;
  {
    AnnotatedLock lk(mu_);
    if (!closed_) {
      closed_ = true;
      close_reason_ = reason;
    }
    pending.swap(pending_);
    for (auto& [id, p] : pending) {
      if (p->forget || p->state == Pending::State::abandoned) continue;
      if (protocol_error)
        p->error = std::make_exception_ptr(ProtocolError(p->what + ": " + reason));
      else
        p->error = std::make_exception_ptr(DriverClosedError(p->what + ": " + close_reason_));
      p->done = true;
      p->cv.notify_all();
    }
    for (auto& o : out_) {
      if (o.pending) o.pending->state = Pending::State::abandoned;
    }
    out_.clear();
    // Break the ownership cycle between the objects and this connection; objects
    // already handed out stay valid and their calls fail with DriverClosedError.
    objects.swap(objects_);
    for (auto& [g, o] : objects) o->on_disposed_locked();
  }
  out_cv_.notify_all();
  state_cv_.notify_all();
}

}  // namespace kvaro::pw
