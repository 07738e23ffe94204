#include "points/IndexBucketing.h"

#include <ZelvikNodes/OivPointSetView.h>

#include "points/BucketIndex.h"
#include "points/FixedShuffle.h"
#include "io/ScratchFile.h"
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
// Points a thread sorts by cell at a time before it writes their runs: long runs, since the
// threads' writes to one file wait on each other.
const int kBlockPoints = 1 << 18;
// A point's cell as the scratch keeps it, 16 bits; a point without a cell is kept as this.
const uint16_t kNoCell = 0xFFFF;
static_assert(26 * 26 * 26 < kNoCell, "every cell fits the scratch's 16 bits");

// A thread's room for one block: each point's cell, the points sorted by cell, and per
// cell the block's count, where its run ends in the sorted points, and the cells in the
// order the block met them.
struct BlockScratch {
  std::unique_ptr<int32_t[]> cells, sorted, counts, ends, met;
  std::unique_ptr<uint16_t[]> kept;

  bool make(int numCells)
  {
    cells.reset(new (std::nothrow) int32_t[kBlockPoints]);
    kept.reset(new (std::nothrow) uint16_t[kBlockPoints]);
    sorted.reset(new (std::nothrow) int32_t[kBlockPoints]);
    counts.reset(new (std::nothrow) int32_t[size_t(numCells)]());
    ends.reset(new (std::nothrow) int32_t[size_t(numCells)]);
    met.reset(new (std::nothrow) int32_t[size_t(numCells)]);
    return cells && kept && sorted && counts && ends && met;
  }
};

// block.cells gets the cells of the points [begin, begin + n): read from `cells`, where the
// counting pass kept them, or from the points when there is none or it cannot be read.
void blockCells(const OivPointSetView& view, const CellGrid& grid, int begin, int n,
                BlockScratch& block, const ZelvikIO::ScratchFile* cells)
{
  int32_t* out = block.cells.get();
  if (cells != nullptr &&
      cells->read(uint64_t(begin) * sizeof(uint16_t), block.kept.get(), uint64_t(n) * sizeof(uint16_t))) {
    const uint16_t* kept = block.kept.get();
    for (int i = 0; i < n; ++i)
      out[i] = kept[i] == kNoCell ? -1 : int32_t(kept[i]);
    return;
  }
  for (int i = 0; i < n; ++i)
    out[i] = grid.cellOf(view.getPoint(begin + i));
}

// Writes the points [begin, begin + n), whose cells block.cells holds, into their cells'
// lists at `next` (the list entry of each cell's next point), advancing it; false when the
// file refuses a write.
bool writeBlock(int begin, int n, BlockScratch& block, int32_t* next,
                const ZelvikIO::IndexWriter& writer)
{
  int numMet = 0;
  for (int i = 0; i < n; ++i) {
    const int cell = block.cells[i];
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

// Row `chunk` of `counts` gets that chunk's points per cell, and `cells`, where given, each
// point's cell; false when `cells` was given and refused a write (the counts are whole).
bool countCells(const OivPointSetView& view, const CellGrid& grid, int numChunks,
                int32_t* counts, const ZelvikIO::ScratchFile* cells)
{
  const int numCells = grid.numCells();
  std::atomic<bool> kept(cells != nullptr);
  ZelvikUtil::forEachChunk(view.getNum(), numChunks, [&](int chunk, int64_t begin, int64_t end) {
    int32_t* row = counts + size_t(chunk) * size_t(numCells);
    std::unique_ptr<uint16_t[]> run(kept ? new (std::nothrow) uint16_t[kBlockPoints] : nullptr);
    if (run == nullptr)
      kept = false;
    for (int64_t at = begin; at < end; at += kBlockPoints) {
      const int first = int(at);
      const int n = int(std::min<int64_t>(kBlockPoints, end - at));
      for (int i = 0; i < n; ++i) {
        const int cell = grid.cellOf(view.getPoint(first + i));
        if (cell >= 0)
          ++row[cell];
        if (run != nullptr)
          run[i] = cell >= 0 ? uint16_t(cell) : kNoCell;
      }
      if (run != nullptr && kept &&
          !cells->write(uint64_t(first) * sizeof(uint16_t), run.get(), uint64_t(n) * sizeof(uint16_t)))
        kept = false;
    }
  });
  return kept;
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

// Writes every chunk's points into their lists at the places `places` gives (advancing
// them), their cells read from `cells` where given; false when memory or the file refuses.
bool fileChunks(const OivPointSetView& view, const CellGrid& grid, int numChunks,
                int32_t* places, const ZelvikIO::ScratchFile* cells,
                const ZelvikIO::IndexWriter& writer)
{
  const int numCells = grid.numCells();
  std::atomic<bool> failed(false);
  ZelvikUtil::forEachChunk(view.getNum(), numChunks, [&](int chunk, int64_t begin, int64_t end) {
    BlockScratch block;
    if (!block.make(numCells)) {
      failed = true;
      return;
    }
    int32_t* next = places + size_t(chunk) * size_t(numCells);
    for (int64_t at = begin; at < end && !failed; at += kBlockPoints) {
      const int n = int(std::min<int64_t>(kBlockPoints, end - at));
      blockCells(view, grid, int(at), n, block, cells);
      if (!writeBlock(int(at), n, block, next, writer))
        failed = true;
    }
  });
  return !failed;
}

// The directory `path` names its file in.
std::string directoryOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool fileIntoIndex(const OivPointSetView& view, const CellGrid& grid, const std::string& path,
                   const ZelvikIO::IndexKey& key, uint64_t seed, std::string& error,
                   const char* scratchDirectory)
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
  // Each point's cell, kept by the counting pass so that the filing pass need not read the
  // points again; without it the filing pass reads them.
  ZelvikIO::ScratchFile cells;
  std::string why;
  cells.make(scratchDirectory != nullptr ? scratchDirectory : directoryOf(path), why);
  const bool kept =
    countCells(view, grid, numChunks, places.get(), cells.isMade() ? &cells : nullptr);
  const std::vector<KeptBucket> buckets = placeChunks(numCells, numChunks, places.get());
  const uint64_t total =
    buckets.empty() ? 0 : uint64_t(buckets.back().first + buckets.back().count);
  ZelvikIO::IndexWriter writer;
  writer.add(BUCKETS, buckets.data(), buckets.size() * sizeof(KeptBucket));
  writer.add(DRAWN_LISTS, nullptr, total * sizeof(int32_t));
  if (!writer.begin(path, key, error))
    return false;
  if (!fileChunks(view, grid, numChunks, places.get(), kept ? &cells : nullptr, writer) ||
      !shuffleLists(buckets, seed, writer)) {
    error = "cannot file the points into " + path + ": memory or disk refused";
    return false;
  }
  return writer.commit(error);
}

} // namespace ZelvikPoints
