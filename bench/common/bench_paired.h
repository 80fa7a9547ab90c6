// Paired timing of two sides of a benchmark: in every round both sides run
// back to back, the order alternating between rounds, and the round's ratio
// (first side / second side) is kept. The median and range of those ratios
// are robust to a machine shared with other work: a slow moment slows both
// sides of its round alike.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zvxbench {

// Positive integer argument i, or dflt when it is missing or not positive.
inline int arg(int argc, char** argv, int i, int dflt) {
  int v = argc > i ? std::atoi(argv[i]) : dflt;
  return v > 0 ? v : dflt;
}

struct PairedFigures {
  std::vector<double> a, b, ratios;  // milliseconds per round, and a / b
  bool ok = true;

  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double medianA() const { return median(a); }
  double medianB() const { return median(b); }
  double ratio() const { return median(ratios); }
  double lowest() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
  double highest() const { return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()); }
  // "ratio 1.23 (range 1.20 - 1.31, 9 pairs)"
  void print(const char* title) const {
    std::printf("%s %.2f (range %.2f - %.2f, %zu pairs)\n", title, ratio(), lowest(), highest(), ratios.size());
  }
};

// Times one pair, round r of a run: sideA first in even rounds, sideB first
// in odd ones (each returns its milliseconds, or a negative value on
// failure); false, nothing kept, on a failure.
template <class A, class B>
bool addPair(int r, A sideA, B sideB, PairedFigures& f) {
  double ta, tb;
  if (r % 2 == 0) {
    ta = sideA();
    tb = sideB();
  } else {
    tb = sideB();
    ta = sideA();
  }
  if (ta < 0 || tb <= 0) return false;
  f.a.push_back(ta);
  f.b.push_back(tb);
  f.ratios.push_back(ta / tb);
  return true;
}

// Runs rounds pairs of sideA and sideB; a failure ends the run with ok false.
template <class A, class B>
PairedFigures runPaired(int rounds, A sideA, B sideB) {
  PairedFigures f;
  for (int r = 0; r < rounds; ++r) {
    if (!addPair(r, sideA, sideB, f)) {
      f.ok = false;
      return f;
    }
  }
  return f;
}

// Milliseconds that fn takes; negative when fn returns false.
template <class Fn>
double timeMs(Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  bool ok = fn();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return ok ? ms : -1;
}

}  // namespace zvxbench
