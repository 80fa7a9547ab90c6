// An owning handle of the definitions model's child lists and the kept
// broker-control request. It destroys what it holds when it is reset or
// destroyed, and reads as the pointer it holds (observers of the model take
// that pointer). A raw pointer is never assigned to it: reset() adopts one
// and destroys what was held, take() hands what was held over.
#pragma once
#include <memory>
#include <utility>

template <class T>
class ZVX_Owning {
 public:
  ZVX_Owning() = default;
  ZVX_Owning(const ZVX_Owning&) = delete;
  ZVX_Owning& operator=(const ZVX_Owning&) = delete;

  ZVX_Owning& operator=(T*) = delete;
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
