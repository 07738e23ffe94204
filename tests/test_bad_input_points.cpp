// Bad input at the point cloud node's entry points: no view, no, one or two points,
// coinciding points, flat clouds, NaN and infinite coordinates, undefined points and
// negative budgets. Whatever the input, actions stay safe, the host's array is never
// written and nothing leaks.

#include "GLTestContext.h"
#include "Reliability.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDrawStyle.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace zelvik_test;

// Puts each odd input behind a view, attaches it to a point set in a small scene seen from above,
// and compares what drawing, picking, bounding and primitive generation give back. PointScene owns
// the GL context and the node tree and turns a world point into the pixel it should light, so a
// test can ask for a given point by its view index. Tests that watch the host's array take their
// guard before the view is attached and read it after the last action. Where no output is due, the
// checks expect zero counts; elsewhere each usable point must show up.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const ZelvikPointSet::RenderingStyle kStyles[] = {
  ZelvikPointSet::BUCKET_BBOX, ZelvikPointSet::BUCKET_POINT_SET, ZelvikPointSet::FULL_POINT_SET};

// Top-down view of [-10, 10]^2, points drawn 3 pixels wide.
class PointScene {
public:
  PointScene() : context(64, 64)
  {
    // The root is referenced before anything is applied to it, since an action's own ref and unref
    // would otherwise delete it. The root in turn holds the camera, style and node, so the plain
    // pointers kept here stay valid while they are its children.
    root = new SoSeparator;
    root->ref();
    camera = makeTopDownCamera(-10.f, 10.f, -10.f, 10.f);
    root->addChild(camera);
    SoDrawStyle* style = new SoDrawStyle;
    // Three pixels of width leave room for pixelOf() cutting fractions off: the pixel it names is
    // still covered when rasterization rounds to a neighbour.
    style->pointSize = 3.f;
    root->addChild(style);
    node = new ZelvikPointSet;
    root->addChild(node);
  }
  // Runs before the context member is destroyed, so the nodes go while their GL context still
  // exists.
  ~PointScene() { root->unref(); }

  // World units map to 64 / 20 = 3.2 pixels, and the casts drop the fraction: (2, 3, 0) gives
  // window (38.4, 41.6) and so pixel (38, 41). Pass finite points alone, as converting NaN or
  // infinity to short is undefined; the NaN test skips its bad point for this reason.
  SbVec2s pixelOf(const float* p) const
  {
    const SbVec3f w = toWindow(camera, context.viewport(), SbVec3f(p[0], p[1], p[2]));
    return SbVec2s(short(w[0]), short(w[1]));
  }

  // View indices of the points a pick through `pixel` reports.
  std::vector<int> pickedIndices(SbVec2s pixel)
  {
    SoRayPickAction action(context.viewport());
    action.setPoint(pixel);
    action.setRadius(3.f);
    // Without pick-all the action would keep just the nearest hit, and points that coincide could
    // not each be found by index.
    action.setPickAll(TRUE);
    action.apply(root);
    std::vector<int> indices;
    const SoPickedPointList& hits = action.getPickedPointList();
    for (int k = 0; k < hits.getLength(); ++k) {
      const SoDetail* detail = hits[k]->getDetail();
      // Hits without a point detail, such as those on a box, carry no point index and are passed
      // over.
      if (detail != nullptr && detail->isOfType(SoPointDetail::getClassTypeId()))
        indices.push_back(static_cast<const SoPointDetail*>(detail)->getCoordinateIndex());
    }
    return indices;
  }

  // Requires all actions to give nothing: no lit pixel, no hit, an empty box, no primitives, and a
  // written scene that can still be read back. The pick is made at the window's centre with a
  // radius of 10 pixels, about 3.1 world units, so leftovers near the origin would be caught.
  void expectInert(const char* what)
  {
    SCOPED_TRACE(what);
    EXPECT_EQ(renderLitPixels(context, root), 0);
    EXPECT_EQ(pickCount(context, root, SbVec2s(32, 32), 10.f), 0);
    EXPECT_TRUE(boundingBox(context, root).isEmpty());
    EXPECT_EQ(primitiveCounts(context, root).total(), 0);
    bool readBack = false;
    writeScene(root, &readBack);
    EXPECT_TRUE(readBack);
  }

