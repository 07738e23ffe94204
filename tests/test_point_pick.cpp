// Point-set bounds, primitive generation and ray picking through the toolkit's own
// actions, after real renders in an OSMesa context.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "PointSetScene.h"
#include "PointSetTestAccess.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>

#include <Inventor/SoPickedPoint.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetPrimitiveCountAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using zelvik_test::OffscreenContext;
using zelvik_test::PointSetProbe;

namespace {

const int SIZE = 200;

struct Emitted {
  SbVec3f point;
  int index;
};

class PointPick : public zelvik_test::PointSetScene<SIZE> {
protected:
  void build(std::vector<float> points, float x0, float x1, float y0, float y1)
  {
    PointSetScene::build(std::move(points), zelvik_test::makeTopDownCamera(x0, x1, y0, y1));
  }

  void render() { renderFrame(); }

  std::vector<Emitted> primitives()
  {
    std::vector<Emitted> out;
    SoCallbackAction action(ctx->viewport());
    action.addPointCallback(
      SoShape::getClassTypeId(),
      [](void* data, SoCallbackAction*, const SoPrimitiveVertex* v) {
        const SoPointDetail* d = static_cast<const SoPointDetail*>(v->getDetail());
        static_cast<std::vector<Emitted>*>(data)->push_back(
          {v->getPoint(), d != nullptr ? d->getCoordinateIndex() : -1});
      },
      &out);
    action.apply(root);
    return out;
  }

  // View indices of the points picked at the window position of object point p.
  std::vector<int> pickAt(const SbVec3f& p, float dx = 0.0f)
  {
    const SbVec3f w = zelvik_test::toWindow(camera, ctx->viewport(), p);
    SoRayPickAction action(ctx->viewport());
    action.setPoint(SbVec2s(short(w[0] + dx), short(w[1])));
    action.setPickAll(TRUE);
    action.apply(root);
    std::vector<int> indices;
    const SoPickedPointList& list = action.getPickedPointList();
    for (int k = 0; k < list.getLength(); ++k) {
      const SoDetail* d = list[k]->getDetail();
      EXPECT_TRUE(d != nullptr && d->isOfType(SoPointDetail::getClassTypeId()));
      if (d != nullptr)
        indices.push_back(static_cast<const SoPointDetail*>(d)->getCoordinateIndex());
    }
    return indices;
  }

};

SbBox3f boundingBoxOf(SoNode* root, SbVec3f* center = nullptr)
{
  SoGetBoundingBoxAction action(SbViewportRegion(100, 100));
  action.apply(root);
  if (center != nullptr)
    *center = action.getCenter();
  return action.getBoundingBox();
}

TEST_F(PointPick, boundingBoxIsTheViewBoundsWithUndefinedPoints)
{
  build({0, 0, 0, 10, 20, 30, 4, 4, 4}, 0, 10, 0, 10);
  SbVec3f center;
  SbBox3f box = boundingBoxOf(node, &center);
  EXPECT_EQ(box.getMin(), SbVec3f(0, 0, 0));
  EXPECT_EQ(box.getMax(), SbVec3f(10, 20, 30));
  EXPECT_EQ(center, SbVec3f(5, 10, 15));

  std::vector<float> more = {0, 0, 0, 10, 20, 30, -100, 5, 5};
  OivArrayToPointSetAdaptor withUndefined(more.data(), 3);
  node->setPointSetView(&withUndefined);
  box = boundingBoxOf(node);
  EXPECT_EQ(box.getMin()[0], -100.0f);
  node->setPointSetView(view.get());
}

// A cloud with nothing to draw reports an empty box, not one at the origin that would
// pull a view-all there; a single drawable point still reports its own box.
TEST_F(PointPick, cloudWithoutDrawablePointsHasAnEmptyBox)
{
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<float> points;
    bool empty;
  };
  const Case cases[] = {
    {"no point", {}, true},
    {"every coordinate NaN", {nan, nan, nan, nan, nan, nan}, true},
    {"a NaN in every point", {nan, 1, 2, 3, nan, 4, 5, 6, nan}, true},
    {"one drawable point among NaN", {nan, nan, nan, 7, 8, 9}, false},
  };
  build({0, 0, 0, 1, 1, 1}, 0, 10, 0, 10);
  SoSeparator* scene = new SoSeparator;
  scene->ref();
  SoCube* cube = new SoCube;
  scene->addChild(node);
  scene->addChild(cube);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> points = c.points;
    OivArrayToPointSetAdaptor caseView(points.data(), int(points.size() / 3));
    node->setPointSetView(&caseView);
    EXPECT_EQ(boundingBoxOf(node).isEmpty(), c.empty);
    // Beside another shape the box is that shape's alone.
    const SbBox3f both = boundingBoxOf(scene);
    if (c.empty) {
      EXPECT_EQ(both.getMin(), SbVec3f(-1, -1, -1));
      EXPECT_EQ(both.getMax(), SbVec3f(1, 1, 1));
    } else {
      EXPECT_EQ(both.getMax(), SbVec3f(7, 8, 9));
    }
  }
  scene->unref();
  node->setPointSetView(view.get());
}

