#include <stdexcept>

#include "core/update/server_client.hpp"

namespace kvaro::update {

std::pair<bool, std::string> ServerClient::install_downloaded_update(const std::string& /*filepath*/) {
  throw std::logic_error("install_downloaded_update: ainda não construído");
}

std::pair<bool, std::string> ServerClient::apply_update(const std::string& /*new_exe_path*/) {
  throw std::logic_error("apply_update: ainda não construído");
}

}  // namespace kvaro::update
