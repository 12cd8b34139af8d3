#pragma once
// A visitor made of one lambda per alternative:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value);
// The deduction guide is spelled out for compilers without aggregate deduction.

namespace kvaro {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace kvaro
