// The grid node's configuration, life cycle, tiling and bounds, through the toolkit's own
// actions and sensors.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/SbBox3f.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetPrimitiveCountAction.h>
#include <Inventor/nodes/SoComplexity.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/sensors/SoNodeSensor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

namespace {

using namespace zelvik_test;

// Counts the notifications a node sends, as they happen.
class NotificationCounter {
public:
  // The sensor keeps the address of this object as its callback data, so a counter must stay where
  // it was built. It attaches in the body, when m_count, declared after m_sensor, is already zero.
  explicit NotificationCounter(SoNode* node)
    : m_sensor(&NotificationCounter::count, this)
  {
    // Priority 0 makes a data sensor fire inside the notification itself. With another priority it
    // would wait in Inventor's delay queue, where several changes merge into one call and the
    // count would lag behind the checks.
    m_sensor.setPriority(0);
    m_sensor.attach(node);
  }
  int count() const { return m_count; }

private:
  // Static because Inventor sensors call a plain function pointer; the counter comes back through
  // data.
  static void count(void* data, SoSensor*) { ++static_cast<NotificationCounter*>(data)->m_count; }
  SoNodeSensor m_sensor;
  int m_count = 0;
};

// A referenced TestGrid, released at the end of the scope.
struct GridNode {
  // Inventor nodes start with a reference count of zero, so without this ref the first ref and
  // unref pair made by an action or a parent would delete the grid.
  GridNode()
    : grid(new TestGrid)
  {
    grid->ref();
  }
  ~GridNode() { grid->unref(); }
  // A member-wise copy would share the pointer without taking a reference, and the two destructors
  // would then unref twice for one ref.
  GridNode(const GridNode&) = delete;
  GridNode& operator=(const GridNode&) = delete;
  TestGrid* grid;
};

// Grows along both axes, so the lowest value sits at (0, 0) and the highest at the far corner: on
// 160 x 10 points it runs from 0 to 159 + 18 = 177.
float rising(int i, int j)
{
  return float(i + 2 * j);
}

TEST(GridNode, newNodeHasTheDefaultConfiguration)
{
  initToolkit();
  GridNode n;
  TestGrid* grid = n.grid;
  EXPECT_TRUE(grid->getRenderCulling());
  EXPECT_TRUE(grid->getPixelSubSampling());
  EXPECT_FALSE(grid->getSubSampling());
  EXPECT_FALSE(grid->getRenderSorting());
  EXPECT_EQ(grid->getRenderingStyle(), ZelvikGrid2D::TILE_POINT_SET);
  EXPECT_EQ(grid->getGridView(), nullptr);
  EXPECT_EQ(grid->m_drawingTarget, 160000);
  EXPECT_EQ(grid->m_pixelsPerTriangle, 2);
  EXPECT_EQ(grid->m_tiles, nullptr);
  EXPECT_EQ(grid->m_tileSizeI, 64);
  EXPECT_EQ(grid->m_tileSizeJ, 64);
  EXPECT_EQ(grid->m_defaultColor, SbColor(1.f, 1.f, 1.f));
  EXPECT_EQ(grid->getDefaultPropertyValue(), 0.f);
  // The getter alone cannot tell "unset" from "set to 0", so a separate flag records it. The flag
  // decides what getValuesAt() gives for an absent property value.
  EXPECT_FALSE(grid->m_hasDefaultPropertyValue);

  grid->setDefaultPropertyValue(-7.5f);
  EXPECT_EQ(grid->getDefaultPropertyValue(), -7.5f);
  EXPECT_TRUE(grid->m_hasDefaultPropertyValue);

  // One call sets both the switch and the pixel count; the count is stored even when the switch is
  // turned off.
  grid->setPixelSubSampling(false, 5);
  EXPECT_FALSE(grid->getPixelSubSampling());
  EXPECT_EQ(grid->m_pixelsPerTriangle, 5);
}

struct SetterCase {
  const char* name;
  std::function<void(TestGrid*)> set;
  // Whether at least one notification is expected. The number sent is left open, so a setter may
  // notify more than once.
  bool touches;
};

TEST(GridNode, settersTouchTheNodeExactlyWhereTheyShould)
{
  initToolkit();
  // Declared ahead of the cases and nodes because two of the lambdas capture it by reference and
  // the nodes hold its view.
  GeneratedGrid data(10, 10, rising);
  const SetterCase cases[] = {
    {"setRenderCulling", [](TestGrid* g) { g->setRenderCulling(false); }, true},
    {"setPixelSubSampling", [](TestGrid* g) { g->setPixelSubSampling(false, 3); }, true},
    {"setSubSampling", [](TestGrid* g) { g->setSubSampling(true); }, true},
    {"setRenderSorting", [](TestGrid* g) { g->setRenderSorting(true); }, true},
    {"setRenderingStyle",
     [](TestGrid* g) { g->setRenderingStyle(ZelvikGrid2D::TILE_LINE_SET); }, true},
    {"setPropertyGridView", [&](TestGrid* g) { g->setPropertyGridView(data.view()); }, true},
    {"setGridView", [&](TestGrid* g) { g->setGridView(data.view()); }, true},
    {"setDrawingTarget", [](TestGrid* g) { g->setDrawingTarget(10); }, true},
    {"setDefaultPropertyValue", [](TestGrid* g) { g->setDefaultPropertyValue(1.f); }, true},
    {"setDefaultColor", [](TestGrid* g) { g->setDefaultColor(SbColor(1.f, 0.f, 0.f)); }, true},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node for each case, so that each setter starts from the defaults. The arguments
    // differ from those defaults (culling true to false, target 160000 to 10), so a setter that
    // skips unchanged values would still have to notify.
    GridNode n;
    // Built after the node and therefore destroyed before it: the sensor detaches while the grid
    // is still alive.
    NotificationCounter counter(n.grid);
    c.set(n.grid);
    EXPECT_EQ(counter.count() > 0, c.touches);
  }
}

struct TilingCase {
  int numI;
  // Expected size of a full tile. It starts at 64 and doubles while more than 30 full tiles would
  // fit: 5000 points give 78 at 64, 39 at 128 and 19 at 256, which stops the doubling.
  int tileSize;
  int numTiles;
  // What the last tile owns: the remainder, or a full tile plus one when the remainder is a single
  // point. For 5000 points, 19 * 256 = 4864 leaves 136 for tile 20; for 961, 15 * 64 = 960 leaves
  // 1, so the last tile owns 65.
  int lastTileSize;
};

TEST(GridNode, tilingAlongIDoublesTheSizeAndPlacesTheRemainder)
{
  initToolkit();
  const TilingCase cases[] = {
    {1000, 64, 16, 40}, // remainder 40 gets a tile of its own
    {961, 64, 15, 65},  // remainder 1 joins the last tile
    {66, 64, 2, 2},
    {5000, 256, 20, 136}, // 78 and 39 full tiles would be more than 30
    {50, 64, 1, 50},
    {1, 64, 1, 1}, // one point: a tile of it, so that a grid one point wide draws
  };
  for (const TilingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "numI " << c.numI);
    // Three rows fit in one tile along j, so the tile count depends on numI alone.
    GeneratedGrid data(c.numI, 3, rising);
    GridNode n;
    TestGrid* grid = n.grid;
    grid->setGridView(data.view());
    EXPECT_EQ(grid->m_tileSizeI, c.tileSize);
    // Fatal on a mismatch, because the loop below indexes tiles up to the expected count.
    ASSERT_EQ(grid->m_numTilesI, c.numTiles);
    const int numTilesJ = c.numTiles == 0 ? 0 : 1;
    ASSERT_EQ(grid->tileCount(), c.numTiles * numTilesJ);
    int owned = 0;
    for (int ti = 0; ti < c.numTiles; ++ti) {
      const OivHFTile* tile = grid->tile(ti, 0);
      // Holds for an enlarged last tile too: only its size departs from tileSize, not its start.
      EXPECT_EQ(tile->m_startI, ti * c.tileSize);
      EXPECT_EQ(tile->m_sizeI, ti == c.numTiles - 1 ? c.lastTileSize : c.tileSize);
      EXPECT_EQ(tile->m_lastI, ti == c.numTiles - 1);
      EXPECT_EQ(tile->m_sizeJ, 3);
      EXPECT_EQ(tile->m_numValid, tile->m_sizeI * 3);
      owned += tile->m_sizeI;
      // The box reaches the neighbour's first column, except for the last tile.
      const float lastColumn = float(tile->m_startI + tile->m_sizeI - (tile->m_lastI ? 1 : 0));
      // With 1000 points, tile 0 ends at x = 64, the first column of tile 1, so no gap shows
      // between them. The last tile has no neighbour and ends at 960 + 40 - 1 = 999.
      EXPECT_EQ(tile->m_bbox.getMax()[0], lastColumn);
    }
    if (c.numTiles > 0) {
      // Sizes count owned columns, not the shared border column that the boxes include, so they
      // add up without overlap: 14 * 64 + 65 = 961.
      EXPECT_EQ(owned, c.numI) << "the tiles partition the grid";
    }
  }
}

