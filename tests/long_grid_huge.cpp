// A procedural grid of 50000 x 50000 points (more than 2^31) with no storage behind it:
// attached, rendered as strips within the budget, and picked at the expected height.

#include "GLTestContext.h"
#include "GridTestAccess.h"
#include "ResidentMemory.h"

#include <ZelvikNodes/OivCartesianGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <unistd.h>

namespace {

using namespace zelvik_test;

// An int index i + j * kSide overflows in row 42949, from i = 33648 on; the rows above that lie
// wholly beyond 2^31.
const int kSide = 50000;

// z = 0.001 i + 0.002 j on a lattice of spacing 1, computed on request.
class PlaneView : public OivCartesianGrid2DView {
public:
  PlaneView() : OivCartesianGrid2DView(kSide, kSide, 1.f, 1.f)
  {
    setNormalsCaching(false);
    // Two opposite corners give the range because the height grows with both i and j: 0 at the
    // origin, 49999 * 0.003 = 149.997 at the far end.
    setGridMinMax(0.f, height(kSide - 1, kSide - 1));
  }
  // Takes floats so that the tests can also evaluate it between lattice points. As the surface is
  // a plane, interpolating inside a cell gives the same height apart from rounding.
  static float height(float x, float y) { return 0.001f * x + 0.002f * y; }
  bool isValidAt(int, int) override { return true; }
  bool isCellValidAt(int, int) override { return true; }
  bool getValue(int i, int j, float& value) override
  {
    value = height(float(i), float(j));
    return true;
  }
  void getVertex2(int i, int j, float& x, float& y) override
  {
    x = float(i) * m_incI;
    y = float(j) * m_incJ;
  }
  bool getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax, float& yMin,
                 float& yMax) override
  {
    // The indices may come in either order: 7 and 3 give the limits 3 to 7.
    xMin = float(i0 < i1 ? i0 : i1) * m_incI;
    xMax = float(i0 < i1 ? i1 : i0) * m_incI;
    yMin = float(j0 < j1 ? j0 : j1) * m_incJ;
    yMax = float(j0 < j1 ? j1 : j0) * m_incJ;
    return true;
  }
};

// Points the last render selected: the sum over its visible tiles of valid / step^2.
int64_t selectedPoints(const TestGrid* node, int& numTiles, int& maxStep)
{
  // 64 bits, because at step 1 the sum over the whole grid is 2.5e9.
  int64_t total = 0;
  numTiles = node->m_numVisibleTiles;
  maxStep = 0;
  for (int k = 0; k < node->m_numVisibleTiles; ++k) {
    const OivHFTile* tile = node->tile(node->m_visibleTiles[k]);
    // Dividing twice equals dividing by the square of the step, rounded down: 4225 valid points at
    // step 8 give 528, then 66.
    total += int64_t(tile->m_numValid) / tile->m_step / tile->m_step;
    if (tile->m_step > maxStep)
      maxStep = tile->m_step;
  }
  return total;
}

// Runs as a signal handler, possibly in the middle of a printf or an allocation, so it uses only
// write and _exit, which are allowed there. It ends the whole process, and tests still to come do
// not run.
void onTimeout(int)
{
  const char message[] = "long_grid_huge: watchdog expired (a render or pick ran away)\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  _exit(1);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds the view, context and scene anew for each test. The scene is released in TearDown, before
// the members are destroyed, so the node never outlives the view whose address it was given.
class HugeGrid : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Installed before the alarm is set, as the default action of SIGALRM ends the process without
    // a message. The 600 seconds start again for each test and include the attach.
    std::signal(SIGALRM, onTimeout);
    alarm(600);
    // Constructing the context initialises the toolkit, which has to happen before the first node
    // is created.
    context.reset(new OffscreenContext(kPixels, kPixels));
    // A failure here leaves SetUp with root still null, and TearDown runs all the same, which is
    // why it tests the pointer.
    ASSERT_TRUE(context->valid());
    root = new SoSeparator;
    root->ref();
    camera = makeTopDownCamera(0.f, float(kSide - 1), 0.f, float(kSide - 1));
    root->addChild(camera);
    root->addChild(new SoDirectionalLight);
    node = new TestGrid;
    node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    root->addChild(node);

    const auto start = std::chrono::steady_clock::now();
    node->setGridView(&view);
    std::printf("attach of %d x %d points: %.1f s, peak memory %ld MB\n", kSide, kSide,
                secondsSince(start), zelvik_test::statusKb("VmHWM") / 1024);
  }
  void TearDown() override
  {
    if (root != nullptr)
      root->unref();
    alarm(0);
  }

  void renderAndCheckBudget(const char* what, int budget)
  {
    const auto start = std::chrono::steady_clock::now();
    // The render chooses the visible tiles and their steps; selectedPoints reads that state from
    // the node, so it must follow.
    context->render(root);
    int numTiles = 0, maxStep = 0;
    const int64_t selected = selectedPoints(node, numTiles, maxStep);
    const int lit = context->countPixelsNot();
    std::printf("%s: render %.2f s, %d tiles, step up to %d, %lld points selected, %d pixels "
                "lit, peak memory %ld MB\n",
                what, secondsSince(start), numTiles, maxStep, (long long)selected, lit,
                zelvik_test::statusKb("VmHWM") / 1024);
    EXPECT_GT(numTiles, 0);
    EXPECT_LE(selected, budget);
    // The camera frames the grid exactly, so a sound surface covers far more than this half, 32768
    // of 65536 pixels.
    EXPECT_GT(lit, kPixels * kPixels / 2);
  }

  static const int kPixels = 256;
  PlaneView view;
  std::unique_ptr<OffscreenContext> context;
  SoSeparator* root = nullptr;
  SoCamera* camera = nullptr;
  TestGrid* node = nullptr;
};

