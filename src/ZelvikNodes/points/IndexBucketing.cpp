#include "points/IndexBucketing.h"

#include <ZelvikNodes/OivPointSetView.h>

#include "points/BucketIndex.h"
#include "points/FixedShuffle.h"
#include "util/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace ZelvikPoints {

namespace {

// Points a chunk holds at least: a thread reads a long stretch of the file in order.
const int64_t kPointsPerChunk = 1 << 20;
// Points a thread sorts by cell at a time before it writes their runs.
const int kBlockPoints = 1 << 16;

// A thread's room for one block: each point's cell, the points sorted by cell, and per
// cell the block's count, where its run ends in the sorted points, and the cells in the
// order the block met them.
struct BlockScratch {
  std::unique_ptr<int32_t[]> cells, sorted, counts, ends, met;

  bool make(int numCells)
  {
    cells.reset(new (std::nothrow) int32_t[kBlockPoints]);
    sorted.reset(new (std::nothrow) int32_t[kBlockPoints]);
    counts.reset(new (std::nothrow) int32_t[size_t(numCells)]());
    ends.reset(new (std::nothrow) int32_t[size_t(numCells)]);
    met.reset(new (std::nothrow) int32_t[size_t(numCells)]);
    return cells && sorted && counts && ends && met;
  }
};

// Writes the points [begin, begin + n) into their cells' lists at `next` (the list entry
// of each cell's next point), advancing it; false when the file refuses a write.
bool writeBlock(const OivPointSetView& view, const CellGrid& grid, int begin, int n,
                BlockScratch& block, int32_t* next, const ZelvikIO::IndexWriter& writer)
{
  int numMet = 0;
  for (int i = 0; i < n; ++i) {
    const int cell = grid.cellOf(view.getPoint(begin + i));
    block.cells[i] = cell;
    if (cell >= 0 && block.counts[cell]++ == 0)
      block.met[numMet++] = cell;
  }
  int at = 0;
  for (int m = 0; m < numMet; ++m) {
    block.ends[block.met[m]] = at;
    at += block.counts[block.met[m]];
  }
  for (int i = 0; i < n; ++i)
    if (block.cells[i] >= 0)
      block.sorted[block.ends[block.cells[i]]++] = begin + i;
  bool ok = true;
  for (int m = 0; m < numMet; ++m) {
    const int cell = block.met[m];
    const int count = block.counts[cell];
    ok = ok && writer.fill(DRAWN_LISTS, uint64_t(next[cell]) * sizeof(int32_t),
                           block.sorted.get() + block.ends[cell] - count,
                           uint64_t(count) * sizeof(int32_t));
    next[cell] += count;
    block.counts[cell] = 0;
  }
  return ok;
}

// Row `chunk` of `counts` gets that chunk's points per cell.
void countCells(const OivPointSetView& view, const CellGrid& grid, int numChunks,
                int32_t* counts)
{
  const int numCells = grid.numCells();
  ZelvikUtil::forEachChunk(view.getNum(), numChunks, [&](int chunk, int64_t begin, int64_t end) {
    int32_t* row = counts + size_t(chunk) * size_t(numCells);
    for (int p = int(begin); p < int(end); ++p) {
      const int cell = grid.cellOf(view.getPoint(p));
      if (cell >= 0)
        ++row[cell];
    }
  });
}

// Turns the counts into the buckets of the cells that hold points and each chunk's first
// list entry per cell (in place of its count).
std::vector<KeptBucket> placeChunks(int numCells, int numChunks, int32_t* places)
{
  std::vector<KeptBucket> kept;
  int64_t first = 0;
  for (int cell = 0; cell < numCells; ++cell) {
    int64_t total = first;
    for (int chunk = 0; chunk < numChunks; ++chunk) {
      int32_t& place = places[size_t(chunk) * size_t(numCells) + size_t(cell)];
      const int32_t count = place;
      place = int32_t(total);
      total += count;
    }
    if (total > first)
      kept.push_back(KeptBucket{cell, int32_t(total - first), first});
    first = total;
  }
  return kept;
}

// Shuffles each bucket's list in the file by its fixed order.
bool shuffleLists(const std::vector<KeptBucket>& kept, uint64_t seed,
                  const ZelvikIO::IndexWriter& writer)
{
  const int numBuckets = int(kept.size());
  std::atomic<bool> failed(false);
  const int numChunks = ZelvikUtil::chunkCount(numBuckets, 1);
  ZelvikUtil::forEachChunk(numBuckets, numChunks, [&](int, int64_t begin, int64_t end) {
    int largest = 1;
    for (int64_t b = begin; b < end; ++b)
      largest = std::max(largest, kept[size_t(b)].count);
    std::unique_ptr<int32_t[]> list(new (std::nothrow) int32_t[size_t(largest)]);
    for (int64_t b = begin; b < end && list != nullptr && !failed; ++b) {
      const KeptBucket& bucket = kept[size_t(b)];
      const uint64_t at = uint64_t(bucket.first) * sizeof(int32_t);
      const uint64_t size = uint64_t(bucket.count) * sizeof(int32_t);
      if (!writer.readBack(DRAWN_LISTS, at, list.get(), size))
        failed = true;
      shuffleFixed(list.get(), bucket.count, bucketOrderSeed(seed, b));
      if (!failed && !writer.fill(DRAWN_LISTS, at, list.get(), size))
        failed = true;
    }
    if (list == nullptr)
      failed = true;
  });
  return !failed;
}

} // namespace

bool fileIntoIndex(const OivPointSetView& view, const CellGrid& grid, const std::string& path,
                   const ZelvikIO::IndexKey& key, uint64_t seed, std::string& error)
{
  const int num = std::max(view.getNum(), 0);
  const int numCells = grid.numCells();
  const int numChunks = ZelvikUtil::chunkCount(num, kPointsPerChunk, view.getConcurrentReads());
  std::unique_ptr<int32_t[]> places(
    new (std::nothrow) int32_t[size_t(numChunks) * size_t(numCells)]());
  if (places == nullptr) {
    error = "memory for the bucket counts of " + path + " was refused";
    return false;
  }
  countCells(view, grid, numChunks, places.get());
  const std::vector<KeptBucket> kept = placeChunks(numCells, numChunks, places.get());
  const uint64_t total = kept.empty() ? 0 : uint64_t(kept.back().first + kept.back().count);
  ZelvikIO::IndexWriter writer;
  writer.add(BUCKETS, kept.data(), kept.size() * sizeof(KeptBucket));
  writer.add(DRAWN_LISTS, nullptr, total * sizeof(int32_t));
  if (!writer.begin(path, key, error))
    return false;

  std::atomic<bool> failed(false);
  ZelvikUtil::forEachChunk(num, numChunks, [&](int chunk, int64_t begin, int64_t end) {
    BlockScratch block;
    if (!block.make(numCells)) {
      failed = true;
      return;
    }
    int32_t* next = places.get() + size_t(chunk) * size_t(numCells);
    for (int64_t at = begin; at < end && !failed; at += kBlockPoints)
      if (!writeBlock(view, grid, int(at), int(std::min<int64_t>(kBlockPoints, end - at)), block,
                      next, writer))
        failed = true;
  });
  if (failed || !shuffleLists(kept, seed, writer)) {
    error = "cannot file the points into " + path + ": memory or disk refused";
    return false;
  }
  return writer.commit(error);
}

} // namespace ZelvikPoints
