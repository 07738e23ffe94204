// The grid node's render driver, through real SoGLRenderActions in an OSMesa context: what
// the selection became (visible tiles, their order and steps, the effective style) and the
// OpenGL state a render leaves behind.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <ZelvikNodes/OivHFTile.h>
#include "gl/PointParameters.h"
#include "util/sortIndicesByKey.h"

#include <Inventor/SbBox.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoComplexity.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoTexture2.h>
#include <Inventor/nodes/SoTextureCoordinate2.h>
#include <Inventor/nodes/SoTextureCoordinatePlane.h>
#include <Inventor/nodes/SoTranslation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using namespace zelvik_test;

// Positions in m_tiles, in drawing order, of the tiles the last render selected.
std::vector<int> visibleTiles(TestGrid* grid)
{
  return std::vector<int>(grid->m_visibleTiles, grid->m_visibleTiles + grid->m_numVisibleTiles);
}

std::vector<int> listOrder(int count)
{
  std::vector<int> order(size_t(count), 0);
  for (int k = 0; k < count; ++k)
    order[size_t(k)] = k;
  return order;
}

// Every selected tile has `step`.
void expectStepEverywhere(TestGrid* grid, int step)
{
  for (int k = 0; k < grid->m_numVisibleTiles; ++k)
    EXPECT_EQ(grid->tile(grid->m_visibleTiles[k])->m_step, step) << "drawing position " << k;
}

SoTexture2* makeTexture(unsigned char level)
{
  SoTexture2* texture = new SoTexture2;
  const unsigned char texels[2 * 2 * 3] = {level, level, level, level, level, level,
                                           level, level, level, level, level, level};
  texture->image.setValue(SbVec2s(2, 2), 3, texels);
  return texture;
}

// A grid node over its own generated grid, configured for the driver cases.
struct GridFixture {
  GridFixture(int numI, int numJ, const std::function<float(int, int)>& value, float inc = 1.f)
    : data(numI, numJ, value, inc, inc), grid(new TestGrid)
  {
    grid->ref();
    grid->setGridView(data.view());
  }
  ~GridFixture() { grid->unref(); }

  GeneratedGrid data;
  TestGrid* grid;
};

// ---------------------------------------------------------------------------------------
// Budget sub-sampling and near-first refinement on 1024 x 1024 points in 16 x 16 tiles.

struct BudgetCase {
  const char* name;
  bool subSampling;
  bool sorting;
  bool culledToCorner; // a top-down view of tiles (0..9, 0..9) only, culling on
  bool translated;     // the grid moved by kShift: distances are taken in world space
  int drawingTarget;   // 0 keeps the default
  int samplingStep;    // m_samplingStep after the render
  int nearStep;        // step of the nearCount nearest tiles when sorted, else of every tile
  int nearCount;
  int farStep; // step of the others when sorted
};

void PrintTo(const BudgetCase& c, std::ostream* os)
{
  *os << c.name;
}

class BudgetDriver : public ::testing::TestWithParam<BudgetCase> {};

const SbVec3f kShift(-300.f, 200.f, -50.f);

