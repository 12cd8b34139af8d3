#pragma once
// JSON text read as Python's json.loads reads it, for files that the original
// program wrote and that must load here the same way:
// - the literals NaN, Infinity and -Infinity are numbers;
// - a number without fraction and exponent is an integer, anything else a
//   double (a value beyond the double range becomes an infinity, as in Python);
// - a repeated member name keeps its first place and its last value;
// - only blank, tab, CR and LF count as white space, so a leading byte-order
//   mark, raw control characters inside strings and trailing data are errors;
// - the input must be valid UTF-8 as a whole.
// Pure function, safe on any thread.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

// The text is not valid UTF-8 (what Python reports while decoding the file).
class TextDecodeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The text is not a JSON document Python accepts (json.JSONDecodeError).
class JsonSyntaxError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A member name repeated in one object of the text: the names leading to that object
// from the document (an array's elements by their position, in decimal), and the name.
struct RepeatedMember {
  std::vector<std::string> path;
  std::string name;
  bool operator==(const RepeatedMember&) const = default;
};

// Throws TextDecodeError or JsonSyntaxError. Integers beyond 64 bits, unpaired
// surrogate escapes and nesting deeper than 500 levels are refused as syntax
// errors. Reads in time linear in the text. `repeated`, when given, receives each
// repeated member name (once per repetition, in the text's order): the value read
// keeps only the last of them, so a caller that must not take one silently asks.
nlohmann::ordered_json py_json_loads(std::string_view text, std::vector<RepeatedMember>* repeated = nullptr);

}  // namespace kvaro
