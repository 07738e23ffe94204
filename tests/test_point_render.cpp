// Point-set rendering through real SoGLRenderActions in an OSMesa context: bucket
// selection, budget thinning, near-first refinement, the statistics line, what reaches
// OpenGL (feedback mode) and the point-size state left behind.

#include "GLTestContext.h"
#include "PointSetScene.h"
#include "PointSetTestAccess.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include "gl/PointParameters.h"

#include <Inventor/SbRotation.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDrawStyle.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>
#include <Inventor/nodes/SoTextureCoordinate2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using zelvik_test::FeedbackPrimitive;
using zelvik_test::OffscreenContext;
using zelvik_test::PointSetProbe;

namespace {

// Side of the square offscreen window in pixels. Window positions worked out in the tests scale
// with it: in a view 10 units wide one unit is 25.6 pixels.
const int SIZE = 256;

// Points on a regular nx × ny lattice over [0, w] × [0, h] at height z.
std::vector<float> lattice(int nx, int ny, float w, float h, float z = 0.0f)
{
  std::vector<float> v;
  v.reserve(size_t(nx) * size_t(ny) * 3);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // x runs fastest, so the view index of a point is j * nx + i. The test on nx, like the one
      // on ny below, keeps a single column or row at 0 instead of computing 0 / 0.
      v.push_back(nx > 1 ? w * float(i) / float(nx - 1) : 0.0f);
      v.push_back(ny > 1 ? h * float(j) / float(ny - 1) : 0.0f);
      v.push_back(z);
    }
  return v;
}

class PointRender : public zelvik_test::PointSetScene<SIZE> {
protected:
  // Renders once in feedback mode; the printed line goes to `printed` if given.
  std::vector<FeedbackPrimitive> renderFeedback(std::string* printed = nullptr)
  {
    // The capture redirects the output stream itself, so text still buffered from earlier would
    // otherwise turn up in the captured string and break the exact comparisons.
    fflush(stdout);
    testing::internal::CaptureStdout();
    std::vector<FeedbackPrimitive> prims =
      zelvik_test::captureFeedback([&] { ctx->render(root); }, 1 << 23);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr)
      *printed = out;
    return prims;
  }

  // Sums the full sizes of the buckets in the visible list. Thinning doesn't change the result,
  // which makes it comparable with the "Def Values" number of the printed line.
  int visibleTotal() const
  {
    int total = 0;
    for (int v = 0; v < node->m_numVisibleBuckets; ++v)
      total += node->visibleBucket(v)->m_numPoints;
    return total;
  }

  // Builds the exact text expected from a bucket-style frame. The first pair counts buckets, not
  // points: the frame that sees 132 of 676 buckets passes drawn = 132 and buckets = 676. The flags
  // are sub-sampling, culling and sorting, and total is the number of points in the visible
  // buckets before thinning.
  static std::string line(int drawn, int buckets, int ss, int rc, int rs, int total, int step)
  {
    // The fixed text takes 46 characters and seven ints take at most 11 each, so 123 characters
    // and the terminator fit.
    char text[160];
    std::snprintf(text, sizeof text,
                  "# Drawn %6d/%-6d SS %d RC %d RS %d Def Values %d   SAMPLING %d\n", drawn,
                  buckets, ss, rc, rs, total, step);
    return text;
  }

};

// Sets no budget, so it depends on the node's default. The total is halved until it fits: 1200000
// -> 600000 -> 300000 gives step 4, which holds only while the default is at least 300000 and
// below 600000.
TEST_F(PointRender, budgetHalvingGivesStepFourForOnePointTwoMillion)
{
  build(lattice(1200, 1000, 100, 100), zelvik_test::makeTopDownCamera(0, 100, 0, 100));
  node->setRenderCulling(false);
  node->setSubSampling(true);
  std::string printed;
  const std::vector<FeedbackPrimitive> prims = renderFeedback(&printed);
  EXPECT_EQ(node->m_samplingStep, 4);
  for (int b = 0; b < node->bucketCount(); ++b)
    EXPECT_EQ(node->bucket(b)->m_step, 4);
  // 1200000 points don't divide evenly among 676 buckets, so bucket sizes differ. The exact total
  // shows that the remainders of the single buckets are not lost.
  EXPECT_EQ(int(prims.size()), 1200000 / 4);
  EXPECT_EQ(printed, line(676, 676, 1, 0, 0, 1200000, 4));
}

struct BudgetCase {
  const char* name;
  int points;
  int budget;
  int step;
};

