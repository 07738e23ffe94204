// The attach of a view's buckets on its own: filed and then kept in the index named, taken
// from that index on the next attach, filed again when the index is not this view's.

#include "GLTestContext.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPSBucket.h>

#include "points/BucketAttach.h"
#include "points/PointDrawPipeline.h"

#include <Inventor/lists/SbPList.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using ZelvikPoints::BucketAttach;
using ZelvikPoints::BuiltBuckets;
using ZelvikPoints::KeptIndex;

// A scan of 40 x 30 points 0.5 apart with heights over 10.
std::vector<float> scan()
{
  std::vector<float> xyz;
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 40; ++i) {
      xyz.push_back(500000.0f + 0.5f * float(i));
      xyz.push_back(4600000.0f + 0.5f * float(j));
      xyz.push_back(200.0f + 0.01f * float(i * j % 1000));
    }
  return xyz;
}

// Attaches through `kept` and answers the buckets' point counts, in order.
std::vector<int> attach(OivArrayToPointSetAdaptor& view, KeptIndex* kept)
{
  ZelvikPoints::PointDrawPipeline drawing;
  BucketAttach attaching(view, kept);
  EXPECT_TRUE(attaching.run(drawing));
  const BuiltBuckets built = attaching.take();
  attaching.keepIndex(*built.list);
  std::vector<int> counts;
  for (int b = 0; b < built.list->getLength(); ++b)
    counts.push_back(static_cast<const OivPSBucket*>((*built.list)[b])->m_numPoints);
  ZelvikPoints::releaseBuckets(built);
  return counts;
}

TEST(BucketAttach, filedBucketsAreKeptAndTakenFromTheIndexNextTime)
{
  zelvik_test::initToolkit();
  std::vector<float> xyz = scan();
  OivArrayToPointSetAdaptor view(xyz.data(), int(xyz.size() / 3));
  KeptIndex kept;
  kept.path = ::testing::TempDir() + "zelvik_attach_" + std::to_string(long(getpid())) + ".idx";
  kept.dataKey = 7;
  std::remove(kept.path.c_str());

  const std::vector<int> filed = attach(view, nullptr);
  EXPECT_EQ(attach(view, &kept), filed);
  EXPECT_FALSE(kept.used);
  EXPECT_EQ(attach(view, &kept), filed);
  EXPECT_TRUE(kept.used);
  kept.file.reset();

  // Other data under the same name: filed again, and the index written for it.
  kept.dataKey = 8;
  EXPECT_EQ(attach(view, &kept), filed);
  EXPECT_FALSE(kept.used);
  EXPECT_EQ(attach(view, &kept), filed);
  EXPECT_TRUE(kept.used);
  kept.file.reset();
  std::remove(kept.path.c_str());
}

TEST(BucketAttach, withoutAPathNothingIsReadOrWritten)
{
  zelvik_test::initToolkit();
  std::vector<float> xyz = scan();
  OivArrayToPointSetAdaptor view(xyz.data(), int(xyz.size() / 3));
  KeptIndex unnamed;
  const std::vector<int> counts = attach(view, &unnamed);
  EXPECT_FALSE(counts.empty());
  EXPECT_EQ(unnamed.file, nullptr);
  EXPECT_FALSE(unnamed.used);
}

} // namespace
