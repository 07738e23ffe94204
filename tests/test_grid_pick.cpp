// Picking the grid node with a real SoRayPickAction: the pick's own ray finds the tiles and
// cells it meets at full resolution, whatever the last render kept.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/SoPath.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoComplexity.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoTranslation.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zelvik_test;

const SbVec3f kDown(0.f, 0.f, -1.f);

SbVec3f above(float x, float y)
{
  return SbVec3f(x, y, 500.f);
}

// A grid node, its data and a top-down scene over the whole grid, rendered once.
struct PickScene {
  PickScene(int numI, int numJ, const std::function<float(int, int)>& value,
            ZelvikGrid2D::RenderingStyle style, bool normalsCaching = true)
    : context(128, 128), data(numI, numJ, value, 1.f, 1.f, normalsCaching), grid(new TestGrid)
  {
    grid->ref();
    grid->setGridView(data.view());
    grid->setRenderingStyle(style);
    grid->setPixelSubSampling(false, 2);
    root = makeGridScene(makeTopDownCamera(0.f, float(numI - 1), 0.f, float(numJ - 1)), grid);
  }
  ~PickScene()
  {
    root->unref();
    grid->unref();
  }
  void render() { context.render(root); }
  bool pick(float x, float y, SbVec3f& hit)
  {
    return pickAlongRay(root, context.viewport(), above(x, y), kDown, hit);
  }

  OffscreenContext context;
  GeneratedGrid data;
  TestGrid* grid;
  SoSeparator* root = nullptr;
};

// Zero everywhere but a spike of 10 at (3, 3), a point that a step-8 render never reads.
float spike(int i, int j)
{
  return i == 3 && j == 3 ? 10.f : 0.f;
}