TEST(GridNode, tileWithoutValidPointIsLeftOutOfTheBox)
{
  initToolkit();
  // Tile column 0 (i < 64) has only absent points.
  GeneratedGrid data(128, 10, [](int i, int j) { return i < 64 ? absentValue() : float(j); });
  GridNode n;
  n.grid->setGridView(data.view());
  ASSERT_EQ(n.grid->tileCount(), 2);
  EXPECT_EQ(n.grid->tile(0)->m_numValid, 0);
  // Ten rows make one tile row, so the 128 columns split into exactly two tiles and all of tile
  // 1's 640 points are present.
  EXPECT_EQ(n.grid->tile(1)->m_numValid, 64 * 10);

  SoGetBoundingBoxAction action(SbViewportRegion(100, 100));
  action.apply(n.grid);
  const SbBox3f box = action.getBoundingBox();
  // x starts at 64, not 0: the tile without a valid point adds nothing to the node's box. z equals
  // j here, hence the range 0 to 9.
  EXPECT_EQ(box.getMin(), SbVec3f(64.f, 0.f, 0.f));
  EXPECT_EQ(box.getMax(), SbVec3f(127.f, 9.f, 9.f));
}

TEST(GridNode, boundingBoxAndCentreThroughTheToolkit)
{
  initToolkit();
  // x 0 to 10, y 0 to 20, z 0 to 30.
  GeneratedGrid data(11, 21, [](int i, int j) { return i == 10 && j == 20 ? 30.f : 0.f; });
  GridNode n;
  SoGetBoundingBoxAction action(SbViewportRegion(100, 100));
  action.apply(n.grid);
  EXPECT_TRUE(action.getBoundingBox().isEmpty()) << "no view, no box";

  n.grid->setGridView(data.view());
  // The same action is applied again; each apply starts from an empty box, so the earlier empty
  // result does not carry over.
  action.apply(n.grid);
  EXPECT_EQ(action.getBoundingBox().getMin(), SbVec3f(0.f, 0.f, 0.f));
  EXPECT_EQ(action.getBoundingBox().getMax(), SbVec3f(10.f, 20.f, 30.f));
  // The centre is the middle of the box, not a mean of the points, which would lie close to z = 0
  // with a single raised corner.
  EXPECT_EQ(action.getCenter(), SbVec3f(5.f, 10.f, 15.f));
}

