#ifndef ZELVIKNODES_KEPTPOSITIONS_H
#define ZELVIKNODES_KEPTPOSITIONS_H

// Internal: which points of a bucket a frame keeps, the one rule that drawing, primitive
// generation and the drawing pipeline's position source share. At step 1 a bucket keeps
// every point, in index order. A thinned bucket keeps its share of the frame's points
// (m_numKept): with a fixed order (stable thinning) the first of that order, handed out in
// increasing position so that the index list and the host's points are read forwards; else
// fresh uniform positions from the node's generator, one draw per point.

#include <ZelvikNodes/OivPSBucket.h>

#include "points/PointDrawPipeline.h"

#include <algorithm>
#include <cstdint>

class SbPList;

namespace ZelvikPoints {

// Gives each bucket drawn, `buckets[visible[v]]` for v < numVisible, its m_numKept from its
// share of the frame's points, its count over its step; answers the frame's total. The
// running sum of the exact shares is rounded, not each share, so that a frame of many small
// buckets keeps its total.
int64_t shareKeptPoints(const SbPList& buckets, const int* visible, int numVisible);

// Gives every bucket of `buckets` its fixed order, each from a seed of `seed` and its own
// position, so that the orders are the same however the buckets are shared out among the
// library's threads; false, and no bucket with an order, when memory runs out.
bool makeDrawOrders(const SbPList& buckets, uint64_t seed);
// Releases the fixed orders of every bucket of `buckets`.
void releaseDrawOrders(const SbPList& buckets);

// Points the last frame keeps of `bucket`.
inline int keptPoints(const OivPSBucket& bucket)
{
  return bucket.m_step > 1 ? std::min(bucket.m_numKept, bucket.m_numPoints) : bucket.m_numPoints;
}

// The node's generator, xorshift64* over `state`: the next 32 bits.
inline uint32_t nextRandom(uint64_t& state)
{
  uint64_t x = state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  state = x;
  return uint32_t((x * 0x2545F4914F6CDD1Dull) >> 32);
}

// A uniform position in [0, count), count > 0, which reaches every position of a bucket of
// any size: Lemire's multiply-shift with rejection; the modulo runs only in the rare case
// that may need a redraw.
inline int drawPosition(uint64_t& state, int count)
{
  const uint32_t range = uint32_t(count);
  uint64_t product = uint64_t(nextRandom(state)) * range;
  uint32_t low = uint32_t(product);
  if (low < range) {
    const uint32_t threshold = (0u - range) % range;
    while (low < threshold) {
      product = uint64_t(nextRandom(state)) * range;
      low = uint32_t(product);
    }
  }
  return int(product >> 32);
}

// The first `kept` entries of a fixed order in increasing position order: marked in `bits`
// (all clear before), then walked, each mark cleared as it is taken. After exactly `kept`
// calls of next() the bits are all clear again.
class PositionWalk {
public:
  PositionWalk() = default;
  PositionWalk(const int32_t* order, int kept, uint64_t* bits)
    : m_bits(bits)
  {
    for (int k = 0; k < kept; ++k)
      bits[order[k] >> 6] |= uint64_t(1) << (order[k] & 63);
  }
  int next()
  {
    while (m_marks == 0) {
      m_marks = m_bits[++m_word];
      m_bits[m_word] = 0;
    }
    const int position = m_word * 64 + __builtin_ctzll(m_marks);
    m_marks &= m_marks - 1;
    return position;
  }

private:
  uint64_t* m_bits = nullptr;
  int m_word = -1;
  uint64_t m_marks = 0;
};

// The kept positions of one bucket after another, taken in one or more runs each; also the
// position source of a frame's thinned buckets, whose runs the drawing pipeline hands over
// in the order they were laid out. `chosen` holds a bit per position of the largest bucket,
// all clear (null: fixed orders are not walked); `keys` a key per position of the largest
// bucket where lists are kept in draw order. A list in draw order keeps its first entries
// under `stable` thinning, else a run of entries from a fresh random start (any run of a
// random order is a uniform sample), taken in increasing index order: the points, and their
// order, of a list in increasing order walked by its fixed order.
class KeptPositions : public PositionSource {
public:
  KeptPositions(uint64_t& randomState, uint64_t* chosen, uint64_t* keys = nullptr,
                bool stable = true)
    : m_randomState(randomState), m_chosen(chosen), m_keys(keys), m_stable(stable)
  {
  }
  // Starts on `bucket`: left() is then keptPoints(bucket).
  void start(const OivPSBucket& bucket)
  {
    m_bucket = &bucket;
    m_left = keptPoints(bucket);
    m_next = 0;
    m_kind = m_left == bucket.m_numPoints ? ALL : FRESH;
    if (bucket.isListInDrawOrder() && m_keys != nullptr) {
      m_kind = SORTED;
      sortKept(bucket);
    } else if (m_kind == FRESH && bucket.m_drawOrder != nullptr && m_chosen != nullptr) {
      m_kind = FIXED;
      m_walk = PositionWalk(bucket.m_drawOrder, m_left, m_chosen);
    }
  }
  int left() const { return m_left; }
  // Writes the next `count` (count <= left()) positions.
  void take(int* positions, int count)
  {
    m_left -= count;
    if (m_kind == ALL) {
      for (int k = 0; k < count; ++k)
        positions[k] = m_next++;
    } else if (m_kind == FIXED) {
      for (int k = 0; k < count; ++k)
        positions[k] = m_walk.next();
    } else if (m_kind == SORTED) {
      for (int k = 0; k < count; ++k)
        positions[k] = int(uint32_t(m_keys[m_next++]));
    } else {
      const int num = m_bucket->m_numPoints;
      for (int k = 0; k < count; ++k)
        positions[k] = drawPosition(m_randomState, num);
    }
  }
  void draw(const void* source, int* positions, int count) override
  {
    if (m_left == 0)
      start(*static_cast<const OivPSBucket*>(source));
    take(positions, count);
  }

private:
  enum Kind { ALL, FIXED, FRESH, SORTED };
  // The kept positions of a list in draw order, each under its view index, sorted by index.
  void sortKept(const OivPSBucket& bucket)
  {
    const int n = bucket.m_numPoints;
    int at = m_left == n || m_stable ? 0 : drawPosition(m_randomState, n);
    const int32_t* list = bucket.m_pointIndices;
    for (int k = 0; k < m_left; ++k, at = at + 1 < n ? at + 1 : 0)
      m_keys[k] = uint64_t(uint32_t(list[at])) << 32 | uint32_t(at);
    std::sort(m_keys, m_keys + m_left);
  }

  uint64_t& m_randomState;
  uint64_t* m_chosen;
  uint64_t* m_keys;
  bool m_stable;
  const OivPSBucket* m_bucket = nullptr;
  int m_left = 0;
  int m_next = 0;
  Kind m_kind = ALL;
  PositionWalk m_walk;
};

} // namespace ZelvikPoints

#endif
