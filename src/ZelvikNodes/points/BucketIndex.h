#ifndef ZELVIKNODES_BUCKETINDEX_H
#define ZELVIKNODES_BUCKETINDEX_H

// Internal: a point-set node's buckets kept in an index file (io/IndexFile.h), so that a
// later attach of the same data maps the buckets' point lists, and their draw orders when
// they were kept, instead of filing every point again. The index is of one view's points
// (the host's key), its point count and bounds and the cell grid laid over them; any other
// index is refused.

#include "io/IndexFile.h"
#include "points/PointBucketing.h"

#include <cstdint>
#include <string>

class OivPointSetView;
class SbPList;

namespace ZelvikPoints {

// What the buckets of `view` laid on `grid` are kept under.
ZelvikIO::IndexKey bucketIndexKey(const OivPointSetView& view, const CellGrid& grid,
                                  uint64_t dataKey);

// Writes the buckets of `buckets` (OivPSBucket pointers in cell order, laid on `grid` over
// `view`), with their draw orders when every bucket has one, to `path`.
bool writeBucketIndex(const std::string& path, const ZelvikIO::IndexKey& key,
                      const OivPointSetView& view, const CellGrid& grid, const SbPList& buckets,
                      std::string& error);

// One kept bucket: its cell, its number of points and where its list starts among the
// index's lists.
struct KeptBucket {
  int32_t cell;
  int32_t count;
  int64_t first;
};

// The sections of a bucket index: the kept buckets, then their lists in increasing order
// (with draw orders when kept), or their lists in draw order (IndexBucketing.h).
enum BucketSection : uint32_t { BUCKETS = 1, LISTS = 2, ORDERS = 3, DRAWN_LISTS = 4 };

// The kept buckets of `index` for a grid of `numCells` cells and a view of `numPoints`
// points, with their lists and orders (null when none were kept), `inDrawOrder` when the
// lists are kept in draw order; false when the index's sections do not hold them (lists out
// of their section, cells out of order or of the grid). Lists in draw order cannot be told
// whole by their ends: their readers skip an entry beyond the view.
bool keptBuckets(const ZelvikIO::IndexFile& index, int numCells, int numPoints,
                 const KeptBucket*& buckets, int& numBuckets, const int32_t*& lists,
                 const int32_t*& orders, bool& inDrawOrder);

} // namespace ZelvikPoints

#endif
