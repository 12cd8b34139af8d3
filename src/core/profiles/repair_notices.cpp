#include "core/profiles/repair_notices.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/profiles/profile_files.hpp"
#include "core/profiles/reservation_key.hpp"
#include "core/runtime/logging.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"

namespace kvaro {
namespace {

using ordered_json = nlohmann::ordered_json;
using Kind = RepairNotice::Kind;

// Beyond any stake or result the program books.
constexpr double kMaxAmount = 1e9;
// Refused entries of one file logged one by one.
constexpr std::size_t kEntriesLogged = 5;

// The members each kind is written with, besides "kind".
struct KindForm {
  Kind kind;
  const char* name;
  bool key, attempt, settlement, session, mission;
  bool amount;
  // "cause", one of kRefusals' names, and "aside" when set aside (file_refused).
  bool refusal = false;
};
constexpr std::array<KindForm, 10> kForms{{
    {Kind::restored, "restored", true, true, false, false, false, true},
    {Kind::unproven, "unproven", true, false, false, false, false, true},
    {Kind::difference_lost, "difference_lost", true, false, true, false, false, true},
    {Kind::bet_lost, "bet_lost", true, false, true, false, false, true},
    {Kind::record_bet_lost, "record_bet_lost", true, false, false, true, false, true},
    {Kind::closed_unnamed, "closed_unnamed", false, false, false, true, true, false},
    {Kind::refused_counted, "refused_counted", false, false, false, true, true, false},
    {Kind::withheld, "withheld", false, false, false, true, true, true},
    {Kind::file_lost, "file_lost", false, false, false, false, false, false},
    {Kind::file_refused, "file_refused", false, false, false, false, false, false, true},
}};

using Refusal = RepairNotice::Refusal;
constexpr std::array<std::pair<Refusal, const char*>, 5> kRefusals{{
    {Refusal::unreadable, "unreadable"},
    {Refusal::too_large, "too_large"},
    {Refusal::not_a_list, "not_a_list"},
    {Refusal::too_many, "too_many"},
    {Refusal::not_json, "not_json"},
}};
// Beyond any number of files set aside beside one.
constexpr int kMaxAside = 1000000;

const KindForm& form_of(Kind kind) {
  return *std::find_if(kForms.begin(), kForms.end(), [&](const KindForm& f) { return f.kind == kind; });
}

Logger* notices_log() { return get_logger("core.data_manager"); }

// The ledger's mark of a saved session older than its risk id: "legacy:", the JSON of
// some of its fields, "#" and a count. Never shown; printable ASCII only.
bool is_legacy_session_mark(std::string_view text) {
  return text.starts_with("legacy:") && text.size() <= 1000 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The notice of one entry, or why it is none of the program's.
RepairNotice notice_of(const ordered_json& element) {
  if (!element.is_object()) throw std::invalid_argument("não é um objeto");
  const auto kind = element.find("kind");
  if (kind == element.end() || !kind->is_string()) throw std::invalid_argument("sem tipo");
  const auto form = std::find_if(kForms.begin(), kForms.end(),
                                 [&](const KindForm& f) { return kind->get_ref<const std::string&>() == f.name; });
  if (form == kForms.end()) throw std::invalid_argument("tipo desconhecido");
  RepairNotice n;
  n.kind = form->kind;
  std::size_t members = 1;
  const auto id = [&](const char* name, bool wanted, bool optional, std::string& into) {
    const auto at = element.find(name);
    if (at == element.end()) {
      if (wanted && !optional) throw std::invalid_argument(fmt::format("sem {}", name));
      return;
    }
    if (!wanted) throw std::invalid_argument(fmt::format("{} a mais", name));
    if (!at->is_string() || !(is_notice_id(at->get_ref<const std::string&>()) ||
                              (form->kind == Kind::withheld && &into == &n.mission &&
                               is_legacy_session_mark(at->get_ref<const std::string&>()))))
      throw std::invalid_argument(fmt::format("{} fora da forma", name));
    into = at->get<std::string>();
    ++members;
  };
  id("key", form->key, false, n.key);
  id("attempt", form->attempt, false, n.attempt);
  id("settlement", form->settlement, false, n.settlement);
  id("session", form->session, form->kind == Kind::refused_counted, n.session);
  id("mission", form->mission, false, n.mission);
  if (form->key && !ReservationKey(n.key).well_formed()) throw std::invalid_argument("key fora da forma");
  if (form->refusal) {
    const auto cause = element.find("cause");
    if (cause == element.end() || !cause->is_string()) throw std::invalid_argument("sem cause");
    const auto known = std::find_if(kRefusals.begin(), kRefusals.end(),
                                    [&](const auto& r) { return cause->get_ref<const std::string&>() == r.second; });
    if (known == kRefusals.end()) throw std::invalid_argument("cause desconhecida");
    n.refusal = known->first;
    ++members;
    const auto aside = element.find("aside");
    if (aside != element.end()) {
      if (!aside->is_number_integer() || aside->get<long long>() < 1 || aside->get<long long>() > kMaxAside)
        throw std::invalid_argument("aside fora da faixa");
      n.aside = aside->get<int>();
      ++members;
    }
  }
  if (form->amount) {
    const auto at = element.find("amount");
    if (at == element.end() || !at->is_number()) throw std::invalid_argument("sem valor");
    n.amount = at->get<double>();
    if (!std::isfinite(n.amount) || std::abs(n.amount) > kMaxAmount) throw std::invalid_argument("valor fora da faixa");
    const bool positive = form->kind == Kind::restored || form->kind == Kind::unproven || form->kind == Kind::withheld;
    if (positive && !(n.amount > 0.0)) throw std::invalid_argument("valor fora da faixa");
    ++members;
  }
  if (element.size() != members) throw std::invalid_argument("membros a mais");
  return n;
}

ordered_json json_of(const RepairNotice& n) {
  const KindForm& form = form_of(n.kind);
  ordered_json out = {{"kind", form.name}};
  if (form.key) out["key"] = n.key;
  if (form.attempt) out["attempt"] = n.attempt;
  if (form.settlement) out["settlement"] = n.settlement;
  if (form.session && !n.session.empty()) out["session"] = n.session;
  if (form.mission) out["mission"] = n.mission;
  if (form.amount) out["amount"] = n.amount;
  if (form.refusal) {
    out["cause"] =
        std::find_if(kRefusals.begin(), kRefusals.end(), [&](const auto& r) { return r.first == n.refusal; })->second;
    if (n.aside != 0) out["aside"] = n.aside;
  }
  return out;
}

}  // namespace

bool is_notice_id(std::string_view text) {
  if (text.empty() || text.size() > 200) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '.' || c == '_' || c == ':' || c == '-');
  });
}

