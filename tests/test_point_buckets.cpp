// Point-set node: configuration, notification and the filing of points into buckets.

#include "GLTestContext.h"
#include "PointSetTestAccess.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>

#include <Inventor/sensors/SoNodeSensor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using zelvik_test::PointSetProbe;

namespace {

// Checks how a point-set node divides a view's bounds into a grid, files point indices into one
// bucket per occupied cell, and carries its settings through notification and copying. Each test
// wraps a coordinate array in a view, hands that view to a node and reads the node's buckets and
// counters directly. Buckets keep a pointer to the view, so arrays and views are declared before
// the node that uses them and outlive it. Nothing is rendered here; setting the view is what
// triggers the filing.
struct NodeRef {
  PointSetProbe* node;
  // A new node starts with a reference count of zero, so it is referenced at once; the matching
  // unref then deletes it when nobody else holds it.
  NodeRef() : node(new PointSetProbe) { node->ref(); }
  ~NodeRef() { node->unref(); }
  PointSetProbe* operator->() const { return node; }
};

class PointBuckets : public ::testing::Test {
protected:
  // Node classes must be registered with the toolkit before the first node is constructed, so this
  // runs ahead of every test body.
  void SetUp() override { zelvik_test::initToolkit(); }
};

// Cell position i + nx (j + ny k) of a bucket, from its box centre.
int cellOf(const PointSetProbe& node, const OivPSBucket* bucket, const float lo[3],
           const float size[3])
{
  // The centre lies half a cell from either face, so rounding cannot tip the floor into a
  // neighbour. With 26 cells over 100, the last centre is about 98.08, and 98.08 / 3.846 = 25.5
  // gives 25.
  const SbVec3f c = bucket->m_bbox.getCenter();
  int idx[3];
  for (int a = 0; a < 3; ++a) {
    const float t = size[a] > 0.0f ? std::floor((c[a] - lo[a]) / size[a]) : 0.0f;
    // An infinite extent makes the quotient NaN, which must not be converted to int; such a grid
    // has a single cell, so 0 is the right position.
    idx[a] = std::isfinite(t) ? int(t) : 0;
  }
  // In a 26 x 13 x 3 grid the last cell is 25 + 26 * (12 + 13 * 2) = 1013, one less than the 1014
  // cells.
  return idx[0] + node.m_numBucketsX * (idx[1] + node.m_numBucketsY * idx[2]);
}

struct BucketingCase {
  const char* name;
  std::vector<float> points;
  int nx, ny, nz;
  int filed; // points that land in a bucket
};

TEST_F(PointBuckets, cellGridsAndFiling)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The finite cases fit 1 + floor(25 * extent / longest extent) cells per axis. For 10, 0.4 and
  // 0.39 that is 26, 2 and 1, as 25 * 0.39 / 10 = 0.975 stays below one; an axis without extent
  // gets one cell.
  const BucketingCase cases[] = {
    {"extents 100 50 10", {0, 0, 0, 100, 50, 10, 50, 25, 5, 99, 1, 9.9f}, 26, 13, 3, 4},
    {"extents 10 0.4 0.39", {0, 0, 0, 10, 0.4f, 0.39f, 5, 0.2f, 0.2f}, 26, 2, 1, 3},
    {"zero extent on z", {0, 0, 5, 10, 4, 5, 3, 3, 5, 10, 0, 5}, 26, 11, 1, 4},
    {"all points coincide", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 1, 1, 4},
    {"one point", {3, 4, 5}, 1, 1, 1, 1},
    {"two points", {0, 0, 0, 10, 10, 10}, 26, 26, 26, 2},
    {"undefined point is filed too", {-100, 0, 0, 0, 0, 0, 100, 1, 1}, 26, 1, 1, 3},
    {"NaN point is left out", {0, 0, 0, nan, 1, 1, 10, 10, 10, 5, nan, 5}, 26, 26, 26, 2},
    {"infinite coordinate gives one cell", {0, 0, 0, inf, 1, 1, 5, 5, 5}, 1, 1, 1, 3},
  };
  for (const BucketingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values = c.points;
    const int num = int(values.size() / 3);
    OivArrayToPointSetAdaptor view(values.data(), num);
    NodeRef node;
    node->setPointSetView(&view);
    EXPECT_EQ(node->m_numBucketsX, c.nx);
    EXPECT_EQ(node->m_numBucketsY, c.ny);
    EXPECT_EQ(node->m_numBucketsZ, c.nz);
    EXPECT_EQ(node->m_numVisibleBuckets, 0);

    float lo[3], hi[3], size[3];
    view.getBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    const int counts[3] = {c.nx, c.ny, c.nz};
    // Cells are stretched to fill the bounds exactly, so their sides differ by axis: 100 / 26 and
    // 50 / 13 are about 3.85, but 10 / 3 is about 3.33.
    for (int a = 0; a < 3; ++a)
      size[a] = (hi[a] - lo[a]) / float(counts[a]);

    int filed = 0;
    // Starts below cell 0 so that a first bucket in that cell passes the strict comparison, which
    // also rules out two buckets for one cell.
    int lastCell = -1;
    std::vector<int> seen(size_t(num), 0);
    for (int b = 0; b < node->bucketCount(); ++b) {
      const OivPSBucket* bucket = node->bucket(b);
      ASSERT_GT(bucket->m_numPoints, 0) << "empty bucket kept";
      EXPECT_EQ(bucket->m_view, &view);
      const int cell = cellOf(*node.node, bucket, lo, size);
      EXPECT_GT(cell, lastCell) << "cells out of x-fastest order";
      lastCell = cell;
      const SbVec3f& bmin = bucket->m_bbox.getMin();
      const SbVec3f& bmax = bucket->m_bbox.getMax();
      for (int k = 0; k < bucket->m_numPoints; ++k) {
        if (k > 0) {
          // Within a bucket the points keep the order of the view.
          EXPECT_LT(bucket->getIndex(k - 1), bucket->getIndex(k));
        }
        const int index = bucket->getIndex(k);
        ++seen[size_t(index)];
        // Compares addresses, not coordinates: the bucket hands out the view's own point rather
        // than a copy.
        EXPECT_EQ(bucket->getPoint(k), view.getPoint(index));
        const float* p = view.getPoint(index);
        for (int a = 0; a < 3; ++a) {
          // The slack grows with the coordinate, since float rounding does too: 0.0001 at 0 and
          // about 0.01 at 100.
          const float tol = 1e-4f * (1.0f + std::fabs(p[a]));
          EXPECT_GE(p[a], bmin[a] - tol);
          EXPECT_LE(p[a], bmax[a] + tol);
        }
      }
      filed += bucket->m_numPoints;
    }
    EXPECT_EQ(filed, c.filed);
    // Left-out points are seen zero times, so the bound is at most one. Together with the total
    // above, this proves that the expected number of distinct points was filed.
    for (int i = 0; i < num; ++i)
      EXPECT_LE(seen[size_t(i)], 1);
  }
}

