// Text and array types of the configuration library (ZOW).
//
// A String remembers whether it was ever given a value: `s == nullptr` is true
// only for a string never given one. Texts may hold any byte; c_str() stops at
// the first NUL. Not thread-safe; a String is owned by one thread at a time.
#pragma once
#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace ZOW {

// An owned copy of a string's text, valid while the CharStar lives.
class CharStar {
 public:
  explicit CharStar(std::string text) : text_(std::move(text)) {}
  operator const char*() const { return text_.c_str(); }
  operator char*() { return text_.data(); }

 private:
  std::string text_;
};

class String {
 public:
  String() = default;  // never given a value
  String(const char* text);  // NOLINT: converting on purpose; null gives no value
  String(const char* text, size_t length);

  String& assign(const char* text);
  String& append(const String& other);
  // Appends the first n bytes of other (all of it when shorter).
  String& append(const String& other, unsigned n);
  String& appendBytes(const char* data, size_t length);

  unsigned length() const { return static_cast<unsigned>(text_.size()); }
  CharStar c_str() const { return CharStar(text_); }
  const std::string& str() const { return text_; }
  bool hasValue() const { return given_; }

  // 0 when both texts are equal, else the sign of the first difference.
  static int compare(const String& a, const String& b);

 private:
  std::string text_;
  bool given_ = false;
};

// With a null pointer: true for a string never given a value. Otherwise true
// when the string has a value equal to the text.
bool operator==(const String& s, const char* text);

// Thrown by Array on an index out of range; what() is "line: %d, file: %s".
class IndexOutOfBoundsException : public std::exception {
 public:
  IndexOutOfBoundsException(int line, const char* file);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Prints "IndexOutOfBoundsException file:line" on standard error and throws.
[[noreturn]] void throwIndexOutOfBounds(const char* file, int line);

template <class T>
class Array {
 public:
  unsigned size() const { return static_cast<unsigned>(items_.size()); }
  void add(T value) { items_.push_back(std::move(value)); }
  const T& operator[](unsigned i) const {
    if (i >= items_.size()) throwIndexOutOfBounds(__FILE__, __LINE__);
    return items_[i];
  }
  T& operator[](unsigned i) {
    if (i >= items_.size()) throwIndexOutOfBounds(__FILE__, __LINE__);
    return items_[i];
  }

 private:
  std::vector<T> items_;
};

}  // namespace ZOW