// Replacing a view by one of the same size takes a short path that keeps the tile objects and
// re-reads their boxes; a different size rebuilds the tiling.
TEST(GridNode, sameSizeViewKeepsTilesAndPropertyViewWithoutNotification)
{
  initToolkit();
  GeneratedGrid first(100, 70, rising);
  GeneratedGrid second(100, 70, [](int i, int) { return float(-i); });
  GeneratedGrid property(100, 70, rising);
  // 90 columns split into 64 + 26 and 100 into 64 + 36, so both sizes give 2 x 2 tiles. The tile
  // count cannot reveal the rebuild; m_tiledNumI can.
  GeneratedGrid other(90, 70, rising);
  GridNode n;
  TestGrid* grid = n.grid;
  SoSeparator* parent = new SoSeparator;
  parent->ref();
  parent->addChild(grid);
  grid->setGridView(first.view());
  grid->setPropertyGridView(property.view());
  const OivHFTile* tileBefore = grid->tile(0);

  // Watches the parent, which hears whatever the grid sends upward, and is attached only now so
  // that the set-up calls above are not counted.
  NotificationCounter counter(parent);
  grid->setGridView(second.view());
  EXPECT_EQ(counter.count(), 0);
  EXPECT_EQ(grid->getGridView(), second.view());
  EXPECT_EQ(grid->m_propertyGridView, property.view());
  ASSERT_EQ(grid->tileCount(), 4);
  // The same tile object as before, now pointing at the second view: tiles are re-aimed, not
  // reallocated.
  EXPECT_EQ(grid->tile(0), tileBefore);
  EXPECT_EQ(grid->tile(0)->m_view, second.view());
  // The tiles read the new view: z of tile 0, which also draws column 64, now runs from
  // -64 to 0.
  EXPECT_EQ(grid->tile(0)->m_bbox.getMin()[2], -64.f);

  grid->setGridView(other.view());
  EXPECT_GT(counter.count(), 0);
  // The property view has 100 columns and no longer matches the 90 of the new geometry, so
  // changing the size drops it.
  EXPECT_EQ(grid->m_propertyGridView, nullptr);
  EXPECT_EQ(grid->m_tiledNumI, 90);
  EXPECT_EQ(grid->tileCount(), 4);
  // Deletes the separator but not the grid, on which n still holds a reference. The counter's
  // sensor detaches itself when its node dies.
  parent->unref();
}