TEST_F(PointRender, budgetEdgesTable)
{
  // The step doubles with each integer halving until the total is no larger than the budget. 1001
  // -> 500 takes one halving, step 2; 5 -> 2 -> 1 -> 0 takes three, step 8, and so a budget of
  // zero still ends.
  const BudgetCase cases[] = {
    {"total equal to budget is not thinned", 1000, 1000, 1},
    {"one above budget halves once", 1001, 1000, 2},
    {"budget zero with five points", 5, 0, 8},
    {"negative budget counts as zero", 5, -7, 8},
  };
  build(lattice(1, 1, 0, 0), zelvik_test::makeTopDownCamera(0, 10, 0, 10));
  node->setSubSampling(true);
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With ny = 1 the points form a row on y = 0, the edge of the view. Culling is on here and
    // must still keep every bucket, as the printed line checks.
    std::vector<float> points = lattice(c.points, 1, 10, 10);
    OivArrayToPointSetAdaptor caseView(points.data(), c.points);
    node->setPointSetView(&caseView);
    node->setMaxPoint(c.budget);
    const std::string printed = renderFrame();
    EXPECT_EQ(node->m_samplingStep, c.step);
    for (int v = 0; v < node->m_numVisibleBuckets; ++v)
      EXPECT_EQ(node->visibleBucket(v)->m_step, c.step);
    EXPECT_EQ(printed, line(node->bucketCount(), node->bucketCount(), 1, 1, 0, c.points, c.step));
  }
  // The views used in the loop were locals of its body, so the node gets the fixture's own view
  // back before the test ends.
  node->setPointSetView(view.get());
}

// 11 or 12 points in each of the 26 x 26 x 26 cells, 200000 in all: a step that thins each
// bucket below one point must still draw the frame's share of the budget.
std::vector<float> pointsInEveryCell(int total)
{
  // Bounds of 100 on every axis give cells of 100 / 26; the first and the last point pin them.
  const int cells = 26 * 26 * 26;
  const float cell = 100.0f / 26.0f;
  std::vector<float> v;
  v.reserve(size_t(total) * 3);
  for (int c = 0; c < cells; ++c) {
    // 200000 / 17576 is 11 with 6664 left over, so the first 6664 cells get 12 points and the
    // others 11.
    const int count = total / cells + (c < total % cells ? 1 : 0);
    for (int q = 0; q < count; ++q) {
      // f runs from 0.1 to about 0.83, and 1 - f from about 0.17 to 0.9. Points stay clear of the
      // cell walls, so rounding can't move one into a neighbouring cell.
      const float f = 0.1f + 0.8f * float(q) / 12.0f;
      v.push_back((float(c % 26) + f) * cell);
      v.push_back((float(c / 26 % 26) + 1.0f - f) * cell);
      v.push_back((float(c / 676) + f) * cell);
    }
  }
  // Overwrites two points instead of adding them, which keeps the total. The corner at 0 still
  // belongs to the first cell, and the corner at 100 must count as part of the last cell, not of a
  // 27th.
  std::fill(v.begin(), v.begin() + 3, 0.0f);
  std::fill(v.end() - 3, v.end(), 100.0f);
  return v;
}

TEST_F(PointRender, budgetIsMetWithinAHalfWhateverTheBucketSize)
{
  build(pointsInEveryCell(200000), zelvik_test::makeTopDownCamera(0, 100, 0, 100));
  ASSERT_EQ(node->bucketCount(), 26 * 26 * 26);
  node->setRenderCulling(false);
  node->setSubSampling(true);
  // Each of these budgets needs a step above 12, the largest bucket size. For 1000, eight halvings
  // take 200000 to 781, step 256; for 20000, four take it to 12500, step 16.
  for (const int budget : {1000, 2000, 5000, 10000, 15000, 20000}) {
    SCOPED_TRACE(budget);
    node->setMaxPoint(budget);
    const std::vector<FeedbackPrimitive> prims = renderFeedback();
    const int64_t drawn = int64_t(prims.size());
    // Halving stops at the first value that fits, so the value before it was over the budget. That
    // is why the frame uses more than half of each budget listed here.
    EXPECT_GT(drawn, budget / 2);
    EXPECT_LE(drawn, budget);
    EXPECT_EQ(node->getFrameStatistics().pointsKept, drawn);
    EXPECT_EQ(drawn, 200000 / node->m_samplingStep);
  }
}

