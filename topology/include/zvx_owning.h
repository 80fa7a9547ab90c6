// An owning handle for members that code still sets from a raw pointer: the
// child lists of the definitions model and the kept broker-control request.
// It destroys what it holds when it is reset or destroyed, and reads as the
// pointer it holds (observers of the model take that pointer).
//
// Assigning a raw pointer adopts it without destroying what was held: the
// callers that assign one destroyed the old list through the pointer it read
// (delete list; list = made;). New code uses reset(), which destroys the
// old one, and take(), which hands it over.
#pragma once
#include <memory>
#include <utility>

template <class T>
class ZVX_Owning {
 public:
  ZVX_Owning() = default;
  ZVX_Owning(const ZVX_Owning&) = delete;
  ZVX_Owning& operator=(const ZVX_Owning&) = delete;

  ZVX_Owning& operator=(T* adopted) {
    (void)held.release();
    held.reset(adopted);
    return *this;
  }
  operator T*() const { return held.get(); }
  T* operator->() const { return held.get(); }
  T* get() const { return held.get(); }

  // Destroys what was held and holds p.
  void reset(T* p = nullptr) { held.reset(p); }
  void reset(std::unique_ptr<T> p) { held = std::move(p); }
  // Hands what was held over; holds nothing after.
  std::unique_ptr<T> take() { return std::move(held); }

 private:
  std::unique_ptr<T> held;
};
