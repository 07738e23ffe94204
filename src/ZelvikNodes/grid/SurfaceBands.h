#ifndef ZELVIKNODES_SURFACEBANDS_H
#define ZELVIKNODES_SURFACEBANDS_H

// The band walker of the grid surface: it walks a sub-grid band by band and decides where
// triangle strips start and end (absent points, invalid cells, a change of triangle type)
// and which way they wind. It hands every vertex, with the sign its normal takes, to an
// output chosen once per call (SurfaceOutputs.h); it never knows where vertices go.

#include "grid/GridValues.h"
#include "pick/BandPreTest.h"
#include "gl/TexCoordRule.h"
#include "select/LeafSeams.h"

#include <ZelvikNodes/OivGrid2DView.h>

#include <algorithm>
#include <cstdint>

namespace ZelvikGrid {

// What the walk keeps of one grid point.
struct StripPoint {
  float x, y, z;
  float value;
  bool present;
  float nx, ny, nz;
  float color[4];
  float s, t;
};

enum class TexCoords { NONE, RAMP, PLANAR };

// Reads the points of a walk: always presence, position and value; normals, colours and
// texture coordinates only when the output draws them.
struct BandReader {
  GridValues values;
  // The step handed to the view's getNormal.
  int normalStep;
  bool normals;
  bool colors;
  TexCoords texCoords;
  ZelvikGL::ValueRamp ramp;
  ZelvikGL::PlanarMap planar;

  void read(int i, int j, StripPoint& p) const
  {
    p.present = values.at(i, j, p.x, p.y, p.z, p.value);
    if (!p.present)
      return;
    if (normals)
      values.geometry->getNormal(i, j, p.nx, p.ny, p.nz, normalStep);
    if (colors) {
      values.color(i, j, p.color[0], p.color[1], p.color[2]);
      p.color[3] = 1.0f;
    }
    switch (texCoords) {
    case TexCoords::NONE:
      break;
    case TexCoords::RAMP:
      p.s = ramp.s(p.value);
      p.t = ZelvikGL::RAMP_T;
      break;
    case TexCoords::PLANAR:
      p.s = planar.s(p.x);
      p.t = planar.t(p.y);
      break;
    }
  }

  // With planar coordinates the upper point of a column shares the s of its lower point.
  void shareColumnS(const StripPoint& lower, StripPoint& upper) const
  {
    if (texCoords == TexCoords::PLANAR && upper.present && lower.present)
      upper.s = lower.s;
  }
};

// A sub-grid: columns iStart to iEnd and rows jStart to jEnd, all included, sampled every
// iStep columns and jStep rows. A leaf of a tile drawn in parts, or a range of its bands,
// carries the leaf, whose strips meet coarser leaves at their points.
struct SubGrid {
  int iStart, iEnd, iStep;
  int jStart, jEnd, jStep;
  const ZelvikSelect::Leaf* leaf = nullptr;
};

// Reads point (i, j) of `grid`'s strips into p.
inline void readStripPoint(const BandReader& reader, const SubGrid& grid, int i, int j,
                           StripPoint& p)
{
  if (grid.leaf != nullptr)
    ZelvikSelect::stitch(*grid.leaf, i, j);
  reader.read(i, j, p);
}

// Lower vertex first for a true orientation, upper first otherwise.
template <class Output>
inline void emitPair(Output& out, const StripPoint& lower, const StripPoint& upper,
                     bool orientation, float sign)
{
  out.vertex(orientation ? lower : upper, sign);
  out.vertex(orientation ? upper : lower, sign);
}

// The strip a band walk is building: whether one is open, the winding it keeps and the sign
// its normals take.
struct BandStrip {
  bool open = false;
  bool orientation = true;
  float sign = 1.0f;