// 26 buckets along x (cells of 4 units), 1000 points at each cell centre plus the two
// ends of the bounds, seen from x = 200: bucket 25 is the nearest.
std::vector<float> rowOfBuckets(int perBucket)
{
  // The two end points fall into buckets 0 and 25, which therefore hold one point more than the
  // rest. The total is 26 * perBucket + 2: 26002 for 1000, 262 for 10 and 28 for 1.
  std::vector<float> v = {0, 0, 0, 104, 0, 0};
  for (int b = 0; b < 26; ++b)
    for (int k = 0; k < perBucket; ++k) {
      v.push_back(float(b) * 4.0f + 2.0f);
      v.push_back(0.0f);
      v.push_back(0.0f);
    }
  return v;
}

SoCamera* cameraOnPlusX()
{
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  camera->position.setValue(200, 0, 0);
  // An Inventor camera looks along -z by default. A quarter turn about +y points it along -x, from
  // x = 200 back over the whole row.
  camera->orientation.setValue(SbRotation(SbVec3f(0, 1, 0), float(M_PI / 2)));
  camera->nearDistance.setValue(1);
  camera->farDistance.setValue(1000);
  return camera;
}

TEST_F(PointRender, sortingRefinesNearBucketsUntilTheirSharesPassTwoThirdsOfBudget)
{
  // With sorting, the step found by halving is only a start: near buckets take half of it, 2, and
  // once their summed shares pass two thirds of the budget the rest take double, 8. Ten shares of
  // 500 make 5000, still under 5333; the eleventh makes 5500. The frame then keeps about 11 * 500
  // + 15 * 125 = 7375 points, within 8000.
  build(rowOfBuckets(1000), cameraOnPlusX());
  ASSERT_EQ(node->bucketCount(), 26);
  node->setRenderCulling(false);
  node->setSubSampling(true);
  node->setRenderSorting(true);
  node->setMaxPoint(8000); // 26002 -> 13001 -> 6500: step 4
  const std::string printed = renderFrame();
  ASSERT_EQ(node->m_numVisibleBuckets, 26);
  for (int v = 0; v < 26; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(node->m_visibleBuckets[v], 25 - v) << "not nearest first";
    // Shares of 500 pass the limit 5333 with the eleventh bucket, which keeps step 2.
    EXPECT_EQ(node->visibleBucket(v)->m_step, v < 11 ? 2 : 8);
  }
  // The node reports the step of the far buckets, not the finer one of the near buckets.
  EXPECT_EQ(node->m_samplingStep, 8);
  EXPECT_EQ(printed, line(26, 26, 1, 0, 1, 26002, 8));
}

TEST_F(PointRender, sortingKeepsHalvedStepWhenSharesNeverPassTheLimit)
{
  build(rowOfBuckets(1), cameraOnPlusX());
  node->setRenderCulling(false);
  node->setSubSampling(true);
  node->setRenderSorting(true);
  node->setMaxPoint(7); // 28 -> 14 -> 7: step 4; shares of 0 or 1 stay below 4
  const std::string printed = renderFrame();
  // Only the two end buckets hold 2 points and have a share of 1; the others have 1 / 2 = 0. The
  // sum stops at 2, so no bucket is switched to the coarser step.
  for (int v = 0; v < node->m_numVisibleBuckets; ++v)
    EXPECT_EQ(node->visibleBucket(v)->m_step, 2);
  // No far group came into being, so the reported step is the near one.
  EXPECT_EQ(node->m_samplingStep, 2);
  EXPECT_EQ(printed, line(26, 26, 1, 0, 1, 28, 2));
}

TEST_F(PointRender, sortingWithoutSubSamplingDrawsAllInListOrder)
{
  build(rowOfBuckets(10), cameraOnPlusX());
  node->setRenderCulling(false);
  node->setRenderSorting(true);
  // Far below the 262 points of the cloud, so a budget applied without sub-sampling would show in
  // the steps and in the count.
  node->setMaxPoint(10);
  const std::vector<FeedbackPrimitive> prims = renderFeedback();
  for (int v = 0; v < 26; ++v) {
    // Bucket 25 is nearest to the camera, so ascending order shows that the sorting flag has no
    // effect by itself.
    EXPECT_EQ(node->m_visibleBuckets[v], v);
    EXPECT_EQ(node->visibleBucket(v)->m_step, 1);
  }
  EXPECT_EQ(node->m_samplingStep, 1);
  EXPECT_EQ(int(prims.size()), 262);
}

