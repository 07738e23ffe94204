#include "points/PointBucketing.h"

#include <ZelvikNodes/OivPointSetView.h>

#include "util/ParallelFor.h"

#include <cstddef>
#include <new>

namespace ZelvikPoints {

namespace {

// Points a chunk holds at least, so that a chunk outweighs its task and its row of counts.
const int64_t kPointsPerChunk = 1 << 16;

// The cell of a point that has none, in the per-point cells of the counting pass.
const uint16_t kNoCell = 0xFFFF;

} // namespace

bool fileIntoCells(const OivPointSetView& view, const CellGrid& grid, CellLists& cellLists,
                   const ClassFilter& filter)
{
  const int num = view.getNum() > 0 ? view.getNum() : 0;
  const int numCells = grid.numCells();
  const int numChunks = ZelvikUtil::chunkCount(num, kPointsPerChunk, view.getConcurrentReads());
  // Row `chunk` of `places` counts that chunk's points per cell, then holds where in each
  // cell's list the chunk's first point goes.
  const size_t numPlaces = size_t(numChunks) * size_t(numCells);
  int32_t* places = new (std::nothrow) int32_t[numPlaces]();
  int32_t** lists = new (std::nothrow) int32_t*[size_t(numCells)]();
  // Each point's cell as the counting pass found it, so that the view is read only once; when
  // that does not fit in memory the filing pass finds the cells again from the points.
  uint16_t* pointCells =
    numCells < kNoCell ? new (std::nothrow) uint16_t[size_t(num > 0 ? num : 1)] : nullptr;
  bool complete = places != nullptr && lists != nullptr;

  if (complete) {
    ZelvikUtil::forEachChunk(num, numChunks, [&](int chunk, int64_t begin, int64_t end) {
      int32_t* counts = places + size_t(chunk) * size_t(numCells);
      for (int p = int(begin); p < int(end); ++p) {
        const int cell = filter.shows(p) ? grid.cellOf(view.getPoint(p)) : -1;
        if (pointCells != nullptr)
          pointCells[p] = cell >= 0 ? uint16_t(cell) : kNoCell;
        if (cell >= 0)
          ++counts[cell];
      }
    });
  }

  for (int cell = 0; complete && cell < numCells; ++cell) {
    int32_t total = 0;
    for (int chunk = 0; chunk < numChunks; ++chunk) {
      int32_t& place = places[size_t(chunk) * size_t(numCells) + size_t(cell)];
      const int32_t count = place;
      place = total;
      total += count;
    }
    if (total == 0)
      continue;
    lists[cell] = cellLists.makeList(cell, total);
    complete = lists[cell] != nullptr;
  }

  if (complete) {
    ZelvikUtil::forEachChunk(num, numChunks, [&](int chunk, int64_t begin, int64_t end) {
      int32_t* next = places + size_t(chunk) * size_t(numCells);
      for (int p = int(begin); p < int(end); ++p) {
        int cell;
        if (pointCells != nullptr)
          cell = pointCells[p] != kNoCell ? pointCells[p] : -1;
        else
          cell = filter.shows(p) ? grid.cellOf(view.getPoint(p)) : -1;
        if (cell >= 0)
          lists[cell][next[cell]++] = p;
      }
    });
  }
  delete[] pointCells;
  delete[] places;
  delete[] lists;
  return complete;
}

} // namespace ZelvikPoints
