// Overloaded: a visitor made of lambdas, for std::visit.
#pragma once

namespace vorel {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace vorel
