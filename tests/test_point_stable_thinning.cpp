// Thinning that keeps its choice: with stable thinning on, a thinned frame draws the first
// points of each bucket's fixed order, once each, the same frame after frame, and what
// OpenGL receives from the gathered arrays is what the per-point primitive loop emits. Each
// point carries its view index in its colour, read back through feedback mode.

#include "GLTestContext.h"
#include "PointSetScene.h"
#include "PointSetTestAccess.h"

#include <ZelvikNodes/OivPointColorView.h>

#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/details/SoPointDetail.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

using zelvik_test::FeedbackPrimitive;
using zelvik_test::Rgba;

namespace {

const int SIZE = 256;
// More points than one drawing batch holds.
const int N = 520;

// N x N points over [0, 100]², coloured by their index in 24 bits.
class StableThinning : public zelvik_test::PointSetScene<SIZE> {
protected:
  void SetUp() override
  {
    zelvik_test::PointSetScene<SIZE>::SetUp();
    std::vector<float> points;
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i)
        points.insert(points.end(), {100.f * float(i) / float(N - 1),
                                     100.f * float(j) / float(N - 1), 0.f});
    for (int k = 0; k < N * N; ++k)
      rgb.insert(rgb.end(), {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)});
    colors.reset(new OivPointColorView(rgb.data(), N * N));
    build(points, zelvik_test::makeTopDownCamera(0, 100, 0, 100));
    node->setPointColorView(colors.get());
    node->setSubSampling(true);
    node->setFrameStatisticsPrinted(false);
  }

  // The view indices of the points of one render, in the order OpenGL received them.
  std::vector<int> drawnIndices()
  {
    std::vector<int> out;
    for (const FeedbackPrimitive& prim :
         zelvik_test::captureFeedback([&] { ctx->render(root); }, 1 << 23)) {
      const zelvik_test::FeedbackVertex& v = prim.vertices[0];
      out.push_back(int(std::lround(v.r * 255.f)) + (int(std::lround(v.g * 255.f)) << 8) +
                    (int(std::lround(v.b * 255.f)) << 16));
    }
    return out;
  }

  // The points the last frame kept, from the buckets: the first m_numKept of each order,
  // in index order inside a bucket.
  std::vector<int> keptByTheOrders() const
  {
    std::vector<int> out;
    for (int v = 0; v < node->m_numVisibleBuckets; ++v) {
      const OivPSBucket* bucket = node->visibleBucket(v);
      const size_t first = out.size();
      for (int k = 0; k < bucket->m_numKept; ++k)
        out.push_back(bucket->getIndex(bucket->m_drawOrder[k]));
      std::sort(out.begin() + std::ptrdiff_t(first), out.end());
    }
    return out;
  }

  std::vector<int> emittedIndices()
  {
    std::vector<int> out;
    SoCallbackAction action(ctx->viewport());
    action.addPointCallback(
      SoShape::getClassTypeId(),
      [](void* data, SoCallbackAction*, const SoPrimitiveVertex* v) {
        static_cast<std::vector<int>*>(data)->push_back(
          static_cast<const SoPointDetail*>(v->getDetail())->getCoordinateIndex());
      },
      &out);
    action.apply(root);
    return out;
  }

  std::vector<Rgba> picture()
  {
    ctx->render(root);
    std::vector<Rgba> out;
    for (int y = 0; y < SIZE; ++y)
      for (int x = 0; x < SIZE; ++x)
        out.push_back(ctx->pixel(x, y));
    return out;
  }

  std::vector<uint8_t> rgb;
  std::unique_ptr<OivPointColorView> colors;
};

TEST_F(StableThinning, framesDrawTheFirstPointsOfEachFixedOrderOnceEach)
{
  EXPECT_FALSE(node->getStableThinning());
  EXPECT_EQ(node->bucket(0)->m_drawOrder, nullptr) << "orders are made only when asked";
  // Switched on after the buckets were filled: each gets a permutation of its positions.
  node->setStableThinning(true);
  for (int b = 0; b < node->bucketCount(); ++b) {
    const OivPSBucket* bucket = node->bucket(b);
    ASSERT_NE(bucket->m_drawOrder, nullptr);
    std::vector<int> order(bucket->m_drawOrder, bucket->m_drawOrder + bucket->m_numPoints);
    std::sort(order.begin(), order.end());
    for (int k = 0; k < bucket->m_numPoints; ++k)
      ASSERT_EQ(order[size_t(k)], k) << "bucket " << b;
  }

  node->setMaxPoint(20000);
  const std::vector<int> drawn = drawnIndices();
  ASSERT_GT(node->m_samplingStep, 1);
  EXPECT_EQ(int64_t(drawn.size()), node->getFrameStatistics().pointsKept);
  // The points the buckets chose, in index order inside a bucket, as the per-point primitive
  // loop emits them.
  EXPECT_EQ(drawn, keptByTheOrders());
  EXPECT_EQ(emittedIndices(), drawn);
  std::vector<int> once = drawn;
  std::sort(once.begin(), once.end());
  EXPECT_EQ(std::unique(once.begin(), once.end()), once.end()) << "a point drawn twice";

  // A larger share adds points to those drawn before.
  node->setMaxPoint(40000);
  std::vector<int> more = drawnIndices();
  std::sort(more.begin(), more.end());
  EXPECT_GT(more.size(), once.size());
  EXPECT_TRUE(std::includes(more.begin(), more.end(), once.begin(), once.end()));

  node->setStableThinning(false);
  EXPECT_EQ(node->bucket(0)->m_drawOrder, nullptr);
}

TEST_F(StableThinning, anUnchangedViewGivesTheSamePictureOnlyWhenOn)
{
  node->setMaxPoint(20000);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    node->setStableThinning(on);
    const std::vector<Rgba> first = picture();
    const std::vector<Rgba> second = picture();
    int changed = 0;
    for (size_t k = 0; k < first.size(); ++k)
      if (first[k] != second[k])
        ++changed;
    EXPECT_GT(ctx->countPixelsNot(), 10000);
    if (on)
      EXPECT_EQ(changed, 0);
    else
      EXPECT_GT(changed, 1000) << "fresh random points every frame";
  }
}

// Every point once, in bucket and index order, when the budget does not thin: across the
// drawing batches too.
TEST_F(StableThinning, anUnthinnedFrameDrawsEveryPointOfTheBucketsInIndexOrder)
{
  node->setStableThinning(true);
  node->setMaxPoint(N * N);
  const std::vector<int> drawn = drawnIndices();
  std::vector<int> expected;
  for (int v = 0; v < node->m_numVisibleBuckets; ++v)
    for (int k = 0; k < node->visibleBucket(v)->m_numPoints; ++k)
      expected.push_back(node->visibleBucket(v)->getIndex(k));
  EXPECT_EQ(int(expected.size()), N * N);
  EXPECT_EQ(drawn, expected);
}

} // namespace