  OffscreenContext context;
  SoSeparator* root;
  SoCamera* camera;
  ZelvikPointSet* node;
};

bool contains(const std::vector<int>& v, int x)
{
  for (int e : v)
    if (e == x)
      return true;
  return false;
}

// The null is set explicitly on a fresh node, so the setter itself is exercised as well as the
// actions after it.
TEST(PointSetWithoutView, nullViewLeavesEveryActionInertInEveryStyle)
{
  PointScene scene;
  scene.node->setPointSetView(nullptr);
  for (ZelvikPointSet::RenderingStyle style : kStyles) {
    scene.node->setRenderingStyle(style);
    scene.expectInert("never had a view");
  }
}

TEST(PointSetWithoutView, nullAfterAViewLeavesEveryActionInert)
{
  PointScene scene;
  std::vector<float> points = {1.f, 1.f, 0.f, -5.f, 2.f, 0.f, 4.f, -3.f, 0.f, 0.f, 0.f, 1.f};
  OivArrayToPointSetAdaptor view(points.data(), 4);
  const HostArrayGuard guard(points.data(), points.size() * sizeof(float));
  scene.node->setPointSetView(&view);
  // Drawing once first gives the node state built from the view, which the later null has to clear
  // away. It also shows these points are visible, so the zeros that follow come from the removal.
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 0);
  scene.node->setPointSetView(nullptr);
  for (ZelvikPointSet::RenderingStyle style : kStyles) {
    scene.node->setRenderingStyle(style);
    scene.expectInert("view removed");
  }
  EXPECT_TRUE(guard.unchanged());
}

TEST(EmptyPointSet, viewOfNoPointsIsInert)
{
  PointScene scene;
  float unused[3] = {0.f, 0.f, 0.f};
  // The array pointer is valid and the count alone is zero, which sets this apart from a null
  // view: the node has a view to ask but no point to read.
  OivArrayToPointSetAdaptor view(unused, 0);
  scene.node->setPointSetView(&view);
  for (ZelvikPointSet::RenderingStyle style : kStyles) {
    scene.node->setRenderingStyle(style);
    SCOPED_TRACE(int(style));
    EXPECT_EQ(renderLitPixels(scene.context, scene.root), 0);
    EXPECT_EQ(pickCount(scene.context, scene.root, SbVec2s(32, 32), 10.f), 0);
    EXPECT_EQ(primitiveCounts(scene.context, scene.root).total(), 0);
  }
}

// Coordinates are x, y, z triples, so the length must be a multiple of three; the test derives the
// point count from it.
struct Cloud {
  const char* name;
  std::vector<float> points;
};

// Clouds whose bounds have no extent on some axis, or that are too small for a bounds scan:
// each point still lands in a bucket, is bounded, drawn and picked with its own index.
TEST(DegenerateClouds, everyPointIsBoundedDrawnAndPicked)
{
  const Cloud clouds[] = {
    {"one point", {2.f, 3.f, 0.f}},
    {"two points", {-4.f, 1.f, 0.f, 5.f, -2.f, 1.f}},
    {"two coinciding points", {1.f, 1.f, 1.f, 1.f, 1.f, 1.f}},
    {"three coinciding points", {-2.f, 4.f, 0.f, -2.f, 4.f, 0.f, -2.f, 4.f, 0.f}},
    {"flat along z", {-6.f, -6.f, 0.f, 6.f, 6.f, 0.f, 0.f, 3.f, 0.f, 3.f, 0.f, 0.f}},
    {"a line along x", {-6.f, 2.f, 0.f, 6.f, 2.f, 0.f, 0.f, 2.f, 0.f}},
  };
  for (const Cloud& c : clouds) {
    SCOPED_TRACE(c.name);
    PointScene scene;
    // The adaptor gets a writable array, so each cloud is copied out of the const table, and the
    // guard watches that copy.
    std::vector<float> points = c.points;
    const int num = int(points.size() / 3);
    OivArrayToPointSetAdaptor view(points.data(), num);
    const HostArrayGuard guard(points.data(), points.size() * sizeof(float));
    scene.node->setPointSetView(&view);

    const SbBox3f box = boundingBox(scene.context, scene.root);
    // Stops here on an empty box, since the containment checks below would then fail for each
    // point without saying more. A single point gives a box with equal corners, which still
    // contains it because the bounds are inclusive.
    ASSERT_FALSE(box.isEmpty());
    for (int p = 0; p < num; ++p)
      EXPECT_TRUE(box.intersect(SbVec3f(&points[size_t(p) * 3]))) << p;

    EXPECT_GT(renderLitPixels(scene.context, scene.root), 0);
    for (int p = 0; p < num; ++p) {
      const SbVec2s pixel = scene.pixelOf(&points[size_t(p) * 3]);
      EXPECT_NE(scene.context.pixel(pixel[0], pixel[1]), (Rgba{0, 0, 0, 255})) << p;
      // For coinciding points the pixel test cannot tell one from another; this one can. The three
      // at (-2, 4, 0) share pixel (25, 44), and the pick there must report 0, 1 and 2.
      EXPECT_TRUE(contains(scene.pickedIndices(pixel), p)) << p;
    }
    EXPECT_EQ(primitiveCounts(scene.context, scene.root).points, num);
    EXPECT_TRUE(guard.unchanged());
  }
}