TEST(GridNode, detachingKeepsTheOldTilesAndDrawsNothing)
{
  initToolkit();
  GeneratedGrid data(100, 10, rising);
  GridNode n;
  n.grid->setGridView(data.view());
  // Fills the selection with both tiles (64 + 36 columns), so that there is something left over to
  // find after detaching.
  n.grid->selectAllTiles(1);
  n.grid->setGridView(nullptr);
  EXPECT_EQ(n.grid->getGridView(), nullptr);
  // Detaching zeroes the tiling count but keeps the tile array and the selection. Code that walks
  // either must therefore check for a view first, or it would use tiles of a grid that is gone.
  EXPECT_EQ(n.grid->m_numTilesI, 0);
  EXPECT_EQ(n.grid->tileCount(), 2);
  EXPECT_EQ(n.grid->m_numVisibleTiles, 2);

  SoGetBoundingBoxAction action(SbViewportRegion(100, 100));
  action.apply(n.grid);
  EXPECT_TRUE(action.getBoundingBox().isEmpty());

  // Attaching again, even at the same size, builds fresh tiles.
  n.grid->setGridView(data.view());
  // The size equals that of the earlier view, yet the short path for equal sizes must not apply
  // here: it would leave m_numTilesI at the 0 set by detaching.
  EXPECT_EQ(n.grid->m_numTilesI, 2);
  EXPECT_EQ(n.grid->tileCount(), 2);
}

struct RefreshCase {
  // Half-open range of columns: i0 is included, i1 is not.
  int i0, i1;
  std::vector<int> refreshed; // tile columns
};