// The maximum corner divides to exactly 26, 13 and 3, one past the last cell on each axis, yet it
// has to land in cell (25, 12, 2) instead of outside the grid.
TEST_F(PointBuckets, cellSizesAndMaximumCornerInLastCell)
{
  std::vector<float> values = {0, 0, 0, 100, 50, 10};
  OivArrayToPointSetAdaptor view(values.data(), 2);
  NodeRef node;
  node->setPointSetView(&view);
  ASSERT_EQ(node->bucketCount(), 2);
  const OivPSBucket* first = node->bucket(0);
  EXPECT_EQ(first->m_bbox.getMin(), SbVec3f(0, 0, 0));
  EXPECT_FLOAT_EQ(first->m_bbox.getMax()[0], 100.0f / 26.0f);
  EXPECT_FLOAT_EQ(first->m_bbox.getMax()[1], 50.0f / 13.0f);
  EXPECT_FLOAT_EQ(first->m_bbox.getMax()[2], 10.0f / 3.0f);
  const OivPSBucket* last = node->bucket(1);
  EXPECT_EQ(last->getIndex(0), 1);
  EXPECT_FLOAT_EQ(last->m_bbox.getMin()[0], 25.0f * (100.0f / 26.0f));
  EXPECT_FLOAT_EQ(last->m_bbox.getMin()[1], 12.0f * (50.0f / 13.0f));
  EXPECT_FLOAT_EQ(last->m_bbox.getMin()[2], 2.0f * (10.0f / 3.0f));
  EXPECT_FLOAT_EQ(last->m_bbox.getMax()[0], 100.0f);
}

TEST_F(PointBuckets, noPointsBuildsNoBuckets)
{
  // A null array is acceptable here because the count is zero.
  OivArrayToPointSetAdaptor view(nullptr, 0);
  NodeRef node;
  node->setPointSetView(&view);
  EXPECT_EQ(node->bucketCount(), 0);
  EXPECT_EQ(node->m_numVisibleBuckets, 0);
}

TEST_F(PointBuckets, secondViewReplacesBucketsAndNullViewKeepsThemSilently)
{
  std::vector<float> a = {0, 0, 0, 10, 10, 10, 5, 5, 5};
  std::vector<float> b = {0, 0, 0, 1, 0, 0};
  OivArrayToPointSetAdaptor first(a.data(), 3);
  OivArrayToPointSetAdaptor second(b.data(), 2);
  NodeRef node;
  node->setPointSetView(&first);
  EXPECT_EQ(node->bucketCount(), 3);
  node->setPointSetView(&second);
  ASSERT_EQ(node->bucketCount(), 2);
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(node->bucket(k)->m_view, &second);

  int notices = 0;
  SoNodeSensor sensor([](void* data, SoSensor*) { ++*static_cast<int*>(data); }, &notices);
  // Priority 0 makes the sensor fire during the change itself; a queued sensor would wait for an
  // event loop that the test does not run.
  sensor.setPriority(0);
  sensor.attach(node.node);
  node->setPointSetView(nullptr);
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(node->getPointSetView(), nullptr);
  // The old buckets stay until another view is set and still point to the second view, which
  // therefore has to outlive them.
  EXPECT_EQ(node->bucketCount(), 2);
}

