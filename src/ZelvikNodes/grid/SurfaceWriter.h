#ifndef ZELVIKNODES_SURFACEWRITER_H
#define ZELVIKNODES_SURFACEWRITER_H

// The written form of the grid surface: the points and strip indices of one tile in
// standard toolkit nodes, readable without this library or the host's data.

#include "grid/GridValues.h"
#include "gl/TexCoordRule.h"

class OivHFTile;
class SoIndexedTriangleStripSet;
class SoNode;
class SoVertexProperty;

namespace ZelvikGrid {

// The points of a tile as written: columns iStart to iEnd - 1, rows jStart to jEnd - 1.
struct TilePoints {
  int iStart, iEnd;
  int jStart, jEnd;
};

// The points a tile is written with: its own, and for a tile of full size that is not the
// last along a direction the first column or row of its neighbour, so that the written tiles
// meet.
TilePoints writtenPoints(const OivHFTile& tile, int tileSizeI, int tileSizeJ);

// Fills `property` with a vertex, an upward normal and a texture coordinate per point of
// `points` (row by row, i fastest, absent points included as placeholders), with `colors`
// also a colour per point bound per vertex, and `strips` with the strip indices over them.
// A tile too large for 32-bit fields is left empty.
void writeTile(SoIndexedTriangleStripSet* strips, SoVertexProperty* property,
               const ZelvikGrid::GridValues& values, const ZelvikGL::ValueRamp& ramp,
               const ZelvikGL::PlanarMap& planar, bool texture1D, bool colors,
               const TilePoints& points);

// A strip set with a vertex property holding `points` as writeTile fills them, or empty
// without `values`; reference count 0.
SoNode* writtenTile(const ZelvikGrid::GridValues* values, const ZelvikGL::ValueRamp& ramp,
                    const ZelvikGL::PlanarMap& planar, bool texture1D, bool colors,
                    const TilePoints& points);

} // namespace ZelvikGrid

#endif
