#pragma once
// Whether a live locator scan of a Playtech table page holds a usable element
// for each of the thirteen required targets (REQUIRED_TABLE_LOCATORS), and the
// one-line Portuguese summary of that check. Pure functions; any thread.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro::providers {

// The table locator report, keys in this order:
//   "ok"       no check failed
//   "total"    entries given (those without a locator included)
//   "distinct" distinct non-empty locators among them
//   "checks"   one record per required target, in table order: "label",
//              "locator", "ok" and "detail" ("ausente", or "x,y wxh" of the
//              largest box, rounded half to even, followed by
//              " fora_do_viewport" when the centre lies outside 0..width x
//              0..height and " tamanho_invalido" when the size is not positive)
//   "missing"  the failed checks, in the same order
// A locator list that is not a list counts as empty.
nlohmann::ordered_json validate_table_locators(const nlohmann::ordered_json& locators,
                                               std::int64_t viewport_width = 1280, std::int64_t viewport_height = 720);

// "Mesa detectada" (the report's "ok" is true) or "Mesa incompleta", then
// " | Locators: " and the distinct count, then each group ("Ficha R$5", "Cores",
// "Par/Impar", "Alto/Baixo", "Duzias", "Colunas") with ": OK" when every label
// of it has a passing check, else ": FALTA"; parts joined by " | ". Missing
// keys are allowed.
std::string format_table_locator_report(const nlohmann::ordered_json& report);

}  // namespace kvaro::providers
