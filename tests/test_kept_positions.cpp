// Which points of a bucket a frame keeps: the share of each bucket, and the positions drawn,
// emitted and handed to the drawing pipeline, all from one rule; and whether attenuation can
// draw a box's points larger.

#include <ZelvikNodes/OivPSBucket.h>

#include "points/KeptPositions.h"
#include "points/PointGrowth.h"

#include <Inventor/SbBox3f.h>
#include <Inventor/SbMatrix.h>
#include <Inventor/lists/SbPList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using ZelvikPoints::KeptPositions;

// A bucket of `count` points (view indices 0 .. count - 1) drawn at `step`, keeping `kept`.
std::unique_ptr<OivPSBucket> bucketOf(int count, int step, int kept)
{
  // The bucket has no view behind it, which is enough here because these tests only deal with
  // positions and counts.
  std::unique_ptr<OivPSBucket> bucket(new OivPSBucket(nullptr, 0, 0, 0, 1, 1, 1));
  int32_t* list = bucket->allocatePoints(count);
  for (int k = 0; k < count; ++k)
    list[k] = k;
  bucket->m_step = step;
  bucket->m_numKept = kept;
  return bucket;
}

// Takes the whole share in runs of at most `run`; the last one may be shorter, as 5 points in runs
// of 2 come as 2, 2 and 1. The vector grows first and the new tail is filled in place.
std::vector<int> take(KeptPositions& positions, const OivPSBucket& bucket, int run)
{
  std::vector<int> taken;
  positions.start(bucket);
  while (positions.left() > 0) {
    const int count = std::min(run, positions.left());
    taken.resize(taken.size() + size_t(count));
    positions.take(taken.data() + taken.size() - size_t(count), count);
  }
  return taken;
}

TEST(KeptPositions, theKeptCountIsEveryPointAtStepOneElseTheShareAtMostTheBucket)
{
  // Step 1 overrides a share of 3 and gives all 10 points, a share of 0 stays 0, and a share of 12
  // is cut to the 10 points there are.
  struct Case {
    int count, step, kept, expected;
  } cases[] = {{10, 1, 3, 10}, {10, 2, 5, 5}, {10, 4, 0, 0}, {10, 2, 12, 10}};
  for (const Case& c : cases)
    EXPECT_EQ(ZelvikPoints::keptPoints(*bucketOf(c.count, c.step, c.kept)), c.expected)
      << c.count << " points at step " << c.step << " keeping " << c.kept;
}

TEST(KeptPositions, sharesRoundTheRunningSumSoThatManySmallBucketsKeepTheirTotal)
{
  // Three buckets of 5 at step 2 hold 7.5 points: 2, 3 and 2 of them, not 2 each.
  std::vector<std::unique_ptr<OivPSBucket>> buckets;
  // The list only borrows the pointers; the vector of unique pointers owns the buckets and has to
  // outlive it.
  SbPList list;
  for (int b = 0; b < 3; ++b) {
    buckets.push_back(bucketOf(5, 2, 0));
    list.append(buckets.back().get());
  }
  // Shares follow the visible order, not the list order. The running sum goes 2.5, 5, 7.5 and is
  // rounded down to 2, 5, 7, so buckets 2, 0 and 1 get the differences 2, 3 and 2.
  const int visible[] = {2, 0, 1};
  EXPECT_EQ(ZelvikPoints::shareKeptPoints(list, visible, 3), 7);
  EXPECT_EQ(buckets[2]->m_numKept, 2);
  EXPECT_EQ(buckets[0]->m_numKept, 3);
  EXPECT_EQ(buckets[1]->m_numKept, 2);
}

TEST(KeptPositions, aFullBucketIsTakenInIndexOrder)
{
  uint64_t state = 1;
  KeptPositions positions(state, nullptr);
  EXPECT_EQ(take(positions, *bucketOf(5, 1, 0), 2), (std::vector<int>{0, 1, 2, 3, 4}));
  // A full bucket needs no random numbers, so the generator must not move; the positions of later
  // buckets depend on its state.
  EXPECT_EQ(state, 1u);
}

