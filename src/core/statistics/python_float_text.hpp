#pragma once
// The text Python's repr() gives a float, for error messages that quote a
// received value: shortest round-trip digits, fixed notation for decimal
// exponents -4 to 15 ("0.0001", "1.0"), otherwise "1e-05" / "1e+16"; "nan", "inf".
#include <string>

namespace kvaro {

std::string python_float_text(double x);

}  // namespace kvaro
