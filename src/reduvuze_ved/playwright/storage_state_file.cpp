#include "reduvuze_ved/playwright/storage_state_file.hpp"

#include <cstring>

#include "reduvuze_ved/playwright/errors.hpp"
#include "util/files.hpp"

namespace kvaro::pw {

void write_storage_state_file(const std::filesystem::path& path, const nlohmann::json& state) {
  const std::string body = state.dump(2);
  try {
    atomic_write_file(path, body, SECRET_FILE_MODE);
  } catch (const FileError& e) {
    throw Error("IOError", "não consegui gravar " + path.string() + ": " + std::strerror(e.error_number()));
  }
}

}  // namespace kvaro::pw
