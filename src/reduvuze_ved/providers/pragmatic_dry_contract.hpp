#pragma once
// The judgement of a Pragmatic Play dry-run probe report against the
// prerequisites of the dry click map, and its one-line Portuguese verdict.
// Real bets stay closed for these tables whatever the report says. Pure
// functions that never throw on JSON input; any thread.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro::providers {

// An integer of a viewport value: integers as they are, booleans as 1 and 0,
// floats truncated toward zero, texts holding a whole decimal number (blanks
// around allowed); none for null, the empty text and anything else (a
// fraction text, a list, a non-finite or out-of-range number).
std::optional<std::int64_t> coerce_int_or_none(const nlohmann::ordered_json& value);

// The dry contract, 19 keys in a fixed order ("provider", "ok",
// "dry_contract_ok", "dry_verified", "reason_code", "objection",
// "viewport_width", "viewport_height", "viewport_ok", "min_viewport_height",
// "required_locators", "missing_required_locators", "blocking_required_locators",
// "status", "next_action", "real_bets_enabled", "click_map_ready",
// "can_enable_real_bets", "real_bet_reason_code"). A report that is not an object
// counts as no report; a usable viewport argument wins over the report's value.
nlohmann::ordered_json validate_pragmatic_dry_click_map_contract(
    const nlohmann::ordered_json& report, const nlohmann::ordered_json& viewport_width = nullptr,
    const nlohmann::ordered_json& viewport_height = nullptr);

// "Pragmatic seco validado (WxH); aposta real bloqueada." or "Pragmatic seco
// bloqueado (WxH): <reason>. Aposta real bloqueada." with " Proxima acao: ..."
// when the contract has a next action; "viewport desconhecido" when either size
// is missing or zero.
std::string format_pragmatic_dry_click_map_contract(const nlohmann::ordered_json& contract);

}  // namespace kvaro::providers
