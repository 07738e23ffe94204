#ifndef ZELVIK_BENCH_RANDOM_H
#define ZELVIK_BENCH_RANDOM_H

#include <cstdint>

namespace zelvik_bench {

// Deterministic 64-bit generator (xorshift*), so that every run and every process builds the
// same data.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t next()
  {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
  // Uniform in [0, 1), from the top 24 bits.
  float uniform() { return float(next() >> 40) * (1.f / 16777216.f); }
};

// Deterministic 64-bit xorshift (13, 7, 17): the generator of the point cloud benchmarks' own
// clouds.
struct ShiftRandom {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  // Uniform in [0, 1), from the top 24 bits.
  float uniform()
  {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return float(state >> 40) / float(1 << 24);
  }
};

} // namespace zelvik_bench

#endif