// A coordinate that is not finite, first point or not, must not break bucketing; every
// finite point is still drawn and picked.
TEST(NonFiniteCoordinates, finitePointsSurviveNaNAndInfinityAnywhere)
{
  const float finite[][3] = {{-5.f, -5.f, 0.f}, {5.f, 5.f, 1.f}, {0.f, 4.f, 0.5f},
                             {-3.f, 2.f, 0.f}};
  const float bad[] = {kNaN, kInf, -kInf};
  for (float b : bad) {
    for (int where = 0; where < 3; ++where) {       // first, middle or last point
      for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(testing::Message() << b << " at point " << where << " axis " << axis);
        std::vector<float> points;
        for (const auto& p : finite)
          points.insert(points.end(), p, p + 3);
        // Position in the finished array of five: 0 puts the bad point first, 2 in the middle, and
        // 4 appends it after the four finite ones. Finite points behind it move up by one, so the
        // checks below use indices into the combined array.
        const int badIndex = where == 0 ? 0 : where == 1 ? 2 : 4;
        float badPoint[3] = {1.f, 1.f, 1.f};
        // One axis is spoiled and the other two stay at 1, so each axis is tried by itself: 3
        // values, 3 positions and 3 axes make 27 scenes.
        badPoint[axis] = b;
        points.insert(points.begin() + badIndex * 3, badPoint, badPoint + 3);
        PointScene scene;
        OivArrayToPointSetAdaptor view(points.data(), 5);
        const HostArrayGuard guard(points.data(), points.size() * sizeof(float));
        scene.node->setPointSetView(&view);
        // With culling off, a finite point missing from the picture cannot be put down to the
        // culling step.
        scene.node->setRenderCulling(false);
        scene.context.render(scene.root);
        for (int p = 0; p < 5; ++p) {
          if (p == badIndex)
            continue;
          const SbVec2s pixel = scene.pixelOf(&points[size_t(p) * 3]);
          EXPECT_NE(scene.context.pixel(pixel[0], pixel[1]), (Rgba{0, 0, 0, 255})) << p;
          EXPECT_TRUE(contains(scene.pickedIndices(pixel), p)) << p;
        }
        // No result is expected of these two calls while a coordinate is not finite; they have to
        // return and leave the array as it was.
        boundingBox(scene.context, scene.root);
        primitiveCounts(scene.context, scene.root);
        EXPECT_TRUE(guard.unchanged());
      }
    }
  }
}