TEST(KeptPositions, aFixedOrderGivesItsFirstPositionsInIncreasingOrderAndLeavesTheMarksClear)
{
  std::unique_ptr<OivPSBucket> bucket = bucketOf(130, 4, 20);
  ASSERT_TRUE(bucket->makeDrawOrder(99));
  std::vector<int> expected(bucket->m_drawOrder, bucket->m_drawOrder + 20);
  std::sort(expected.begin(), expected.end());
  // One bit for each position: 130 points need three words of 64 bits.
  uint64_t marks[3] = {0, 0, 0};
  uint64_t state = 1;
  KeptPositions positions(state, marks);
  // The same marks serve all three runs, so a bit left set by one would show up as an extra
  // position in the next.
  for (const int run : {1, 7, 20}) {
    EXPECT_EQ(take(positions, *bucket, run), expected) << "runs of " << run;
    EXPECT_EQ(marks[0] | marks[1] | marks[2], 0u);
  }
  // Without the marks the order is not walked: fresh positions.
  KeptPositions unmarked(state, nullptr);
  EXPECT_EQ(take(unmarked, *bucket, 20).size(), 20u);
  EXPECT_NE(state, 1u);
}

TEST(KeptPositions, freshPositionsFollowTheGeneratorWhateverTheRunsAndCoverTheBucket)
{
  std::unique_ptr<OivPSBucket> bucket = bucketOf(100000, 2, 50000);
  // Both generators start from the same state, so any difference can only come from the run
  // length, 1 against 4096.
  uint64_t byOne = 42, byMany = 42;
  KeptPositions one(byOne, nullptr), many(byMany, nullptr);
  const std::vector<int> a = take(one, *bucket, 1);
  const std::vector<int> b = take(many, *bucket, 4096);
  EXPECT_EQ(a, b);
  EXPECT_EQ(byOne, byMany);
  // A bucket larger than 32768 points is reached past the first 32768 of them.
  EXPECT_GT(*std::max_element(a.begin(), a.end()), 90000);
  EXPECT_GE(*std::min_element(a.begin(), a.end()), 0);
}

TEST(KeptPositions, asAPositionSourceItStartsEachBucketWhenThePreviousOneIsTaken)
{
  std::unique_ptr<OivPSBucket> first = bucketOf(50, 2, 25);
  std::unique_ptr<OivPSBucket> second = bucketOf(40, 4, 10);
  uint64_t direct = 7, drawn = 7;
  KeptPositions reference(direct, nullptr);
  // The reference takes each bucket whole, while the source below gets the first one in two draws,
  // 10 and 15, with no call to start().
  std::vector<int> expected = take(reference, *first, 25);
  const std::vector<int> more = take(reference, *second, 10);
  expected.insert(expected.end(), more.begin(), more.end());

  KeptPositions source(drawn, nullptr);
  ZelvikPoints::PositionSource& asSource = source;
  std::vector<int> got(35);
  asSource.draw(first.get(), got.data(), 10);
  asSource.draw(first.get(), got.data() + 10, 15);
  // The first bucket's 25 positions are used up by now, which is what lets the source begin the
  // second one by itself.
  asSource.draw(second.get(), got.data() + 25, 10);
  EXPECT_EQ(got, expected);
}

TEST(PointGrowth, aBoxMayGrowItsPointsWhenACornerLiesNearerTheEyeThanTheReference)
{
  // The view matrix moves everything 100 away from the eye, so a point at z = -4800 has depth
  // 4900, nearer than the reference of 5000, and one at -4910 has depth 5010. The last case, an
  // empty box, has no corner that could grow.
  SbMatrix modelView;
  modelView.setTranslate(SbVec3f(0, 0, -100));
  struct Case {
    SbBox3f box;
    bool grows;
  } cases[] = {
    {SbBox3f(-1, -1, -1, 1, 1, 1), true},
    // Depths 4900 to 5100 beyond the eye, and 5010 to 5100.
    {SbBox3f(0, 0, -5000, 1, 1, -4800), true},
    {SbBox3f(0, 0, -5000, 1, 1, -4910), false},
    {SbBox3f(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZelvikPoints::mayGrow(modelView, c.box, 5000.0), c.grows)
      << c.box.getMin()[2] << " to " << c.box.getMax()[2];
}

} // namespace
