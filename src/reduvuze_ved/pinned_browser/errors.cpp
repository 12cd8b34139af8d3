#include "reduvuze_ved/pinned_browser/errors.hpp"

#include <algorithm>
#include <optional>

#include "util/pyjson.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::pinned {

void check_cancel(const CancelCheck& cancel) {
  if (cancel && cancel()) fail(kSessionChanged);
}

void check_download(const CancelCheck& cancel, MonoClock::time_point deadline) {
  check_cancel(cancel);
  if (steady_now() >= deadline) fail(kDownloadFailed);
}

std::string pin_key(const Json& browser) {
  Json copy = browser;
  if (copy.is_object()) {
    auto it = copy.find("inventory");
    if (it != copy.end() && it->is_array()) {
      std::vector<Json> items(it->begin(), it->end());
      std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        const auto key = [](const Json& e) -> std::string {
          if (e.is_object() && e.contains("path") && e["path"].is_string()) return e["path"].get<std::string>();
          return {};
        };
        return key(a) < key(b);
      });
      *it = Json(items);
    }
    it = copy.find("notices");
    if (it != copy.end() && it->is_array()) {
      std::vector<Json> items(it->begin(), it->end());
      std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        if (a.is_string() && b.is_string()) return a.get<std::string>() < b.get<std::string>();
        return a.type() < b.type();
      });
      *it = Json(items);
    }
  }
  return canonical_sha256(copy);
}

std::string bootstrap_error_text(std::string_view text) {
  const std::optional<RefusalCode> reason_code = refusal_code_from_text(text);
  if (reason_code == kSessionChanged) return "A preparação do Chromium foi cancelada porque a sessão mudou.";
  if (reason_code == kInstallBusy) return "Outra preparação do Chromium está em andamento. Tente de novo em instantes.";
  if (reason_code == kDownloadFailed)
    return "Não foi possível baixar o Chromium fixado. Verifique a conexão e tente de novo.";
#ifdef __linux__
  if (reason_code == kIntegrityFailed)
    return "O Chromium do sistema não confere com o que foi verificado na compilação (ele foi atualizado?). "
           "Execute ./run.sh novamente para refazer a verificação antes de abrir o navegador.";
#endif
  if (reason_code == kIntegrityFailed) return "A verificação de integridade do Chromium fixado falhou.";
  return "Falha ao preparar o Chromium.";
}

}  // namespace kvaro::pinned