TEST_F(PointPick, withoutViewBoundsPrimitivesAndPicksAreEmpty)
{
  build({0, 0, 0, 10, 10, 0, 5, 5, 0}, 0, 10, 0, 10);
  render();
  node->setPointSetView(nullptr);
  EXPECT_TRUE(boundingBoxOf(node).isEmpty());
  EXPECT_TRUE(primitives().empty());
  EXPECT_TRUE(pickAt(SbVec3f(5, 5, 0)).empty());
}

TEST_F(PointPick, everyPointIsEmittedBeforeTheFirstRenderAndPicksNeedNoRender)
{
  build({0, 0, 0, 10, 10, 0, 5, 5, 0}, 0, 10, 0, 10);
  EXPECT_EQ(primitives().size(), 3u) << "every bucket at full resolution before any render";
  EXPECT_EQ(pickAt(SbVec3f(5, 5, 0)), std::vector<int>{2}) << "a pick needs no render";
  render();
  EXPECT_EQ(primitives().size(), 3u);
  EXPECT_EQ(pickAt(SbVec3f(5, 5, 0)), std::vector<int>{2});
}

TEST_F(PointPick, primitivesAreTheDefinedPointsOfVisibleBucketsWithViewIndices)
{
  // Two points share the cell at the origin; the undefined one is never emitted.
  build({10, 10, 0, 0, 0, 0, -100, 10, 0, 0.1f, 0.1f, 0, 5, 5, 0}, -110, 10, -50, 70);
  render();
  const std::vector<Emitted> got = primitives();
  // Bucket order: cell of x = -100, the origin cell (indices 1, 3), (5, 5), (10, 10).
  const int expected[] = {1, 3, 4, 0};
  ASSERT_EQ(got.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(got[size_t(k)].index, expected[k]);
    const float* p = view->getPoint(expected[k]);
    EXPECT_EQ(got[size_t(k)].point, SbVec3f(p[0], p[1], p[2]));
  }
}

// Actions that collect primitives receive what the frame drew: the outlines of the kept
// buckets as segments, or every point; picks find the points in every style.
TEST_F(PointPick, outlinesGiveSegmentsAndTheFullStyleEveryPointAndBothStillPick)
{
  build({0, 0, 0, 10, 10, 0, 5, 5, 0}, 0, 10, 0, 10);
  render();
  for (ZelvikPointSet::RenderingStyle style :
       {ZelvikPointSet::BUCKET_BBOX, ZelvikPointSet::FULL_POINT_SET}) {
    SCOPED_TRACE(int(style));
    node->setRenderingStyle(style);
    render();
    const bool outlines = style == ZelvikPointSet::BUCKET_BBOX;
    EXPECT_EQ(primitives().size(), outlines ? 0u : 3u);
    SoGetPrimitiveCountAction count(ctx->viewport());
    count.apply(root);
    EXPECT_EQ(count.getLineCount(), outlines ? 9 * node->m_numVisibleBuckets : 0);
    EXPECT_EQ(count.getPointCount(), outlines ? 0 : 3);
    EXPECT_EQ(pickAt(SbVec3f(5, 5, 0)), std::vector<int>{2});
  }
}

