#include "core/strategies/roulette_tables.hpp"

namespace kvaro {

std::vector<int> NumberSet::members() const {
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(size()));
  append_members(out);
  return out;
}

void NumberSet::append_members(std::vector<int>& out) const {
  for (int n = 0; n <= 36; ++n)
    if (contains(n)) out.push_back(n);
}

}  // namespace kvaro
