#include "points/KeptPositions.h"

#include "points/FixedShuffle.h"

#include "util/ParallelFor.h"

#include <Inventor/lists/SbPList.h>

#include <atomic>

namespace ZelvikPoints {

int64_t shareKeptPoints(const SbPList& buckets, const int* visible, int numVisible)
{
  // Rounding each share down alone loses up to a point per bucket; rounding the running sum
  // instead gives every bucket the points that bring the drawn total to the exact total so
  // far. Shares are summed in fixed point, 32 bits below the unit, which holds any cloud of
  // int-sized count.
  uint64_t exact = 0;
  int64_t drawn = 0;
  for (int v = 0; v < numVisible; ++v) {
    OivPSBucket* bucket = static_cast<OivPSBucket*>(buckets[visible[v]]);
    exact += (uint64_t(bucket->m_numPoints) << 32) / uint64_t(bucket->m_step);
    const int64_t upTo = int64_t(exact >> 32);
    bucket->m_numKept = int(upTo - drawn);
    drawn = upTo;
  }
  return drawn;
}

bool makeDrawOrders(const SbPList& buckets, uint64_t seed)
{
  const int count = buckets.getLength();
  auto bucketAt = [&](int64_t b) { return static_cast<OivPSBucket*>(buckets[int(b)]); };
  std::atomic<bool> refused(false);
  const int numChunks = ZelvikUtil::chunkCount(count, 1);
  ZelvikUtil::forEachChunk(count, numChunks, [&](int, int64_t begin, int64_t end) {
    for (int64_t b = begin; b < end; ++b)
      if (!bucketAt(b)->makeDrawOrder(bucketOrderSeed(seed, b)))
        refused = true;
  });
  if (refused)
    releaseDrawOrders(buckets);
  return !refused;
}

void releaseDrawOrders(const SbPList& buckets)
{
  for (int b = 0; b < buckets.getLength(); ++b)
    static_cast<OivPSBucket*>(buckets[b])->releaseDrawOrder();
}

} // namespace ZelvikPoints