TEST(GridNode, updateBoundingBoxesRefreshesTheTilesOwningTheRegion)
{
  initToolkit();
  const RefreshCase cases[] = {
    {60, 70, {1, 1, 0}},    // straddles the border of tiles 0 and 1
    {100, 130, {0, 1, 1}},  // 128 and 129 belong to tile column 2
    {0, 64, {1, 0, 0}},     // exactly tile 0
    {64, 64, {0, 0, 0}},    // empty region
    {150, 9999, {0, 0, 1}}, // cut at the last tile
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.i0 << ", " << c.i1 << ")");
    // Rebuilt for each case because the values are raised below. The 160 columns give tiles of 64,
    // 64 and 32.
    GeneratedGrid data(160, 10, rising);
    GridNode n;
    TestGrid* grid = n.grid;
    grid->setGridView(data.view());
    ASSERT_EQ(grid->m_numTilesI, 3);
    // The host raises every value behind the view's back.
    for (int k = 0; k < 160 * 10; ++k)
      data.values()[k] += 1000.f;
    NotificationCounter counter(grid);
    grid->updateBoundingBoxes(c.i0, c.i1, 0, 10);
    // Expected for the empty region too: the node notifies whether or not a tile was re-read.
    EXPECT_GT(counter.count(), 0);
    bool anyRefreshed = false;
    for (int ti = 0; ti < 3; ++ti) {
      float zMin, zMax;
      grid->tile(ti, 0)->getZRange(zMin, zMax);
      // Stored ranges end at 177 at most and raised values start at 1000, so the minimum tells a
      // re-read tile from a stale one.
      EXPECT_EQ(zMin >= 1000.f, c.refreshed[size_t(ti)] == 1) << "tile column " << ti;
      anyRefreshed = anyRefreshed || c.refreshed[size_t(ti)] == 1;
    }
    // The view keeps a range of its own, which follows the tiles that were re-read. For the empty
    // region it must still show the old maximum.
    EXPECT_EQ(data.view()->getMaxValue() >= 1000.f, anyRefreshed)
      << "the view's range widens to the refreshed tiles";
  }
}

// Dividing the column by the tile size gives 128 / 64 = 2, one past the last tile column, so the
// lookup has to be held to tile 1, which took in the leftover point.
TEST(GridNode, updateBoundingBoxesReachesTheExtraPointOfTheLastTile)
{
  initToolkit();
  // 129 points: two tiles, the last owning 65 (points 64 to 128).
  GeneratedGrid data(129, 3, flatValue);
  GridNode n;
  n.grid->setGridView(data.view());
  ASSERT_EQ(n.grid->m_numTilesI, 2);
  // Values are stored row by row with i running fastest, so index 128 is point (128, 0), the
  // single point of the region passed next.
  data.values()[128] = 50.f;
  n.grid->updateBoundingBoxes(128, 129, 0, 1);
  EXPECT_EQ(n.grid->tile(1)->m_bbox.getMax()[2], 50.f);
  EXPECT_EQ(data.view()->getMaxValue(), 50.f);
}

TEST(GridNode, resetWithoutTilesChangesNothingAndWithTilesDropsBothViews)
{
  initToolkit();
  GeneratedGrid data(100, 10, rising);
  GridNode n;
  TestGrid* grid = n.grid;
  // Written straight into the member, so the node has a property view but no tiles, a state in
  // which reset() must return early.
  grid->m_propertyGridView = data.view();
  grid->reset();
  EXPECT_EQ(grid->m_propertyGridView, data.view()) << "no tiles: reset leaves the node alone";

  grid->setGridView(data.view());
  grid->setRenderingStyle(ZelvikGrid2D::TILE_LINE_SET);
  grid->reset();
  EXPECT_EQ(grid->getGridView(), nullptr);
  EXPECT_EQ(grid->m_propertyGridView, nullptr);
  EXPECT_EQ(grid->m_tiles, nullptr);
  EXPECT_EQ(grid->m_stripVertices, nullptr);
  // reset() lets go of the views and what was built from them; settings such as the style survive.
  EXPECT_EQ(grid->getRenderingStyle(), ZelvikGrid2D::TILE_LINE_SET);
}

TEST(GridNode, destroyingTheNodeLeavesItsViewsUsable)
{
  initToolkit();
  GeneratedGrid data(100, 10, rising);
  {
    // The only reference to the node, so the end of this block destroys it while both roles still
    // point at the same view.
    GridNode n;
    n.grid->setGridView(data.view());
    n.grid->setPropertyGridView(data.view());
  }
  float x, y, z;
  // Reads the far corner, where z is 99 + 2 * 9 = 117. The node only borrows its views and must
  // not delete them or their data.
  EXPECT_TRUE(data.view()->getVertex(99, 9, x, y, z));
  EXPECT_EQ(z, rising(99, 9));
}

