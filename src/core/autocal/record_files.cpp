#include "core/autocal/record_files.hpp"

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"

namespace kvaro::autocal_files {

namespace fs = std::filesystem;

bool name_leaves_folder(const std::string& name) {
  if (name.find('/') != std::string::npos) return true;
  return name == "..";
}

nlohmann::ordered_json read_object_file(const fs::path& path) {
  const std::string text = read_file(path);
  nlohmann::ordered_json value = py_json_loads(text);
  if (!value.is_object())
    throw std::invalid_argument(fmt::format("o conteúdo não é um objeto JSON ({})", value.type_name()));
  return value;
}

std::string record_text(const nlohmann::ordered_json& value) {
  JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return json_dumps(value, options);
}

void write_in_place(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(fmt::format("não foi possível abrir {} para escrita", path.string()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error(fmt::format("falha ao escrever {}", path.string()));
}

std::vector<std::string> list_json_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    if (file.size() >= 5 && file.compare(file.size() - 5, 5, ".json") == 0)
      names.push_back(file.substr(0, file.size() - 5));
  }
  return names;
}

double number_or(const nlohmann::ordered_json& obj, const char* key, double fallback) {
  if (!obj.is_object()) throw std::invalid_argument(fmt::format("esperado um objeto, encontrado {}", obj.type_name()));
  const auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_number()) throw std::invalid_argument(fmt::format("\"{}\" não é um número: {}", key, it->dump()));
  return it->get<double>();
}

const nlohmann::ordered_json& member_or_empty(const nlohmann::ordered_json& obj, const char* key) {
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
  require_object(obj, "calibração");
  const auto it = obj.find(key);
  return it == obj.end() ? empty : *it;
}

nlohmann::ordered_json value_or(const nlohmann::ordered_json& obj, const char* key,
                                const nlohmann::ordered_json& fallback) {
  require_object(obj, key);
  const auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}

void require_object(const nlohmann::ordered_json& v, const char* what) {
  if (!v.is_object()) throw std::invalid_argument(fmt::format("{} não é um objeto: {}", what, v.dump()));
}

}  // namespace kvaro::autocal_files
