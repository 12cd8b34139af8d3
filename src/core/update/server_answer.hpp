#pragma once
// How the server client reads one answer of the release server: the size each
// route's answers may reach and the record an answer becomes. Pure functions
// (no logging, no I/O), so that the answer path can be fuzzed on its own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace kvaro::update {

// The largest answer body a route may send, in bytes; a longer one is refused
// as "Resposta inválida do servidor." without being read further.
std::size_t answer_size_cap(std::string_view method, std::string_view endpoint);

struct AnswerRecord {
  std::pair<bool, nlohmann::ordered_json> result;  // what _request returns
  bool warn = false;                               // the "API <method> <endpoint> → <status>" warning is due
};

// The record of an answer with `status`, `body` and the first Retry-After
// header: the failure table's rows for an answer the server gave. A body that
// is not JSON counts as an empty object; one nested beyond kMaxInputJsonDepth
// is an invalid answer.
AnswerRecord answer_record(int status, std::string_view body, const std::optional<std::string>& retry_after);

// The whole seconds of a Retry-After value: anything but an optional sign and
// digits counts as 0, and so does a negative number.
long long retry_after_seconds(const std::string& text);

}  // namespace kvaro::update
