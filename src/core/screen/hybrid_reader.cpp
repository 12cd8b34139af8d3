#include "core/screen/hybrid_reader.hpp"

#include <algorithm>
#include <cmath>

#include "core/runtime/logging.hpp"
#include "core/screen/read_clarity.hpp"
#include "core/screen/screen_frame.hpp"

namespace kvaro {

namespace {

// A template read that stands on the templates' plain comparison (see
// HybridReading::collectable).
bool plain(const MatchResult& t) { return !t.stands_on() && !(t.blur > 0.0); }

// The decision table once text recognition has read (`o`) what the templates read (`t`).
HybridReading with_text(const MatchResult& t, const MatchResult& o) {
  Logger* log = screen_log();
  const double tc = t.score, oc = o.score;
  // The number the templates lean to: the accepted one, else their best below the
  // threshold. Text recognition may read that one, and no other.
  const std::optional<int> lean = t.number ? t.number : t.best;
  if (lean && o.number && *lean != *o.number) {
    log->debug("HYBRID: template={}({:.1f}%) vs OCR={}({:.1f}%) → DISCORDAM → sem leitura", *lean, tc * 100, *o.number,
               oc * 100);
    return {std::nullopt, std::max(tc, oc), "none"};
  }
  if (!t.number && t.best && o.number) {
    log->debug("HYBRID: template={}({:.1f}%, abaixo do limiar) + OCR={}({:.1f}%) → OCR confirmado", *t.best, tc * 100,
               *o.number, oc * 100);
    return {o.number, oc, "ocr"};
  }
  if (t.number && !o.number) {
    // Unconfirmed: only a read that stands on its own is taken.
    if (!clarity(tc, tc - t.runner_up).stands()) {
      log->debug("HYBRID: template={}({:.1f}%) sem confirmação, próximo a {:.1f}% → sem leitura", *t.number, tc * 100,
                 t.runner_up * 100);
      return {std::nullopt, tc, "none"};
    }
    return {t.number, tc, "template", t.threshold, plain(t)};
  }
  if (t.number && o.number) {
    if (tc >= std::min(0.82, t.threshold)) {
      const double c = std::min(1.0, 0.8 * std::max(tc, oc) + 0.2 * std::min(tc, oc) + 0.05);
      log->debug("HYBRID: template={}({:.1f}%) + OCR={}({:.1f}%) → CONCORDAM → conf={:.1f}%", *t.number, tc * 100,
                 *o.number, oc * 100, c * 100);
      return {t.number, c, "hybrid", t.threshold, plain(t)};
    }
    return {std::nullopt, std::max(tc, oc), "none"};
  }
  if (o.number) {
    log->debug("HYBRID: template=None, OCR={}({:.1f}%) → OCR único", *o.number, oc * 100);
    return {o.number, oc, "ocr"};
  }
  return {std::nullopt, std::max(tc, oc), "none"};
}

}  // namespace

HybridReading match_hybrid(const cv::Mat& img, const HybridReaders& r) {
  std::optional<int> ml_num;
  double ml_conf = 0.0;
  if (r.ml_available && r.ml_available()) {
    try {
      const MatchResult m = r.ml_detect(img);
      ml_num = m.number;
      ml_conf = m.score;
      if (ml_num && is_sure_score(ml_conf)) return {ml_num, ml_conf, "ml"};
    } catch (...) {
      screen_log()->log(Level::Debug, "HYBRID: ML falhou; segue o template", std::current_exception());
    }
  }
  const MatchResult t = r.template_match(img);
  if (r.ml_available && r.ml_available()) {
    try {
      if (ml_num && t.number && *t.number == *ml_num && t.score >= 0.8) {
        const double combined =
            std::min(1.0, 0.85 * std::max(t.score, ml_conf) + 0.15 * std::min(t.score, ml_conf) + 0.05);
        return {t.number, combined, "ml+template"};
      }
    } catch (...) {
      // Only the scores already read are combined; if that fails the template's
      // own verdict below still decides.
    }
  }
  if (t.number && is_sure_score(t.score)) return {t.number, t.score, "template", t.threshold, plain(t)};
  // Text recognition stretches the region's contrast as matching does and then finds
  // a digit in an empty pocket's rim: when the templates found no digits at all, it
  // is not asked.
  if (t.no_digits) {
    screen_log()->debug("HYBRID: nenhum dígito de template na região → sem leitura");
    return {std::nullopt, 0.0, "none"};
  }
  Logger* log = screen_log();
  // Text recognition may confirm the templates' number or read where no template
  // scored; it never replaces the templates' verdict. Refused as look-alikes, as two
  // numbers blended, or as no more than the table's empty face (whose rim or band text
  // recognition reads as the same thin digit): no reading, and text recognition is not
  // asked.
  const bool like_empty_face = t.said(Stage::empty_face).why == Refusal::like_empty_face;
  if (t.look_alike || t.mixed || like_empty_face) {
    log->debug("HYBRID: template {} ({:.1f}%) {} → sem leitura", t.best ? std::to_string(*t.best) : "None",
               t.score * 100,
               t.mixed           ? "com traços de outro número"
               : like_empty_face ? "como a face vazia da mesa"
                                 : "ambíguo");
    return {std::nullopt, t.score, "none"};
  }
  return with_text(t, r.ocr_read(img));
}

}  // namespace kvaro
