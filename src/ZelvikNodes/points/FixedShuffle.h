#ifndef ZELVIKNODES_FIXEDSHUFFLE_H
#define ZELVIKNODES_FIXEDSHUFFLE_H

// Internal: the fixed pseudo-random orders of stable thinning. A bucket's order is a
// Fisher-Yates shuffle over a splitmix64 stream from a seed of the node's seed and the
// bucket's position, so that a bucket's draw order (positions shuffled) and its list in
// draw order (view indices shuffled the same way) agree wherever they are made.

#include <cstdint>

namespace ZelvikPoints {

// The seed of the node's generator and of its buckets' fixed orders.
const uint64_t kOrderSeed = 0x9E3779B97F4A7C15ull;

// The seed of the order of the bucket at `position` in the node's list.
inline uint64_t bucketOrderSeed(uint64_t seed, int64_t position)
{
  return seed ^ (uint64_t(position) * 0xD1B54A32D192ED03ull);
}

// The position in [0, k] that the step swapping entry k takes, the stream's next number
// drawn from `state`.
inline int shufflePosition(uint64_t& state, int k)
{
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Multiply-shift: its bias, below 2^-32, cannot be seen.
  return int(((z >> 32) * uint64_t(k + 1)) >> 32);
}

// Shuffles `values[0 .. n)` in place: every order equally likely, the same for a seed.
inline void shuffleFixed(int32_t* values, int n, uint64_t seed)
{
  // The swaps of a list larger than the caches are looked up ahead, so that their entries,
  // which lie anywhere in the list, are on their way from memory while earlier swaps run;
  // in a smaller list the second look-up would only cost.
  const int kAhead = 16;
  const int kFarFrom = 1 << 18;
  uint64_t state = seed;
  uint64_t ahead = seed;
  for (int k = n - 1; n > kFarFrom && k > n - 1 - kAhead; --k)
    __builtin_prefetch(values + shufflePosition(ahead, k), 1);
  for (int k = n - 1; k > 0; --k) {
    if (n > kFarFrom && k > kAhead)
      __builtin_prefetch(values + shufflePosition(ahead, k - kAhead), 1);
    const int other = shufflePosition(state, k);
    const int32_t kept = values[k];
    values[k] = values[other];
    values[other] = kept;
  }
}

} // namespace ZelvikPoints

#endif
