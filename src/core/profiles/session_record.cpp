#include "core/profiles/session_record.hpp"

#include <cmath>

#include "core/profiles/record_fields.hpp"
#include "util/pyjson.hpp"

namespace kvaro {
namespace {

namespace rf = record_fields;
using S = SessionRecord;

// A text that older files may hold as null: read as the empty text, and written
// back as null while it is still empty.
rf::Field<S> nullable_text(const char* name, std::string S::*m, unsigned bit) {
  return {name,
          [=](S& r, const nlohmann::ordered_json& v) {
            if (!v.is_string() && !v.is_null()) rf::refuse(name, v);
            r.*m = v.is_null() ? std::string() : v.get<std::string>();
            r.null_texts = v.is_null() ? (r.null_texts | bit) : (r.null_texts & ~bit);
          },
          [=](const S& r) {
            if ((r.null_texts & bit) && (r.*m).empty()) return nlohmann::ordered_json(nullptr);
            return nlohmann::ordered_json(r.*m);
          }};
}

// A list of texts (reservation keys).
rf::Field<S> text_list(const char* name, std::vector<std::string> S::*m) {
  return {name,
          [=](S& r, const nlohmann::ordered_json& v) {
            if (!v.is_array()) rf::refuse(name, v);
            std::vector<std::string> out;
            for (const auto& item : v) {
              if (!item.is_string()) rf::refuse(name, v);
              out.push_back(item.get<std::string>());
            }
            r.*m = std::move(out);
          },
          [=](const S& r) { return nlohmann::ordered_json(r.*m); }};
}

// A list of finite amounts (the results kept beside a list of keys).
rf::Field<S> real_list(const char* name, std::vector<double> S::*m) {
  return {name,
          [=](S& r, const nlohmann::ordered_json& v) {
            if (!v.is_array()) rf::refuse(name, v);
            std::vector<double> out;
            for (const auto& item : v) {
              if (!item.is_number() || !std::isfinite(item.get<double>())) rf::refuse(name, v);
              out.push_back(item.get<double>());
            }
            r.*m = std::move(out);
          },
          [=](const S& r) { return nlohmann::ordered_json(r.*m); }};
}

const std::vector<rf::Field<S>>& session_fields() {
  static const std::vector<rf::Field<S>> t = {
      rf::text("session_id", &S::session_id),
      rf::text("username", &S::username),
      rf::text("start_time", &S::start_time),
      nullable_text("end_time", &S::end_time, 1u),
      rf::text("strategy_mode", &S::strategy_mode),
      rf::integer("spins", &S::spins),
      rf::integer("bets_placed", &S::bets_placed),
      rf::integer("wins", &S::wins),
      rf::integer("losses", &S::losses),
      rf::real("starting_bankroll", &S::starting_bankroll),
      rf::real("ending_bankroll", &S::ending_bankroll),
      rf::real("profit", &S::profit),
      rf::real("wagered", &S::wagered),
      rf::real("peak_profit", &S::peak_profit),
      rf::real("max_drawdown", &S::max_drawdown),
      rf::integer("ardelo_bets", &S::ardelo_bets),
      rf::integer("ardelo_wins", &S::ardelo_wins),
      rf::real("ardelo_profit", &S::ardelo_profit),
      rf::integer("original_bets", &S::original_bets),
      rf::integer("original_wins", &S::original_wins),
      rf::real("original_profit", &S::original_profit),
      nullable_text("stop_reason", &S::stop_reason, 2u),
      rf::integer_list("numbers_history", &S::numbers_history),
      nullable_text("risk_id", &S::risk_id, 4u),
      text_list("settled_bets", &S::settled_bets),
      real_list("settled_profits", &S::settled_profits),
      text_list("unreserved_bets", &S::unreserved_bets),
      text_list("rebooked_bets", &S::rebooked_bets),
      real_list("rebooked_profits", &S::rebooked_profits),
  };
  return t;
}

}  // namespace

nlohmann::ordered_json SessionRecord::to_json() const {
  nlohmann::ordered_json out = rf::to_object(session_fields(), *this);
  // Records without a booked key keep the file's older shape.
  if (settled_bets.empty()) out.erase("settled_bets");
  // One result for each key, or none (a record of an older file keeps its shape).
  if (settled_bets.empty() || settled_profits.size() != settled_bets.size()) out.erase("settled_profits");
  if (unreserved_bets.empty()) out.erase("unreserved_bets");
  if (rebooked_bets.empty() || rebooked_profits.size() != rebooked_bets.size()) {
    out.erase("rebooked_bets");
    out.erase("rebooked_profits");
  }
  return out;
}

SessionRecord SessionRecord::from_json(const nlohmann::ordered_json& obj) {
  SessionRecord s;
  rf::from_object(session_fields(), {"session_id", "username", "start_time"}, obj, s);
  return s;
}

std::string sessions_file_text(const std::vector<SessionRecord>& records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : records) list.push_back(r.to_json());
  JsonDumpOptions opts;
  opts.indent = 2;
  opts.ensure_ascii = true;
  return json_dumps(list, opts);
}

}  // namespace kvaro