TEST_P(BudgetDriver, selectsStepsAndOrderOfTheTiles)
{
  const BudgetCase& c = GetParam();
  OffscreenContext context(128, 128);
  ASSERT_TRUE(context.valid());
  GridFixture f(1024, 1024, flatValue);
  TestGrid* grid = f.grid;
  grid->setRenderingStyle(ZelvikGrid2D::TILE_POINT_SET);
  grid->setRenderCulling(c.culledToCorner);
  grid->setPixelSubSampling(false, 2);
  grid->setSubSampling(c.subSampling);
  grid->setRenderSorting(c.sorting);
  if (c.drawingTarget > 0)
    grid->setDrawingTarget(c.drawingTarget);
  ASSERT_EQ(grid->m_numTilesI, 16);
  ASSERT_EQ(grid->m_numTilesJ, 16);

  // The perspective eye lies off the grid's diagonals, so that distances hardly ever tie.
  SoCamera* camera =
    c.culledToCorner
      ? makeTopDownCamera(10.f, 630.f, 10.f, 630.f)
      : makePerspectiveCamera(SbVec3f(211.37f, -153.91f, 420.f), SbVec3f(512.f, 512.f, 0.f));
  const SbVec3f eye = camera->getViewVolume(1.f).getProjectionPoint();
  std::vector<SoNode*> extra;
  if (c.translated) {
    SoTranslation* translation = new SoTranslation;
    translation->translation = kShift;
    extra.push_back(translation);
  }
  SoSeparator* root = makeGridScene(camera, grid, extra);
  context.render(root);

  EXPECT_EQ(grid->m_effectiveStyle, ZelvikGrid2D::TILE_POINT_SET);
  EXPECT_EQ(grid->m_samplingStep, c.samplingStep);
  std::vector<int> selected; // in list order
  for (int k = 0; k < 256; ++k)
    if (!c.culledToCorner || (k % 16 < 10 && k / 16 < 10))
      selected.push_back(k);
  const int count = int(selected.size());
  ASSERT_EQ(grid->m_numVisibleTiles, count);
  if (c.nearCount == 0) {
    EXPECT_EQ(visibleTiles(grid), selected);
    expectStepEverywhere(grid, c.nearStep);
  } else {
    // The order sortIndicesByKey gives to the distances of the tile centres from the eye,
    // keyed in the list order of the selected tiles.
    std::vector<float> keys(size_t(count), 0.f);
    for (int k = 0; k < count; ++k)
      keys[size_t(k)] = (grid->tile(selected[size_t(k)])->m_bbox.getCenter() +
                         (c.translated ? kShift : SbVec3f(0.f, 0.f, 0.f)) - eye)
                          .length();
    std::vector<int> order(size_t(count), 0);
    std::vector<int> work(size_t(count), 0);
    ZelvikUtil::sortIndicesByKey(keys.data(), order.data(), count, work.data());
    std::vector<int> expected;
    for (int k = 0; k < count; ++k)
      expected.push_back(selected[size_t(order[size_t(k)])]);
    EXPECT_EQ(visibleTiles(grid), expected);
    for (int k = 1; k < count; ++k)
      EXPECT_LE(keys[size_t(order[size_t(k - 1)])], keys[size_t(order[size_t(k)])]);
    for (int k = 0; k < count; ++k)
      EXPECT_EQ(grid->tile(grid->m_visibleTiles[k])->m_step,
                k < c.nearCount ? c.nearStep : c.farStep)
        << "drawing position " << k;
  }
  root->unref();
}

// Default budget 3 x 160000 = 480000 points; 1048576 points need one division by 4 (262144).
INSTANTIATE_TEST_SUITE_P(
  Grid1024, BudgetDriver,
  ::testing::Values(
    BudgetCase{"subSamplingOffKeepsStepOne", false, false, false, false, 0, 1, 1, 0, 0},
    BudgetCase{"budgetGivesStepTwoEverywhere", true, false, false, false, 0, 2, 2, 0, 0},
    // 79 x 4096 = 323584 is the first sum past (2 x 480000) / 3.
    BudgetCase{"sortingRefinesThe79NearestTiles", true, true, false, false, 0, 4, 1, 79, 4},
    BudgetCase{"sortingMeasuresDistancesInWorldSpace", true, true, false, true, 0, 4, 1, 79, 4},
    BudgetCase{"sortingWithTheBudgetMetKeepsListOrder", true, true, false, false, 400000, 1, 1, 0,
               0},
    // 100 tiles in view, budget 120000: 409600 points give step 2; 20 x 4096 = 81920 is the
    // first sum past 80000.
    BudgetCase{"sortingAfterCullingOrdersTheVisibleTiles", true, true, true, false, 40000, 4, 1,
               20, 4}),
  [](const ::testing::TestParamInfo<BudgetCase>& caseInfo) { return caseInfo.param.name; });

// ---------------------------------------------------------------------------------------
// Pixel sub-sampling: the projected size of a grid cell decides the step.

struct PixelCase {
  const char* name;
  float projectedPixels; // width of the 1000 x 1000 grid on screen
  int step;
};

void PrintTo(const PixelCase& c, std::ostream* os)
{
  *os << c.name;
}

