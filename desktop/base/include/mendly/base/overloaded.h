#pragma once
// Overloaded: lambdas joined into one visitor, so that std::visit names a case per alternative.
//   std::visit(base::Overloaded{[](const Code& c) { ... }, [](const Refused& r) { ... }}, end);
// A variant alternative without a matching lambda does not compile.

namespace mendly::base {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace mendly::base
