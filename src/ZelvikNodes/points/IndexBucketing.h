#ifndef ZELVIKNODES_INDEXBUCKETING_H
#define ZELVIKNODES_INDEXBUCKETING_H

// Internal: files a cloud's points into the cells of a grid straight into a bucket index
// file (BucketIndex.h), for a cloud whose lists would not fit in memory. Three passes, each
// on the library's threads when the view allows concurrent reads: the first reads the
// points in order, chunk by chunk, counts each chunk's points per cell and keeps each
// point's cell in a scratch file; the second reads the cells back and writes each block's
// points, sorted by cell, at their places in the cells' lists in the file (so that each list holds its points in increasing view order); the
// third reads each list back, shuffles it by its bucket's fixed order (FixedShuffle.h) and
// writes it in place. The heap holds the counts, a block of points a thread and, in the
// third pass, the list a thread shuffles, never a structure of every point; the files are
// written by calls, not through a mapping, so that the pages written do not count as the
// process's memory.

#include "io/IndexFile.h"
#include "points/PointBucketing.h"

#include <cstdint>
#include <string>

class OivPointSetView;

namespace ZelvikPoints {

// Writes the index of every point of `view` laid on `grid` under `key` to `path`, its lists
// in the draw orders of `seed`; false with `error` saying why. The cells of the points are
// kept between the first two passes in an unnamed scratch file (2 bytes a point) in
// `scratchDirectory`, by default the index's own; where it cannot be made or written, the
// second pass reads the points again.
bool fileIntoIndex(const OivPointSetView& view, const CellGrid& grid, const std::string& path,
                   const ZelvikIO::IndexKey& key, uint64_t seed, std::string& error,
                   const char* scratchDirectory = nullptr);

} // namespace ZelvikPoints

#endif