TEST_F(PointRender, bucketsOutsideTheViewAreNeitherDrawnNorCounted)
{
  // Cells of 100/26; the view x in [-5, 40], y in [0, 45] meets columns 0..10, rows 0..11.
  build(lattice(260, 260, 100, 100), zelvik_test::makeTopDownCamera(-5, 40, 0, 45));
  ASSERT_EQ(node->bucketCount(), 676);
  const std::string printed = renderFrame();
  EXPECT_EQ(node->m_numVisibleBuckets, 11 * 12);
  int counted = 0;
  for (int b = 0; b < node->bucketCount(); ++b) {
    const OivPSBucket* bucket = node->bucket(b);
    // Buckets are numbered row by row, column = b % 26 and row = b / 26. x = 40 cuts column 10,
    // which spans about 38.5 to 42.3: a bucket partly in view counts as visible with all its
    // points.
    const bool inside = b % 26 <= 10 && b / 26 <= 11;
    EXPECT_EQ(bucket->m_visible, inside) << "bucket " << b;
    if (inside)
      counted += bucket->m_numPoints;
  }
  EXPECT_EQ(visibleTotal(), counted);
  EXPECT_EQ(printed, line(132, 676, 0, 1, 0, counted, 1));

  // The same scene is drawn again without culling, so all buckets must come back even though the
  // previous frame had marked most of them invisible.
  node->setRenderCulling(false);
  EXPECT_EQ(renderFrame(), line(676, 676, 0, 0, 0, 260 * 260, 1));
}

// Points near the float limits among ordinary ones: the buckets that hold them reach that
// far, and their culling test must not overflow and drop the cloud.
TEST_F(PointRender, farPointsNearTheFloatLimitKeepTheCloudDrawn)
{
  std::vector<float> points = lattice(50, 50, 100, 100);
  // One point stretches the bounds in z, the other in x. Cells along x become about 1.15e37 wide,
  // so the ordinary points all share the first column, and dropping those buckets would empty the
  // picture.
  for (float p : {50.f, 50.f, -3e38f, 3e38f, 50.f, 0.f})
    points.push_back(p);
  // Looking along y and z at once makes the depth a mix of both coordinates, so the huge values
  // enter the culling sums together.
  SoPerspectiveCamera* slanted = new SoPerspectiveCamera;
  slanted->position.setValue(50.f, -40.f, 90.f);
  slanted->pointAt(SbVec3f(50.f, 50.f, 0.f));
  slanted->nearDistance = 1.f;
  slanted->farDistance = 1000.f;
  build(points, slanted);
  renderFrame();
  EXPECT_GT(node->m_numVisibleBuckets, 0);
  EXPECT_GT(ctx->countPixelsNot(), 1000);

  // A cloud whose bounds both lie near the limit has a finite centre.
  std::vector<float> far = {3e38f, 3e38f, 3e38f, 3.4e38f, 3.4e38f, 3.4e38f};
  OivArrayToPointSetAdaptor farView(far.data(), 2);
  node->setPointSetView(&farView);
  SoGetBoundingBoxAction bounds(ctx->viewport());
  bounds.apply(node);
  // 3e38 + 3.4e38 is above the largest float, about 3.403e38. A centre taken as a float sum and
  // then halved would be infinite.
  EXPECT_TRUE(std::isfinite(bounds.getCenter()[0]));
  node->setPointSetView(view.get());
}

TEST_F(PointRender, fullSetDrawsEveryDefinedPointInViewOrderAndPrintsNothing)
{
  // The second point is undefined, marked by x = -100. It lies inside the view, so clipping can't
  // be what removes it.
  std::vector<float> points = {1, 1, 0, -100, 5, 0, 9, 2, 0, 4, 8, 0, 6, 6, 0};
  build(points, zelvik_test::makeTopDownCamera(-110, 10, -55, 65));
  // Sub-sampling with a budget of 0 would thin a bucket frame heavily. The full style must ignore
  // both settings.
  node->setSubSampling(true);
  node->setMaxPoint(0);
  // A bucket-style frame first fills the visible list, so that the check below can tell whether
  // the full style leaves it alone.
  renderFrame();
  const int keptBuckets = node->m_numVisibleBuckets;
  node->setRenderingStyle(ZelvikPointSet::FULL_POINT_SET);
  std::string printed;
  const std::vector<FeedbackPrimitive> prims = renderFeedback(&printed);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(node->m_numVisibleBuckets, keptBuckets);
  const int defined[] = {0, 2, 3, 4};
  ASSERT_EQ(prims.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    const float* p = &points[size_t(defined[k]) * 3];
    const SbVec3f w = zelvik_test::toWindow(camera, ctx->viewport(), SbVec3f(p[0], p[1], p[2]));
    EXPECT_EQ(prims[size_t(k)].kind, FeedbackPrimitive::POINT);
    EXPECT_NEAR(prims[size_t(k)].vertices[0].x, w[0], 0.01f);
    EXPECT_NEAR(prims[size_t(k)].vertices[0].y, w[1], 0.01f);
  }
}