class PixelDriver : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelDriver, stepFollowsTheProjectedCellSize)
{
  const PixelCase& c = GetParam();
  const int viewport = 200;
  OffscreenContext context(viewport, viewport);
  GridFixture f(1000, 1000, flatValue);
  TestGrid* grid = f.grid;
  grid->setRenderingStyle(ZelvikGrid2D::TILE_BBOX);
  grid->setRenderCulling(false);
  grid->setPixelSubSampling(true, 2);
  ASSERT_EQ(grid->m_tileSizeI, 64);

  // An orthographic view of height h shows the 999 units of the grid as 999 x 200 / h pixels.
  const float h = 999.f * float(viewport) / c.projectedPixels;
  SoSeparator* root =
    makeGridScene(makeTopDownCamera(499.5f - 0.5f * h, 499.5f + 0.5f * h, 499.5f - 0.5f * h,
                                    499.5f + 0.5f * h),
                  grid);
  context.render(root);

  EXPECT_EQ(grid->m_samplingStep, c.step);
  EXPECT_EQ(grid->m_numVisibleTiles, 256);
  expectStepEverywhere(grid, c.step);
  root->unref();
}

// With 2 pixels per triangle, x = 1 / p where p is the projected width / 1000.
INSTANTIATE_TEST_SUITE_P(
  Grid1000, PixelDriver,
  ::testing::Values(PixelCase{"moreThanAPixelPerCellKeepsStepOne", 1200.f, 1},
                    PixelCase{"thousandPixelsKeepStepOne", 1000.5f, 1},
                    PixelCase{"halfAPixelPerCellGivesStepTwo", 700.f, 2},
                    PixelCase{"hundredPixelsGiveStepSixteen", 100.f, 16},
                    PixelCase{"stepSixtyFourIsClampedToThirtyTwo", 24.f, 32},
                    PixelCase{"stepOneTwentyEightIsClampedToThirtyTwo", 12.f, 32}),
  [](const ::testing::TestParamInfo<PixelCase>& caseInfo) { return caseInfo.param.name; });

TEST(GridRender, emptyProjectionGivesStepOne)
{
  // Spacing 0 and a constant value: the whole grid projects onto one point (p = 0).
  OffscreenContext context(100, 100);
  GridFixture f(1000, 1000, flatValue, 0.f);
  TestGrid* grid = f.grid;
  grid->setRenderingStyle(ZelvikGrid2D::TILE_BBOX);
  grid->setRenderCulling(false);
  grid->setPixelSubSampling(true, 2);
  SoSeparator* root = makeGridScene(makeTopDownCamera(-5.f, 5.f, -5.f, 5.f), grid);
  context.render(root);

  EXPECT_EQ(grid->m_samplingStep, 1);
  EXPECT_EQ(grid->m_numVisibleTiles, 256);
  expectStepEverywhere(grid, 1);
  root->unref();
}

TEST(GridRender, hugePixelThresholdEndsAtTheClampInsteadOfOverflowingTheStep)
{
  // 100 pixels for 1000 cells and 2^31 - 1 pixels per triangle: x is about 1e10, beyond
  // any int step, and the step must still end at the clamp.
  OffscreenContext context(200, 200);
  GridFixture f(1000, 1000, flatValue);
  TestGrid* grid = f.grid;
  grid->setRenderingStyle(ZelvikGrid2D::TILE_BBOX);
  grid->setRenderCulling(false);
  grid->setPixelSubSampling(true, std::numeric_limits<int>::max());
  const float h = 999.f * 2.f;
  SoSeparator* root =
    makeGridScene(makeTopDownCamera(499.5f - 0.5f * h, 499.5f + 0.5f * h, 499.5f - 0.5f * h,
                                    499.5f + 0.5f * h),
                  grid);
  context.render(root);

  EXPECT_EQ(grid->m_samplingStep, 32);
  expectStepEverywhere(grid, 32);
  root->unref();
}

// ---------------------------------------------------------------------------------------
// Low complexity: strips become lines and the budget applies, coarsened four times.

