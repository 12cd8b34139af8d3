#include "reduvuze_ved/providers/table_locator_report.hpp"

#include <map>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "reduvuze_ved/providers/locator_resolution.hpp"
#include "util/pynum.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

struct ReportGroup {
  std::string_view name;
  std::vector<std::string_view> labels;
};

const std::vector<ReportGroup>& report_groups() {
  static const std::vector<ReportGroup> groups = {
      {"Ficha R$5", {"Ficha R$5"}},
      {"Cores", {"Vermelho", "Preto"}},
      {"Par/Impar", {"Par", "Impar"}},
      {"Alto/Baixo", {"Baixo", "Alto"}},
      {"Duzias", {"Duzia 1", "Duzia 2", "Duzia 3"}},
      {"Colunas", {"Coluna 1", "Coluna 2", "Coluna 3"}},
  };
  return groups;
}

std::string locator_name(const Json& entry) {
  if (!entry.is_object()) return {};
  const auto it = entry.find("loc");
  if (it == entry.end()) return {};
  return it->is_string() ? it->get<std::string>() : py_str(*it);
}

}  // namespace

nlohmann::ordered_json validate_table_locators(const nlohmann::ordered_json& locators, std::int64_t viewport_width,
                                               std::int64_t viewport_height) {
  std::map<std::string, Json> groups;
  std::size_t total = 0;
  if (locators.is_array()) {
    total = locators.size();
    for (const Json& entry : locators) {
      std::string name = locator_name(entry);
      if (name.empty()) continue;
      auto [it, added] = groups.try_emplace(std::move(name), Json::array());
      it->second.push_back(entry);
    }
  }
  Json checks = Json::array();
  Json missing = Json::array();
  for (const TextRow& row : REQUIRED_TABLE_LOCATORS) {
    const std::string locator(row.value);
    const auto group = groups.find(locator);
    const auto target = group == groups.end() ? std::nullopt : live_locator_target(locator, group->second);
    bool ok = false;
    std::string detail = "ausente";
    if (target) {
      const auto [x, y] = target->center();
      const bool inside =
          0 <= x && x <= static_cast<double>(viewport_width) && 0 <= y && y <= static_cast<double>(viewport_height);
      const bool positive = target->width > 0 && target->height > 0;
      ok = inside && positive;
      detail = fmt::format("{},{} {}x{}", py_round(x), py_round(y), py_round(target->width), py_round(target->height));
      if (!inside) detail += " fora_do_viewport";
      if (!positive) detail += " tamanho_invalido";
    }
    Json check = {{"label", row.key}, {"locator", row.value}, {"ok", ok}, {"detail", detail}};
    if (!ok) missing.push_back(check);
    checks.push_back(std::move(check));
  }
  const bool ok = missing.empty();
  return Json{{"ok", ok},
              {"total", total},
              {"distinct", groups.size()},
              {"checks", std::move(checks)},
              {"missing", std::move(missing)}};
}

std::string format_table_locator_report(const nlohmann::ordered_json& report) {
  const bool is_object = report.is_object();
  const auto ok = is_object ? report.find("ok") : report.end();
  const auto distinct = is_object ? report.find("distinct") : report.end();
  std::string line = (is_object && ok != report.end() && py_truthy(*ok)) ? "Mesa detectada" : "Mesa incompleta";
  line += " | Locators: ";
  line += (is_object && distinct != report.end()) ? py_str(*distinct) : "0";
  std::map<std::string, bool, std::less<>> passed;
  if (is_object) {
    const auto checks = report.find("checks");
    if (checks != report.end() && checks->is_array()) {
      for (const Json& check : *checks) {
        if (!check.is_object() || !check.contains("label")) continue;
        const Json& label = check["label"];
        const auto check_ok = check.find("ok");
        passed[label.is_string() ? label.get<std::string>() : py_str(label)] =
            check_ok != check.end() && py_truthy(*check_ok);
      }
    }
  }
  for (const ReportGroup& group : report_groups()) {
    bool fine = true;
    for (std::string_view label : group.labels) {
      const auto it = passed.find(label);
      if (it == passed.end() || !it->second) fine = false;
    }
    line += fmt::format(" | {}: {}", group.name, fine ? "OK" : "FALTA");
  }
  return line;
}

}  // namespace kvaro::providers
