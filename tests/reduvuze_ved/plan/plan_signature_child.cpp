// Prints, as 64 hexadecimal digits, this process's signature of one fixed
// request with one fixed nonce: the authorization tests run it twice and
// compare, since each process must draw its own key.
#include <cstdio>

#include "authorization_test_support.hpp"

int main() {
  using namespace kvaro::plan;
  using namespace kvaro::plan::testing;
  const auto controller = idle_controller();
  const Request r = request_for(dozens_bet());
  const std::string sig = detail::TEST_signature(*controller, r.binding, r.plan, std::string(32, '\x07'), {});
  for (unsigned char c : sig) std::printf("%02x", c);
  std::printf("\n");
  return 0;
}