struct ComplexityCase {
  const char* name;
  float complexity;
  int texture; // 0 none, 1 with explicit coordinates, 2 with coordinates from a function
  bool lowComplexity;
};

void PrintTo(const ComplexityCase& c, std::ostream* os)
{
  *os << c.name;
}

class ComplexityDriver : public ::testing::TestWithParam<ComplexityCase> {};

TEST_P(ComplexityDriver, decidesStyleAndBudget)
{
  const ComplexityCase& c = GetParam();
  OffscreenContext context(128, 128);
  GridFixture f(256, 256, [](int i, int j) { return float((i * 7 + j * 3) % 11); });
  TestGrid* grid = f.grid;
  grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  grid->setRenderCulling(false);
  grid->setPixelSubSampling(false, 2);
  grid->setSubSampling(false);
  grid->setRenderSorting(true);
  grid->setDrawingTarget(5000);
  grid->setDefaultColor(SbColor(1.f, 0.f, 0.f));

  std::vector<SoNode*> extra;
  SoComplexity* complexity = new SoComplexity;
  complexity->value = c.complexity;
  extra.push_back(complexity);
  if (c.texture != 0)
    extra.push_back(makeTexture(255));
  if (c.texture == 1) {
    SoTextureCoordinate2* coords = new SoTextureCoordinate2;
    coords->point.setValue(0.5f, 0.5f);
    extra.push_back(coords);
  } else if (c.texture == 2) {
    extra.push_back(new SoTextureCoordinatePlane);
  }
  SoSeparator* root = makeGridScene(
    makePerspectiveCamera(SbVec3f(20.f, -100.f, 200.f), SbVec3f(128.f, 128.f, 0.f)), grid, extra);
  context.render(root);

  ASSERT_EQ(grid->m_numVisibleTiles, 16);
  EXPECT_EQ(grid->m_lowComplexity, c.lowComplexity);
  if (c.lowComplexity) {
    EXPECT_EQ(grid->m_effectiveStyle, ZelvikGrid2D::TILE_LINE_SET);
    // 65536 points: two divisions by 4 reach 4096 <= 5000 at step 4, times 4 is 16.
    EXPECT_EQ(grid->m_samplingStep, 16);
    expectStepEverywhere(grid, 16);
    // No near-first refinement under low complexity.
    EXPECT_EQ(visibleTiles(grid), listOrder(16));
    // Unlit lines in the default colour.
    int red = 0;
    for (int y = 0; y < context.height(); ++y)
      for (int x = 0; x < context.width(); ++x)
        if (context.pixel(x, y) == Rgba{255, 0, 0, 255})
          ++red;
    EXPECT_GT(red, 0);
  } else {
    EXPECT_EQ(grid->m_effectiveStyle, ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    EXPECT_EQ(grid->m_samplingStep, 1);
    expectStepEverywhere(grid, 1);
    EXPECT_EQ(visibleTiles(grid), listOrder(16));
  }
  root->unref();
}

INSTANTIATE_TEST_SUITE_P(
  Grid256, ComplexityDriver,
  ::testing::Values(ComplexityCase{"lowWithoutTextureDrawsLines", 0.1f, 0, true},
                    ComplexityCase{"lowWithFunctionTextureCoordinatesDrawsLines", 0.1f, 2, true},
                    ComplexityCase{"lowWithExplicitTextureCoordinatesKeepsStrips", 0.1f, 1, false},
                    ComplexityCase{"thresholdIsInclusive", 0.15f, 0, true},
                    ComplexityCase{"aboveThresholdKeepsStrips", 0.2f, 0, false}),
  [](const ::testing::TestParamInfo<ComplexityCase>& caseInfo) { return caseInfo.param.name; });

// ---------------------------------------------------------------------------------------
// Culling: 256 x 256 points in 4 x 4 tiles, a view of [10, 90] x [10, 90].

TEST(GridRender, cullingDropsTilesOutsideTheView)
{
  struct Case {
    bool culling;
    std::vector<int> visible;
  };
  const Case cases[] = {{true, {0, 1, 4, 5}}, {false, listOrder(16)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.culling ? "culling on" : "culling off");
    OffscreenContext context(100, 100);
    GridFixture f(256, 256, flatValue);
    TestGrid* grid = f.grid;
    grid->setRenderingStyle(ZelvikGrid2D::TILE_POINT_SET);
    grid->setPixelSubSampling(false, 2);
    grid->setRenderCulling(c.culling);
    SoSeparator* root = makeGridScene(makeTopDownCamera(10.f, 90.f, 10.f, 90.f), grid);
    context.render(root);

    EXPECT_EQ(visibleTiles(grid), c.visible);
    for (int k = 0; k < 16; ++k) {
      const bool selected = std::find(c.visible.begin(), c.visible.end(), k) != c.visible.end();
      EXPECT_EQ(grid->tile(k)->m_visible, selected) << "tile " << k;
    }
    root->unref();
  }
}

// A tile's strips and lines reach its neighbours' first column and row; a raised column
// or row on a tile border seen only above the ground (the far plane cuts z = 0) is drawn
// the same with culling on as with it off.
TEST(GridRender, cullingKeepsWhatATileDrawsOfItsNeighbours)
{
  struct Case {
    const char* name;
    ZelvikGrid2D::RenderingStyle style;
    bool raisedColumn; // column 64, else row 64
  };
  const Case cases[] = {{"strips, column", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, true},
                        {"strips, row", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false},
                        {"lines, column", ZelvikGrid2D::TILE_LINE_SET, true},
                        {"lines, row", ZelvikGrid2D::TILE_LINE_SET, false}};
  OffscreenContext context(128, 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool column = c.raisedColumn;
    GridFixture f(256, 256, [column](int i, int j) { return (column ? i : j) == 64 ? 100.f : 0.f; });
    f.grid->setRenderingStyle(c.style);
    f.grid->setPixelSubSampling(false, 2);
    SoCamera* camera = makeTopDownCamera(48.f, 80.f, 48.f, 80.f);
    camera->farDistance = 960.f; // sees z >= 40 only
    SoSeparator* root = makeGridScene(camera, f.grid);
    std::vector<unsigned char> images[2];
    for (int culling = 0; culling < 2; ++culling) {
      f.grid->setRenderCulling(culling == 1);
      context.render(root);
      images[culling].assign(context.getBuffer(), context.getBuffer() + 128 * 128 * 4);
      if (culling == 0) {
        EXPECT_GT(context.countPixelsNot(), 128);
      }
    }
    EXPECT_TRUE(images[0] == images[1]);
    root->unref();
  }
}

TEST(GridRender, nodeOutsideTheViewDrawsNothing)
{
  OffscreenContext context(64, 64);
  GridFixture f(128, 128, flatValue);
  f.grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  SoSeparator* root = makeGridScene(makeTopDownCamera(500.f, 600.f, 500.f, 600.f), f.grid);
  context.render(root);
  EXPECT_EQ(context.countPixelsNot(), 0);
  root->unref();
}

// ---------------------------------------------------------------------------------------
// OpenGL state around the tiles: a probe grid records the state each tile is drawn with.

struct DrawState {
  int tilesDrawn = 0;
  GLfloat attenuation[3] = {-1.f, -1.f, -1.f};
  GLfloat pointSizeMin = -1.f;
  GLfloat pointSizeMax = -1.f;
  bool texture2D = true;
};

class ProbeGrid : public TestGrid {
public:
  DrawState drawn;

protected:
  void record()
  {
    ++drawn.tilesDrawn;
    glGetFloatv(ZelvikGL::DISTANCE_ATTENUATION_EXT, drawn.attenuation);
    glGetFloatv(ZelvikGL::POINT_SIZE_MIN_EXT, &drawn.pointSizeMin);
    glGetFloatv(ZelvikGL::POINT_SIZE_MAX_EXT, &drawn.pointSizeMax);
    drawn.texture2D = glIsEnabled(GL_TEXTURE_2D) == GL_TRUE;
  }
  void GLRenderTileBBox(SoGLRenderAction* action, OivHFTile* tile) override
  {
    record();
    TestGrid::GLRenderTileBBox(action, tile);
  }
  void generateTilePointSet(SoAction* action, OivHFTile* tile) override
  {
    record();
    TestGrid::generateTilePointSet(action, tile);
  }
  void generateTileLineSet(SoAction* action, OivHFTile* tile) override
  {
    record();
    TestGrid::generateTileLineSet(action, tile);
  }
  void generateTileTriangleStripSet(SoAction* action, OivHFTile* tile) override
  {
    record();
    TestGrid::generateTileTriangleStripSet(action, tile);
  }
};

// What the scene after the grid finds: a callback placed behind it.
// The face state OpenGL holds at a point of the traversal.
struct FaceState {
  bool reached = false;
  GLboolean twoSide = GL_FALSE;
  GLboolean culling = GL_FALSE;
  GLint frontFace = 0;
  bool operator==(const FaceState& o) const
  {
    return twoSide == o.twoSide && culling == o.culling && frontFace == o.frontFace;
  }
};

SoCallback* faceProbe(FaceState* state)
{
  SoCallback* probe = new SoCallback;
  probe->setCallback(
    [](void* data, SoAction* action) {
      if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
        return;
      FaceState* s = static_cast<FaceState*>(data);
      s->reached = true;
      glGetBooleanv(GL_LIGHT_MODEL_TWO_SIDE, &s->twoSide);
      s->culling = glIsEnabled(GL_CULL_FACE);
      glGetIntegerv(GL_FRONT_FACE, &s->frontFace);
    },
    state);
  return probe;
}

struct HintsCase {
  const char* name;
  bool hints;
  SoShapeHints::VertexOrdering ordering;
  SoShapeHints::ShapeType shapeType;
};

// The strips wind both ways (the adaptor's triangle types change every 50 cells, and its
// base orientation winds clockwise with negated normals); lit from above, the whole surface
// shows under any shape hints, the toolkit's defaults included, and the face state that the
// hints gave OpenGL is there again after the grid.
TEST(GridLighting, stripsLitFromAboveShowUnderAnyShapeHintsAndLeaveTheFaceStateAsItWas)
{
  const HintsCase cases[] = {
    {"toolkitDefaults", false, SoShapeHints::UNKNOWN_ORDERING, SoShapeHints::UNKNOWN_SHAPE_TYPE},
    {"solidCounterClockwise", true, SoShapeHints::COUNTERCLOCKWISE, SoShapeHints::SOLID},
    {"clockwise", true, SoShapeHints::CLOCKWISE, SoShapeHints::UNKNOWN_SHAPE_TYPE},
    {"counterClockwise", true, SoShapeHints::COUNTERCLOCKWISE, SoShapeHints::UNKNOWN_SHAPE_TYPE},
  };
  for (const HintsCase& c : cases) {
    SCOPED_TRACE(c.name);
    OffscreenContext context(128, 128);
    GridFixture f(129, 129, [](int i, int j) { return 0.05f * float(i) + 0.03f * float(j); });
    f.grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    f.grid->setPixelSubSampling(false, 2);
    SoSeparator* root = new SoSeparator;
    root->ref();
    root->addChild(makeTopDownCamera(0.f, 128.f, 0.f, 128.f));
    SoDirectionalLight* light = new SoDirectionalLight;
    light->direction.setValue(0.f, 0.f, -1.f);
    root->addChild(light);
    if (c.hints) {
      SoShapeHints* hints = new SoShapeHints;
      hints->vertexOrdering = c.ordering;
      hints->shapeType = c.shapeType;
      root->addChild(hints);
    }
    // A toolkit shape first, below the surface, so that the hints have reached OpenGL.
    SoSeparator* below = new SoSeparator;
    SoTranslation* down = new SoTranslation;
    down->translation.setValue(64.f, 64.f, -50.f);
    below->addChild(down);
    below->addChild(new SoCube);
    root->addChild(below);
    FaceState before, after;
    root->addChild(faceProbe(&before));
    root->addChild(f.grid);
    root->addChild(faceProbe(&after));
    context.render(root);

    int dark = 0;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        dark += context.pixel(x, y).r < 100;
    EXPECT_EQ(dark, 0);
    ASSERT_TRUE(before.reached && after.reached);
    EXPECT_TRUE(after == before) << "two-sided " << int(after.twoSide) << " culling "
                                 << int(after.culling) << " front face " << after.frontFace;
    root->unref();
  }
}

struct AfterGrid {
  bool reached = false;
  bool glTexture2D = false;
  bool textureElement = false;
};

void probeAfterGrid(void* data, SoAction* action)
{
  if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
    return;
  AfterGrid* after = static_cast<AfterGrid*>(data);
  after->reached = true;
  after->glTexture2D = glIsEnabled(GL_TEXTURE_2D) == GL_TRUE;
  after->textureElement = SoGLTextureEnabledElement::get(action->getState()) != FALSE;
}

struct StateCase {
  const char* name;
  ZelvikGrid2D::RenderingStyle style;
  bool colorTable;
  bool textured;
};

void PrintTo(const StateCase& c, std::ostream* os)
{
  *os << c.name;
}

class RenderState : public ::testing::TestWithParam<StateCase> {};

TEST_P(RenderState, isRestoredAfterTheTiles)
{
  const StateCase& c = GetParam();
  OffscreenContext context(64, 64);
  const ZelvikGL::PointParameters gl = ZelvikGL::PointParameters::lookUp();
  ASSERT_TRUE(gl.available());
  // Something other than the value the node restores, so that the restore shows.
  const GLfloat before[3] = {0.5f, 0.25f, 0.125f};
  gl.pointParameterfv(ZelvikGL::DISTANCE_ATTENUATION_EXT, before);
  // Size limits of the host's own, which clamp its later points and must come back.
  gl.pointParameterf(ZelvikGL::POINT_SIZE_MIN_EXT, 1.5f);
  gl.pointParameterf(ZelvikGL::POINT_SIZE_MAX_EXT, 64.f);

  GeneratedGrid data(64, 64, [](int i, int) { return float(i % 4); });
  if (c.colorTable) {
    const SbColor colors[4] = {SbColor(1, 0, 0), SbColor(1, 0, 0), SbColor(1, 0, 0),
                               SbColor(1, 0, 0)};
    data.view()->setColorTable(4, colors, 0);
  }
  ProbeGrid* grid = new ProbeGrid;
  grid->ref();
  grid->setGridView(data.view());
  grid->setRenderingStyle(c.style);
  AfterGrid after;
  SoCallback* probe = new SoCallback;
  probe->setCallback(probeAfterGrid, &after);
  std::vector<SoNode*> extra;
  if (c.textured)
    extra.push_back(makeTexture(0));
  SoSeparator* root = makeGridScene(makeTopDownCamera(0.f, 63.f, 0.f, 63.f), grid, extra);
  root->addChild(probe);
  context.render(root);

  ASSERT_GT(grid->drawn.tilesDrawn, 0);
  EXPECT_FLOAT_EQ(grid->drawn.attenuation[0], 0.f);
  EXPECT_FLOAT_EQ(grid->drawn.attenuation[1], 0.f);
  EXPECT_FLOAT_EQ(grid->drawn.attenuation[2], 4.0e-8f);
  EXPECT_FLOAT_EQ(grid->drawn.pointSizeMin, 2.f);
  EXPECT_FLOAT_EQ(grid->drawn.pointSizeMax, 150.f);
  EXPECT_EQ(grid->drawn.texture2D, c.textured && !c.colorTable);

  GLfloat attenuation[3] = {-1.f, -1.f, -1.f};
  glGetFloatv(ZelvikGL::DISTANCE_ATTENUATION_EXT, attenuation);
  EXPECT_FLOAT_EQ(attenuation[0], 1.f);
  EXPECT_FLOAT_EQ(attenuation[1], 0.f);
  EXPECT_FLOAT_EQ(attenuation[2], 0.f);
  GLfloat sizeMin = -1.f, sizeMax = -1.f;
  glGetFloatv(ZelvikGL::POINT_SIZE_MIN_EXT, &sizeMin);
  glGetFloatv(ZelvikGL::POINT_SIZE_MAX_EXT, &sizeMax);
  EXPECT_FLOAT_EQ(sizeMin, 1.5f);
  EXPECT_FLOAT_EQ(sizeMax, 64.f);
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
  ASSERT_TRUE(after.reached);
  EXPECT_EQ(after.glTexture2D, c.textured);
  EXPECT_EQ(after.textureElement, c.textured);
  if (!c.textured) {
    EXPECT_GT(context.countPixelsNot(), 0);
  }
  root->unref();
  grid->unref();
}

INSTANTIATE_TEST_SUITE_P(
  Styles, RenderState,
  ::testing::Values(
    StateCase{"boxes", ZelvikGrid2D::TILE_BBOX, false, false},
    StateCase{"points", ZelvikGrid2D::TILE_POINT_SET, false, false},
    StateCase{"texturedPoints", ZelvikGrid2D::TILE_POINT_SET, false, true},
    StateCase{"lines", ZelvikGrid2D::TILE_LINE_SET, false, false},
    StateCase{"strips", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false, false},
    StateCase{"texturedStrips", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false, true},
    StateCase{"colorTableStrips", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, true, false},
    StateCase{"colorTableTurnsTextureOffWhileDrawing", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET,
              true, true},
    StateCase{"colorTablePointsTurnTextureOff", ZelvikGrid2D::TILE_POINT_SET, true, true}),
  [](const ::testing::TestParamInfo<StateCase>& caseInfo) { return caseInfo.param.name; });

// ---------------------------------------------------------------------------------------
// Colour-table mode colours every style from the table, under a white material (which the
// programs set for coloured grids) and a texture the table takes over from.

struct TableCase {
  const char* name;
  ZelvikGrid2D::RenderingStyle style;
  bool textured;
};

void PrintTo(const TableCase& c, std::ostream* os)
{
  *os << c.name;
}

class TableColours : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableColours, colourTheLeftHalfRedAndTheRightHalfBlue)
{
  const TableCase& c = GetParam();
  OffscreenContext context(64, 64);
  GeneratedGrid data(64, 64, [](int i, int) { return i < 32 ? 0.5f : 1.5f; });
  const SbColor colors[2] = {SbColor(1.f, 0.f, 0.f), SbColor(0.f, 0.f, 1.f)};
  data.view()->setColorTable(2, colors, 0);
  TestGrid* grid = new TestGrid;
  grid->ref();
  grid->setGridView(data.view());
  grid->setRenderingStyle(c.style);
  grid->setPixelSubSampling(false, 2);
  SoMaterial* white = new SoMaterial;
  white->diffuseColor.setValue(1.f, 1.f, 1.f);
  std::vector<SoNode*> extra{white};
  if (c.textured)
    extra.push_back(makeTexture(255));
  SoSeparator* root = makeGridScene(makeTopDownCamera(0.f, 63.f, 0.f, 63.f), grid, extra);
  context.render(root);

