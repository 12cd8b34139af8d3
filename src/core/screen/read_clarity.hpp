#pragma once
// How clear a read is. A template score of kClearScore or more is sure: the hybrid read
// takes it (and the classifier's) without asking text recognition, the matcher's binary
// pass is not run after a CLAHE pass that reached it, and the second looks at an unsure
// read (near the digits, where look-alikes differ) are not taken. A read that also leads
// every other number by kUnconfirmedMargin is clear: the passes and stages that look
// again at a read that is not (the blurred pass, the colour test) leave it. A read with
// either stands on its own: the hybrid read takes it without text recognition's
// confirmation, and the stages that ask a read to stand on its scores (the
// two-template settle, the unexplained share) ask that. On the rendered set, template
// reads under 0.9 with a smaller lead that text recognition did not confirm were wrong in
// 2 of 11 (a 9 read as 0 and a 31 as 33 over moving video), and never above it.

namespace kvaro {

inline constexpr double kClearScore = 0.9;
inline constexpr double kUnconfirmedMargin = 0.04;
constexpr bool is_sure_score(double score) { return score >= kClearScore; }
struct Clarity {
  bool sure = false;   // a score of kClearScore or more
  bool leads = false;  // a lead of kUnconfirmedMargin over every other number
  constexpr bool clear() const { return sure && leads; }
  constexpr bool stands() const { return sure || leads; }
};
constexpr Clarity clarity(double score, double lead) { return {is_sure_score(score), lead >= kUnconfirmedMargin}; }

}  // namespace kvaro
