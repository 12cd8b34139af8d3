#pragma once
// The message of a captured exception, for logs and error events.
#include <exception>
#include <string>

namespace kvaro {

// what() of the exception `e` holds; "erro desconhecido" for one that is no std::exception.
inline std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "erro desconhecido";
  }
}

}  // namespace kvaro
