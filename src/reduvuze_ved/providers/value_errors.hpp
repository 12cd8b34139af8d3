#pragma once
// The two refusals of the browser side's immutable records and lookups. Each
// carries one snake_case reason code as its whole message and nothing of the
// refused value. Callers that treat both alike catch std::invalid_argument.
#include <stdexcept>

namespace kvaro::providers {

// A value of the wrong kind (a boolean where a number belongs, a text where a
// record belongs).
class TypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A value of the right kind that breaks a rule (out of range, not matching,
// naming nothing).
class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace kvaro::providers
