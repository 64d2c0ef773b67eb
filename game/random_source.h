#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

// The draws the rules make. Injected so a test can fix every draw; the game uses SeededRandom.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniform whole number in [low, high], both ends included; low when high < low.
  virtual int64_t range(int64_t low, int64_t high) = 0;
  // A uniform number in [0, 1).
  virtual double unit() = 0;

  bool chance(double probability) { return unit() < probability; }

  // Uniform shuffle (Fisher-Yates), drawing range(0, i) for i from the last index down to 1.
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      auto j = static_cast<std::size_t>(range(0, static_cast<int64_t>(i - 1)));
      if (j != i - 1) std::swap(items[i - 1], items[j]);
    }
  }
};

// A 64-bit Mersenne Twister with draws worked out here rather than by the standard
// distributions, so one seed gives the same game with every standard library.
class SeededRandom : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed) : _engine(seed) {}
  // Seeded from the operating system's secure generator.
  static SeededRandom unpredictable();

  int64_t range(int64_t low, int64_t high) override;
  double unit() override;

 private:
  std::mt19937_64 _engine;
};