TEST_F(PointBuckets, freshNodeDefaults)
{
  NodeRef node;
  EXPECT_TRUE(node->getRenderCulling());
  EXPECT_FALSE(node->getRenderSorting());
  EXPECT_FALSE(node->getSubSampling());
  EXPECT_EQ(node->getRenderingStyle(), ZelvikPointSet::BUCKET_POINT_SET);
  EXPECT_EQ(node->getPointSetView(), nullptr);
  EXPECT_EQ(node->m_maxPoint, 500000);
  EXPECT_EQ(node->m_hackPickRadius, 5.0f);
  EXPECT_EQ(node->m_samplingStep, 1);
  EXPECT_EQ(node->bucketCount(), 0);
  // The bucket array is not allocated until a view is set.
  EXPECT_EQ(node->m_buckets, nullptr);
}

TEST_F(PointBuckets, settersThatChangeThePictureNotifyOthersDoNot)
{
  NodeRef node;
  std::vector<float> values = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  OivArrayToPointSetAdaptor view(values.data(), 3);
  int notices = 0;
  SoNodeSensor sensor([](void* data, SoSensor*) { ++*static_cast<int*>(data); }, &notices);
  sensor.setPriority(0);
  sensor.attach(node.node);
  struct Setter {
    const char* name;
    std::function<void()> call;
    int notices;
  };
  // The setters run in this order on one node, each with a value other than the default, so the
  // expected counts say nothing about setting an unchanged value. Setting the view notifies once,
  // however many buckets it files.
  const Setter setters[] = {
    {"style", [&] { node->setRenderingStyle(ZelvikPointSet::BUCKET_BBOX); }, 1},
    {"culling", [&] { node->setRenderCulling(false); }, 1},
    {"sorting", [&] { node->setRenderSorting(true); }, 1},
    {"sub-sampling", [&] { node->setSubSampling(true); }, 1},
    {"view", [&] { node->setPointSetView(&view); }, 1},
    {"budget", [&] { node->setMaxPoint(7); }, 1},
    {"pick radius", [&] { node->setHackPickRadius(2.0f); }, 0},
  };
  for (const Setter& s : setters) {
    SCOPED_TRACE(s.name);
    // Reset before each call so that a count belongs to one setter alone.
    notices = 0;
    s.call();
    EXPECT_EQ(notices, s.notices);
  }
  EXPECT_EQ(node->getRenderingStyle(), ZelvikPointSet::BUCKET_BBOX);
  EXPECT_FALSE(node->getRenderCulling());
  EXPECT_TRUE(node->getRenderSorting());
  EXPECT_TRUE(node->getSubSampling());
  EXPECT_EQ(node->m_maxPoint, 7);
  EXPECT_EQ(node->m_hackPickRadius, 2.0f);
}

TEST_F(PointBuckets, copiesShareViewAndConfigurationButOwnTheirBuckets)
{
  std::vector<float> values = {0, 0, 0, 10, 10, 10, 5, 5, 5};
  OivArrayToPointSetAdaptor view(values.data(), 3);
  NodeRef source;
  source->setPointSetView(&view);
  source->setRenderingStyle(ZelvikPointSet::FULL_POINT_SET);
  source->setRenderCulling(false);
  source->setRenderSorting(true);
  source->setSubSampling(true);
  source->setMaxPoint(123);
  source->setHackPickRadius(9.0f);

  // Covers the copy constructor, while the assignment below covers the other path. The copy needs
  // its own reference, as the holder only creates default nodes.
  PointSetProbe* copy = new PointSetProbe(*source.node);
  copy->ref();
  NodeRef assigned;
  *assigned.node = *source.node;
  for (PointSetProbe* node : {copy, assigned.node}) {
    EXPECT_EQ(node->getPointSetView(), &view);
    EXPECT_EQ(node->getRenderingStyle(), ZelvikPointSet::FULL_POINT_SET);
    EXPECT_FALSE(node->getRenderCulling());
    EXPECT_TRUE(node->getRenderSorting());
    EXPECT_TRUE(node->getSubSampling());
    EXPECT_EQ(node->m_maxPoint, 123);
    EXPECT_EQ(node->m_hackPickRadius, 9.0f);
    ASSERT_EQ(node->bucketCount(), source->bucketCount());
    // Separate arrays and separate bucket objects let each node free its own without touching
    // those of the source.
    EXPECT_NE(node->m_buckets, source->m_buckets);
    EXPECT_NE(node->m_visibleBuckets, source->m_visibleBuckets);
    for (int b = 0; b < node->bucketCount(); ++b)
      EXPECT_NE(node->bucket(b), source->bucket(b));
  }
  copy->unref();

  // Assigning a node without a view leaves the target without view and buckets.
  NodeRef empty;
  *assigned.node = *empty.node;
  EXPECT_EQ(assigned->getPointSetView(), nullptr);
  EXPECT_EQ(assigned->bucketCount(), 0);
  // The source keeps its buckets after one duplicate has been released and the other cleared.
  EXPECT_EQ(source->bucketCount(), 3);
}

} // namespace