TEST_F(PointRender, undefinedPointsAreNeverDrawn)
{
  // The undefined point lies inside the view: only the skip keeps it out.
  std::vector<float> points = {-100, 0, 0, -50, 0, 0, 0, 0, 0, -100, 10, 0};
  build(points, zelvik_test::makeTopDownCamera(-110, 10, -60, 60));
  for (ZelvikPointSet::RenderingStyle style :
       {ZelvikPointSet::BUCKET_POINT_SET, ZelvikPointSet::FULL_POINT_SET}) {
    SCOPED_TRACE(int(style));
    node->setRenderingStyle(style);
    const std::vector<FeedbackPrimitive> prims = renderFeedback();
    ASSERT_EQ(prims.size(), 2u);
    // The bound is the window position of x = -70: 256 * 40 / 120, about 85.3. The defined points
    // at -50 and 0 land at 128 and about 234.7, an undefined one would land at about 21.3.
    for (const FeedbackPrimitive& prim : prims)
      EXPECT_GT(prim.vertices[0].x, 1.0f * SIZE * 40.0f / 120.0f);
  }
}

TEST_F(PointRender, bucketOutlinesAreTenVertexLightBlueStrips)
{
  build({0, 0, 0, 10, 10, 0}, zelvik_test::makeTopDownCamera(-1, 11, -1, 11));
  node->setRenderingStyle(ZelvikPointSet::BUCKET_BBOX);
  const std::vector<FeedbackPrimitive> prims = renderFeedback();
  // Two buckets, nine segments each.
  ASSERT_EQ(prims.size(), 18u);
  for (const FeedbackPrimitive& prim : prims) {
    // OpenGL feedback reports the first segment of a strip with a reset token and the following
    // ones with the plain line token, so both kinds are expected.
    EXPECT_TRUE(prim.kind == FeedbackPrimitive::LINE || prim.kind == FeedbackPrimitive::LINE_RESET);
    EXPECT_NEAR(prim.vertices[0].r, 0.5f, 0.01f);
    EXPECT_NEAR(prim.vertices[0].g, 0.5f, 0.01f);
    EXPECT_NEAR(prim.vertices[0].b, 1.0f, 0.01f);
  }
  const SbVec3f lo = node->bucket(0)->m_bbox.getMin();
  const SbVec3f hi = node->bucket(0)->m_bbox.getMax();
  // The strip goes round the low-z face and closes it with the fifth vertex, moves up one z edge,
  // then goes round the high-z face and closes that. The other three z edges are not drawn.
  const SbVec3f corners[10] = {
    {lo[0], lo[1], lo[2]}, {lo[0], hi[1], lo[2]}, {hi[0], hi[1], lo[2]}, {hi[0], lo[1], lo[2]},
    {lo[0], lo[1], lo[2]}, {lo[0], lo[1], hi[2]}, {lo[0], hi[1], hi[2]}, {hi[0], hi[1], hi[2]},
    {hi[0], lo[1], hi[2]}, {lo[0], lo[1], hi[2]}};
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    // Segment k starts at corner k. The tenth corner starts no segment, so it is read as the end
    // of the ninth.
    const zelvik_test::FeedbackVertex& v =
      k < 9 ? prims[size_t(k)].vertices[0] : prims[8].vertices[1];
    const SbVec3f w = zelvik_test::toWindow(camera, ctx->viewport(), corners[k]);
    EXPECT_NEAR(v.x, w[0], 0.01f);
    EXPECT_NEAR(v.y, w[1], 0.01f);
  }
}

SoTexture2* rampTexture()
{
  SoTexture2* texture = new SoTexture2;
  const unsigned char ramp[4 * 3] = {0, 0, 0, 80, 80, 80, 160, 160, 160, 255, 255, 255};
  // The field copies the bytes by default, so the local array may go out of scope while the node
  // lives on.
  texture->image.setValue(SbVec2s(4, 1), 3, ramp);
  return texture;
}