TEST(GridNode, copiesBuildTilesOfTheirOwn)
{
  initToolkit();
  GeneratedGrid data(100, 70, rising);
  GeneratedGrid property(100, 70, rising);
  GridNode source;
  source.grid->setGridView(data.view());
  source.grid->setPropertyGridView(property.view());
  source.grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  source.grid->setSubSampling(true);
  source.grid->setDrawingTarget(1234);
  source.grid->setDefaultPropertyValue(3.f);

  // The settings and view pointers are copied, while the tiles are built anew from the shared
  // view.
  TestGrid* copy = new TestGrid(*source.grid);
  copy->ref();
  EXPECT_EQ(copy->getGridView(), data.view());
  EXPECT_EQ(copy->m_propertyGridView, property.view());
  EXPECT_EQ(copy->getRenderingStyle(), ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  EXPECT_TRUE(copy->getSubSampling());
  EXPECT_EQ(copy->m_drawingTarget, 1234);
  EXPECT_EQ(copy->getDefaultPropertyValue(), 3.f);
  ASSERT_EQ(copy->tileCount(), 4);
  // Shared arrays would leave one node with dangling pointers as soon as the other was destroyed
  // or re-tiled.
  EXPECT_NE(copy->m_tiles, source.grid->m_tiles);
  EXPECT_NE(copy->tile(0), source.grid->tile(0));
  EXPECT_NE(copy->m_stripVertices, source.grid->m_stripVertices);
  EXPECT_NE(copy->m_visibleTiles, source.grid->m_visibleTiles);
  EXPECT_EQ(copy->tile(3)->m_bbox.getMax(), source.grid->tile(3)->m_bbox.getMax());

  GridNode assigned;
  *assigned.grid = *source.grid;
  EXPECT_EQ(assigned.grid->getGridView(), data.view());
  EXPECT_EQ(assigned.grid->m_propertyGridView, property.view());
  ASSERT_EQ(assigned.grid->tileCount(), 4);
  EXPECT_NE(assigned.grid->tile(0), source.grid->tile(0));

  // Assigning a node without a view detaches; the source keeps its tiles.
  GridNode empty;
  *copy = *empty.grid;
  EXPECT_EQ(copy->getGridView(), nullptr);
  EXPECT_EQ(copy->m_propertyGridView, nullptr);
  copy->unref();
  // The copy has been detached and destroyed by now, and neither step may reach the source's
  // tiles.
  EXPECT_EQ(source.grid->tileCount(), 4);
}

TEST(GridNode, valueAccessTakesTheGeometryForPresenceAndThePropertyForValue)
{
  initToolkit();
  GeneratedGrid geometry(4, 4, [](int i, int) { return i == 3 ? absentValue() : 2.f; });
  // Column 1 is absent, leaving 10, 12 and 13, so the view's minimum is 10.
  GeneratedGrid property(4, 4, [](int i, int) { return i == 1 ? absentValue() : 10.f + i; });
  GridNode n;
  TestGrid* grid = n.grid;
  grid->setGridView(geometry.view());
  float x, y, z, value = -1.f;
  ASSERT_TRUE(grid->getValuesAt(0, 0, x, y, z, value));
  EXPECT_EQ(value, 2.f) << "without a property view the value is z";

  grid->setPropertyGridView(property.view());
  ASSERT_TRUE(grid->getValuesAt(2, 1, x, y, z, value));
  EXPECT_EQ(value, 12.f);
  ASSERT_TRUE(grid->getValuesAt(1, 1, x, y, z, value));
  // The fallback for an absent property value is the default if one was set, else the property
  // view's minimum. The point still counts as present because its geometry is.
  EXPECT_EQ(value, 10.f) << "absent property value: the property view's minimum";
  grid->setDefaultPropertyValue(-4.f);
  ASSERT_TRUE(grid->getValuesAt(1, 1, x, y, z, value));
  EXPECT_EQ(value, -4.f);
  value = 99.f;
  // Column 3 is absent in the geometry. The property view has a value of 13 there, but that does
  // not make the point exist.
  EXPECT_FALSE(grid->getValuesAt(3, 1, x, y, z, value));
  EXPECT_EQ(value, 99.f) << "an absent point leaves the value unwritten";
}

TEST(GridNode, negativeDrawingTargetEndsTheBudgetLoop)
{
  OffscreenContext context(64, 64);
  GeneratedGrid data(256, 256, rising);
  GridNode n;
  TestGrid* grid = n.grid;
  grid->setGridView(data.view());
  // This and switching culling off leave the budget as the only thing that can change the step.
  grid->setPixelSubSampling(false, 2);
  grid->setRenderCulling(false);
  grid->setSubSampling(true);
  // Dividing 65536 points by 4 again and again ends at 0, which is still above -100. A loop that
  // waits only for the budget would not end, so the step needs a limit of its own.
  grid->setDrawingTarget(-100);
  SoSeparator* root = makeGridScene(makeTopDownCamera(0.f, 255.f, 0.f, 255.f), grid);
  context.render(root);
  // Treated as no budget at all: the coarsest step the tiles allow.
  EXPECT_EQ(grid->m_samplingStep, 32);
  root->unref();
}

// What one traversal gave: primitives as OpenGL drew them (feedback mode), or as a
// primitive-generating action received them.
struct Primitives {
  long triangles = 0;
  long segments = 0;
  long points = 0;
  // Lets the three counts be compared at once, so a style that yields the right total in the wrong
  // kind still fails.
  bool operator==(const Primitives& o) const
  {
    return triangles == o.triangles && segments == o.segments && points == o.points;
  }
};

// GoogleTest finds this operator through the argument's namespace and prints the counts on a
// failure instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Primitives& p)
{
  return os << p.triangles << " triangles, " << p.segments << " segments, " << p.points
            << " points";
}

Primitives drawnBy(const std::vector<FeedbackPrimitive>& drawn)
{
  Primitives p;
  for (const FeedbackPrimitive& f : drawn) {
    p.triangles += f.kind == FeedbackPrimitive::POLYGON;
    // OpenGL feedback marks a segment at which the line stipple restarts, such as the first of a
    // strip, with a token of its own. Both kinds are one segment each.
    p.segments += f.kind == FeedbackPrimitive::LINE || f.kind == FeedbackPrimitive::LINE_RESET;
    p.points += f.kind == FeedbackPrimitive::POINT;
  }
  return p;
}

Primitives collected(SoNode* root, const SbViewportRegion& viewport)
{
  Primitives p;
  SoCallbackAction action(viewport);
  // Registered by node type, so primitives of other nodes in the scene are not counted. The
  // lambdas capture nothing, which lets them convert to the function pointers Inventor takes; the
  // totals travel through the data pointer.
  action.addTriangleCallback(
    ZelvikGrid2D::getClassTypeId(),
    [](void* data, SoCallbackAction*, const SoPrimitiveVertex*, const SoPrimitiveVertex*,
       const SoPrimitiveVertex*) { ++static_cast<Primitives*>(data)->triangles; },
    &p);
  action.addLineSegmentCallback(
    ZelvikGrid2D::getClassTypeId(),
    [](void* data, SoCallbackAction*, const SoPrimitiveVertex*, const SoPrimitiveVertex*) {
      ++static_cast<Primitives*>(data)->segments;
    },
    &p);
  action.addPointCallback(
    ZelvikGrid2D::getClassTypeId(),
    [](void* data, SoCallbackAction*, const SoPrimitiveVertex*) {
      ++static_cast<Primitives*>(data)->points;
    },
    &p);
  action.apply(root);
  return p;
}

// A second route to the same numbers: Inventor's own counting action instead of callbacks, so both
// kinds of action are checked against the render.
Primitives counted(SoNode* root, const SbViewportRegion& viewport)
{
  SoGetPrimitiveCountAction action(viewport);
  action.apply(root);
  Primitives p;
  p.triangles = action.getTriangleCount();
  p.segments = action.getLineCount();
  p.points = action.getPointCount();
  return p;
}

struct PrimitivesCase {
  const char* name;
  ZelvikGrid2D::RenderingStyle style;
  bool renderedFirst;
  // Strips drawn as lines under low complexity.
  bool lowComplexity;
};

// The callback and primitive-count actions receive the triangles, segments or points of
// what the last render drew, at its steps (a budget forced step 2 here), and of the whole
// grid at full resolution before any render; they draw nothing into the current context,
// neither in feedback mode nor into its pixels.
TEST(GridNode, primitiveActionsReceiveWhatTheLastRenderDrewAndDrawNothing)
{
  const PrimitivesCase cases[] = {
    {"stripsNeverRendered", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false, false},
    {"stripsAtTheRendersStep", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, true, false},
    {"stripsDrawnAsLines", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, true, true},
    {"pointsNeverRendered", ZelvikGrid2D::TILE_POINT_SET, false, false},
    {"pointsAtTheRendersStep", ZelvikGrid2D::TILE_POINT_SET, true, false},
    {"linesNeverRendered", ZelvikGrid2D::TILE_LINE_SET, false, false},
    {"linesAtTheRendersStep", ZelvikGrid2D::TILE_LINE_SET, true, false},
    {"boxes", ZelvikGrid2D::TILE_BBOX, true, false},
  };
  for (const PrimitivesCase& c : cases) {
    SCOPED_TRACE(c.name);
    OffscreenContext context(160, 160);
    GeneratedGrid data(129, 129, [](int i, int j) { return 0.01f * float(i + j); });
    GridNode n;
    TestGrid* grid = n.grid;
    grid->setGridView(data.view());
    grid->setRenderingStyle(c.style);
    // Keeps the window's size from influencing the step, which leaves the budget in charge.
    grid->setPixelSubSampling(false, 2);
    std::vector<SoNode*> extra;
    if (c.lowComplexity) {
      SoComplexity* complexity = new SoComplexity;
      complexity->value = 0.1f;
      extra.push_back(complexity);
    }
    // The view leaves a margin of 2 around the grid's 0 to 128. Feedback reports primitives after
    // clipping, so a grid cut by the view's edge would give fewer than the actions receive.
    SoSeparator* root = makeGridScene(makeTopDownCamera(-2.f, 130.f, -2.f, 130.f), grid, extra);
    // Rendered first under a budget that forces step 2; else rendered after, at step 1.
    grid->setSubSampling(c.renderedFirst);
    // For strips, 129 * 129 = 16641 points exceed 5000, while a quarter of them, about 4160, fits:
    // step 2.
    grid->setDrawingTarget(c.style == ZelvikGrid2D::TILE_POINT_SET ? 2000 : 5000);
    Primitives drawn;
    if (c.renderedFirst) {
      drawn = drawnBy(captureFeedback([&] { context.render(root); }));
      // Fatal, since at another step the counts could agree without testing the reduced
      // resolution. Low complexity coarsens the step further, to 8.
      ASSERT_EQ(grid->m_samplingStep, c.lowComplexity ? 8 : 2);
    }

    // A current context set to show the grid, as a host's window may be.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Covers the grid's x and y and its z range of 0 to 2.56, so anything an action drew by
    // mistake would land inside the window and not be clipped away.
    glOrtho(-2.0, 130.0, -2.0, 130.0, -100.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.f, 0.f, 0.f, 1.f);
    // Wipes what the render above may have left, so that a coloured pixel afterwards can only come
    // from the actions.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const Primitives received = collected(root, context.viewport());
    const Primitives count = counted(root, context.viewport());
    glFinish();
    EXPECT_EQ(context.countPixelsNot(), 0);
    // Complements the pixel check: feedback would also record a primitive drawn in the
    // background's own colour.
    EXPECT_TRUE(captureFeedback([&] { collected(root, context.viewport()); }).empty());

    // These cases render only after the actions have run; an earlier render would give the actions
    // a last step to follow. With sub-sampling off the render uses step 1, the full resolution the
    // actions assumed.
    if (!c.renderedFirst) {
      drawn = drawnBy(captureFeedback([&] { context.render(root); }));
      ASSERT_EQ(grid->m_samplingStep, 1);
    }
    // Without this the two comparisons below would also pass if nothing had been drawn or
    // received.
    EXPECT_GT(drawn.triangles + drawn.segments + drawn.points, 0);
    EXPECT_EQ(received, drawn);
    EXPECT_EQ(count, drawn);
    root->unref();
  }
}

} // namespace
