#include "util/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro {

namespace {

using u128 = unsigned __int128;

constexpr long ETINY = Decimal::EMIN - Decimal::PRECISION + 1;  // -1000026
constexpr long ETOP = Decimal::EMAX - Decimal::PRECISION + 1;
constexpr u128 POW10_PRECISION = static_cast<u128>(10'000'000'000'000'000ULL) * 1'000'000'000'000ULL;
// Exponents a stored value may carry; Python's own limit is far larger.
constexpr long MAX_STORED_EXPONENT = 999'999'999;
// Longest text to_fixed writes before it refuses.
constexpr std::size_t MAX_FIXED_DIGITS = 10'000;

// Working numbers are decimal digit strings, most significant first, without
// leading zeros ("0" for zero). Intermediate results never exceed a few dozen
// digits, so schoolbook arithmetic is all that is needed.
using Digits = std::string;

// 10^0 .. 10^38: every power a 38-digit coefficient may meet.
constexpr std::array<u128, 39> POW10 = [] {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// Decimal digits of a coefficient (1 for zero).
int digit_count(u128 v) {
  if (v < 10) return 1;
  // From the bit length: log10(2) ~ 1233 / 4096, off by at most one.
  const auto high = static_cast<std::uint64_t>(v >> 64);
  const int bits = high != 0 ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll(static_cast<std::uint64_t>(v));
  int n = (bits * 1233) >> 12;  // 10^n <= v holds for this n or the one below
  if (n < 38 && v >= POW10[static_cast<std::size_t>(n) + 1]) ++n;
  if (v < POW10[static_cast<std::size_t>(n)]) --n;
  return n + 1;
}

Digits strip_zeros(Digits d) {
  std::size_t i = d.find_first_not_of('0');
  if (i == Digits::npos) return "0";
  if (i > 0) d.erase(0, i);
  return d;
}

Digits to_digits(u128 v) {
  if (v <= std::numeric_limits<std::uint64_t>::max()) {
    // Most coefficients fit 64 bits: one pass without 128-bit division.
    char small[20];
    char* const end = std::to_chars(small, small + sizeof small, static_cast<std::uint64_t>(v)).ptr;
    return Digits(small, static_cast<std::size_t>(end - small));
  }
  char buf[40];
  char* p = buf + sizeof buf;
  while (v != 0) {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return Digits(p, buf + sizeof buf);
}

// The value of at most MAX_COEFFICIENT_DIGITS digits.
u128 to_u128(const Digits& d) {
  if (d.size() > static_cast<std::size_t>(Decimal::MAX_COEFFICIENT_DIGITS))
    throw DecimalRangeError("coeficiente decimal com mais de 38 dígitos");
  u128 v = 0;
  for (char c : d) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

int cmp_digits(const Digits& a, const Digits& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Digits add_digits(const Digits& a, const Digits& b) {
  Digits r;
  r.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  for (std::size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    r.push_back(static_cast<char>('0' + s % 10));
    carry = s / 10;
  }
  std::reverse(r.begin(), r.end());
  return strip_zeros(std::move(r));
}

// a - b for a >= b.
Digits sub_digits(const Digits& a, const Digits& b) {
  Digits r(a);
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t ai = a.size() - 1 - i;
    int d = (a[ai] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = d < 0;
    r[ai] = static_cast<char>('0' + (d + 10) % 10);
  }
  return strip_zeros(std::move(r));
}

Digits mul_digits(const Digits& a, const Digits& b) {
  std::string acc(a.size() + b.size(), 0);
  std::vector<int> cells(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) cells[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (std::size_t k = cells.size(); k-- > 1;) {
    cells[k - 1] += cells[k] / 10;
    cells[k] %= 10;
  }
  for (std::size_t k = 0; k < cells.size(); ++k) acc[k] = static_cast<char>('0' + cells[k]);
  return strip_zeros(std::move(acc));
}

// Long division: a = q * b + r with 0 <= r < b, b > 0.
std::pair<Digits, Digits> divmod_digits(const Digits& a, const Digits& b) {
  Digits q;
  Digits r = "0";
  for (char c : a) {
    if (r == "0")
      r = Digits(1, c);
    else
      r += c;
    r = strip_zeros(std::move(r));
    int n = 0;
    while (cmp_digits(r, b) >= 0) {
      r = sub_digits(r, b);
      ++n;
    }
    q.push_back(static_cast<char>('0' + n));
  }
  return {strip_zeros(std::move(q)), r};
}

Digits pow10_shift(const Digits& d, long zeros) {
  if (d == "0") return d;
  return d + Digits(static_cast<std::size_t>(zeros), '0');
}

bool all_zeros(const Digits& d, std::size_t from) { return d.find_first_not_of('0', from) == Digits::npos; }

bool exact_half(const Digits& d, std::size_t at) { return at < d.size() && d[at] == '5' && all_zeros(d, at + 1); }

// Whether dropping every digit of `d` from position `keep` on must increment
// the kept part (Python's _round_* helpers, reduced to that answer).
bool rounds_up(const Digits& d, std::size_t keep, bool negative, Rounding mode) {
  bool exact = all_zeros(d, keep);
  bool half_or_more = keep < d.size() && d[keep] >= '5';
  switch (mode) {
    case Rounding::DOWN:
      return false;
    case Rounding::UP:
      return !exact;
    case Rounding::CEILING:
      return !negative && !exact;
    case Rounding::FLOOR:
      return negative && !exact;
    case Rounding::HALF_UP:
      return half_or_more;
    case Rounding::HALF_EVEN:
      if (exact_half(d, keep)) return keep > 0 && (d[keep - 1] - '0') % 2 == 1;
      return half_or_more;
  }
  return false;
}

// The first `keep` digits of `d`, rounded by what the rest holds.
Digits round_digits(const Digits& d, std::size_t keep, bool negative, Rounding mode) {
  Digits kept = keep == 0 ? Digits("0") : strip_zeros(d.substr(0, keep));
  return rounds_up(d, keep, negative, mode) ? add_digits(kept, "1") : kept;
}

// A finite intermediate result.
struct Work {
  bool negative = false;
  Digits digits = "0";
  long exponent = 0;
};

// Rounds a coefficient to `exp`, keeping exponent and sign (Python's _rescale).
Work rescale(Work w, long exp, Rounding mode) {
  if (w.digits == "0") return {w.negative, "0", exp};
  if (w.exponent >= exp) return {w.negative, pow10_shift(w.digits, w.exponent - exp), exp};
  long keep = static_cast<long>(w.digits.size()) + w.exponent - exp;
  if (keep < 0) {
    // Far below the rounding position: a lone 1 just below it rounds the same.
    w.digits = "1";
    w.exponent = exp - 1;
    keep = 0;
  }
  return {w.negative, round_digits(w.digits, static_cast<std::size_t>(keep), w.negative, mode), exp};
}

}  // namespace

// Operations with access to the private representation.
struct DecimalOps {
  using Kind = Decimal::Kind;

  static Decimal make(bool negative, u128 coefficient, long exponent) {
    if (exponent > MAX_STORED_EXPONENT || exponent < -MAX_STORED_EXPONENT)
      throw DecimalRangeError("expoente decimal fora do intervalo suportado");
    Decimal d;
    d.negative_ = negative;
    d.coefficient_ = coefficient;
    d.exponent_ = static_cast<int>(exponent);
    return d;
  }

  static Decimal special(Decimal::Kind kind, bool negative, u128 payload = 0) {
    Decimal d;
    d.kind_ = kind;
    d.negative_ = negative;
    d.coefficient_ = payload;
    return d;
  }

  // A non-zero result that the context keeps as it is (28 digits at most, no
  // subnormal or overflow handling): the value fix() would return unchanged.
  static std::optional<Decimal> exact_result(bool negative, u128 coefficient, long exponent) {
    if (coefficient == 0 || coefficient >= POW10[Decimal::PRECISION]) return std::nullopt;
    if (exponent < ETINY || exponent > ETOP) return std::nullopt;
    return make(negative, coefficient, exponent);
  }

  // a + (+/-)b of two finite non-zero operands computed in 128 bits, when the
  // aligned operands fit and the sum needs no rounding; otherwise no value and
  // the digit-string path decides.
  static std::optional<Decimal> exact_add(const Decimal& a, const Decimal& b, bool b_negative) {
    if (!a.is_finite() || !b.is_finite()) return std::nullopt;
    if (a.coefficient_ == 0 || b.coefficient_ == 0) {
      const long exp = std::min(a.exponent_, b.exponent_);
      if (exp < ETINY || exp > Decimal::EMAX) return std::nullopt;
      // Both zero: negative only when both are.
      if (a.coefficient_ == 0 && b.coefficient_ == 0) return make(a.negative_ && b_negative, 0, exp);
      // One zero: the other operand at the smaller exponent.
      const Decimal& other = a.coefficient_ == 0 ? b : a;
      const bool negative = a.coefficient_ == 0 ? b_negative : a.negative_;
      const long gap = other.exponent_ - exp;
      if (gap >= Decimal::PRECISION || other.coefficient_ >= POW10[static_cast<std::size_t>(Decimal::PRECISION - gap)])
        return std::nullopt;
      return exact_result(negative, other.coefficient_ * POW10[static_cast<std::size_t>(gap)], exp);
    }
    const bool a_big = a.exponent_ >= b.exponent_;
    const Decimal& big = a_big ? a : b;
    const Decimal& small = a_big ? b : a;
    const long gap = static_cast<long>(big.exponent_) - small.exponent_;
    if (gap > 36 || big.coefficient_ >= POW10[static_cast<std::size_t>(37 - gap)]) return std::nullopt;
    const u128 x = big.coefficient_ * POW10[static_cast<std::size_t>(gap)];
    const u128 y = small.coefficient_;
    const bool x_negative = a_big ? a.negative_ : b_negative;
    const bool y_negative = a_big ? b_negative : a.negative_;
    const long exp = small.exponent_;
    if (x_negative == y_negative) return exact_result(x_negative, x + y, exp);
    if (x == y) {
      // An exact zero is positive.
      if (exp < ETINY || exp > Decimal::EMAX) return std::nullopt;
      return make(false, 0, exp);
    }
    return x > y ? exact_result(x_negative, x - y, exp) : exact_result(y_negative, y - x, exp);
  }

  static Work work(const Decimal& d) { return {d.negative_, to_digits(d.coefficient_), d.exponent_}; }

  // Applies the default context to an exact result (Python's _fix): rounds to
  // 28 digits half-even, rounds subnormal results at Etiny, raises Overflow.
  static Decimal fix(const Work& w) {
    if (w.digits == "0") {
      long e = std::min(std::max(w.exponent, ETINY), static_cast<long>(Decimal::EMAX));
      return make(w.negative, 0, e);
    }
    long exp_min = static_cast<long>(w.digits.size()) + w.exponent - Decimal::PRECISION;
    if (exp_min > ETOP) throw DecimalOverflow("resultado decimal acima de Emax");
    if (exp_min < ETINY) exp_min = ETINY;
    if (w.exponent < exp_min) {
      Work r = rescale(w, exp_min, ROUND_HALF_EVEN);
      if (r.digits.size() > static_cast<std::size_t>(Decimal::PRECISION)) {
        r.digits.pop_back();
        r.exponent += 1;
      }
      if (r.exponent > ETOP) throw DecimalOverflow("resultado decimal acima de Emax");
      return make(r.negative, to_u128(r.digits), r.exponent);
    }
    return make(w.negative, to_u128(w.digits), w.exponent);
  }

  // NaN operands: a signalling NaN raises, otherwise the first quiet NaN is the result.
  static const Decimal* nan_operand(const Decimal& a, const Decimal* b) {
    if (a.is_snan() || (b && b->is_snan())) throw DecimalInvalidOperation("operação com NaN sinalizador");
    if (a.is_nan()) return &a;
    if (b && b->is_nan()) return b;
    return nullptr;
  }

  // A quiet NaN result keeps the last 28 digits of its operand's payload.
  static Decimal nan_result(const Decimal& n) {
    Decimal r = n;
    r.coefficient_ %= POW10_PRECISION;
    return r;
  }

  static Decimal add(const Decimal& a, const Decimal& b, bool negate_b) {
    if (const Decimal* n = nan_operand(a, &b)) return nan_result(*n);
    bool b_negative = b.negative_ != negate_b;
    if (a.is_infinite()) {
      if (b.is_infinite() && a.negative_ != b_negative)
        throw DecimalInvalidOperation("soma de infinitos de sinais opostos");
      return a;
    }
    if (b.is_infinite()) return special(Decimal::Kind::infinite, b_negative);

    if (auto fast = exact_add(a, b, b_negative)) return *fast;
    Work x = work(a);
    Work y = work(b);
    y.negative = b_negative;
    long exp = std::min(x.exponent, y.exponent);
    if (x.digits == "0" && y.digits == "0") return fix({x.negative && y.negative, "0", exp});
    if (x.digits == "0" || y.digits == "0") {
      Work& nz = x.digits == "0" ? y : x;
      return fix(rescale(nz, std::max(exp, nz.exponent - Decimal::PRECISION - 1), ROUND_HALF_EVEN));
    }
    // Align; an operand far below the other's last kept digit only matters as
    // a sticky digit, so it is replaced by one (Python's _normalize).
    Work& big = x.exponent < y.exponent ? y : x;
    Work& small = x.exponent < y.exponent ? x : y;
    long big_len = static_cast<long>(big.digits.size());
    long sticky_exp = big.exponent + std::min(-1L, big_len - Decimal::PRECISION - 2);
    if (static_cast<long>(small.digits.size()) + small.exponent - 1 < sticky_exp) {
      small.digits = "1";
      small.exponent = sticky_exp;
    }
    big.digits = pow10_shift(big.digits, big.exponent - small.exponent);
    big.exponent = small.exponent;

    if (x.negative == y.negative) return fix({x.negative, add_digits(x.digits, y.digits), x.exponent});
    int c = cmp_digits(x.digits, y.digits);
    if (c == 0) return fix({false, "0", exp});
    if (c > 0) return fix({x.negative, sub_digits(x.digits, y.digits), x.exponent});
    return fix({y.negative, sub_digits(y.digits, x.digits), x.exponent});
  }

  static Decimal multiply(const Decimal& a, const Decimal& b) {
    if (const Decimal* n = nan_operand(a, &b)) return nan_result(*n);
    bool negative = a.negative_ != b.negative_;
    if (a.is_infinite() || b.is_infinite()) {
      if (a.is_zero() || b.is_zero()) throw DecimalInvalidOperation("infinito multiplicado por zero");
      return special(Decimal::Kind::infinite, negative);
    }
    if (auto fast = exact_product(a, b)) return *fast;
    const long exp = static_cast<long>(a.exponent_) + b.exponent_;
    return fix({negative, mul_digits(to_digits(a.coefficient_), to_digits(b.coefficient_)), exp});
  }

  // a * b of two finite operands when it is exact without digit strings (a
  // zero, or a 128-bit product the context keeps); otherwise no value.
  static std::optional<Decimal> exact_product(const Decimal& a, const Decimal& b) {
    if (!a.is_finite() || !b.is_finite()) return std::nullopt;
    const bool negative = a.negative_ != b.negative_;
    const long exp = static_cast<long>(a.exponent_) + b.exponent_;
    if ((a.coefficient_ == 0 || b.coefficient_ == 0) && exp >= ETINY && exp <= Decimal::EMAX)
      return make(negative, 0, exp);
    if (a.coefficient_ != 0 && b.coefficient_ != 0 &&
        ((a.coefficient_ >> 64 == 0 && b.coefficient_ >> 64 == 0) ||
         digit_count(a.coefficient_) + digit_count(b.coefficient_) <= Decimal::MAX_COEFFICIENT_DIGITS)) {
      // Both coefficients fit one 128-bit product: no digit strings needed.
      return exact_result(negative, a.coefficient_ * b.coefficient_, exp);
    }
    return std::nullopt;
  }

  static Decimal divide(const Decimal& a, const Decimal& b) {
    if (const Decimal* n = nan_operand(a, &b)) return nan_result(*n);
    bool negative = a.negative_ != b.negative_;
    if (a.is_infinite() && b.is_infinite()) throw DecimalInvalidOperation("infinito dividido por infinito");
    if (a.is_infinite()) return special(Decimal::Kind::infinite, negative);
    if (b.is_infinite()) return make(negative, 0, ETINY);
    if (b.coefficient_ == 0) {
      if (a.coefficient_ == 0) throw DecimalInvalidOperation("divisão indefinida (0/0)");
      throw DecimalDivisionByZero("divisão decimal por zero");
    }
    long ideal = static_cast<long>(a.exponent_) - b.exponent_;
    if (a.coefficient_ == 0) return fix({negative, "0", ideal});

    Digits x = to_digits(a.coefficient_);
    Digits y = to_digits(b.coefficient_);
    // Enough quotient digits for 28 plus a rounding digit.
    long shift = static_cast<long>(y.size()) - static_cast<long>(x.size()) + Decimal::PRECISION + 1;
    long exp = ideal - shift;
    bool inexact = false;
    if (shift >= 0) {
      x = pow10_shift(x, shift);
    } else {
      std::size_t keep = x.size() - static_cast<std::size_t>(-shift);
      inexact = !all_zeros(x, keep);
      x = x.substr(0, keep);
    }
    auto [q, r] = divmod_digits(x, y);
    if (inexact || r != "0") {
      // Not exact: make sure a last digit of 0 or 5 does not read as a tie.
      if ((q.back() - '0') % 5 == 0) q = add_digits(q, "1");
    } else {
      while (exp < ideal && q.size() > 1 && q.back() == '0') {
        q.pop_back();
        ++exp;
      }
    }
    return fix({negative, q, exp});
  }

  // Unary minus (negate=true) and plus: Python's __neg__/__pos__ with context.
  static Decimal sign_op(const Decimal& a, bool negate) {
    if (const Decimal* n = nan_operand(a, nullptr)) return nan_result(*n);
    if (a.is_infinite()) return special(Decimal::Kind::infinite, a.negative_ != negate);
    // What fix() keeps unchanged: at most 28 digits at an exponent it needs
    // neither to raise nor to clamp.
    if (a.coefficient_ == 0 && a.exponent_ >= ETINY && a.exponent_ <= Decimal::EMAX) return make(false, 0, a.exponent_);
    if (a.coefficient_ != 0 && a.coefficient_ < POW10[Decimal::PRECISION] && a.exponent_ >= ETINY &&
        a.exponent_ <= ETOP)
      return make(a.negative_ != negate, a.coefficient_, a.exponent_);
    Work w = work(a);
    w.negative = a.is_zero() ? false : (a.negative_ != negate);
    return fix(w);
  }

  // quantize of a finite non-zero value with a 64-bit coefficient to an
  // exponent near its own, in integer arithmetic: what rescale and fix give
  // through digit strings, or no value where only they may decide (a result
  // beyond 28 digits raises there).
  static std::optional<Decimal> quantize_small(const Decimal& a, long exp, Rounding mode) {
    constexpr long NEAR = 1000;  // far inside Etiny..Emax: fix() keeps every result
    const u128 c = a.coefficient_;
    if (c >> 64 != 0 || exp < -NEAR || exp > NEAR || a.exponent_ < -NEAR || a.exponent_ > NEAR) return std::nullopt;
    if (exp <= a.exponent_) {
      const long gap = a.exponent_ - exp;
      if (gap > 19) return std::nullopt;
      const u128 r = c * POW10[static_cast<std::size_t>(gap)];
      if (r >= POW10[Decimal::PRECISION]) return std::nullopt;
      return make(a.negative_, r, exp);
    }
    const long gap = exp - a.exponent_;
    if (gap > 38) return std::nullopt;
    const u128 p = POW10[static_cast<std::size_t>(gap)];
    const u128 q = c / p;
    const u128 rest = c % p;
    // What the dropped digits hold against half of the last kept unit.
    const bool exact = rest == 0;
    const bool half_or_more = 2 * rest >= p;
    bool up = false;
    switch (mode) {
      case Rounding::DOWN:
        break;
      case Rounding::UP:
        up = !exact;
        break;
      case Rounding::CEILING:
        up = !a.negative_ && !exact;
        break;
      case Rounding::FLOOR:
        up = a.negative_ && !exact;
        break;
      case Rounding::HALF_UP:
        up = half_or_more;
        break;
      case Rounding::HALF_EVEN:
        up = 2 * rest == p ? q % 2 == 1 : half_or_more;
        break;
    }
    return make(a.negative_, q + (up ? 1 : 0), exp);
  }

  static Decimal quantize(const Decimal& a, const Decimal& target, Rounding mode) {
    if (const Decimal* n = nan_operand(a, &target)) return nan_result(*n);
    if (a.is_infinite() || target.is_infinite()) {
      if (a.is_infinite() && target.is_infinite()) return a;
      throw DecimalInvalidOperation("quantize com infinito");
    }
    long exp = target.exponent_;
    if (exp < ETINY || exp > Decimal::EMAX) throw DecimalInvalidOperation("expoente do quantize fora do intervalo");
    if (a.is_zero()) return fix({a.negative_, "0", exp});
    if (auto fast = quantize_small(a, exp, mode)) return *fast;
    long adj = a.adjusted();
    if (adj > Decimal::EMAX || adj - exp + 1 > Decimal::PRECISION)
      throw DecimalInvalidOperation("resultado do quantize excede a precisão de 28 dígitos");
    Work r = rescale(work(a), exp, mode);
    if (r.digits.size() > static_cast<std::size_t>(Decimal::PRECISION) ||
        static_cast<long>(r.digits.size()) + r.exponent - 1 > Decimal::EMAX)
      throw DecimalInvalidOperation("resultado do quantize excede a precisão de 28 dígitos");
    return fix(r);
  }
};

namespace {

std::string_view strip_py_space(std::string_view s) {
  char32_t c = 0;
  while (!s.empty()) {
    std::size_t n = utf8::decode_at(s, 0, c);
    if (n == 0 || !py_isspace(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (utf8::decode_at(s, start, c) != s.size() - start || !py_isspace(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return x == y || (x >= 'A' && x <= 'Z' && x + ('a' - 'A') == y);
         });
}

std::size_t count_digits(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && is_ascii_digit(s[i])) ++i;
  return i - from;
}

// Reads Python's numeric string syntax; nullopt when the text is not one.
std::optional<Decimal> parse_decimal(std::string_view text) {
  std::string body;
  for (char c : strip_py_space(text))
    if (c != '_') body.push_back(c);
  std::string_view s = body;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity")) return Decimal::infinity(negative);
  bool signalling = s.size() >= 4 && iequals(s.substr(0, 4), "snan");
  if (signalling || (s.size() >= 3 && iequals(s.substr(0, 3), "nan"))) {
    std::string_view payload = s.substr(signalling ? 4 : 3);
    if (count_digits(payload, 0) != payload.size()) return std::nullopt;
    Digits p = strip_zeros(Digits(payload.empty() ? "0" : payload));
    return DecimalOps::special(signalling ? DecimalOps::Kind::snan : DecimalOps::Kind::nan, negative, to_u128(p));
  }

  std::size_t int_len = count_digits(s, 0);
  std::size_t i = int_len;
  std::size_t frac_len = 0;
  if (i < s.size() && s[i] == '.') {
    frac_len = count_digits(s, i + 1);
    i += 1 + frac_len;
  }
  if (int_len + frac_len == 0) return std::nullopt;
  long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_len = count_digits(s, i);
    if (exp_len == 0) return std::nullopt;
    for (std::size_t k = i; k < i + exp_len; ++k)
      exp = std::min(exp * 10 + (s[k] - '0'), 10 * MAX_STORED_EXPONENT);  // saturates; refused below
    if (exp_negative) exp = -exp;
    i += exp_len;
  }
  if (i != s.size()) return std::nullopt;
  Digits coefficient(s.substr(0, int_len));
  if (frac_len > 0) coefficient.append(s.substr(int_len + 1, frac_len));
  return DecimalOps::make(negative, to_u128(strip_zeros(coefficient)), exp - static_cast<long>(frac_len));
}

}  // namespace

Decimal Decimal::from_text(std::string_view text) {
  std::optional<Decimal> d = parse_decimal(text);
  if (!d) {
    // Shown as printable ASCII so the message is valid UTF-8 whatever the input.
    std::string shown;
    for (char c : text.substr(0, 40)) {
      auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F) {
        shown.push_back(c);
      } else {
        static constexpr char HEX[] = "0123456789abcdef";
        shown += {'\\', 'x', HEX[b >> 4], HEX[b & 0xF]};
      }
    }
    throw DecimalInvalidOperation("texto não é um número decimal válido: \"" + shown + "\"");
  }
  return *d;
}

std::optional<Decimal> Decimal::parse(std::string_view text) { return parse_decimal(text); }

Decimal Decimal::from_double(double x) {
  if (std::isnan(x)) return DecimalOps::special(Kind::nan, std::signbit(x));
  if (std::isinf(x)) return infinity(x < 0);
  bool negative = std::signbit(x);
  if (x == 0.0) return DecimalOps::make(negative, 0, -1);  // repr: "0.0"
  // Amounts with one or two decimals: below 2^45 neighbouring doubles are
  // closer than 0.01, so the one decimal of that form that reads back as x
  // is the shortest text repr writes (a whole value as "N.0").
  if (std::fabs(x) < 35184372088832.0) {
    for (int places : {1, 2}) {
      const double scale = places == 1 ? 10.0 : 100.0;
      const double m = std::nearbyint(std::fabs(x) * scale);
      // m < 2^52: exact in 64 bits (no 128-bit conversion call).
      if (m / scale == std::fabs(x)) return DecimalOps::make(negative, static_cast<std::uint64_t>(m), -places);
    }
  }
  // Shortest round-trip digits in the form d.ddde[+-]xx.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = t.find('e');
  // At most 17 significant digits: they fit 64 bits.
  std::uint64_t coefficient = 0;
  long count = 0;
  for (char c : t.substr(0, e)) {
    if (c == '.') continue;
    coefficient = coefficient * 10 + static_cast<unsigned>(c - '0');
    ++count;
  }
  long exp10 = 0;
  std::from_chars(t.data() + e + (t[e + 1] == '+' ? 2 : 1), t.data() + t.size(), exp10);
  long exponent = exp10 - count + 1;
  // repr writes exponents -4..15 in fixed notation; a whole value gets ".0".
  if (exp10 >= -4 && exp10 <= 15 && exponent >= 0) {
    return DecimalOps::make(negative, static_cast<u128>(coefficient) * POW10[static_cast<std::size_t>(exponent + 1)],
                            -1);
  }
  return DecimalOps::make(negative, coefficient, exponent);
}

Decimal Decimal::from_parts(bool negative, unsigned __int128 coefficient, int exponent) {
  if (to_digits(coefficient).size() > static_cast<std::size_t>(MAX_COEFFICIENT_DIGITS))
    throw DecimalRangeError("coeficiente decimal com mais de 38 dígitos");
  return DecimalOps::make(negative, coefficient, exponent);
}

Decimal Decimal::infinity(bool negative) { return DecimalOps::special(Kind::infinite, negative); }

Decimal Decimal::nan() { return DecimalOps::special(Kind::nan, false); }

long Decimal::adjusted() const { return static_cast<long>(exponent_) + digit_count(coefficient_) - 1; }

std::string Decimal::to_string() const {
  std::string sign = negative_ ? "-" : "";
  switch (kind_) {
    case Kind::infinite:
      return sign + "Infinity";
    case Kind::nan:
    case Kind::snan:
      return sign + (kind_ == Kind::snan ? "sNaN" : "NaN") + (coefficient_ ? to_digits(coefficient_) : "");
    case Kind::finite:
      break;
  }
  Digits c = to_digits(coefficient_);
  long len = static_cast<long>(c.size());
  long adj = exponent_ + len - 1;
  if (exponent_ <= 0 && adj >= -6) {
    if (exponent_ == 0) return sign + c;
    long point = len + exponent_;
    if (point > 0)
      return sign + c.substr(0, static_cast<std::size_t>(point)) + "." + c.substr(static_cast<std::size_t>(point));
    return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + c;
  }
  std::string mantissa = len > 1 ? c.substr(0, 1) + "." + c.substr(1) : c;
  return sign + mantissa + "E" + (adj >= 0 ? "+" : "-") + std::to_string(adj < 0 ? -adj : adj);
}

std::string Decimal::to_fixed(int places) const {
  require_finite();
  if (places < 0) throw DecimalInvalidOperation("número de casas decimais negativo");
  if (!is_zero() && adjusted() + 1 + places > static_cast<long>(MAX_FIXED_DIGITS))
    throw DecimalRangeError("número decimal longo demais para escrever");
  Work r = rescale(DecimalOps::work(*this), -places, ROUND_HALF_EVEN);
  auto frac = static_cast<std::size_t>(places);
  Digits d = r.digits;
  if (d.size() <= frac) d.insert(0, frac + 1 - d.size(), '0');
  std::string out = negative_ ? "-" : "";
  out += d.substr(0, d.size() - frac);
  if (frac > 0) out += "." + d.substr(d.size() - frac);
  return out;
}

double Decimal::to_double() const {
  if (is_snan()) throw DecimalNotFinite("NaN sinalizador não converte para float");
  if (is_nan()) return negative_ ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  if (is_infinite()) return negative_ ? -HUGE_VAL : HUGE_VAL;
  std::string t = to_string();
  double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec == std::errc::result_out_of_range) v = adjusted() > 0 ? HUGE_VAL : 0.0;
  if (negative_ && v > 0) v = -v;
  if (negative_ && v == 0) v = -0.0;
  return v;
}

std::int64_t Decimal::to_int64() const {
  require_finite();
  Digits c = to_digits(coefficient_);
  if (exponent_ >= 0) {
    if (c != "0") c = pow10_shift(c, std::min(exponent_, 40));
  } else {
    long drop = -static_cast<long>(exponent_);
    c = drop >= static_cast<long>(c.size()) ? "0" : c.substr(0, c.size() - static_cast<std::size_t>(drop));
  }
  if (c.size() > 19 || (!negative_ && cmp_digits(c, "9223372036854775807") > 0) ||
      (negative_ && cmp_digits(c, "9223372036854775808") > 0))
    throw DecimalRangeError("número decimal fora do intervalo de um inteiro de 64 bits");
  u128 v = to_u128(c);
  return negative_ ? static_cast<std::int64_t>(-static_cast<__int128>(v)) : static_cast<std::int64_t>(v);
}

bool Decimal::is_integral() const {
  if (!is_finite()) return false;
  if (exponent_ >= 0 || coefficient_ == 0) return true;
  Digits c = to_digits(coefficient_);
  long drop = -static_cast<long>(exponent_);
  return drop < static_cast<long>(c.size()) && all_zeros(c, c.size() - static_cast<std::size_t>(drop));
}

const Decimal& Decimal::require_finite(std::string_view what) const {
  if (!is_finite()) throw DecimalNotFinite(std::string(what) + " não é um número finito: " + to_string());
  return *this;
}

Decimal Decimal::quantize(const Decimal& exp, Rounding rounding) const {
  return DecimalOps::quantize(*this, exp, rounding);
}

Decimal Decimal::quantize_exponent(int exponent, Rounding rounding) const {
  return DecimalOps::quantize(*this, DecimalOps::make(false, 1, exponent), rounding);
}

Decimal Decimal::operator-() const { return DecimalOps::sign_op(*this, true); }

Decimal Decimal::abs() const { return DecimalOps::sign_op(*this, negative_); }

Decimal operator+(const Decimal& a, const Decimal& b) { return DecimalOps::add(a, b, false); }
Decimal operator-(const Decimal& a, const Decimal& b) { return DecimalOps::add(a, b, true); }
Decimal operator*(const Decimal& a, const Decimal& b) { return DecimalOps::multiply(a, b); }
Decimal operator/(const Decimal& a, const Decimal& b) { return DecimalOps::divide(a, b); }

std::optional<Decimal> Decimal::fast_exact_sum(const Decimal& a, const Decimal& b, bool subtract) {
  if (!a.is_finite() || !b.is_finite()) return std::nullopt;
  return DecimalOps::exact_add(a, b, b.negative_ != subtract);
}

std::optional<Decimal> Decimal::fast_exact_product(const Decimal& a, const Decimal& b) {
  return DecimalOps::exact_product(a, b);
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
  // Finite with the same sign and exponent (amounts of one scale): the
  // coefficients decide, zeros included.
  if (a.kind_ == Kind::finite && b.kind_ == Kind::finite && a.negative_ == b.negative_ && a.exponent_ == b.exponent_) {
    const int mag = a.coefficient_ == b.coefficient_ ? 0 : (a.coefficient_ < b.coefficient_ ? -1 : 1);
    return a.negative_ ? -mag : mag;
  }
  if (a.is_nan() || b.is_nan()) throw DecimalInvalidOperation("comparação de ordem com NaN");
  auto rank = [](const Decimal& d) { return d.is_infinite() ? (d.negative_ ? -1 : 1) : 0; };
  if (rank(a) != 0 || rank(b) != 0) return rank(a) == rank(b) ? 0 : (rank(a) < rank(b) ? -1 : 1);
  if (a.is_zero() && b.is_zero()) return 0;
  int sa = a.is_zero() ? 0 : (a.negative_ ? -1 : 1);
  int sb = b.is_zero() ? 0 : (b.negative_ ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  // Same sign, both non-zero: compare magnitudes.
  int mag;
  if (a.coefficient_ >> 64 == 0 && b.coefficient_ >> 64 == 0) {
    // 64-bit coefficients: align on the smaller exponent in 128 bits. Twenty
    // or more powers of ten apart, the larger exponent wins outright, since
    // a 64-bit coefficient stays below 10^20.
    const long gap = static_cast<long>(a.exponent_) - b.exponent_;
    if (gap >= 20) {
      mag = 1;
    } else if (gap <= -20) {
      mag = -1;
    } else {
      const u128 x = gap > 0 ? a.coefficient_ * POW10[static_cast<std::size_t>(gap)] : a.coefficient_;
      const u128 y = gap < 0 ? b.coefficient_ * POW10[static_cast<std::size_t>(-gap)] : b.coefficient_;
      mag = x == y ? 0 : (x < y ? -1 : 1);
    }
  } else if (a.adjusted() != b.adjusted()) {
    mag = a.adjusted() < b.adjusted() ? -1 : 1;
  } else {
    // Equal adjusted exponents: pad the shorter coefficient with zeros (at
    // most 38 digits each, so both fit 128 bits).
    const int dx = digit_count(a.coefficient_);
    const int dy = digit_count(b.coefficient_);
    const int n = std::max(dx, dy);
    const u128 x = a.coefficient_ * POW10[static_cast<std::size_t>(n - dx)];
    const u128 y = b.coefficient_ * POW10[static_cast<std::size_t>(n - dy)];
    mag = x == y ? 0 : (x < y ? -1 : 1);
  }
  return sa < 0 ? -mag : mag;
}

bool operator==(const Decimal& a, const Decimal& b) {
  if (a.is_snan() || b.is_snan()) throw DecimalInvalidOperation("comparação com NaN sinalizador");
  if (a.is_nan() || b.is_nan()) return false;
  return Decimal::compare(a, b) == 0;
}

}  // namespace kvaro
