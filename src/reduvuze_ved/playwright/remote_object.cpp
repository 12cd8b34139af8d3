#include "reduvuze_ved/playwright/remote_object.hpp"

#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/objects.hpp"

namespace kvaro::pw {

using nlohmann::json;

namespace {

std::atomic<std::uint64_t> next_serial{1};

}  // namespace

RemoteObject::RemoteObject(std::shared_ptr<Connection> conn, std::string type, std::string guid, json initializer)
    : conn_(std::move(conn)),
      type_(std::move(type)),
      guid_(std::move(guid)),
      initializer_(std::move(initializer)),
      serial_(next_serial++) {}

bool RemoteObject::is_disposed() const {
  AnnotatedLock lk(conn_->mutex());
  return disposed_;
}

std::uint64_t RemoteObject::driver_round_trips() const { return conn_->round_trips(); }

json RemoteObject::call(const std::string& method, json params, Deadline deadline) const {
  return conn_->call(guid_, method, std::move(params), deadline);
}

std::shared_ptr<RemoteObject> RemoteObject::result_object_of(const protocol::Ref& ref,
                                                             bool (*fits)(const RemoteObject&)) const {
  AnnotatedLock lk(conn_->mutex());
  auto obj = conn_->find_locked(ref.guid);
  if (obj && fits(*obj)) return obj;
  // After the driver has gone the registry is empty: that is no protocol fault.
  if (conn_->closed_locked()) throw DriverClosedError(type_ + ": " + conn_->close_reason_locked());
  throw ProtocolError(type_ + ": resposta do driver cita objeto desconhecido");
}

void RemoteObject::on_event_locked(const protocol::Event&, std::vector<std::function<void()>>&) {}

std::shared_ptr<RemoteObject> make_remote_object(std::shared_ptr<Connection> conn, const std::string& type,
                                                 const std::string& guid, const json& initializer) {
  auto make = [&]<class T>() -> std::shared_ptr<RemoteObject> {
    return std::make_shared<T>(std::move(conn), type, guid, initializer);
  };
  if (type == "Playwright") return make.operator()<Playwright>();
  if (type == "BrowserType") return make.operator()<BrowserType>();
  if (type == "Browser") return make.operator()<Browser>();
  if (type == "BrowserContext") return make.operator()<BrowserContext>();
  if (type == "Page") return make.operator()<Page>();
  if (type == "Frame") return make.operator()<Frame>();
  if (type == "JSHandle") return make.operator()<JSHandle>();
  if (type == "ElementHandle") return make.operator()<ElementHandle>();
  if (type == "CDPSession") return make.operator()<CDPSession>();
  return make.operator()<RemoteObject>();
}

}  // namespace kvaro::pw
