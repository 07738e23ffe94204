// What a render tells its host through the nodes' frame statistics, for renders whose
// selection is known, and the point-set node's statistics line, which a host can switch off.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "PointSetScene.h"

#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using namespace zelvik_test;

// One row of the table below: the three switches and camera choice of a render, and the figures it
// must report.
struct GridFrameCase {
  const char* name;
  bool subSampling;
  bool sorting;
  bool outOfView;
  ZelvikGrid2D::FrameStatistics expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the case's name instead
// of the struct's raw bytes.
void PrintTo(const GridFrameCase& c, std::ostream* os)
{
  *os << c.name;
}

class GridFrame : public ::testing::TestWithParam<GridFrameCase> {};

// 1024 x 1024 valid points in 16 x 16 tiles of 64, drawn as points: a budget of 480000.
TEST_P(GridFrame, reportsWhatTheRenderKept)
{
  const GridFrameCase& c = GetParam();
  OffscreenContext context(128, 128);
  ASSERT_TRUE(context.valid());
  GeneratedGrid data(1024, 1024, flatValue);
  ZelvikGrid2D* grid = new ZelvikGrid2D;
  // The test's own reference outlasts the one held by root, so the node exists until the last
  // check; data is destroyed later still, after its view's last use.
  grid->ref();
  grid->setGridView(data.view());
  grid->setRenderingStyle(ZelvikGrid2D::TILE_POINT_SET);
  grid->setRenderCulling(false);
  grid->setPixelSubSampling(false, 2);
  grid->setSubSampling(c.subSampling);
  grid->setRenderSorting(c.sorting);
  // The tile count is known once the view is set, but nothing counts as drawn until a render.
  EXPECT_EQ(grid->getFrameStatistics().tiles, 256);
  EXPECT_EQ(grid->getFrameStatistics().tilesDrawn, 0);

  // The near-first case ranks tiles by nearness to this eye point, so moving it can change the
  // expected 79.
  SoCamera* camera = c.outOfView ? makeTopDownCamera(5000.f, 5100.f, 5000.f, 5100.f)
                                 : makePerspectiveCamera(SbVec3f(211.37f, -153.91f, 420.f),
                                                         SbVec3f(512.f, 512.f, 0.f));
  SoSeparator* root = makeGridScene(camera, grid);
  context.render(root);

  const ZelvikGrid2D::FrameStatistics& frame = grid->getFrameStatistics();
  EXPECT_EQ(frame.tilesDrawn, c.expected.tilesDrawn);
  EXPECT_EQ(frame.tiles, c.expected.tiles);
  EXPECT_EQ(frame.samplingStep, c.expected.samplingStep);
  EXPECT_EQ(frame.minStep, c.expected.minStep);
  EXPECT_EQ(frame.maxStep, c.expected.maxStep);
  EXPECT_EQ(frame.pointsKept, c.expected.pointsKept);
  EXPECT_EQ(frame.budgetForced, c.expected.budgetForced);
  root->unref();
  grid->unref();
}

// Expected figures for the one grid all cases share, hence the fixed 16 x 16 = 256 tiles.
ZelvikGrid2D::FrameStatistics gridFrame(int drawn, int step, int minStep, int maxStep, int64_t kept,
                                        bool forced)
{
  ZelvikGrid2D::FrameStatistics frame;
  frame.tilesDrawn = drawn;
  frame.tiles = 256;
  frame.samplingStep = step;
  frame.minStep = minStep;
  frame.maxStep = maxStep;
  frame.pointsKept = kept;
  frame.budgetForced = forced;
  return frame;
}

// A step applies along both directions, so a 4096-point tile keeps 1024 points at step 2 and 256
// at step 4. Near first, 78 tiles at step 1 make 319488 points, still under two thirds of 480000,
// and the 79th brings 323584. The other 177 at step 2 would total 504832, over budget; at step 4
// the total is 368896. samplingStep then reports the coarse 4, while minStep and maxStep show the
// spread. With no tile drawn, both of those are 0 but samplingStep stays 1.
INSTANTIATE_TEST_SUITE_P(
  Grid1024, GridFrame,
  ::testing::Values(
    GridFrameCase{"everyPointWithoutSubSampling", false, false, false,
                  gridFrame(256, 1, 1, 1, 1048576, false)},
    // One division by 4 meets the budget: 262144 points at step 2.
    GridFrameCase{"budgetForcesStepTwo", true, false, false, gridFrame(256, 2, 2, 2, 262144, true)},
    // The 79 nearest tiles at step 1 pass two thirds of the budget; the others at step 4.
    GridFrameCase{"nearFirstKeepsTheNearTilesFine", true, true, false,
                  gridFrame(256, 4, 1, 4, 79 * 4096 + 177 * 256, true)},
    GridFrameCase{"nodeOutsideTheViewDrawsNoTile", true, false, true,
                  gridFrame(0, 1, 0, 0, 0, false)}),
  [](const ::testing::TestParamInfo<GridFrameCase>& caseInfo) { return caseInfo.param.name; });

TEST(GridCounts, absentPointsAreCountedByTheTilesOnceEach)
{
  // No OffscreenContext is made here, so the toolkit is initialised explicitly before the first
  // node is created.
  initToolkit();
  // 100 x 10 points in two tiles along i, which share column 64 for drawing only.
  GeneratedGrid data(100, 10, [](int i, int j) { return (i + j) % 7 == 0 ? absentValue() : 1.f; });
  ZelvikGrid2D* grid = new ZelvikGrid2D;
  grid->ref();
  EXPECT_EQ(grid->getNumAbsentPoints(), 0);
  grid->setGridView(data.view());
  int64_t absent = 0;
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 100; ++i)
      absent += (i + j) % 7 == 0 ? 1 : 0;
  // The shared column 64 has one absent point, at j = 6, so counting it in both tiles would give
  // 144 instead of 143.
  EXPECT_EQ(grid->getNumAbsentPoints(), absent);
  grid->unref();
}

