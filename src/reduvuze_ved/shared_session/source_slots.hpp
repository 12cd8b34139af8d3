#pragma once
// The pure rules of the shared multi-table session: a source id's table slot,
// the source-tag script every page of the session runs, the time-out check of
// the presence and liveness queries, the lobby wait, the reduced open detail
// and the addresses shown in statuses and diagnostic files.
//
// Pure functions without state or locks; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

// A source id in its text form: a number and its decimal text name the same
// table ("3" and 3).
struct SourceId {
  std::string text;
  SourceId(std::string s) : text(std::move(s)) {}
  SourceId(const char* s) : text(s ? s : "") {}
  SourceId(std::string_view s) : text(s) {}
  SourceId(int n) : text(std::to_string(n)) {}
  SourceId(std::int64_t n) : text(std::to_string(n)) {}
};

// The slot a source id selects in the per-table lists: the trailing run of
// Unicode decimal digits (one line feed after it still counts as the end)
// minus one, never below 0; 0 without such a run or when the run does not fit
// a 64-bit integer. "mesa_3" -> 2, "mesa" -> 0, "12" -> 11, "mesa_2\n" -> 1.
std::int64_t _source_index(std::string_view source_id);

// The tag script of a (source, version) pair: one self-invoking function that
// writes the source id and the version (raised to at least 1) into the window
// properties __kvaro_source_id / __kvaro_source_ver and the session-storage
// items and properties of the same names, unless the page already carries a
// higher version. Begins with "(() => { const sid = " and the id as an
// ASCII-escaped JSON literal.
std::string _source_tag_script(std::string_view source_id, std::int64_t version);

// The time-out of has_page and page_association_liveness: exactly an integer
// or a floating number (booleans, texts and everything else refused) with
// 0 < t <= 60; NaN and infinity fail the range. The seconds when valid.
std::optional<double> valid_check_timeout(const nlohmann::json& timeout);

// The bound W of each wait of a lobby opening: 8.0 for a missing, zero or NaN
// setting, at least 1.0, and an infinite setting capped at one hour.
double lobby_wait_seconds(std::optional<double> configured);

// The detail record kept for an opened table: "provider", "text", "href" and
// "selector" as text cut to 500 code points (an empty value as ""), "index"
// and "score" as floating numbers (left out when they cannot be converted);
// every other key dropped. A value that is not a record gives {}. The link is
// kept whole (the link road navigates to it); writers of files and statuses
// pass it through address_without_secrets.
nlohmann::ordered_json _sanitize_open_detail(const nlohmann::ordered_json& detail);

// `url` without its query ("?...") and fragment ("#..."): the form in which
// addresses reach statuses and diagnostic files.
std::string address_without_secrets(std::string_view url);

// The text from which a lobby candidate's provider is recognised: its "text"
// and "href" (missing: "") joined by one blank.
std::string lobby_candidate_provider_text(const nlohmann::ordered_json& candidate);

// The first `n` code points of `text`.
std::string first_code_points(std::string_view text, std::size_t n);

}  // namespace kvaro
