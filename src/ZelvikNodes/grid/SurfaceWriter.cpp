/*
 * Turns one tile's points into vertex arrays and a single list of strip indices held by toolkit
 * nodes. writtenTile creates the nodes and hands them to writeTile, which checks the sizes, fills
 * the arrays through writePoints and then the indices through writeBandIndices. The two helpers
 * share no table: both number a point by its row and column within the same TilePoints, so a
 * change to the order in one must be made in the other. writtenPoints chooses the range that makes
 * neighbouring tiles overlap by a column or row.
 */
#include "grid/SurfaceWriter.h"

#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/SbColor.h>
#include <Inventor/fields/SoMFInt32.h>
#include <Inventor/fields/SoMFUInt32.h>
#include <Inventor/fields/SoMFVec2f.h>
#include <Inventor/fields/SoMFVec3f.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <climits>
#include <cstdint>

namespace ZelvikGrid {
namespace {

void writePoints(SoVertexProperty* property, const ZelvikGrid::GridValues& values,
                 const ZelvikGL::ValueRamp& ramp, const ZelvikGL::PlanarMap& planar,
                 bool texture1D, bool colors, const TilePoints& points, int numPoints)
{
  // Sizes are set before startEditing, because the pointers it returns address the fields' current
  // storage.
  property->vertex.setNum(numPoints);
  property->normal.setNum(numPoints);
  property->texCoord.setNum(numPoints);
  property->orderedRGBA.setNum(colors ? numPoints : 0);
  SbVec3f* vertex = property->vertex.startEditing();
  SbVec3f* normal = property->normal.startEditing();
  SbVec2f* texCoord = property->texCoord.startEditing();
  uint32_t* rgba = colors ? property->orderedRGBA.startEditing() : nullptr;
  int n = 0;
  for (int j = points.jStart; j < points.jEnd; ++j) {
    for (int i = points.iStart; i < points.iEnd; ++i, ++n) {
      if (colors) {
        float r, g, b;
        // The colour is taken before validity is known, so absent points fill their slot too and
        // the colours stay aligned with the vertices.
        values.color(i, j, r, g, b);
        rgba[n] = SbColor(r, g, b).getPackedValue(0.0f);
      }
      float x, y, z, value;
      // The placeholder branch below still uses x and y, so at() has to set them for an absent
      // point as well.
      if (values.at(i, j, x, y, z, value)) {
        vertex[n].setValue(x, y, z);
        float nx, ny, nz;
        values.geometry->getNormal(i, j, nx, ny, nz, 1);
        // Up, away from the ground: a reader lights the surface from above under its own
        // defaults, whichever way the strips wind on screen.
        if (nz < 0.0f)
          normal[n].setValue(-nx, -ny, -nz);
        else
          normal[n].setValue(nx, ny, nz);
        if (texture1D)
          texCoord[n].setValue(ramp.s(value), ZelvikGL::RAMP_T);
        else
          texCoord[n].setValue(planar.s(x), planar.t(y));
      } else {
        // A placeholder no index refers to.
        vertex[n].setValue(x, y, -1.0f);
        normal[n].setValue(0.0f, 0.0f, 1.0f);
        if (texture1D)
          texCoord[n].setValue(0.5f, ZelvikGL::RAMP_T);
        else
          texCoord[n].setValue(planar.s(x), planar.t(y));
      }
    }
  }
  property->vertex.finishEditing();
  property->normal.finishEditing();
  property->texCoord.finishEditing();
  if (colors) {
    property->orderedRGBA.finishEditing();
    property->materialBinding = SoVertexProperty::PER_VERTEX_INDEXED;
  }
}

// The written strips deliberately follow a simpler rule than the drawn ones
// (SurfaceBands.h): only point validity breaks a strip, neither the view's triangle types
// nor its cell validity are asked, and every strip winds the same way, so that a reader
// without the view's rules gets a surface of one orientation.
int64_t writeBandIndices(const ZelvikGrid::GridValues& values, const TilePoints& points,
                         int64_t cols, int32_t* index)
{
  OivGrid2DView* const view = values.geometry;
  int64_t numIndices = 0;
  for (int j = points.jStart; j + 1 < points.jEnd; ++j) {
    bool open = false;
    bool upperFirst = false;
    bool prevLowerValid = false;
    bool prevUpperValid = false;
    int32_t prevLower = 0, prevUpper = 0;
    // With three valid columns and two rows the indices are 0, 3, 1, 4, 2, 5, -1. If point 0 is
    // absent they are 3, 4, 1, 5, 2, -1: the leading single point shifts the strip's parity, and
    // swapping each pair to upper first keeps the winding unchanged.
    for (int i = points.iStart; i < points.iEnd; ++i) {
      const int32_t lowerIndex = int32_t((j - points.jStart) * cols + (i - points.iStart));
      const int32_t upperIndex = int32_t(lowerIndex + cols);
      const bool lowerValid = view->isValidAt(i, j);
      const bool upperValid = view->isValidAt(i, j + 1);
      if (lowerValid && upperValid) {
        if (!open) {
          open = true;
          upperFirst = false;
          // At most one of the two can be valid here, since a previous column with both would have
          // left the strip open.
          if (prevLowerValid) {
            index[numIndices++] = prevLower;
            upperFirst = true;
          } else if (prevUpperValid) {
            index[numIndices++] = prevUpper;
            upperFirst = true;
          }
        }
        index[numIndices++] = upperFirst ? upperIndex : lowerIndex;
        index[numIndices++] = upperFirst ? lowerIndex : upperIndex;
      } else if (lowerValid || upperValid) {
        // The lone point adds a last triangle, and can also lead the next strip: with only the
        // lower point valid in the middle of three columns, the result is 0, 3, 1, -1, 1, 5, 2,
        // -1.
        if (open) {
          index[numIndices++] = lowerValid ? lowerIndex : upperIndex;
          index[numIndices++] = -1;
          open = false;
        }
      } else if (open) {
        index[numIndices++] = -1;
        open = false;
      }
      prevLowerValid = lowerValid;
      prevUpperValid = upperValid;
      prevLower = lowerIndex;
      prevUpper = upperIndex;
    }
    if (open)
      index[numIndices++] = -1;
  }
  return numIndices;
}

} // namespace

void writeTile(SoIndexedTriangleStripSet* strips, SoVertexProperty* property,
               const ZelvikGrid::GridValues& values, const ZelvikGL::ValueRamp& ramp,
               const ZelvikGL::PlanarMap& planar, bool texture1D, bool colors,
               const TilePoints& points)
{
  // Widened before multiplying: 50000 x 50000 points would overflow an int before the check could
  // refuse them.
  const int64_t cols = int64_t(points.iEnd) - points.iStart;
  const int64_t rows = int64_t(points.jEnd) - points.jStart;
  // Field sizes and strip indices are 32-bit.
  if (cols <= 0 || rows <= 0 || cols * rows > INT_MAX)
    return;
  writePoints(property, values, ramp, planar, texture1D, colors, points, int(cols * rows));

  // At most one index per point of a band plus the previous point and the ending -1.
  const int64_t maxIndices = rows > 1 ? (rows - 1) * (2 * cols + cols + 1) : 0;
  if (maxIndices > INT_MAX)
    return;
  SoMFInt32& indices = strips->coordIndex;
  // Room for the worst case, as writeBandIndices does no bounds check; a full 3 x 2 tile reserves
  // 10 and uses 7.
  indices.setNum(int(maxIndices));
  const int64_t numIndices = writeBandIndices(values, points, cols, indices.startEditing());
  indices.finishEditing();
  // Cuts off the unfilled tail, whose entries would otherwise be read as indices.
  indices.setNum(int(numIndices));
}

TilePoints writtenPoints(const OivHFTile& tile, int tileSizeI, int tileSizeJ)
{
  // A tile of 64 columns starting at 64, with nominal size 64 and not the last, yields columns 64
  // to 128, and its neighbour starts at 128. A tile shorter than nominal gets no extra column.
  const bool joinsI = tile.m_sizeI == tileSizeI && !tile.m_lastI;
  const bool joinsJ = tile.m_sizeJ == tileSizeJ && !tile.m_lastJ;
  return TilePoints{tile.m_startI, tile.m_startI + tile.m_sizeI + (joinsI ? 1 : 0),
                    tile.m_startJ, tile.m_startJ + tile.m_sizeJ + (joinsJ ? 1 : 0)};
}

SoNode* writtenTile(const ZelvikGrid::GridValues* values, const ZelvikGL::ValueRamp& ramp,
                    const ZelvikGL::PlanarMap& planar, bool texture1D, bool colors,
                    const TilePoints& points)
{
  SoIndexedTriangleStripSet* strips = new SoIndexedTriangleStripSet;
  // Held while it is filled, so that a passing ref and unref cannot delete it; unrefNoDelete then
  // drops the count to 0 without destroying the node, leaving the caller to reference it.
  strips->ref();
  SoVertexProperty* property = new SoVertexProperty;
  strips->vertexProperty.setValue(property);
  if (values != nullptr)
    writeTile(strips, property, *values, ramp, planar, texture1D, colors, points);
  strips->unrefNoDelete();
  return strips;
}

} // namespace ZelvikGrid