// Points on a regular nx x ny lattice over [0, 100] x [0, 100].
std::vector<float> lattice(int nx, int ny)
{
  // Both counts must be at least 2, since the spacing divides by nx - 1 and ny - 1.
  std::vector<float> v;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      v.push_back(100.f * float(i) / float(nx - 1));
      v.push_back(100.f * float(j) / float(ny - 1));
      v.push_back(0.f);
    }
  return v;
}

class PointFrame : public PointSetScene<128> {};

TEST_F(PointFrame, budgetThinningIsReportedAndPrinted)
{
  build(lattice(1200, 1000), makeTopDownCamera(0, 100, 0, 100));
  node->setRenderCulling(false);
  node->setSubSampling(true);
  // Buckets are already counted before the first render.
  EXPECT_EQ(node->getFrameStatistics().buckets, 676);
  EXPECT_TRUE(node->getFrameStatisticsPrinted());
  const std::string printed = renderFrame();

  const ZelvikPointSet::FrameStatistics& frame = node->getFrameStatistics();
  EXPECT_EQ(frame.bucketsDrawn, 676);
  EXPECT_EQ(frame.buckets, 676);
  // Here a step thins the point count directly: step 4 keeps one point in 4, where a grid's step 4
  // keeps one in 16.
  EXPECT_EQ(frame.samplingStep, 4);
  EXPECT_EQ(frame.pointsSelected, 1200000);
  // The shares of all buckets rounded down once.
  EXPECT_EQ(frame.pointsKept, 1200000 / 4);
  EXPECT_TRUE(frame.budgetForced);
  EXPECT_FALSE(frame.fullCloud);
  EXPECT_NE(printed.find("# Drawn    676/676"), std::string::npos) << printed;
}

TEST_F(PointFrame, statisticsLineCanBeSwitchedOffWhileTheFiguresStay)
{
  build(lattice(100, 100), makeTopDownCamera(0, 100, 0, 100));
  node->setMaxPoint(1000);
  node->setSubSampling(true);
  node->setFrameStatisticsPrinted(false);
  EXPECT_EQ(renderFrame(), "");
  EXPECT_EQ(node->getFrameStatistics().pointsSelected, 10000);
  // 10000 / 8 = 1250 points would still exceed the maximum of 1000; 10000 / 16 = 625 fits.
  EXPECT_EQ(node->getFrameStatistics().samplingStep, 16);
  EXPECT_TRUE(node->getFrameStatistics().budgetForced);
  node->setFrameStatisticsPrinted(true);
  EXPECT_NE(renderFrame(), "");
}

TEST_F(PointFrame, fullCloudDrawsEveryPointWithoutBuckets)
{
  build(lattice(30, 20), makeTopDownCamera(0, 100, 0, 100));
  node->setRenderingStyle(ZelvikPointSet::FULL_POINT_SET);
  // Printing was not switched off, yet this style prints no line.
  EXPECT_EQ(renderFrame(), "");
  const ZelvikPointSet::FrameStatistics& frame = node->getFrameStatistics();
  EXPECT_TRUE(frame.fullCloud);
  EXPECT_EQ(frame.bucketsDrawn, 0);
  EXPECT_EQ(frame.pointsKept, 600);
}

} // namespace