TEST_F(PointRender, textureCoordinateIsZNormalisedByTheViewBounds)
{
  // A coordinate of the scene's own, placed along with the texture. The node must send its z-based
  // values all the same.
  SoTextureCoordinate2* coords = new SoTextureCoordinate2;
  coords->point.set1Value(0, SbVec2f(0, 0));
  build({1, 1, -10, 5, 5, 30, 9, 9, 10}, zelvik_test::makeTopDownCamera(0, 10, 0, 10),
        {rampTexture(), coords});
  const std::vector<FeedbackPrimitive> prims = renderFeedback();
  EXPECT_TRUE(node->m_sendTexCoords);
  ASSERT_EQ(prims.size(), 3u);
  // Drawn in bucket order, z outermost: z = -10, 10, 30.
  const float expected[3] = {0.0f, 0.5f, 1.0f};
  // z runs from -10 to 30, so s = (z + 10) / 40: z = 10 gives 0.5. The points are given as -10,
  // 30, 10, hence bucket order shows in the result too.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(prims[size_t(k)].vertices[0].s, expected[k], 1e-6f);
    EXPECT_NEAR(prims[size_t(k)].vertices[0].t, 0.5f, 1e-6f);
  }
}

TEST_F(PointRender, flatViewGetsTextureCoordinateZero)
{
  build({1, 1, 3, 5, 5, 3, 9, 9, 3}, zelvik_test::makeTopDownCamera(0, 10, 0, 10),
        {rampTexture()});
  const std::vector<FeedbackPrimitive> prims = renderFeedback();
  ASSERT_EQ(prims.size(), 3u);
  for (const FeedbackPrimitive& prim : prims) {
    // All z are equal, so the range to divide by is zero. The exact 0 rules out the NaN that 0 / 0
    // would give.
    EXPECT_EQ(prim.vertices[0].s, 0.0f);
    EXPECT_EQ(prim.vertices[0].t, 0.5f);
  }
}

TEST_F(PointRender, noTextureCoordinateWithoutTexturing)
{
  build({1, 1, -10, 5, 5, 30}, zelvik_test::makeTopDownCamera(0, 10, 0, 10));
  std::vector<FeedbackPrimitive> prims = renderFeedback();
  // When the node sends coordinates t is 0.5, so the t of 0 checked below, OpenGL's initial value,
  // shows that none were sent.
  EXPECT_FALSE(node->m_sendTexCoords);
  ASSERT_EQ(prims.size(), 2u);
  for (const FeedbackPrimitive& prim : prims)
    EXPECT_EQ(prim.vertices[0].t, 0.0f);
}

TEST_F(PointRender, attenuationGrowsNearPointsAndIsRestoredAfterTheFrame)
{
  build({5, 5, 0, 0, 0, -1, 10, 10, -1}, zelvik_test::makeTopDownCamera(0, 10, 0, 10));
  ASSERT_TRUE(ZelvikGL::PointParameters::lookUp().available());
  // The limits are read from the context instead of assumed. Starting at -1 makes a query that
  // fails and writes nothing visible.
  GLfloat minBefore = -1, maxBefore = -1;
  glGetFloatv(ZelvikGL::POINT_SIZE_MIN_EXT, &minBefore);
  glGetFloatv(ZelvikGL::POINT_SIZE_MAX_EXT, &maxBefore);
  ctx->render(root);
  // Eye distance 1000: 5000 / 1000 = 5 pixels across.
  int lit = 0;
  // Counts only near the window centre, which leaves out the two points in the corners of the
  // view.
  for (int y = 0; y < SIZE; ++y)
    for (int x = 0; x < SIZE; ++x)
      if (ctx->pixel(x, y) != zelvik_test::Rgba{0, 0, 0, 255} && std::abs(x - SIZE / 2) < 10 &&
          std::abs(y - SIZE / 2) < 10)
        ++lit;
  EXPECT_EQ(lit, 25);
  GLfloat attenuation[3] = {-1, -1, -1};
  glGetFloatv(ZelvikGL::DISTANCE_ATTENUATION_EXT, attenuation);
  // (1, 0, 0) is OpenGL's own default, meaning no attenuation with distance.
  EXPECT_EQ(attenuation[0], 1.0f);
  EXPECT_EQ(attenuation[1], 0.0f);
  EXPECT_EQ(attenuation[2], 0.0f);
  GLfloat minAfter = -1, maxAfter = -1;
  glGetFloatv(ZelvikGL::POINT_SIZE_MIN_EXT, &minAfter);
  glGetFloatv(ZelvikGL::POINT_SIZE_MAX_EXT, &maxAfter);
  EXPECT_EQ(minAfter, minBefore);
  EXPECT_EQ(maxAfter, maxBefore);
}

