// The search of a point-set pick, without GL: which points of which buckets a widened line
// offers, in what order, and which it leaves to the toolkit's test unoffered.

#include "GLTestContext.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPSBucket.h>

#include "pick/PointRayPick.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/lists/SbPList.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace {

using ZelvikPick::ObjectRay;

const double kInf = std::numeric_limits<double>::infinity();

// The line x = y = 0 along +z, its volume `radius` wide at the origin, widening by `growth`
// per unit beyond it.
ObjectRay alongZ(double radius, double growth = 0.0)
{
  return ObjectRay{{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, -kInf, kInf, radius, growth};
}

struct Offered : ZelvikPick::PointPickTarget {
  std::vector<int> indices;
  void point(int index, const float*) override { indices.push_back(index); }
};

// Buckets over an array cloud, each a box given by its corners holding the listed points.
struct Cloud {
  explicit Cloud(std::vector<float> xyz)
    : points(std::move(xyz)), view(points.data(), int(points.size() / 3))
  {
  }
  ~Cloud()
  {
    for (int b = 0; b < buckets.getLength(); ++b)
      delete static_cast<OivPSBucket*>(buckets[b]);
  }
  void bucket(SbVec3f lo, SbVec3f hi, std::vector<int> members)
  {
    OivPSBucket* b = new OivPSBucket(&view, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    for (int m : members)
      b->addPoint(m);
    buckets.append(b);
  }
  std::vector<int> pick(const ObjectRay& ray)
  {
    // Every hit kept: nothing the action holds shortens the search.
    SoRayPickAction action(SbViewportRegion(100, 100));
    action.setPickAll(TRUE);
    Offered offered;
    ZelvikPick::pickPoints(&action, ray, buckets, offered);
    return offered.indices;
  }

  std::vector<float> points;
  OivArrayToPointSetAdaptor view;
  SbPList buckets;
};

TEST(PointRayPick, pointsBeyondTheReachAtTheBucketsExitAreNotOffered)
{
  zelvik_test::initToolkit();
  struct Case {
    double radius;
    double growth;
    float offset;
    bool offered;
  } cases[] = {
    {0.5, 0.0, 0.4f, true},
    {0.5, 0.0, 0.6f, false},
    // The widened line leaves the box, which ends at z = 10, where t = 10 + 0.5 + 0.1 t:
    // the cone reaches 0.5 + 0.1 * 10.5 / 0.9 = 1.667 there.
    {0.5, 0.1, 1.6f, true},
    {0.5, 0.1, 1.75f, false},
  };
  for (const Case& c : cases) {
    Cloud cloud({c.offset, 0.0f, 1.0f});
    cloud.bucket(SbVec3f(-2, -2, 0), SbVec3f(2, 2, 10), {0});
    const std::vector<int> expected = c.offered ? std::vector<int>{0} : std::vector<int>{};
    EXPECT_EQ(cloud.pick(alongZ(c.radius, c.growth)), expected)
      << "radius " << c.radius << " growth " << c.growth << " offset " << c.offset;
  }
}

TEST(PointRayPick, undefinedPointsOnTheLineAreNeverOffered)
{
  zelvik_test::initToolkit();
  Cloud cloud({-100.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2.0f});
  // The line through the undefined point itself.
  cloud.bucket(SbVec3f(-101, -1, 0), SbVec3f(1, 1, 3), {0, 1});
  ObjectRay ray = alongZ(0.5);
  ray.origin[0] = -100.0;
  EXPECT_TRUE(cloud.pick(ray).empty());
  EXPECT_EQ(cloud.pick(alongZ(0.5)), std::vector<int>{1});
}

TEST(PointRayPick, bucketsAreSearchedByEntryAlongTheLineAndEachInIndexOrder)
{
  zelvik_test::initToolkit();
  Cloud cloud({0, 0, 25, 0, 0, 21, 0, 0, 5, 0, 0, 1, 0, 0, 12});
  // Listed far, near, middle; a box the line misses and an empty one in between.
  cloud.bucket(SbVec3f(-1, -1, 20), SbVec3f(1, 1, 30), {0, 1});
  cloud.bucket(SbVec3f(5, 5, 0), SbVec3f(6, 6, 30), {});
  cloud.bucket(SbVec3f(-1, -1, 0), SbVec3f(1, 1, 10), {2, 3});
  cloud.bucket(SbVec3f(-1, -1, 10), SbVec3f(1, 1, 20), {});
  cloud.bucket(SbVec3f(-1, -1, 10), SbVec3f(1, 1, 20), {4});
  EXPECT_EQ(cloud.pick(alongZ(0.5)), (std::vector<int>{2, 3, 4, 0, 1}));
}

TEST(PointRayPick, aBucketWhoseBoxTheLineMissesIsNotSearched)
{
  zelvik_test::initToolkit();
  // A point on the line filed in a box beside it: only the box decides.
  Cloud cloud({0, 0, 5});
  cloud.bucket(SbVec3f(3, 3, 0), SbVec3f(4, 4, 10), {0});
  EXPECT_TRUE(cloud.pick(alongZ(0.5)).empty());
}

TEST(PointRayPick, theSizeOfACloudIsItsLargestFiniteBoundAndAtLeastOne)
{
  std::vector<float> small = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(ZelvikPick::pointSetSize(OivArrayToPointSetAdaptor(small.data(), 1)), 1.0);
  std::vector<float> far = {1.0f, -5.0e6f, 3.0f, 2.0f, 4.0e6f, 9.0f};
  EXPECT_EQ(ZelvikPick::pointSetSize(OivArrayToPointSetAdaptor(far.data(), 2)), 5.0e6);
}

} // namespace
