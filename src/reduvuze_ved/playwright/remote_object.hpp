#pragma once
// The driver's objects as C++ objects: one object per guid for as long as the
// driver keeps it (so comparing two shared_ptr compares browser objects), built
// from "__create__", moved by "__adopt__", and marked disposed and dropped from
// the registry by "__dispose__". Each object also carries a serial number that is
// never reused within the process, for identity tokens that must outlive it.
//
// Every method that talks to the driver takes a Deadline and throws the
// exceptions of errors.hpp (see connection.hpp for the deadline guarantee).
// State getters (url(), frames(), pages(), is_closed(), ...) read what the
// driver's events reported and never wait. All methods may be called from any
// thread except from inside an event listener (which runs on the reader thread).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/deadline.hpp"
#include "reduvuze_ved/playwright/protocol.hpp"

namespace kvaro::pw {

class Connection;

using ListenerId = std::uint64_t;
inline std::atomic<ListenerId> next_listener_id{1};

// Listeners of one event. Guarded by the connection's mutex.
template <class... A>
class Listeners {
 public:
  ListenerId add(std::function<void(A...)> f) {
    const ListenerId id = next_listener_id++;
    items_.emplace_back(id, std::move(f));
    return id;
  }
  void remove(ListenerId id) {
    std::erase_if(items_, [id](const auto& item) { return item.first == id; });
  }
  void clear() { items_.clear(); }
  // Binds the current listeners to the arguments, to be called once the lock is released.
  void bind(std::vector<std::function<void()>>& out, const A&... args) const {
    // An init-capture, not a structured binding: clang 14 cannot capture those.
    for (const auto& item : items_) out.push_back([f = item.second, args...] { f(args...); });
  }

 private:
  std::vector<std::pair<ListenerId, std::function<void(A...)>>> items_;
};

class RemoteObject : public std::enable_shared_from_this<RemoteObject> {
 public:
  RemoteObject(std::shared_ptr<Connection> conn, std::string type, std::string guid, nlohmann::json initializer);
  virtual ~RemoteObject() = default;
  RemoteObject(const RemoteObject&) = delete;
  RemoteObject& operator=(const RemoteObject&) = delete;

  const std::string& guid() const { return guid_; }
  const std::string& type() const { return type_; }
  std::uint64_t serial() const { return serial_; }
  bool is_disposed() const;
  // The calls its driver connection has made so far (Connection::round_trips).
  std::uint64_t driver_round_trips() const;

 protected:
  nlohmann::json call(const std::string& method, nlohmann::json params, Deadline deadline) const;
  // One method of the protocol table: its params written, its result read.
  template <class M>
  typename M::Result send(const typename M::Params& params, Deadline deadline) const {
    return protocol::read_result<M>(call(std::string(M::method), params.to_json(), deadline));
  }
  // Makes std::shared_ptr<T> of an object named in a result.
  template <class T>
  std::shared_ptr<T> result_object(const protocol::Ref& ref) const {
    return std::static_pointer_cast<T>(
        result_object_of(ref, [](const RemoteObject& o) { return dynamic_cast<const T*>(&o) != nullptr; }));
  }
  // The object `ref` names, when `fits` it; DriverClosedError after the driver
  // has gone, ProtocolError for an unknown object or one of another type.
  std::shared_ptr<RemoteObject> result_object_of(const protocol::Ref& ref, bool (*fits)(const RemoteObject&)) const;

  // Reader thread, under the connection's mutex. `event` is one of this
  // object's events in the protocol table, already read. An override that
  // calls the connection's *_locked helpers says KVARO_REQUIRES(conn_->mutex())
  // on its definition, where Connection is complete; the calls through this
  // base go unchecked, as the analysis cannot tie obj->conn_ to the caller's.
  virtual void on_created_locked() {}
  virtual void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify);
  virtual void on_disposed_locked() {}

  std::shared_ptr<Connection> conn_;
  const std::string type_;
  const std::string guid_;
  const nlohmann::json initializer_;
  const std::uint64_t serial_;
  // Guarded by the connection's mutex.
  std::string parent_guid_;
  std::set<std::string> children_;
  bool disposed_ = false;

  friend class Connection;
  friend class Locator;
  friend class PageWaiter;
};

// Makes the C++ object for a "__create__" message.
std::shared_ptr<RemoteObject> make_remote_object(std::shared_ptr<Connection> conn, const std::string& type,
                                                 const std::string& guid, const nlohmann::json& initializer);

}  // namespace kvaro::pw
