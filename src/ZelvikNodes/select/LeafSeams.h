#ifndef ZELVIKNODES_LEAFSEAMS_H
#define ZELVIKNODES_LEAFSEAMS_H

// Where a tile drawn in parts joins a finer leaf to a coarser one, the finer leaf's edge has
// points the coarser lattice lacks. Rasterisers crack at such T-junctions even when the
// point lies on the coarser edge, so the finer leaf draws each of them at the nearer point
// the coarser lattice has: both sides' triangles then share their vertices along the seam,
// and the finer side's last triangles fan to the coarser points, some falling to nothing.
// That needs every leaf's corners on its neighbours' lattices, which holds when the leaves'
// steps divide the cell size (TileLeaves caps them so).

#include <algorithm>

namespace ZelvikSelect {

// What a tile's cell is drawn at: its step (0 where the tile is not drawn), that step's
// height error (infinite where unknown) and the height range of the part over it.
struct LeafCell {
  int step;
  float error;
  float zMin, zMax;
};

// The cells of one tile drawn in parts, for the seams of its leaves.
struct LeafSeams {
  // The tile's cells, `stride` a row; numCells x numCells of cellI x cellJ points from the
  // tile's first point (startI, startJ), the last ones reaching its last drawn point.
  const LeafCell* cells;
  int stride;
  int numCells;
  int startI, startJ, cellI, cellJ, lastI, lastJ;

  // The cell holding the tile's point (i, j).
  const LeafCell& at(int i, int j) const
  {
    const int ci = std::min((i - startI) / cellI, numCells - 1);
    const int cj = std::min((j - startJ) / cellJ, numCells - 1);
    return cells[cj * stride + ci];
  }
  // The nearer point to p of a lattice `coarse` apart from `start` (ending at `last`), where
  // that is coarser than `step`; ties go to the lower.
  static int nearest(int p, int start, int last, int coarse, int step)
  {
    if (coarse <= step || (p - start) % coarse == 0)
      return p;
    const int low = start + (p - start) / coarse * coarse;
    const int high = std::min(low + coarse, last);
    return p - low <= high - p ? low : high;
  }
};

// A part drawn at its own step: the points its strips and lines span, [iStart, iEnd] x
// [jStart, jEnd], and the end of those it owns, [iStart, ownIEnd) x [jStart, ownJEnd),
// which its points style draws.
struct Leaf {
  int iStart, iEnd, jStart, jEnd;
  int ownIEnd, ownJEnd;
  int step;
  // The tile's cells it covers: [c0, c1) along i, [d0, d1) along j.
  int c0, c1, d0, d1;
  // The cells of its tile, for its seams.
  const LeafSeams* seams;
};

// The point `leaf` draws for its point (i, j): itself, or on an edge it shares with a
// coarser leaf, the nearer point of that leaf's lattice.
inline void stitch(const Leaf& leaf, int& i, int& j)
{
  const LeafSeams& seams = *leaf.seams;
  const bool side = i == leaf.iStart || i == leaf.iEnd;
  const bool row = j == leaf.jStart || j == leaf.jEnd;
  if (side == row)
    return; // inside, or a corner, which every lattice has
  if (side) {
    const int across = i == leaf.iStart ? i - 1 : i + 1;
    if (across >= seams.startI && across <= seams.lastI)
      j = LeafSeams::nearest(j, seams.startJ, seams.lastJ, seams.at(across, j).step, leaf.step);
  } else {
    const int across = j == leaf.jStart ? j - 1 : j + 1;
    if (across >= seams.startJ && across <= seams.lastJ)
      i = LeafSeams::nearest(i, seams.startI, seams.lastI, seams.at(i, across).step, leaf.step);
  }
}

} // namespace ZelvikSelect

#endif
