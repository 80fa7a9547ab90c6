// A scoped hold of an object's lock pair: Take when the hold is made, LetGo
// when it ends or is released, only if the take granted it. Take returns
// nothing (always granted) or an int (0 granted, else the lock's code).
// Movable, so a hold can be handed out of the function that took it; it is
// released on the thread that took it.
#pragma once
#include <type_traits>

template <class T, auto Take, auto LetGo>
class ZVX_Hold {
 public:
  explicit ZVX_Hold(T& object) : owner(&object) {
    if constexpr (std::is_void_v<decltype((object.*Take)())>)
      (object.*Take)();
    else
      rc = (object.*Take)();
  }
  ZVX_Hold(ZVX_Hold&& other) noexcept : owner(other.owner), rc(other.rc) { other.owner = nullptr; }
  ZVX_Hold& operator=(ZVX_Hold&& other) noexcept {
    if (this != &other) {
      release();
      owner = other.owner;
      rc = other.rc;
      other.owner = nullptr;
    }
    return *this;
  }
  ~ZVX_Hold() { release(); }
  ZVX_Hold(const ZVX_Hold&) = delete;
  ZVX_Hold& operator=(const ZVX_Hold&) = delete;

  // The take's result (0 granted).
  int result() const { return rc; }
  bool held() const { return owner && rc == 0; }
  // The object held, null once the hold is released or moved.
  T* target() const { return owner; }
  // Lets the lock go before the hold ends; later calls do nothing.
  void release() {
    T* object = owner;
    owner = nullptr;
    if (object && rc == 0) (object->*LetGo)();
  }

 private:
  T* owner;
  int rc = 0;
};
