#pragma once
// One reading of the result region from the three readers, cheapest first: the
// learned classifier, the number templates, then text recognition, with the decision
// table that combines them. When the templates report that the region shows no digits
// at all (MatchResult::no_digits), the reading is "none" and text recognition is not
// asked. Text recognition never overrules the templates: it may confirm the number
// they lean to (accepted under a sure score, or their best below the threshold) or read where
// no template scored; when the templates refused the region as look-alikes, as two
// numbers blended (MatchResult::mixed) or as like the table's empty face, or text
// recognition reads another number than their best, the reading is "none" (a wrong
// number places money on a wrong signal). No state; any thread the readers allow.
#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "core/screen/template_matcher.hpp"

namespace kvaro {

struct HybridReading {
  std::optional<int> number;
  double confidence = 0.0;
  std::string method;  // "ml", "ml+template", "template", "hybrid", "ocr", "none"
  // The template score a read of this table had to reach (MatchResult::threshold) where
  // the templates read the number ("template", "hybrid"); the matcher's threshold else.
  // The floors a detection sets on a first and a confirming read follow it down.
  double threshold = 0.82;
  // Whether the capture may be filed as a template of its number (the collecting of a
  // detection): false where the templates read it only near its digits, against their
  // blurred forms or where two look-alikes' templates differ. Such a capture is unlike
  // the table's own templates, and a template that scores low against the others would
  // lower the limits the table sets from them.
  bool collectable = true;
};

struct HybridReaders {
  // Empty: no classifier object.
  std::function<bool()> ml_available;
  std::function<MatchResult(const cv::Mat&)> ml_detect;
  std::function<MatchResult(const cv::Mat&)> template_match;
  std::function<MatchResult(const cv::Mat&)> ocr_read;
};

HybridReading match_hybrid(const cv::Mat& img, const HybridReaders& readers);

}  // namespace kvaro
