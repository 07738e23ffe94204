#ifndef ZELVIKNODES_GRIDLINES_H
#define ZELVIKNODES_GRIDLINES_H

// The walkers of the grid's points and lines styles. Like the band walker (SurfaceBands.h)
// they decide only which points are drawn and where polylines start and end; every point
// goes to an output chosen once per call (GridLineOutputs.h).

#include "grid/GridValues.h"
#include "pick/BandPreTest.h"

#include <cstdint>

namespace ZelvikGrid {

// The present points of columns [iStart, iEnd) and rows [jStart, jEnd), every iStep and
// jStep, row by row, into `out` (point(i, j, x, y, z, value)). Rows that `pick` (if any)
// rules out are skipped.
template <class Output>
void walkGridPoints(const GridValues& values, int iStart, int iEnd, int iStep, int jStart,
                    int jEnd, int jStep, Output& out, const ZelvikPick::BandPreTest* pick)
{
  if (iStep < 1 || jStep < 1)
    return;
  out.begin();
  for (int64_t j = jStart; j < jEnd; j += jStep) {
    if (pick != nullptr && iStart < iEnd && !pick->mayHit(iStart, iEnd - 1, int(j), int(j)))
      continue;
    for (int64_t i = iStart; i < iEnd; i += iStep) {
      float x, y, z, value;
      if (values.at(int(i), int(j), x, y, z, value))
        out.point(int(i), int(j), x, y, z, value);
    }
  }
  out.end();
}

// One walk of a polyline along a row or a column into `out` (begin(), vertex(i, j, x, y, z,
// value), end()): a point starts a polyline only once its predecessor was present too, and
// an absent point ends it.
template <class Output>
struct PolylineWalk {
  Output& out;
  bool open = false;
  bool previousPresent = false;
  int pi = 0, pj = 0;
  float px = 0.0f, py = 0.0f, pz = 0.0f, pValue = 0.0f;

  explicit PolylineWalk(Output& output)
    : out(output)
  {
  }
  void point(bool present, int i, int j, float x, float y, float z, float value)
  {
    if (present) {
      if (open) {
        out.vertex(i, j, x, y, z, value);
      } else if (previousPresent) {
        out.begin();
        out.vertex(pi, pj, px, py, pz, pValue);
        out.vertex(i, j, x, y, z, value);
        open = true;
      }
    } else if (open) {
      out.end();
      open = false;
    }
    previousPresent = present;
    pi = i;
    pj = j;
    px = x;
    py = y;
    pz = z;
    pValue = value;
  }
  void finish()
  {
    if (open)
      out.end();
    open = false;
    previousPresent = false;
  }
};

// The grid lines of columns iStart to iEnd and rows jStart to jEnd (all included): the rows
// every jStep, walked four times finer along than across so that coarse lines stay smooth;
// then the columns every iStep through every row.
template <class Output>
void walkGridLines(const GridValues& values, int iStart, int iEnd, int iStep, int jStart,
                   int jEnd, int jStep, Output& out)
{
  if (iStep < 1 || jStep < 1)
    return;
  PolylineWalk<Output> walk(out);
  const int rowStep = jStep >= 4 ? jStep / 4 : jStep;
  float x = 0.0f, y = 0.0f, z = 0.0f, value = 0.0f;
  for (int64_t j = jStart; j <= jEnd; j += jStep) {
    for (int64_t i = iStart; i <= iEnd; i += rowStep) {
      const bool present = values.at(int(i), int(j), x, y, z, value);
      walk.point(present, int(i), int(j), x, y, z, value);
    }
    walk.finish();
  }
  for (int64_t i = iStart; i <= iEnd; i += iStep) {
    for (int64_t j = jStart; j <= jEnd; ++j) {
      const bool present = values.at(int(i), int(j), x, y, z, value);
      walk.point(present, int(i), int(j), x, y, z, value);
    }
    walk.finish();
  }
}

} // namespace ZelvikGrid

#endif
