#ifndef ZELVIKNODES_SURFACEWRITER_H
#define ZELVIKNODES_SURFACEWRITER_H

// The written form of the grid surface: the points and strip indices of one tile in
// standard toolkit nodes, readable without this library or the host's data.

#include "grid/GridValues.h"
#include "gl/TexCoordRule.h"

class SoIndexedTriangleStripSet;
class SoVertexProperty;

namespace ZelvikGrid {

// The points of a tile as written: columns iStart to iEnd - 1, rows jStart to jEnd - 1.
struct TilePoints {
  int iStart, iEnd;
  int jStart, jEnd;
};

// Fills `property` with a vertex, an upward normal and a texture coordinate per point of
// `points` (row by row, i fastest, absent points included as placeholders), with `colors`
// also a colour per point bound per vertex, and `strips` with the strip indices over them.
// A tile too large for 32-bit fields is left empty.
void writeTile(SoIndexedTriangleStripSet* strips, SoVertexProperty* property,
               const ZelvikGrid::GridValues& values, const ZelvikGL::ValueRamp& ramp,
               const ZelvikGL::PlanarMap& planar, bool texture1D, bool colors,
               const TilePoints& points);

} // namespace ZelvikGrid

#endif
