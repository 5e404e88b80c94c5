// Nothing may leave the module as an exception: every export and reader
// operation runs its body through this guard and answers with the failure
// value of that operation instead.
#pragma once

#include <utility>

namespace velmora {

template <class Result, class Body>
Result Guarded(Result onFailure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return onFailure;
  }
}

template <class Body>
void GuardedVoid(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace velmora
