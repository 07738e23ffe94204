#ifndef ZELVIKNODES_BUCKETBUILD_H
#define ZELVIKNODES_BUCKETBUILD_H

// Internal: the point-set node's buckets of a view, built in named steps: the cell grid laid
// over the view's bounds, every point filed into its cell, the cells that hold points listed
// as buckets, the frame arrays sized for them and the drawing arrays reserved. The build owns
// all it makes until the node takes it, so that a step refused memory leaves nothing behind.

#include "points/PointBucketing.h"

#include <cstdint>
#include <memory>

class OivPSBucket;
class OivPointSetView;
class SbPList;

namespace ZelvikIO {
class IndexFile;
}

namespace ZelvikPoints {

class PointDrawPipeline;

// What a finished build hands over, each array with an entry per bucket (at least one).
struct BuiltBuckets {
  // The buckets (OivPSBucket pointers) in cell order, without the empty cells.
  SbPList* list;
  float* distances;
  int* sortedOrder;
  int* visible;
  int* reorder;
  // One bit per position of the largest bucket, all clear.
  uint64_t* chosenPositions;
  // Room for a key per point of the largest bucket where lists are kept in draw order (the
  // kept entries sorted before they are read: KeptPositions.h), else null.
  uint64_t* keptKeys;
};

// Releases what a build handed over: the buckets, the list and the arrays (each may be null).
void releaseBuckets(const BuiltBuckets& built);

class BucketBuild final : private CellLists {
public:
  // Lays the cell grid over the view's bounds: on the longest axis 26 cells, on the others
  // in proportion, at least 1.
  // Only the points that `filter` shows are filed.
  explicit BucketBuild(OivPointSetView& view, const ClassFilter& filter = ClassFilter());
  ~BucketBuild();
  BucketBuild(const BucketBuild&) = delete;
  BucketBuild& operator=(const BucketBuild&) = delete;

  int cellCount(int axis) const { return m_grid.count[axis]; }
  // Runs the steps; false at the first one refused memory. `drawing` gets room for the
  // batches of the view's points.
  bool run(PointDrawPipeline& drawing);
  // The same steps with the buckets' lists (and draw orders) borrowed from a kept index
  // instead of filed from the points; false also when the index holds no buckets of this
  // grid and view. The index stays mapped while the buckets live.
  bool runFromIndex(const ZelvikIO::IndexFile& index, PointDrawPipeline& drawing);
  const CellGrid& grid() const { return m_grid; }
  // After a successful run: the caller owns the buckets and arrays from now on.
  BuiltBuckets take();

private:
  void layCells();
  bool fileCells();
  bool borrowCells(const ZelvikIO::IndexFile& index);
  // The bucket of `cell`, its box from the grid, into m_cells; null when out of memory.
  OivPSBucket* makeBucket(int cell);
  bool listFilled();
  bool allocateFrameArrays();
  bool reserveDrawing(PointDrawPipeline& drawing) const;
  int32_t* makeList(int cell, int count) override;

  OivPointSetView& m_view;
  ClassFilter m_filter;
  CellGrid m_grid;
  float m_cellSize[3];
  // The bucket of each cell, or null; owned here until taken.
  std::unique_ptr<OivPSBucket*[]> m_cells;
  std::unique_ptr<SbPList> m_list;
  std::unique_ptr<float[]> m_distances;
  std::unique_ptr<int[]> m_sortedOrder;
  std::unique_ptr<int[]> m_visible;
  std::unique_ptr<int[]> m_reorder;
  std::unique_ptr<uint64_t[]> m_chosenPositions;
  std::unique_ptr<uint64_t[]> m_keptKeys;
};

} // namespace ZelvikPoints

#endif