TEST_F(PointPick, bucketCulledInTheLastFrameIsStillPicked)
{
  build({1, 1, 0, 19, 9, 0, 5, 5, 0, 15, 5, 0}, 0, 10, 0, 10);
  render();
  // The camera moves over the right half, which the last frame culled: the pick follows
  // its own ray.
  camera->position.setValue(15, 5, 1000);
  EXPECT_EQ(pickAt(SbVec3f(15, 5, 0)), std::vector<int>{3});
  render();
  EXPECT_EQ(pickAt(SbVec3f(15, 5, 0)), std::vector<int>{3});
}

TEST_F(PointPick, pickRadiusComesFromTheNode)
{
  build({0, 0, 0, 10, 10, 0, 5, 5, 0}, 0, 10, 0, 10);
  render();
  // 10 pixels beside the point: outside the default radius of 5, inside 20.
  EXPECT_TRUE(pickAt(SbVec3f(5, 5, 0), 10.0f).empty());
  node->setHackPickRadius(20.0f);
  EXPECT_EQ(pickAt(SbVec3f(5, 5, 0), 10.0f), std::vector<int>{2});
}

// The larger of the host's radius and the node's picks; the action keeps the host's.
TEST_F(PointPick, hostPickRadiusIsRespectedAndRestored)
{
  build({0, 0, 0, 10, 10, 0, 5, 5, 0}, 0, 10, 0, 10);
  render();
  struct Case {
    float host, node;
    bool hit;
  };
  const Case cases[] = {{20.0f, 5.0f, true}, {2.0f, 20.0f, true}, {2.0f, 5.0f, false}};
  const SbVec3f w = zelvik_test::toWindow(camera, ctx->viewport(), SbVec3f(5, 5, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE("host " + std::to_string(c.host) + ", node " + std::to_string(c.node));
    node->setHackPickRadius(c.node);
    SoRayPickAction action(ctx->viewport());
    action.setPoint(SbVec2s(short(w[0] + 10.0f), short(w[1])));
    action.setRadius(c.host);
    action.apply(root);
    EXPECT_EQ(action.getPickedPoint() != nullptr, c.hit);
    EXPECT_EQ(action.getRadius(), c.host);
  }
}

TEST_F(PointPick, thinnedBucketIsPickedAtFullResolution)
{
  std::vector<float> points;
  for (int i = 0; i < 1000; ++i)
    points.insert(points.end(), {float(i % 40) * 0.025f, float(i / 40) * 0.04f, 0.0f});
  build(points, 0, 1, 0, 1);
  node->setSubSampling(true);
  node->setMaxPoint(300);
  render();
  ASSERT_GT(node->bucket(0)->m_step, 1);
  for (const int k : {0, 17, 523, 999}) {
    const float* p = view->getPoint(k);
    const std::vector<int> got = pickAt(SbVec3f(p[0], p[1], p[2]));
    EXPECT_NE(std::find(got.begin(), got.end(), k), got.end()) << k;
  }
}

// The reference: every defined point of the view offered to the toolkit's test.
class EveryPointPick : public PointSetProbe {
protected:
  void rayPick(SoRayPickAction* action) override
  {
    const float host = action->getRadius();
    action->setRadius(std::max(host, m_hackPickRadius));
    action->computeWorldSpaceRay();
    computeObjectSpaceRay(action);
    action->setRadius(host);
    const OivPointSetView* view = getPointSetView();
    SoPrimitiveVertex vertex;
    SoPointDetail detail;
    vertex.setDetail(&detail);
    for (int index = 0; index < view->getNum(); ++index) {
      const float* p = view->getPoint(index);
      if (p[0] == -100.0f)
        continue;
      vertex.setPoint(SbVec3f(p[0], p[1], p[2]));
      detail.setCoordinateIndex(index);
      invokePointCallbacks(action, &vertex);
    }
  }
};

// Through a perspective camera, the buckets the pick cone meets, nearest first, give the
// points that offering every point gives; a pick for the nearest point alone, which stops
// at the buckets that cannot hold a nearer one, gives the nearest of them.
TEST_F(PointPick, sameHitsAsOfferingEveryPoint)
{
  std::vector<float> points;
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1u << 24);
  };
  for (int n = 0; n < 20000; ++n)
    points.insert(points.end(), {100.0f * next(), 100.0f * next(), 30.0f * next()});
  PointSetScene::build(std::move(points), zelvik_test::makePerspectiveCamera(
                                             SbVec3f(50, -60, 90), SbVec3f(50, 50, 10)));
  EveryPointPick* reference = new EveryPointPick;
  SoSeparator* referenceRoot = new SoSeparator;
  referenceRoot->ref();
  referenceRoot->addChild(camera);
  referenceRoot->addChild(reference);
  reference->setPointSetView(view.get());
  render();
  int compared = 0;
  for (int n = 0; n < 40; ++n) {
    const SbVec2s pixel(short(20 + (n * 37) % 160), short(20 + (n * 53) % 160));
    for (const bool all : {true, false}) {
      std::vector<int> got[2];
      for (int k = 0; k < 2; ++k) {
        SoRayPickAction action(ctx->viewport());
        action.setPoint(pixel);
        action.setPickAll(all);
        action.apply(k == 0 ? referenceRoot : root);
        const SoPickedPointList& list = action.getPickedPointList();
        for (int p = 0; p < list.getLength(); ++p)
          got[k].push_back(
            static_cast<const SoPointDetail*>(list[p]->getDetail())->getCoordinateIndex());
      }
      if (all) {
        std::sort(got[0].begin(), got[0].end());
        std::sort(got[1].begin(), got[1].end());
      }
      EXPECT_EQ(got[0], got[1]) << "pixel " << pixel[0] << ", " << pixel[1];
      compared += int(got[0].size());
    }
  }
  EXPECT_GT(compared, 100);
  referenceRoot->unref();
}