TEST(UndefinedPoints, areBoundedButNeitherDrawnNorPicked)
{
  PointScene scene;
  // Points 0 and 2, with x at -100, are the undefined ones. The box still reaches -100, while two
  // of the four points are drawn and generated as primitives.
  std::vector<float> points = {-100.f, 0.f, 0.f, 3.f, 3.f, 0.f, -100.f, -4.f, 0.f, 6.f, -6.f, 0.f};
  OivArrayToPointSetAdaptor view(points.data(), 4);
  scene.node->setPointSetView(&view);
  scene.node->setRenderCulling(false);
  EXPECT_EQ(boundingBox(scene.context, scene.root).getMin()[0], -100.f);
  for (ZelvikPointSet::RenderingStyle style :
       {ZelvikPointSet::BUCKET_POINT_SET, ZelvikPointSet::FULL_POINT_SET}) {
    scene.node->setRenderingStyle(style);
    size_t drawn = 0;
    // Feedback counts the points sent to GL rather than lit pixels, so the size of a point on
    // screen does not matter.
    for (const FeedbackPrimitive& p :
         captureFeedback([&] { scene.context.render(scene.root); }))
      drawn += p.kind == FeedbackPrimitive::POINT;
    EXPECT_EQ(drawn, 2u) << int(style);
  }
  scene.node->setRenderingStyle(ZelvikPointSet::BUCKET_POINT_SET);
  scene.context.render(scene.root);
  EXPECT_EQ(primitiveCounts(scene.context, scene.root).points, 2);
}

// The budget halving runs while the total exceeds the budget: a negative budget must end
// it as a budget of zero does.
TEST(NegativeMaxPoint, thinsAsABudgetOfZeroDoes)
{
  PointScene scene;
  std::vector<float> points;
  // Fills 50 columns by 60 rows, x from -10 to 9.6 and y from -9 to 8.7, all inside the camera's
  // view.
  for (int k = 0; k < 3000; ++k) {
    points.push_back(float(k % 50) * 0.4f - 10.f);
    points.push_back(float(k / 50) * 0.3f - 9.f);
    points.push_back(0.f);
  }
  OivArrayToPointSetAdaptor view(points.data(), 3000);
  scene.node->setPointSetView(&view);
  scene.node->setSubSampling(true);
  auto statistics = [&](int budget) {
    scene.node->setMaxPoint(budget);
    testing::internal::CaptureStdout();
    scene.context.render(scene.root);
    const std::string line = testing::internal::GetCapturedStdout();
    // Compares from the sampling figures on and drops any output before them. If the word is
    // absent, find() gives npos and substr() throws, so the test fails instead of matching two
    // empty strings.
    return line.substr(line.find("SAMPLING"));
  };
  const std::string atZero = statistics(0);
  EXPECT_EQ(statistics(-1), atZero);
  // INT_MIN is tried beside -1 because it is the extreme case: negating it or subtracting from it
  // would overflow.
  EXPECT_EQ(statistics(INT_MIN), atZero);
}

// A copy shares the view but owns its buckets: either node can go first.
TEST(PointSetCopies, copyAndAssignedNodeOutliveTheirSource)
{
  std::vector<float> points = {1.f, 1.f, 0.f, -5.f, 2.f, 0.f, 4.f, -3.f, 0.f, 0.f, 0.f, 1.f};
  OivArrayToPointSetAdaptor view(points.data(), 4);
  const HostArrayGuard guard(points.data(), points.size() * sizeof(float));
  PointScene scene;
  ZelvikPointSet* source = new ZelvikPointSet;
  source->ref();
  source->setPointSetView(&view);
  ZelvikPointSet* copy = new ZelvikPointSet(*source);
  ZelvikPointSet* assigned = new ZelvikPointSet;
  assigned->ref();
  *assigned = *source;
  // Releases the one reference, so the source is deleted before either of the other nodes has
  // drawn.
  source->unref();
  // The test takes no reference on the copy; the scene holds it from here. The node it replaces
  // loses the scene's reference, hence the new value for scene.node.
  scene.root->replaceChild(scene.node, copy);
  scene.node = copy;
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 0);
  EXPECT_EQ(copy->getPointSetView(), &view);
  // Takes the copy out of the scene before the assigned node draws, so that node has to manage
  // without source and copy. It was referenced by the test until the root took it over.
  scene.root->replaceChild(copy, assigned);
  assigned->unref();
  EXPECT_GT(renderLitPixels(scene.context, scene.root), 0);
  EXPECT_TRUE(guard.unchanged());
}

} // namespace