  int red = 0, blue = 0, other = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgba p = context.pixel(x, y);
      if (p.r == 0 && p.g == 0 && p.b == 0)
        continue;
      // Points are several pixels wide: those of the seam's columns overlap both sides.
      const bool left = x < 24, right = x > 40;
      if (left && p.r > 200 && p.g < 40 && p.b < 40)
        ++red;
      else if (right && p.b > 200 && p.r < 40 && p.g < 40)
        ++blue;
      else if (left || right)
        ++other;
    }
  EXPECT_GT(red, 300);
  EXPECT_GT(blue, 300);
  EXPECT_EQ(other, 0);
  root->unref();
  grid->unref();
}

INSTANTIATE_TEST_SUITE_P(
  Styles, TableColours,
  ::testing::Values(TableCase{"strips", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false},
                    TableCase{"points", ZelvikGrid2D::TILE_POINT_SET, false},
                    TableCase{"pointsUnderATexture", ZelvikGrid2D::TILE_POINT_SET, true},
                    TableCase{"lines", ZelvikGrid2D::TILE_LINE_SET, false},
                    TableCase{"linesUnderATexture", ZelvikGrid2D::TILE_LINE_SET, true}),
  [](const ::testing::TestParamInfo<TableCase>& caseInfo) { return caseInfo.param.name; });

} // namespace