TEST_F(HugeGrid, pixelSubSampledStripsStayWithinBudget)
{
  // About 2.4 points for each of the 65536 pixels.
  renderAndCheckBudget("pixel sub-sampling", 160000);
}

// At step 1 the selected tiles hold 2.5e9 points: the budget sum must not wrap.
TEST_F(HugeGrid, budgetSubSamplingCountsMoreThan2To31Points)
{
  node->setPixelSubSampling(false, 2);
  node->setSubSampling(true);
  // Keeping 100000 of 2.5e9 points takes an average step of about 158. The limit checked below
  // must be the same number.
  node->setDrawingTarget(100000);
  renderAndCheckBudget("budget sub-sampling", 100000);
}

TEST_F(HugeGrid, boundingBoxSpansTheWholeGrid)
{
  SoGetBoundingBoxAction action(context->viewport());
  action.apply(root);
  const SbBox3f box = action.getBoundingBox();
  // Whole numbers up to 2^24 are exact in a float, so x and y need only the few units of rounding
  // this macro allows; z gets a wider tolerance.
  EXPECT_FLOAT_EQ(box.getMin()[0], 0.f);
  EXPECT_FLOAT_EQ(box.getMax()[0], float(kSide - 1));
  EXPECT_FLOAT_EQ(box.getMax()[1], float(kSide - 1));
  EXPECT_NEAR(box.getMax()[2], PlaneView::height(kSide - 1, kSide - 1), 0.01);
}

// Picking walks the cells under the ray at full resolution; the far corner's linear index
// passes 2^31.
TEST_F(HugeGrid, rayPickHitsTheSurfaceAtItsHeight)
{
  node->setPixelSubSampling(false, 2);
  node->setSubSampling(true);
  context->render(root);
  // One pixel near the centre and one near the top right corner. The second looks at about i = j =
  // 49706, whose linear index is near 2.485e9.
  const SbVec2s pixels[] = {SbVec2s(kPixels / 2 + 3, kPixels / 2 + 7),
                            SbVec2s(kPixels - 2, kPixels - 2)};
  for (const SbVec2s& pixel : pixels) {
    const auto start = std::chrono::steady_clock::now();
    SoRayPickAction pick(context->viewport());
    pick.setPoint(pixel);
    pick.setRadius(1.f);
    pick.apply(root);
    const SoPickedPoint* hit = pick.getPickedPoint();
    std::printf("pick at (%d, %d): %.3f ms, peak memory %ld MB\n", pixel[0], pixel[1],
                1000.0 * secondsSince(start), zelvik_test::statusKb("VmHWM") / 1024);
    ASSERT_NE(hit, nullptr);
    const SbVec3f p = hit->getPoint();
    // Compared with the plane at the point actually hit, so an offset in x or y does not disturb
    // the height check; the projection below covers the position.
    EXPECT_NEAR(p[2], PlaneView::height(p[0], p[1]), 0.02f) << p[0] << ", " << p[1];
    const SbVec3f expected = toWindow(camera, context->viewport(), p);
    // The half addresses the pixel's centre. One pixel spans about 195 grid units, so the
    // tolerance of 1.5 pixels is some 293 units.
    EXPECT_NEAR(expected[0], pixel[0] + 0.5f, 1.5f);
    EXPECT_NEAR(expected[1], pixel[1] + 0.5f, 1.5f);
  }
}

} // namespace
