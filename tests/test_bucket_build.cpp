// The bucket build on its own: what it hands over, and that what it keeps dies with it.

#include "GLTestContext.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPSBucket.h>

#include "points/BucketBuild.h"
#include "points/PointDrawPipeline.h"

#include <Inventor/lists/SbPList.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using ZelvikPoints::BucketBuild;
using ZelvikPoints::BuiltBuckets;

// Points at two opposite corners of a 100 x 50 x 10 box, and 70 more near the first.
std::vector<float> twoCorners()
{
  std::vector<float> xyz = {0, 0, 0, 100, 50, 10};
  for (int k = 0; k < 70; ++k) {
    xyz.push_back(0.01f * float(k));
    xyz.push_back(0.5f);
    xyz.push_back(0.5f);
  }
  return xyz;
}

TEST(BucketBuild, handsOverTheFilledCellsInCellOrderWithTheirFrameArrays)
{
  zelvik_test::initToolkit();
  std::vector<float> xyz = twoCorners();
  OivArrayToPointSetAdaptor view(xyz.data(), int(xyz.size() / 3));
  BucketBuild build(view);
  EXPECT_EQ(build.cellCount(0), 26);
  EXPECT_EQ(build.cellCount(1), 13);
  EXPECT_EQ(build.cellCount(2), 3);
  ZelvikPoints::PointDrawPipeline drawing;
  ASSERT_TRUE(build.run(drawing));
  EXPECT_TRUE(drawing.reserved());
  const BuiltBuckets built = build.take();
  ASSERT_NE(built.list, nullptr);
  ASSERT_EQ(built.list->getLength(), 2);
  const OivPSBucket* first = static_cast<const OivPSBucket*>((*built.list)[0]);
  const OivPSBucket* last = static_cast<const OivPSBucket*>((*built.list)[1]);
  EXPECT_EQ(first->m_numPoints, 71);
  EXPECT_EQ(first->m_bbox.getMin(), SbVec3f(0, 0, 0));
  EXPECT_EQ(last->m_numPoints, 1);
  EXPECT_EQ(last->getIndex(0), 1);
  EXPECT_EQ(last->m_bbox.getMax(), SbVec3f(100, 50, 10));
  // One bit per position of the largest bucket, all clear: two words for 71 points.
  EXPECT_EQ(built.chosenPositions[0], 0u);
  EXPECT_EQ(built.chosenPositions[1], 0u);
  for (int b = 0; b < 2; ++b) {
    built.distances[b] = 1.0f;
    built.sortedOrder[b] = built.visible[b] = built.reorder[b] = b;
  }
  ZelvikPoints::releaseBuckets(built);
}

TEST(BucketBuild, anEmptyViewGivesNoBucketsAndArraysOfOneEntry)
{
  zelvik_test::initToolkit();
  OivArrayToPointSetAdaptor view(nullptr, 0);
  BucketBuild build(view);
  ZelvikPoints::PointDrawPipeline drawing;
  ASSERT_TRUE(build.run(drawing));
  const BuiltBuckets built = build.take();
  EXPECT_EQ(built.list->getLength(), 0);
  built.visible[0] = 0;
  EXPECT_EQ(built.chosenPositions[0], 0u);
  ZelvikPoints::releaseBuckets(built);
}

// The sanitizer build's leak check sees what a build that is not taken would leave behind.
TEST(BucketBuild, aBuildNotTakenReleasesItsBucketsAndArrays)
{
  zelvik_test::initToolkit();
  std::vector<float> xyz = twoCorners();
  OivArrayToPointSetAdaptor view(xyz.data(), int(xyz.size() / 3));
  ZelvikPoints::PointDrawPipeline drawing;
  {
    BucketBuild built(view);
    ASSERT_TRUE(built.run(drawing));
  }
  BucketBuild laidOnly(view);
  EXPECT_EQ(laidOnly.cellCount(0), 26);
}

} // namespace