// Points beyond the reference distance keep the draw style's size, whether the frame
// attenuates or, all of its buckets lying beyond it, leaves attenuation off.
TEST_F(PointRender, pointsBeyondTheReferenceDistanceKeepTheDrawStyleSize)
{
  SoDrawStyle* style = new SoDrawStyle;
  style->pointSize = 3;
  // Eye depth 1000 for every point.
  build({2, 2, 0, 5, 5, 0, 8, 8, 0}, zelvik_test::makeTopDownCamera(0, 10, 0, 10), {style});
  struct Case {
    float reference;
    int pixelsPerPoint;
  };
  // The size in pixels is 3 * reference / 1000 but never below the style's 3. References 500 and
  // 999 give 3 x 3 = 9 pixels; 5000 gives 15 x 15, far under the cap of 300.
  for (const Case c : {Case{500.f, 9}, Case{999.f, 9}, Case{5000.f, 15 * 15}}) {
    SCOPED_TRACE(c.reference);
    node->setPointSizeAttenuation(c.reference, 300.f);
    renderFrame();
    // Neighbouring points are 3 units or 76.8 pixels apart in x and y, so even squares of 15
    // pixels don't overlap and the counts simply add up.
    EXPECT_EQ(ctx->countPixelsNot(), 3 * c.pixelsPerPoint);
    GLfloat attenuation[3] = {-1, -1, -1};
    glGetFloatv(ZelvikGL::DISTANCE_ATTENUATION_EXT, attenuation);
    EXPECT_EQ(attenuation[0], 1.0f);
    EXPECT_EQ(attenuation[2], 0.0f);
  }
}

TEST_F(PointRender, laterPointsKeepTheirOwnSizeAfterALargePointSize)
{
  // A point drawn after the node, with size 1 and no attenuation, must cover one pixel:
  // a size minimum left at the node's point size would widen it.
  SoSeparator* cloud = new SoSeparator;
  SoDrawStyle* style = new SoDrawStyle;
  style->pointSize = 6;
  cloud->addChild(style);
  SoCallback* plain = new SoCallback;
  plain->setCallback([](void*, SoAction* action) {
    // The callback runs for other actions too, where the OpenGL calls below would have no
    // business.
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
      return;
    glPointSize(1.0f);
    glColor3f(1, 1, 1);
    glBegin(GL_POINTS);
    glVertex3f(7.5f, 2.5f, 0.0f);
    glEnd();
  });
  build({2, 8, 0, 3, 9, 0}, zelvik_test::makeTopDownCamera(0, 10, 0, 10), {cloud});
  // Moves the node under the separator so that the style of size 6 ends there and the later point
  // is drawn outside it. Removing a child drops root's reference, so the node needs another one to
  // survive until it is added again.
  root->removeChild(node);
  cloud->addChild(node);
  root->addChild(plain);
  ctx->render(root);
  int lit = 0;
  // Window of 20 pixels around the later point: x = 7.5 of 10 is 192 and y = 2.5 is 64. The
  // cloud's two points are drawn far from it.
  for (int y = SIZE / 4 - 10; y < SIZE / 4 + 10; ++y)
    for (int x = SIZE * 3 / 4 - 10; x < SIZE * 3 / 4 + 10; ++x)
      if (ctx->pixel(x, y) != zelvik_test::Rgba{0, 0, 0, 255})
        ++lit;
  EXPECT_EQ(lit, 1);
}

TEST_F(PointRender, thinningReachesBeyondTheFirst32768PointsOfABucket)
{
  // 100000 points in x [0, 1] share the first cell; a far point widens the bounds.
  std::vector<float> points;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    points.push_back(float(i) / float(n - 1));
    points.push_back(0.5f);
    points.push_back(0.0f);
  }
  // Bounds up to 1000 make cells about 38.5 wide, so the 100000 points fill one bucket. This point
  // lies outside the view and adds nothing to the feedback.
  points.insert(points.end(), {1000.0f, 0.5f, 0.0f});
  build(points, zelvik_test::makeTopDownCamera(0, 1, 0, 1));
  node->setRenderCulling(false);
  node->setSubSampling(true);
  // 100001 / 2 is 50000 in integers, which just fits, so the step is 2.
  node->setMaxPoint(50000);
  ASSERT_EQ(node->bucket(0)->m_numPoints, n);
  const std::vector<FeedbackPrimitive> first = renderFeedback();
  ASSERT_EQ(node->bucket(0)->m_step, 2);
  ASSERT_EQ(first.size(), size_t(n / 2));
  // Point 32768 and beyond lie right of x = 0.3277, that is window x 83.9.
  int beyond = 0;
  for (const FeedbackPrimitive& prim : first)
    if (prim.vertices[0].x > 84.5f)
      ++beyond;
  // An even choice puts about 67% of the 50000 drawn points beyond the mark. The limits of 60% and
  // 74% allow for chance, but fail if points above index 32767 are left out or rarely picked.
  EXPECT_GT(beyond, n / 2 * 60 / 100);
  EXPECT_LT(beyond, n / 2 * 74 / 100);

  // Nothing changes between the two frames, and stable thinning is off by default, so a different
  // choice can only come from the thinning itself.
  const std::vector<FeedbackPrimitive> second = renderFeedback();
  ASSERT_EQ(second.size(), first.size());
  int same = 0;
  for (size_t k = 0; k < first.size(); ++k)
    if (first[k].vertices[0].x == second[k].vertices[0].x)
      ++same;
  EXPECT_LT(same, int(first.size()) / 10) << "the choice must change between frames";
}