TEST(GridPick, cellSkippedByACoarseRenderIsHitAtFullResolution)
{
  PickScene s(128, 128, spike, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  s.grid->setSubSampling(true);
  s.grid->setDrawingTarget(500); // 16384 points: 3 divisions by 4 reach 256, step 8
  s.render();
  ASSERT_EQ(s.grid->m_numVisibleTiles, 4);
  for (int k = 0; k < 4; ++k)
    ASSERT_EQ(s.grid->tile(k)->m_step, 8);

  // Cell (3, 3) is split from (3, 4) to (4, 3): (3.1, 3.05) lies in the triangle
  // (3, 3), (4, 3), (3, 4), where z = 10 (1 - 0.1 - 0.05).
  SbVec3f hit;
  ASSERT_TRUE(s.pick(3.1f, 3.05f, hit));
  EXPECT_NEAR(hit[0], 3.1f, 1e-4f);
  EXPECT_NEAR(hit[1], 3.05f, 1e-4f);
  EXPECT_NEAR(hit[2], 8.5f, 1e-3f);
  // On the other side of the spike, in cell (2, 2): triangle (3, 2), (2, 3), (3, 3).
  ASSERT_TRUE(s.pick(2.9f, 2.8f, hit));
  EXPECT_NEAR(hit[2], 10.f * (0.9f + 0.8f - 1.f), 1e-3f);

  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(s.grid->tile(k)->m_step, 8) << "the pick restores the render's step";
}

TEST(GridPick, rayIsTakenIntoTheNodesObjectSpace)
{
  PickScene s(64, 64, spike, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  SoTranslation* translation = new SoTranslation;
  translation->translation.setValue(100.f, -50.f, 20.f);
  s.root->insertChild(translation, s.root->getNumChildren() - 1);
  s.root->replaceChild(0, makeTopDownCamera(100.f, 163.f, -50.f, 13.f));
  s.render();

  SbVec3f hit;
  ASSERT_TRUE(s.pick(103.1f, -46.95f, hit));
  EXPECT_NEAR(hit[0], 103.1f, 1e-3f);
  EXPECT_NEAR(hit[1], -46.95f, 1e-3f);
  EXPECT_NEAR(hit[2], 28.5f, 1e-3f);
  EXPECT_FALSE(s.pick(3.1f, 3.05f, hit)) << "where the grid would be without the translation";
}

// A tilted plane under a rotation and a non-uniform scale: every style's picked point lies on
// the surface with the plane's normal in object space, and in world space the normal the
// toolkit makes of it (the model matrix applied as to a direction).
TEST(GridPick, pickedNormalIsTheSurfacesInObjectAndWorldSpace)
{
  struct StyleCase {
    ZelvikGrid2D::RenderingStyle style;
    float i, j; // where the ray meets the grid: a grid point for the points style
  };
  const StyleCase cases[] = {{ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, 10.3f, 7.6f},
                             {ZelvikGrid2D::TILE_LINE_SET, 12.7f, 20.2f},
                             {ZelvikGrid2D::TILE_POINT_SET, 10.f, 7.f}};
  const auto plane = [](float i, float j) { return 0.7f * i - 1.3f * j + 4.f; };
  SbVec3f objectNormal(-0.7f, 1.3f, 1.f);
  objectNormal.normalize();
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(int(c.style));
    PickScene s(32, 32, [&](int i, int j) { return plane(float(i), float(j)); }, c.style);
    SoTransform* transform = new SoTransform;
    transform->rotation.setValue(SbRotation(SbVec3f(1.f, 1.f, 0.3f), 0.8f));
    transform->scaleFactor.setValue(2.f, 0.5f, 3.f);
    transform->translation.setValue(5.f, -3.f, 1.f);
    s.root->insertChild(transform, s.root->getNumChildren() - 1);
    SbMatrix model;
    model.setTransform(transform->translation.getValue(), transform->rotation.getValue(),
                       transform->scaleFactor.getValue());

    const SbVec3f onSurface(c.i, c.j, plane(c.i, c.j));
    SbVec3f world, worldNormal;
    model.multVecMatrix(onSurface, world);
    model.multDirMatrix(objectNormal, worldNormal);
    // Through the middle of the view of a camera looking down at the point, slanted.
    SbVec3f direction(0.3f, -0.2f, -1.f);
    direction.normalize();
    s.root->replaceChild(0, makePerspectiveCamera(world - 200.f * direction, world));
    SoRayPickAction pick(s.context.viewport());
    pick.setPoint(SbVec2s(64, 64));
    pick.setRadius(1.f);
    pick.apply(s.root);
    const SoPickedPoint* picked = pick.getPickedPoint();
    ASSERT_NE(picked, nullptr);
    const SbVec3f hit = picked->getObjectPoint();
    EXPECT_NEAR(hit[2], plane(hit[0], hit[1]), 1e-3f);
    EXPECT_NEAR((hit - onSurface).length(), 0.f, 0.5f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(picked->getObjectNormal()[k], objectNormal[k], 1e-5f) << k;
      EXPECT_NEAR(picked->getNormal()[k], worldNormal[k], 1e-4f) << k;
    }
  }
}

TEST(GridPick, tileCulledByTheLastRenderIsStillPicked)
{
  // 256 x 256 points in 4 x 4 tiles; the render sees only [10, 90] x [10, 90].
  for (const bool culling : {true, false}) {
    SCOPED_TRACE(culling ? "culling on" : "culling off");
    PickScene s(256, 256, flatValue, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    s.root->replaceChild(0, makeTopDownCamera(10.f, 90.f, 10.f, 90.f));
    s.grid->setRenderCulling(culling);
    s.render();

    SbVec3f hit;
    EXPECT_TRUE(s.pick(50.3f, 40.6f, hit)) << "a tile in the view";
    EXPECT_TRUE(s.pick(200.3f, 220.6f, hit)) << "tile 15, outside the view";
  }
}

TEST(GridPick, linesPickTheSurfaceAndBoxesNothing)
{
  struct Case {
    const char* name;
    ZelvikGrid2D::RenderingStyle style;
    float complexity;
    bool hit;
  };
  const Case cases[] = {
    {"strips", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, 0.5f, true},
    {"lines", ZelvikGrid2D::TILE_LINE_SET, 0.5f, true},
    {"boxes", ZelvikGrid2D::TILE_BBOX, 0.5f, false},
    {"strips turned to lines by low complexity", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, 0.1f,
     true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickScene s(64, 64, spike, c.style);
    SoComplexity* complexity = new SoComplexity;
    complexity->value = c.complexity;
    s.root->insertChild(complexity, s.root->getNumChildren() - 1);
    s.render();
    SbVec3f hit;
    EXPECT_EQ(s.pick(3.1f, 3.05f, hit), c.hit);
    if (c.hit) {
      EXPECT_NEAR(hit[2], 8.5f, 1e-3f) << "on the surface, between the lines";
    }
  }
}

// Counts normals read while the view, which caches, has no cache yet.
class CountingView : public OivArrayToGrid2DAdaptor {
public:
  using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
  int normalsWithoutCache = 0;
  int normalsRead = 0;
  void getNormal(int i, int j, float& nx, float& ny, float& nz, int step) override
  {
    ++normalsRead;
    if (!areNormalsUpdated())
      ++normalsWithoutCache;
    OivArrayToGrid2DAdaptor::getNormal(i, j, nx, ny, nz, step);
  }
};

TEST(GridPick, normalsCacheIsBuiltBeforeTheFirstStrip)
{
  OffscreenContext context(64, 64);
  std::vector<float> values(32 * 32, 0.f);
  CountingView view(values.data(), 32, 32, 1.f, 1.f, true);
  TestGrid* grid = new TestGrid;
  grid->ref();
  grid->setGridView(&view);
  grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  SoSeparator* root = makeGridScene(makeTopDownCamera(0.f, 31.f, 0.f, 31.f), grid);
  context.render(root);
  ASSERT_TRUE(view.areNormalsUpdated());
  // Back to caching without a cache, as after a host's re-dimensioning.
  view.setNormalsCaching(false);
  view.setNormalsCaching(true);
  ASSERT_FALSE(view.areNormalsUpdated());
  view.normalsRead = 0;

  SbVec3f hit;
  EXPECT_TRUE(pickAlongRay(root, context.viewport(), above(10.3f, 12.6f), kDown, hit));
  EXPECT_TRUE(view.areNormalsUpdated());
  EXPECT_EQ(view.normalsWithoutCache, 0);
  root->unref();
  grid->unref();
}

// A 4 x 2 grid whose point (2, 0) is absent. The strips cover cell (1, 0) with the triangle
// (1, 0), (1, 1), (2, 1) and cell (2, 0) with (2, 1), (3, 0), (3, 1) only.
TEST(GridPick, cellWithAnAbsentCornerIsHitOnlyOnTheDrawnTriangle)
{
  struct Case {
    float x, y;
    bool hit;
  };
  const Case cases[] = {
    {0.5f, 0.5f, true},  // cell (0, 0), complete
    {1.2f, 0.7f, true},  // cell (1, 0), above its diagonal from (1, 0) to (2, 1)
    {1.7f, 0.2f, false}, // cell (1, 0), the half at the absent corner
    {2.7f, 0.8f, true},  // cell (2, 0), beyond its diagonal from (2, 1) to (3, 0)
    {2.2f, 0.2f, false}, // cell (2, 0), the half at the absent corner
  };
  PickScene s(4, 2, [](int i, int j) { return i == 2 && j == 0 ? absentValue() : 1.f; },
              ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  s.render();
  ASSERT_EQ(s.grid->m_numVisibleTiles, 1);
  for (const Case& c : cases) {
    SbVec3f hit;
    const bool picked = s.pick(c.x, c.y, hit);
    EXPECT_EQ(picked, c.hit) << "at (" << c.x << ", " << c.y << ")";
    if (picked) {
      EXPECT_NEAR(hit[2], 1.f, 1e-4f);
    }
  }
}

TEST(GridPick, pointsStyleHitsAPointOfTheGrid)
{
  PickScene s(64, 64, [](int i, int j) { return float(i + j) * 0.1f; },
              ZelvikGrid2D::TILE_POINT_SET);
  s.render();
  // Points have no area: pick through the camera, with the action's radius in pixels.
  SoCamera* camera = static_cast<SoCamera*>(s.root->getChild(0));
  const SbVec3f window = toWindow(camera, s.context.viewport(), SbVec3f(20.f, 30.f, 5.f));
  SoRayPickAction pick(s.context.viewport());
  pick.setRadius(0.9f); // two pixels a cell: only the point under the cursor
  pick.setPoint(SbVec2s(short(std::lround(window[0])), short(std::lround(window[1]))));
  pick.apply(s.root);
  ASSERT_NE(pick.getPickedPoint(), nullptr);
  const SbVec3f hit = pick.getPickedPoint()->getPoint();
  EXPECT_NEAR(hit[0], 20.f, 1e-4f);
  EXPECT_NEAR(hit[1], 30.f, 1e-4f);
  EXPECT_NEAR(hit[2], 5.f, 1e-4f);
}

TEST(GridPick, nothingIsPickedAfterTheViewIsDetached)
{
  PickScene s(64, 64, flatValue, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  s.render();
  SbVec3f hit;
  ASSERT_TRUE(s.pick(20.3f, 30.6f, hit));
  s.grid->setGridView(nullptr);
  ASSERT_GT(s.grid->m_numVisibleTiles, 0) << "the old selection is still there";
  EXPECT_FALSE(s.pick(20.3f, 30.6f, hit));
}

TEST(GridPick, nodeNeverRenderedIsPicked)
{
  PickScene s(64, 64, flatValue, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  SbVec3f hit;
  EXPECT_TRUE(s.pick(20.3f, 30.6f, hit));
}

// 512 x 64 points, eight tiles along i; ridges across the grid at i = 100 (far, higher)
// and i = 400 (near). A ray from beyond the grid's end at i = 511, descending toward the
// far ridge, crosses the tiles between and stops at the near ridge.
TEST(GridPick, rayCrossesTilesAndStopsAtTheNearRidgeBeforeTheFarOne)
{
  const auto ridges = [](int i, int) { return i == 400 ? 10.f : (i == 100 ? 20.f : 0.f); };
  PickScene s(512, 64, ridges, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  ASSERT_EQ(s.grid->tileCount(), 8);
  const SbVec3f from(600.f, 30.5f, 8.f);
  const SbVec3f direction = SbVec3f(100.f, 30.5f, 0.f) - from;
  SbVec3f hit;
  ASSERT_TRUE(pickAlongRay(s.root, s.context.viewport(), from, direction, hit));
  EXPECT_GT(hit[0], 399.f);
  EXPECT_LT(hit[0], 401.f);

  // The nearest of all the hits along the ray, the far ridge's among them.
  SoRayPickAction all(s.context.viewport());
  all.setRay(from, direction);
  all.setPickAll(TRUE);
  all.apply(s.root);
  const SoPickedPointList& list = all.getPickedPointList();
  ASSERT_GE(list.getLength(), 3);
  EXPECT_EQ(list[0]->getPoint(), hit);
  EXPECT_LT(list[list.getLength() - 1]->getPoint()[0], 101.f);
}

// One node under two separators: the front instance is picked although the back one,
// whose view culled the front one's tiles, rendered last.
TEST(GridPick, instanceInFrontIsPickedAfterTheOneBehindRendered)
{
  OffscreenContext context(128, 128);
  GeneratedGrid data(256, 256, flatValue);
  TestGrid* grid = new TestGrid;
  grid->ref();
  grid->setGridView(data.view());
  grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  SoSeparator* front = new SoSeparator;
  SoTranslation* up = new SoTranslation;
  up->translation.setValue(0.f, 0.f, 10.f);
  front->addChild(up);
  front->addChild(grid);
  SoSeparator* back = new SoSeparator;
  SoTranslation* aside = new SoTranslation;
  aside->translation.setValue(-150.f, 0.f, 0.f);
  back->addChild(aside);
  back->addChild(grid);
  SoSeparator* root = makeGridScene(makeTopDownCamera(0.f, 100.f, 0.f, 100.f), front, {});
  root->addChild(back);
  context.render(root);
  // The back instance rendered last and kept its own tiles in view, not the front one's.
  ASSERT_GT(grid->m_numVisibleTiles, 0);
  for (int v = 0; v < grid->m_numVisibleTiles; ++v)
    ASSERT_GE(grid->tile(grid->m_visibleTiles[v])->m_startI, 128);

  SoRayPickAction pick(context.viewport());
  pick.setRay(SbVec3f(50.3f, 40.6f, 500.f), kDown);
  pick.apply(root);
  ASSERT_NE(pick.getPickedPoint(), nullptr);
  EXPECT_NEAR(pick.getPickedPoint()->getPoint()[2], 10.f, 1e-4f) << "the front instance";
  EXPECT_TRUE(pick.getPickedPoint()->getPath()->containsNode(front));
  root->unref();
  grid->unref();
}

// A grid one point wide or high: its points and lines styles are picked, the strips style
// draws nothing there and picks nothing.
TEST(GridPick, gridOneRowHighIsPickedInThePointsAndLinesStyles)
{
  struct Case {
    const char* name;
    int numI, numJ;
    ZelvikGrid2D::RenderingStyle style;
    bool hit;
  };
  const Case cases[] = {
    {"1 x 100 points", 1, 100, ZelvikGrid2D::TILE_POINT_SET, true},
    {"100 x 1 points", 100, 1, ZelvikGrid2D::TILE_POINT_SET, true},
    {"1 x 100 lines", 1, 100, ZelvikGrid2D::TILE_LINE_SET, true},
    {"100 x 1 lines", 100, 1, ZelvikGrid2D::TILE_LINE_SET, true},
    {"100 x 1 strips", 100, 1, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OffscreenContext context(128, 128);
    GeneratedGrid data(c.numI, c.numJ, [](int i, int j) { return float((i + j) % 7); });
    TestGrid* grid = new TestGrid;
    grid->ref();
    grid->setGridView(data.view());
    grid->setRenderingStyle(c.style);
    SoCamera* camera = makeTopDownCamera(-2.f, 101.f, -2.f, 101.f);
    SoSeparator* root = makeGridScene(camera, grid);
    // Between points 41 and 42 along the grid: on a segment, 0.35 units from a point.
    const float along = c.style == ZelvikGrid2D::TILE_LINE_SET ? 41.5f : 42.f;
    const SbVec3f target = c.numI == 1 ? SbVec3f(0.f, along, 6.f) : SbVec3f(along, 0.f, 6.f);
    const SbVec3f window = toWindow(camera, context.viewport(), target);
    SoRayPickAction pick(context.viewport());
    pick.setPoint(SbVec2s(short(std::lround(window[0])), short(std::lround(window[1]))));
    pick.setRadius(2.f);
    pick.apply(root);
    EXPECT_EQ(pick.getPickedPoint() != nullptr, c.hit);
    if (c.hit && pick.getPickedPoint() != nullptr) {
      const SbVec3f p = pick.getPickedPoint()->getPoint();
      EXPECT_NEAR(c.numI == 1 ? p[1] : p[0], along, 1.f);
    }
    root->unref();
    grid->unref();
  }
}

} // namespace
