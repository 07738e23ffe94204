#ifndef ZELVIKNODES_ZELVIKGRID2DWORKINGS_H
#define ZELVIKNODES_ZELVIKGRID2DWORKINGS_H

// What the grid node owns besides the members of its class (its tiles, the strip buffers and
// the threads that walk strips ahead) and how its emitters read points and where they send
// them. Only the node's sources include this.

#include <ZelvikNodes/ZelvikGrid2D.h>

#include "gl/TexCoordRule.h"
#include "grid/GridTiling.h"
#include "grid/GridLineOutputs.h"
#include "grid/GridValues.h"
#include "grid/StripFrame.h"
#include "grid/SurfaceBands.h"
#include "grid/TileIndex.h"
#include "select/TileLeaves.h"

#include <algorithm>

class SoPrimitiveVertex;

struct ZelvikGrid2D::Workings {
  // Where the emitters' primitives go: chosen once by the render (drawn) and by
  // generatePrimitives (handed to the action), else from the action that calls an emitter.
  enum class Emission { OF_ACTION, DRAW, PRIMITIVES, PICK };

  // Sets `emission` for the lifetime of the scope.
  class Chosen {
  public:
    Chosen(Workings& workings, Emission emission)
      : m_workings(workings)
    {
      m_workings.emission = emission;
    }
    ~Chosen() { m_workings.emission = Emission::OF_ACTION; }
    Chosen(const Chosen&) = delete;
    Chosen& operator=(const Chosen&) = delete;

  private:
    Workings& m_workings;
  };

  explicit Workings(ZelvikGrid2D& owner)
    : node(owner)
  {
  }

  ZelvikGrid2D& node;
  ZelvikGrid::GridTiles tiles;
  // The index file the tiles are kept in (setIndexFile).
  ZelvikGrid::TileKeeping keeping;
  // Whom a tile scan tells how far it got (setScanProgress).
  ZelvikGrid::TileScan scanProgress;
  ZelvikGrid::StripFrame strips;
  // The parts the last render drew the tiles in.
  ZelvikSelect::TileLeaves leaves;
  // The leaf whose strips generateSubTriangleStripSet is asked for, so that they meet coarser
  // leaves at their points; null for a tile drawn whole.
  const ZelvikSelect::Leaf* stripLeaf = nullptr;
  Emission emission = Emission::OF_ACTION;

  // Builds the tiles and the strip buffers for `view` and points the node's members at them;
  // a property view the node had is dropped when the dimensions changed.
  void build(OivGrid2DView* view, bool hadPropertyView);
  // Releases them and clears the node's members.
  void release();
  // How the tiles are scanned, with their step errors or without, and the progress reported.
  ZelvikGrid::TileScan tileScan(bool stepErrors) const;
  // Tiles built without their step errors scan once more for them, while the screen-space
  // error is on, and keep them in the index file.
  void recordStepErrors();

  // The geometry view can be read now; a property view that cannot is dropped, with a touch.
  bool prepareViews();
  // Whether `view` has the dimensions the tiles were built for.
  bool fitsTiles(const OivGrid2DView* view) const;
  // The property view when it has the grid view's dimensions and those fit the tiles, else
  // none: it is not read.
  OivGrid2DView* fittingPropertyView() const;
  // The tiles to draw, their order and steps (PartSelection.h), into the node's selection
  // and frame statistics.
  void selectTiles(SoGLRenderAction* action, const SbMatrix& mvp, const SbBox3f& nodeBox);
  // The visible tiles through the dispatch of the effective style, and the skirts.
  void renderVisibleTiles(SoGLRenderAction* action);
  // The selection, and under a screen-space error the tiles drawn in parts where the budget
  // leaves the error steps as they are or the parts fit it; `pointsKept` receives the points
  // the selected tiles or their parts keep.
  ZelvikSelect::Outcome selectInParts(const ZelvikSelect::Rules& rules,
                                      const ZelvikSelect::Camera& camera, int64_t& pointsKept);

  // The leaves of the tile at `position` the last render drew (none where it drew it whole).
  int leafCount(const OivHFTile& tile) const;
  const ZelvikSelect::Leaf* leavesOf(const OivHFTile& tile) const;
  // The parts the last render drew `tile` in: its leaves, or the tile whole. Part p spans
  // the points its strips and lines do, or with `owned` those its points style draws (the
  // end excluded).
  int partCount(const OivHFTile& tile) const { return std::max(leafCount(tile), 1); }
  ZelvikGrid::SubGrid part(const OivHFTile& tile, int p, bool owned) const;

  // The render's flags from the traversal state: texturing, complexity, effective style.
  void decideRenderFlags(SoState* state);
  Emission emissionFor(SoAction* action) const;
  // How points are read (getValuesAt).
  ZelvikGrid::GridValues values() const;
  // Texture coordinates of values on the colouring view's range.
  ZelvikGL::ValueRamp ramp() const;
  // Texture coordinates of positions over the horizontal extent of the whole grid.
  ZelvikGL::PlanarMap planar() const;
  // How strips drawn by the render and their skirts read points, normals at `step`.
  ZelvikGrid::BandReader reader(int step) const;

  // The bodies of the node's sub-grid emitters, for a present grid view.
  void emitPoints(SoAction* action, const ZelvikGrid::SubGrid& grid);
  void emitLines(SoAction* action, const ZelvikGrid::SubGrid& grid);
  void emitStrips(SoAction* action, const ZelvikGrid::SubGrid& grid);
  // What the strips drawn by the render carry: normals, and colours in colour-table mode,
  // else texture coordinates when they are sent.
  void carryStripAttributes();
  // The strip buffers as a batch of points or polylines read with `read`, with texture
  // coordinates on row `t` and, in colour-table mode, colours.
  ZelvikGrid::VertexBatch vertexBatch(float t, const ZelvikGrid::GridValues& read) const;
  // `read`, which colours points and lines, in colour-table mode; else none.
  const ZelvikGrid::GridValues* tableColors(const ZelvikGrid::GridValues& read) const;
  // The client arrays of points and lines over the strip buffers.
  ZelvikGrid::ClientArrays holdVertexArrays(bool active = true);
  // The visible tiles' strips walked ahead, when the views, tiles and threads allow it;
  // false when the frame is left to the tile dispatch.
  bool drawWalkedAhead();
  // The skirts of the visible tiles along the edges they share with tiles of other steps.
  void drawSkirts();
  // The outline of `box` as line segments to the action, as GLRenderTileBBox draws it.
  void emitBoxOutline(SoAction* action, const SbBox3f& box);
  // The ray pick of the node's style: its surface, segments or points.
  void pick(SoRayPickAction* action, int style);

private:
  struct Shape;
  // Strips through the strip buffers, with the warning of a strip cut to them.
  void drawArrayStrips(const ZelvikGrid::SubGrid& grid);
  void warnStripCut();
  // The node's tiles and their layout.
  ZelvikGrid::TileLayout tileLayout() const;
  // The skirts of `tile` into `arrays`, or `immediate` where the strip buffers were refused.
  void drawTileSkirts(const OivHFTile& tile, ZelvikGrid::ArrayOutput& arrays,
                      ZelvikGrid::ImmediateOutput& immediate);
};

#endif
