// How the parsers of the definitions replies hand what they make to the
// definitions model: a new object is held by an owning handle until a set of
// the model takes it; a set replaced in an owning field of the model is
// destroyed by the replacement.
#pragma once
#include <memory>
#include <utility>

#include "zvx_defined_object.h"

namespace zvx_defined {

// Hands obj to set, which owns it from then on: the member, or null when obj
// is empty or the set could not store it (obj is then destroyed).
template <class T>
T* insertOwned(ZVX_Defined_Object_Set& set, std::unique_ptr<T> obj) {
  if (!obj || !set.insert(obj.get())) return nullptr;
  return obj.release();
}

// Makes an owning field of the model hold fresh (null: nothing) and destroys
// the set it held.
template <class Set>
void replaceOwned(Set*& field, std::unique_ptr<Set> fresh = nullptr) {
  std::unique_ptr<Set> old(std::exchange(field, fresh.release()));
}

}  // namespace zvx_defined