  // The column of lower point `lo` and upper point `up`, after the column of `pl` and `pu`;
  // `prevCellValid` is the cell between the two columns, `o` the triangle type at this one.
  template <class Output>
  void column(Output& out, const StripPoint& pl, const StripPoint& pu, const StripPoint& lo,
              const StripPoint& up, bool prevCellValid, bool o)
  {
    if (lo.present && up.present && prevCellValid) {
      if (!open)
        start(out, pl, pu, o);
      emitPair(out, lo, up, orientation, sign);
      if (o != orientation)
        close(out);
    } else if (lo.present) {
      if (open && prevCellValid)
        out.vertex(lo, sign);
      close(out);
    } else if (up.present) {
      if (open)
        out.vertex(up, sign);
      close(out);
    } else {
      close(out);
    }
  }
  // A strip opens with what the previous column has present; a single previous vertex turns
  // the strip's winding, so its normals take the other sign.
  template <class Output>
  void start(Output& out, const StripPoint& pl, const StripPoint& pu, bool o)
  {
    out.open();
    open = true;
    orientation = o;
    const int emitted = pl.present && pu.present ? 2 : (pl.present || pu.present ? 1 : 0);
    const bool negate = emitted == 1 ? !orientation : orientation;
    sign = negate ? -1.0f : 1.0f;
    if (emitted == 2)
      emitPair(out, pl, pu, orientation, sign);
    else if (emitted == 1)
      out.vertex(pl.present ? pl : pu, sign);
  }
  template <class Output>
  void close(Output& out)
  {
    if (open)
      out.close();
    open = false;
  }
};

// One band of a walk, rows jLow and jHigh over the columns of `grid`, into `out`. With
// `reuse` the lower points are those `row` holds from the band below; with `keep` the upper
// points are left in `row` for the band above.
template <class Output>
void walkBand(const BandReader& reader, const SubGrid& grid, int jLow, int jHigh, Output& out,
              StripPoint* row, bool reuse, bool keep)
{
  OivGrid2DView* const view = reader.values.geometry;
  const int iStart = grid.iStart, iEnd = grid.iEnd, iStep = grid.iStep;
  // Sub-sampled strips keep one triangle type: the view's types hold for single cells.
  const bool coarse = iStep != 1 || grid.jStep != 1;
  StripPoint lower[2] = {};
  StripPoint upper[2] = {};
  BandStrip strip;
  int64_t c = 0;
  int prev = 0;
  int cur = 1;
  bool prevCellValid = false;
  for (int64_t i = iStart; i <= iEnd;) {
    const int col = int(i);
    const bool cellValid = col < iEnd ? view->isCellValidAt(col, jLow) : false;
    StripPoint& lo = lower[cur];
    StripPoint& up = upper[cur];
    if (reuse)
      lo = row[c];
    else
      readStripPoint(reader, grid, col, jLow, lo);
    readStripPoint(reader, grid, col, jHigh, up);
    if (keep)
      row[c] = up;
    ++c;
    reader.shareColumnS(lo, up);
    const bool o = coarse ? true : view->isTriangleTypeCounterClock(col, jLow);
    strip.column(out, lower[prev], upper[prev], lo, up, prevCellValid, o);
    std::swap(prev, cur);
    prevCellValid = cellValid;
    // The last column is always visited, also when the step misses it.
    if (iStep > 1 && i != iEnd && i + iStep > iEnd)
      i = iEnd;
    else
      i += iStep;
  }
  strip.close(out);
}

// Walks `grid` band by band into `out`, which has open(), vertex(point, normalSign) and
// close(). Strips never span two bands, so a band that `pick` (if any) rules out is skipped
// whole. With `row`, room for `rowCapacity` points, a band keeps its upper points there and
// the next band takes them as its lower points instead of reading them again.
template <class Output>
void walkBands(const BandReader& reader, const SubGrid& grid, Output& out,
               const ZelvikPick::BandPreTest* pick, StripPoint* row = nullptr,
               int64_t rowCapacity = 0)
{
  if (grid.iStep < 1 || grid.jStep < 1)
    return;
  const int iStart = grid.iStart, iEnd = grid.iEnd;
  // Columns a band visits, the last one always among them.
  const int64_t columns = iStart <= iEnd ? (int64_t(iEnd) - iStart) / grid.iStep + 2 : 0;
  const bool keepRow = row != nullptr && columns <= rowCapacity;
  // Row of the points `row` holds, or -1.
  int64_t rowJ = -1;
  for (int64_t j = grid.jStart; j < grid.jEnd; j += grid.jStep) {
    const int jLow = int(j);
    const int jHigh = int(std::min<int64_t>(j + grid.jStep, grid.jEnd));
    if (pick != nullptr && iStart <= iEnd && !pick->mayHit(iStart, iEnd, jLow, jHigh)) {
      rowJ = -1;
      continue;
    }
    const bool reuse = keepRow && rowJ == jLow;
    rowJ = keepRow ? jHigh : -1;
    walkBand(reader, grid, jLow, jHigh, out, row, reuse, keepRow);
  }
}

} // namespace ZelvikGrid

#endif
