/*
 * Converts between a node's list of buckets and the sections of an index file. The key comes
 * first: it ties a file to the caller's data key and to a hash of the view's and grid's
 * parameters. Writing lays the buckets' lists end to end in bucket order, so that a running sum of
 * counts is enough to find each one. Reading checks that same sum and hands out pointers into the
 * index's own data.
 */
#include "points/BucketIndex.h"

#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/OivPointSetView.h>

#include <Inventor/lists/SbPList.h>

#include <vector>

namespace ZelvikPoints {

namespace {

// Changes whenever the sections' layout does.
const uint32_t kLayout = 1;

} // namespace

ZelvikIO::IndexKey bucketIndexKey(const OivPointSetView& view, const CellGrid& grid,
                                  uint64_t dataKey)
{
  // Eleven fields of 4 bytes each leave no padding, so the hash of the raw bytes depends on these
  // values alone.
  struct {
    uint32_t layout;
    int32_t numPoints;
    float bounds[6];
    int32_t cells[3];
  } parameters = {kLayout, view.getNum(), {}, {grid.count[0], grid.count[1], grid.count[2]}};
  view.getBounds(parameters.bounds[0], parameters.bounds[1], parameters.bounds[2],
                 parameters.bounds[3], parameters.bounds[4], parameters.bounds[5]);
  return ZelvikIO::IndexKey{ZelvikIO::IndexKind::POINT_BUCKETS, dataKey,
                            ZelvikIO::indexHash(&parameters, sizeof parameters)};
}

bool writeBucketIndex(const std::string& path, const ZelvikIO::IndexKey& key,
                      const OivPointSetView& view, const CellGrid& grid, const SbPList& buckets,
                      std::string& error)
{
  const int numBuckets = buckets.getLength();
  std::vector<KeptBucket> kept;
  kept.reserve(size_t(numBuckets));
  // One bucket without an order drops the orders of all, since ORDERS is addressed by the same
  // starts as LISTS.
  bool withOrders = numBuckets > 0;
  int64_t first = 0;
  for (int b = 0; b < numBuckets; ++b) {
    const OivPSBucket* bucket = static_cast<const OivPSBucket*>(buckets[b]);
    // The cell of its first point is the bucket's, by the same rule that filed it there.
    const int cell = bucket->m_numPoints > 0 ? grid.cellOf(view.getPoint(bucket->getIndex(0)))
                                             : -1;
    // Counts of 3, 5 and 2 get the starts 0, 3 and 8. An empty bucket would go in with cell -1 and
    // count 0, which keptBuckets refuses.
    kept.push_back(KeptBucket{cell, bucket->m_numPoints, first});
    first += bucket->m_numPoints;
    withOrders = withOrders && bucket->m_drawOrder != nullptr;
  }
  ZelvikIO::IndexWriter writer;
  writer.add(BUCKETS, kept.data(), kept.size() * sizeof(KeptBucket));
  for (int b = 0; b < numBuckets; ++b) {
    const OivPSBucket* bucket = static_cast<const OivPSBucket*>(buckets[b]);
    writer.add(LISTS, bucket->m_pointIndices, uint64_t(bucket->m_numPoints) * sizeof(int32_t));
  }
  for (int b = 0; withOrders && b < numBuckets; ++b) {
    const OivPSBucket* bucket = static_cast<const OivPSBucket*>(buckets[b]);
    writer.add(ORDERS, bucket->m_drawOrder, uint64_t(bucket->m_numPoints) * sizeof(int32_t));
  }
  return writer.write(path, key, error);
}

bool keptBuckets(const ZelvikIO::IndexFile& index, int numCells, int numPoints,
                 const KeptBucket*& buckets, int& numBuckets, const int32_t*& lists,
                 const int32_t*& orders, bool& inDrawOrder)
{
  const void* data = nullptr;
  uint64_t size = 0;
  // At most one record per cell also keeps the count within an int.
  if (!index.section(BUCKETS, data, size) || size % sizeof(KeptBucket) != 0 ||
      size / sizeof(KeptBucket) > uint64_t(numCells))
    return false;
  const KeptBucket* kept = static_cast<const KeptBucket*>(data);
  const int count = int(size / sizeof(KeptBucket));
  int64_t total = 0;
  int lastCell = -1;
  // Strictly rising cells rule out duplicates, and starting from -1 rules out negative ones.
  for (int b = 0; b < count; ++b) {
    if (kept[b].cell <= lastCell || kept[b].cell >= numCells || kept[b].count < 1 ||
        kept[b].first != total)
      return false;
    lastCell = kept[b].cell;
    total += kept[b].count;
  }
  // Fewer is fine, as a point without a cell is in no list.
  if (total > numPoints)
    return false;
  const void* drawn = index.records(DRAWN_LISTS, uint64_t(total), sizeof(int32_t));
  const void* listData =
    drawn != nullptr ? drawn : index.records(LISTS, uint64_t(total), sizeof(int32_t));
  if (listData == nullptr)
    return false;
  // Each list in increasing order runs upwards: its ends tell whether it stays among the
  // view's points.
  const int32_t* all = static_cast<const int32_t*>(listData);
  // Every count is at least 1 here, so both ends exist.
  for (int b = 0; drawn == nullptr && b < count; ++b)
    if (all[kept[b].first] < 0 || all[kept[b].first + kept[b].count - 1] >= numPoints)
      return false;
  // Outputs are set only after the last check, so a refusal leaves the caller's values untouched.
  inDrawOrder = drawn != nullptr;
  buckets = kept;
  numBuckets = count;
  lists = all;
  orders = drawn != nullptr
             ? nullptr
             : static_cast<const int32_t*>(index.records(ORDERS, uint64_t(total), sizeof(int32_t)));
  return true;
}

} // namespace ZelvikPoints