std::string RepairNotice::told_key() const {
  switch (kind) {
    case Kind::restored:
      return "restored:" + attempt;
    case Kind::unproven:
      return "unproven:" + key;
    case Kind::difference_lost:
    case Kind::bet_lost:
    case Kind::record_bet_lost:
      return key + ":rebooked:lost";
    case Kind::closed_unnamed:
      return "closed_unnamed:" + mission;
    case Kind::refused_counted:
      return "refused_counted:" + mission;
    case Kind::withheld:
      return "withheld:" + mission;
    case Kind::file_lost:
      return "file_lost";
    case Kind::file_refused:
      return "file_refused";
  }
  return {};
}

std::string refusal_words(Refusal refusal) {
  switch (refusal) {
    case Refusal::unreadable:
      return "não pode ser lido";
    case Refusal::too_large:
      return fmt::format("passa de {} bytes", RepairNotices::MAX_BYTES);
    case Refusal::not_a_list:
      return "não é uma lista";
    case Refusal::too_many:
      return fmt::format("passa de {} avisos", RepairNotices::MAX_NOTICES);
    case Refusal::not_json:
      return "não é JSON";
  }
  return {};
}

std::string RepairNotice::text() const {
  switch (kind) {
    case Kind::restored:
      return fmt::format(
          "O diário de apostas guarda a tentativa {}, de R$ {:.2f}, com um clique que pode ter movido dinheiro, e "
          "nem o registro diário nem as sessões salvas a têm: o registro diário foi restaurado de uma cópia ou "
          "alterado. Ela voltou ao registro diário, contada como perda do dia até ser conferida em Conferir aposta "
          "(reserva {}).",
          attempt, amount, key);
    case Kind::unproven: {
      std::string strategy = ReservationKey(key).strategy();
      for (char& c : strategy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return fmt::format(
          "Uma aposta {} de R$ {:.2f} de uma missão anterior ficou sem resultado comprovado (nada guarda o que a "
          "mesa fez com ela): foi lançada como perda na sessão, no perfil e no registro diário (reserva {}).",
          strategy, amount, key);
    }
    case Kind::difference_lost:
      return fmt::format(
          "O registro diário não tem a diferença de R$ {:.2f} que a conferência da aposta {} lançou nele, e que o "
          "diário de apostas guarda (liquidação {}): ele foi restaurado de uma cópia ou alterado. A diferença foi "
          "lançada de novo no registro diário.",
          amount, key, settlement);
    case Kind::bet_lost:
      return fmt::format(
          "O registro diário não tem a aposta {} de R$ {:.2f} que o diário de apostas liquidou (liquidação {}): ele "
          "foi restaurado de uma cópia ou alterado. A aposta foi lançada de novo no registro diário.",
          key, amount, settlement);
    case Kind::record_bet_lost:
      return fmt::format(
          "O registro diário não tem a aposta {} que a sessão salva {} guarda, de R$ {:.2f}: ele foi restaurado de "
          "uma cópia ou alterado. {}",
          key, session, amount,
          amount > 0.0 ? "Nada além da sessão salva comprova esse ganho: a aposta foi lançada no registro diário a "
                         "R$ 0.00, sem reduzir a perda do dia."
                       : "A aposta foi lançada de novo no registro diário.");
    case Kind::closed_unnamed:
      return fmt::format(
          "A sessão salva {} foi deixada aberta, mas não é uma missão registrada neste perfil: ela foi encerrada "
          "sem ser somada aos totais do perfil.",
          session);
    case Kind::refused_counted:
      return fmt::format(
          "O perfil nomeia {} mais de uma vez entre as sessões que os totais dele contam: não há como saber o que "
          "os totais contêm dela. Ela foi recusada e nada dela é somado aos totais do perfil.",
          session.empty() ? fmt::format("a missão {}", mission) : fmt::format("a sessão salva {}", session));
    case Kind::withheld:
      return fmt::format(
          "A sessão salva {} de hoje não entra como está na perda do dia: {}. O ganho de R$ {:.2f} que ela lista "
          "não reduz a perda do dia.",
          session, doubt, amount);
    case Kind::file_lost:
      return fmt::format(
          "O arquivo de avisos de reparo {} se perdeu: os reparos pendentes que os livros mostram foram refeitos a "
          "partir deles.",
          file);
    case Kind::file_refused:
      return fmt::format(
          "Os avisos de reparo em {} foram recusados: o arquivo {}.{} Os reparos pendentes que os livros mostram "
          "foram refeitos a partir deles.",
          file, refusal_words(refusal),
          aside != 0 ? fmt::format(" Ele foi guardado como {}.", profile_files::corrupt_name_at(file, aside).string())
                     : std::string());
  }
  return {};
}

bool RepairNotice::well_formed() const {
  try {
    return notice_of(json_of(*this)).told_key() == told_key();
  } catch (const std::invalid_argument&) {
    return false;
  }
}

RepairNotices::RepairNotices(std::filesystem::path file) : file_(std::move(file)) {}

RepairNotices::Held RepairNotices::read() const {
  Held held;
  std::optional<std::string> bytes;
  try {
    bytes = read_file_at_most(file_, MAX_BYTES);
  } catch (const FileError& e) {
    if (e.error_number() == ENOENT) return held;
    held.state = Held::State::refused;
    held.refusal = Refusal::unreadable;
    notices_log()->warning("Avisos de reparo ilegíveis ({}): {}", file_.string(), e.what());
    return held;
  }
  held.state = Held::State::refused;
  if (!bytes) {
    held.refusal = Refusal::too_large;
  } else {
    try {
      const ordered_json data = py_json_loads(*bytes);
      if (!data.is_array()) {
        held.refusal = Refusal::not_a_list;
      } else if (data.size() > MAX_NOTICES) {
        held.refusal = Refusal::too_many;
      } else {
        held.state = Held::State::whole;
        std::set<std::string> keys;
        for (std::size_t i = 0; i < data.size(); ++i) {
          try {
            RepairNotice n = notice_of(data[i]);
            if (!keys.insert(n.told_key()).second) throw std::invalid_argument("repetido");
            held.notices.push_back(std::move(n));
          } catch (const std::invalid_argument& e) {
            // The first few by their place, the rest counted: a file of thousands made up
            // would flood the log.
            if (++held.refused_entries <= kEntriesLogged)
              notices_log()->warning("Aviso de reparo recusado, não é do programa ({}, item {}): {}", file_.string(), i,
                                     e.what());
          }
        }
        if (held.refused_entries > kEntriesLogged)
          notices_log()->warning("Avisos de reparo recusados, não são do programa ({}): {} ao todo", file_.string(),
                                 held.refused_entries);
        return held;
      }
    } catch (const std::exception& e) {
      held.refusal = Refusal::not_json;
      notices_log()->warning("Avisos de reparo ilegíveis ({}): {}", file_.string(), e.what());
      return held;
    }
  }
  notices_log()->warning("Avisos de reparo recusados ({}): {}", file_.string(), refusal_words(held.refusal));
  return held;
}

std::vector<RepairNotice> RepairNotices::kept() const {
  Held held = read();
  return std::move(held.notices);
}

void RepairNotices::add(const RepairNotice& notice) {
  std::vector<RepairNotice> notices = kept();
  const std::string key = notice.told_key();
  const auto same =
      std::find_if(notices.begin(), notices.end(), [&](const RepairNotice& n) { return n.told_key() == key; });
  if (same != notices.end()) {
    if (json_of(*same) == json_of(notice)) return;
    *same = notice;
  } else {
    notices.push_back(notice);
  }
  write(notices);
}

void RepairNotices::shown(const std::vector<std::string>& keys) {
  Held held = read();
  if (held.state != Held::State::whole) return;
  const std::set<std::string> gone(keys.begin(), keys.end());
  const auto before = held.notices.size();
  std::erase_if(held.notices, [&](const RepairNotice& n) { return gone.contains(n.told_key()); });
  if (held.notices.size() == before && held.refused_entries == 0) return;
  write(held.notices);
}

void RepairNotices::write(const std::vector<RepairNotice>& notices) const {
  ordered_json data = ordered_json::array();
  for (const RepairNotice& n : notices) data.push_back(json_of(n));
  atomic_write_file(file_, json_dumps(data, {.indent = 2}));
}

std::filesystem::path RepairNotices::aside_name(int n) const { return profile_files::corrupt_name_at(file_, n); }

int RepairNotices::set_aside() const {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file_, ec);
  const bool regular = status.type() == fs::file_type::regular;
  for (int n = 1;; ++n) {
    const fs::path to = aside_name(n);
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
      // The name a start killed before its write gave this same file.
      if (regular && fs::symlink_status(to, ec).type() == fs::file_type::regular && fs::equivalent(file_, to, ec))
        return n;
      continue;
    }
    if (regular) {
      try {
        link_no_replace(file_, to);
      } catch (const FileError& e) {
        if (e.error_number() == EEXIST) continue;
        // A folder that takes no second names: moved there as anything else.
        notices_log()->warning("Avisos de reparo recusados sem segundo nome ({}): {}", to.string(), e.what());
        rename_replacing(file_, to);
      }
    } else {
      rename_replacing(file_, to);
    }
    sync_directory(file_.parent_path());
    return n;
  }
}

}  // namespace kvaro