TEST_F(PointRender, withoutViewNothingIsDrawnOrPrinted)
{
  build(lattice(10, 10, 10, 10), zelvik_test::makeTopDownCamera(0, 10, 0, 10));
  node->setPointSetView(nullptr);
  for (ZelvikPointSet::RenderingStyle style :
       {ZelvikPointSet::BUCKET_POINT_SET, ZelvikPointSet::FULL_POINT_SET}) {
    node->setRenderingStyle(style);
    std::string printed;
    EXPECT_TRUE(renderFeedback(&printed).empty());
    EXPECT_EQ(printed, "");
  }
  // A node that never had a view must behave like one whose view was taken away.
  PointSetProbe* fresh = new PointSetProbe;
  root->replaceChild(node, fresh);
  std::string printed;
  EXPECT_TRUE(renderFeedback(&printed).empty());
  EXPECT_EQ(printed, "");
}

TEST_F(PointRender, viewWithoutPointsPrintsAnEmptyFrame)
{
  build({}, zelvik_test::makeTopDownCamera(0, 10, 0, 10));
  std::string printed;
  EXPECT_TRUE(renderFeedback(&printed).empty());
  // A view with no points still prints its line, with zero buckets and step 1, whereas a node
  // without a view prints nothing.
  EXPECT_EQ(printed, line(0, 0, 0, 1, 0, 0, 1));
}

// The OpenGL state a frame of each style leaves: attenuation back to none, the host's size
// limits back, no client array left enabled.
TEST_F(PointRender, everyStyleLeavesThePointStateAsItFoundIt)
{
  build(lattice(20, 20, 10, 10), zelvik_test::makeTopDownCamera(0, 10, 0, 10));
  const ZelvikGL::PointParameters gl = ZelvikGL::PointParameters::lookUp();
  ASSERT_TRUE(gl.available());
  for (ZelvikPointSet::RenderingStyle style :
       {ZelvikPointSet::BUCKET_BBOX, ZelvikPointSet::BUCKET_POINT_SET,
        ZelvikPointSet::FULL_POINT_SET}) {
    node->setRenderingStyle(style);
    // Values unlike the usual defaults, set again for each style: a node that reset the limits
    // instead of restoring what it found would fail.
    gl.pointParameterf(ZelvikGL::POINT_SIZE_MIN_EXT, 1.5f);
    gl.pointParameterf(ZelvikGL::POINT_SIZE_MAX_EXT, 64.f);
    renderFrame();
    // Makes sure the style drew something, since a frame that did nothing would leave the state
    // untouched as well.
    EXPECT_GT(ctx->countPixelsNot(), 0) << "style " << style;
    GLfloat attenuation[3] = {-1, -1, -1};
    glGetFloatv(ZelvikGL::DISTANCE_ATTENUATION_EXT, attenuation);
    EXPECT_EQ(attenuation[0], 1.0f) << "style " << style;
    EXPECT_EQ(attenuation[1], 0.0f) << "style " << style;
    EXPECT_EQ(attenuation[2], 0.0f) << "style " << style;
    GLfloat sizeMin = -1, sizeMax = -1;
    glGetFloatv(ZelvikGL::POINT_SIZE_MIN_EXT, &sizeMin);
    glGetFloatv(ZelvikGL::POINT_SIZE_MAX_EXT, &sizeMax);
    EXPECT_EQ(sizeMin, 1.5f) << "style " << style;
    EXPECT_EQ(sizeMax, 64.f) << "style " << style;
    // An array left enabled would make the host's next array draw read through the node's
    // pointers.
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY)) << "style " << style;
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY)) << "style " << style;
  }
}

} // namespace
