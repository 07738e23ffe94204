/*
 * Opens the protected state of ZelvikGrid2D to tests through using-declarations and adds a few
 * helpers over it. The helpers read the node's own tile list, so they hold for the grid as it is
 * tiled at that moment. selectAllTiles fills the list of visible tiles that a test can then hand
 * to the emitters, without a render traversal.
 */
#ifndef ZELVIK_TESTS_GRIDTESTACCESS_H
#define ZELVIK_TESTS_GRIDTESTACCESS_H

// A grid node whose tiles, per-render selection and emitters the tests can reach.

#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/lists/SbPList.h>

namespace zelvik_test {

class TestGrid : public ZelvikGrid2D {
public:
  using ZelvikGrid2D::m_alternateRep;
  using ZelvikGrid2D::m_colorTableMode;
  using ZelvikGrid2D::m_defaultColor;
  using ZelvikGrid2D::m_drawingTarget;
  using ZelvikGrid2D::m_effectiveStyle;
  using ZelvikGrid2D::m_gridView;
  using ZelvikGrid2D::m_hasDefaultPropertyValue;
  using ZelvikGrid2D::m_lowComplexity;
  using ZelvikGrid2D::m_numTilesI;
  using ZelvikGrid2D::m_numTilesJ;
  using ZelvikGrid2D::m_numVisibleTiles;
  using ZelvikGrid2D::m_pixelsPerTriangle;
  using ZelvikGrid2D::m_pointsDrawStyle;
  using ZelvikGrid2D::m_propertyGridView;
  using ZelvikGrid2D::m_reorderBuffer;
  using ZelvikGrid2D::m_samplingStep;
  using ZelvikGrid2D::m_sendNormals;
  using ZelvikGrid2D::m_sendTexCoords;
  using ZelvikGrid2D::m_sortedOrder;
  using ZelvikGrid2D::m_stripNormals;
  using ZelvikGrid2D::m_stripTexCoords;
  using ZelvikGrid2D::m_stripVertices;
  using ZelvikGrid2D::m_texture1D;
  using ZelvikGrid2D::m_tileDistances;
  using ZelvikGrid2D::m_tiledNumI;
  using ZelvikGrid2D::m_tiledNumJ;
  using ZelvikGrid2D::m_tileSizeI;
  using ZelvikGrid2D::m_tileSizeJ;
  using ZelvikGrid2D::m_tiles;
  using ZelvikGrid2D::m_visibleTiles;

  using ZelvikGrid2D::generatePrimitives;
  using ZelvikGrid2D::generateTileLineSet;
  using ZelvikGrid2D::generateTilePointSet;
  using ZelvikGrid2D::generateTileTriangleStripSet;
  using ZelvikGrid2D::generateSubLineSet;
  using ZelvikGrid2D::generateSubPointSet;
  using ZelvikGrid2D::generateSubTriangleStripSet;
  using ZelvikGrid2D::getAlternateRep;
  using ZelvikGrid2D::getColorAt;
  using ZelvikGrid2D::getNormalAt;
  using ZelvikGrid2D::getNumMaxOfPixelPerTriangle;
  using ZelvikGrid2D::getTileAlternateRep;
  using ZelvikGrid2D::getValuesAt;
  using ZelvikGrid2D::reset;

  TestGrid() = default;
  // The base copies its own state; this class has no fields of its own to add.
  TestGrid(const TestGrid& other) : ZelvikGrid2D(other) {}
  TestGrid& operator=(const TestGrid& other)
  {
    ZelvikGrid2D::operator=(other);
    return *this;
  }

  // Zero while the node has no tile list, so loops over the tiles need no null check of their own.
  int tileCount() const { return m_tiles != nullptr ? m_tiles->getLength() : 0; }
  // The list stores plain pointers, hence the cast. Position must lie in 0 to tileCount() - 1, and
  // the list must exist.
  OivHFTile* tile(int position) const { return static_cast<OivHFTile*>((*m_tiles)[position]); }
  // The tile in tile column ti and tile row tj.
  OivHFTile* tile(int ti, int tj) const { return tile(ti + tj * m_numTilesI); }

  // Selects every tile with valid points at `step`, in list order, as a render would.
  void selectAllTiles(int step)
  {
    // Restarting the count discards the earlier selection. m_visibleTiles must already have room
    // for an entry per tile with valid points, because nothing here allocates it.
    m_numVisibleTiles = 0;
    for (int k = 0; k < tileCount(); ++k) {
      OivHFTile* t = tile(k);
      // A tile without valid points stays out of the list and keeps its old m_visible and m_step.
      if (t->m_numValid == 0)
        continue;
      t->m_visible = true;
      t->m_step = step;
      m_visibleTiles[m_numVisibleTiles++] = k;
    }
  }

protected:
  // Inventor nodes are reference counted and go away through unref(), so a TestGrid is made with
  // new, not on the stack.
  ~TestGrid() override = default;
};

} // namespace zelvik_test

#endif
