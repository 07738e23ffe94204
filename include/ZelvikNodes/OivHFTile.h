#ifndef ZELVIKNODES_OIVHFTILE_H
#define ZELVIKNODES_OIVHFTILE_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/SbBox3f.h>

#include <cstdint>

class OivGrid2DView;

namespace ZelvikGrid {
struct TileQuadtree;
}

// One rectangular tile of a grid node: the grid points it owns, its box in object space and
// its count of valid points. A tile that is not the last along a direction also covers, for
// its box, lines and strips, the first column or row of its neighbour. The grid node owns
// its tiles; a tile never owns its view.
class ZELVIK_API OivHFTile {
public:
  // Steps whose height error a tile records: 2^k for k below this.
  static const int NUM_STEP_LEVELS = 24;

  OivHFTile(OivGrid2DView* view, int tileI, int tileJ, int sizeI, int sizeJ, int tileSizeI,
            int tileSizeJ);
  ~OivHFTile();
  OivHFTile(const OivHFTile&) = delete;
  OivHFTile& operator=(const OivHFTile&) = delete;

  // x and y extent of the box from the view's corner limits.
  void updateLimits();
  // scanOwnPoints, then includeNeighbourPoints: the valid count of the points the tile owns
  // and the z range of every point it draws.
  void update();
  // updateLimits, then the z range and the valid count from the points the tile owns, in one
  // pass over the view: beginScan, scanValues, endScan.
  void scanOwnPoints();
  // scanOwnPoints in three steps, so that a node can scan many tiles at once. beginScan()
  // takes the limits and asks the view whether it can be read: false, and no valid point,
  // when there is nothing to scan. scanValues() then finds the valid count and the z range
  // through the view's scanGridRange, without changing the view, which several tiles may do
  // at once on a view that allows concurrent reads; its step errors are then unknown
  // (infinite). scanValues(heights), where `heights` has room for drawnPoints() values,
  // instead reads the points the tile draws into it row by row (the view's readRow) and
  // also records the step errors. endScan(scanned) widens the view's range by what was
  // scanned.
  bool beginScan();
  void scanValues(float* heights = nullptr);
  // The valid count and z range from the range (min, max) and the absent count of the
  // points the tile owns, as a scan of the caller's found them; step errors unknown.
  void takeRange(float min, float max, int64_t absent);
  void endScan(bool scanned);
  // The points the tile's strips and lines span, its own and its neighbours' first column
  // and row: numI x numJ of them (0 x 0 without a view), and their count.
  void drawnSize(int& numI, int& numJ) const;
  int64_t drawnPoints() const;
  // What scanValues(heights) does once it has read the points: `heights` holds the
  // drawnSize() points, i fastest, NaN where absent.
  void takeHeights(const float* heights);
  // Widens the z range by the neighbours' first column and row, which the tile's strips and
  // lines draw too, through the view's scanGridRange.
  void includeNeighbourPoints();
  void setLastI(bool last);
  void setLastJ(bool last);
  void setView(OivGrid2DView* view);
  void getZRange(float& zMin, float& zMax) const;
  // Outline of the box as one line strip: bottom rectangle, one vertical edge, top rectangle.
  void GLRenderBBox();

  int m_startI;
  int m_startJ;
  int m_sizeI;
  int m_sizeJ;
  SbBox3f m_bbox;
  OivGrid2DView* m_view;
  int m_numValid;
  bool m_visible;
  bool m_lastI;
  bool m_lastJ;
  int m_step;
  // m_stepErrors[k]: the largest height distance of a drawn point that step 2^k skips from
  // the surface that step draws, over the cells it draws; negative (sign bit set) where the
  // step moves the outline of absent points, and infinite where the errors were not
  // recorded. Filled by scanValues(heights) from the points the tile draws.
  float m_stepErrors[NUM_STEP_LEVELS];
  // The same errors for the parts of the tile, and how far each step moves the normals
  // there, where they were recorded with m_stepErrors and the tile is large enough to have
  // parts; else null. Owned by the tile.
  ZelvikGrid::TileQuadtree* m_quadtree;

private:
  // Records m_quadtree from the drawn heights, where the tile has parts.
  void takeQuadtree(const float* heights, int numI, int numJ);
  // Widens [min, max] by the values of [i0, i1) x [j0, j1) inside the grid.
  void widenZ(int i0, int i1, int j0, int j1, float& min, float& max) const;
};

#endif
