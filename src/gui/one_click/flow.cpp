#include "gui/one_click/flow.hpp"

#include <algorithm>
#include <ostream>

#include "mission/browser_snapshot.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro::gui::one_click {

bool is_pending_state(const std::optional<journal::AttemptState>& attempt_state) {
  return journal::is_pending(attempt_state);
}

namespace {

// The text of each stage, in the order of the enum.
constexpr std::array<std::string_view, ALL_ONE_CLICK_STAGES.size()> kOneClickStageTexts = {"detect", "balance", "arm"};

}  // namespace

std::string_view to_text(OneClickStage stage) { return kOneClickStageTexts.at(static_cast<std::size_t>(stage)); }

std::optional<OneClickStage> one_click_stage_from_text(std::string_view text) {
  const auto it = std::find(kOneClickStageTexts.begin(), kOneClickStageTexts.end(), text);
  if (it == kOneClickStageTexts.end()) return std::nullopt;
  return ALL_ONE_CLICK_STAGES[static_cast<std::size_t>(it - kOneClickStageTexts.begin())];
}

std::ostream& operator<<(std::ostream& out, OneClickStage stage) { return out << to_text(stage); }

GuideState guide_state(const GuideInputs& in) {
  if (in.pending) return {in.running ? 3 : 2, "Conferir aposta: a última aposta apareceu na mesa?"};
  if (in.stopping) return {2, "Encerrando… aguarde a missão anterior terminar."};
  if (in.stage == OneClickStage::detect) return {2, "Detectando a mesa…"};
  if (in.stage == OneClickStage::balance) return {2, "Lendo o saldo da mesa…"};
  if (in.stage == OneClickStage::arm) return {3, "Ligando as apostas reais…"};
  if (in.running && in.observation) return {3, "Observando (sem apostas)."};
  if (in.running && in.real_on) return {3, "Apostando (real). PARAR encerra."};
  if (in.running) return {3, "Missão ativa com apostas reais OFF. Clique PARAR."};
  if (!in.browser_open && in.busy) return {0, "Abrindo o Chromium…"};
  if (!in.browser_open) return {0, "Clique COMEÇAR para abrir o Chromium."};
  if (in.table_ready) return {2, "Mesa detectada ✓ — clique COMEÇAR."};
  if (in.roulette_seen) return {2, "Roleta aberta — detectando a mesa…"};
  return {0, "Faça login na Calvora e abra a Roleta Brasileira."};
}

namespace {

bool code_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The end of "(" run ("_" run)+ ")" starting at `pos`, or npos.
std::size_t code_end(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || s[pos] != '(') return std::string_view::npos;
  ++pos;
  int runs = 0;
  while (true) {
    const std::size_t start = pos;
    while (pos < s.size() && code_char(s[pos])) ++pos;
    if (pos == start) return std::string_view::npos;
    ++runs;
    if (pos < s.size() && s[pos] == '_') {
      ++pos;
      continue;
    }
    break;
  }
  if (runs < 2 || pos >= s.size() || s[pos] != ')') return std::string_view::npos;
  return pos + 1;
}

}  // namespace

namespace {

// "a", "a e b", "a, b e c".
std::string spoken_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " e " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string detection_refusal_text(std::string_view code, const std::vector<std::string>& tables) {
  if (code == "table_not_in_front" && tables.size() == 1)
    return "A mesa " + tables.front() +
           " está numa aba que não está na frente. Traga a aba da mesa para a frente no Chromium e clique COMEÇAR.";
  if (code == "table_not_in_front" && tables.size() > 1)
    return "As mesas " + spoken_list(tables) +
           " estão em abas que não estão na frente. Traga para a frente a aba da mesa em que vai jogar e clique "
           "COMEÇAR.";
  if (code == "table_ambiguous" && tables.size() > 1)
    return "Há " + std::to_string(tables.size()) +
           " mesas abertas e não consegui saber qual está na frente: " + spoken_list(tables) +
           ". Nenhuma foi escolhida. Deixe aberta só a mesa em que vai jogar e clique COMEÇAR.";
  return std::string(TABLE_NOT_FOUND_TEXT);
}

std::string user_text(std::optional<std::string_view> message) {
  if (!message) return {};
  const std::string_view s = *message;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    // A run of white space (possibly empty), then a code: both go. A run not followed by
    // a code stays whole: no later start inside the run can match either.
    std::size_t after = pos;
    while (after < s.size()) {
      std::size_t next = after;
      const char32_t c = utf8::decode(s, next);
      if (c == utf8::kInvalid || !py_isspace(c)) break;
      after = next;
    }
    if (const std::size_t end = code_end(s, after); end != std::string_view::npos) {
      pos = end;
      continue;
    }
    if (after == pos) {
      utf8::decode(s, after);  // one character (or one stray byte) kept as it is
    }
    out.append(s.substr(pos, after - pos));
    pos = after;
  }
  return out;
}

bool one_click_valid(bool closing, std::uint64_t current_token, const std::optional<OneClickStage>& current_stage,
                     std::uint64_t token, const std::optional<OneClickStage>& stage) {
  return !closing && current_token == token && current_stage == stage;
}

bool one_click_stopping(const MissionFlags& flags, const session::SessionStatus* status) {
  if (flags.running) return false;
  if (flags.armed || flags.thread_alive) return true;
  return status && (!status->mission_id.empty() || status->real_enabled);
}

}  // namespace kvaro::gui::one_click