TEST_F(PointPick, stackedPointsAreAllPickedAndUndefinedOnesNever)
{
  build({-100, 3, 0, 3, 3, -5, 3, 3, 5, 3, 3, 0, 9, 9, 0, -100, 3, 4}, -110, 10, -57, 63);
  render();
  std::vector<int> got = pickAt(SbVec3f(3, 3, 0));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(pickAt(SbVec3f(-100, 3, 0)).empty());
}

TEST_F(PointPick, thinnedBucketOffersItsShareOfRandomPoints)
{
  // 1000 points in the first cell, one far point making the second bucket.
  std::vector<float> points;
  for (int i = 0; i < 1000; ++i)
    points.insert(points.end(), {float(i) * 0.001f, 0.5f, 0.0f});
  points.insert(points.end(), {100.0f, 0.5f, 0.0f});
  build(points, 0, 1, 0, 1);
  node->setRenderCulling(false);
  node->setSubSampling(true);
  node->setMaxPoint(300); // 1001 -> 500 -> 250: step 4
  render();
  ASSERT_EQ(node->bucket(0)->m_step, 4);
  const std::vector<Emitted> first = primitives();
  ASSERT_EQ(first.size(), 250u); // the far bucket's single point gives 1 / 4 = 0
  const std::vector<Emitted> second = primitives();
  int same = 0;
  for (size_t k = 0; k < first.size(); ++k)
    if (first[k].index == second[k].index)
      ++same;
  EXPECT_LT(same, 25);
}

} // namespace
