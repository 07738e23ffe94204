// The passes over whole data sets that run on several threads give, bit for bit, what the
// same pass gives on one thread (ZelvikNodes::setMaxThreads(1)), on data of odd sizes whose
// chunks do not divide evenly, and a view of the host's own is read on the calling thread.

#include "GridTestAccess.h"
#include "PointSetTestAccess.h"
#include "ThreadCap.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivCartesianGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using zelvik_test::ThreadCap;

const int kManyThreads = 8;

uint32_t bits(float value)
{
  uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

// `count` values in [0, 8) among NaN, the absent value and -0 spread over the data, so that
// the smallest value, 0, and the largest, 8 - 1/64, occur many times in every chunk.
std::vector<float> oddValues(size_t count)
{
  std::vector<float> values(count);
  uint32_t s = 0x9E3779B9u;
  for (float& v : values) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    switch (s % 97) {
    case 0:
      v = std::numeric_limits<float>::quiet_NaN();
      break;
    case 1:
      v = OivGrid2DView::m_AbsentValue;
      break;
    case 2:
      v = -0.f;
      break;
    default:
      v = float(s >> 23) / 64.f;
      break;
    }
  }
  // +0 first: the serial pass keeps it as the minimum, and the minimum of every later chunk
  // is a -0, which must not replace it.
  values[0] = 0.f;
  return values;
}

std::vector<float> oddValues(int numI, int numJ)
{
  return oddValues(size_t(numI) * size_t(numJ));
}

struct Size {
  int numI, numJ;
};

// Wide, narrow, one row per chunk, and square; none divides into whole chunks.
const Size kOddSizes[] = {{1001, 777}, {3, 40001}, {65537, 3}, {257, 129}, {5, 1}};

struct RangeScan {
  float min, max;
  int numAbsent;
  float viewMin, viewMax;
};

RangeScan scan(OivArrayToGrid2DAdaptor& view, int i0, int i1, int j0, int j1)
{
  RangeScan r{0.f, 0.f, -1, 0.f, 0.f};
  view.setGridMinMax(FLT_MAX, -FLT_MAX);
  view.findGridMinMax(i0, i1, j0, j1, r.min, r.max, r.numAbsent);
  r.viewMin = view.getMinValue();
  r.viewMax = view.getMaxValue();
  return r;
}

void expectSameScan(const RangeScan& serial, const RangeScan& parallel)
{
  EXPECT_EQ(bits(serial.min), bits(parallel.min));
  EXPECT_EQ(bits(serial.max), bits(parallel.max));
  EXPECT_EQ(serial.numAbsent, parallel.numAbsent);
  EXPECT_EQ(bits(serial.viewMin), bits(parallel.viewMin));
  EXPECT_EQ(bits(serial.viewMax), bits(parallel.viewMax));
}

// Every cached normal of the view, components as bits, in linear order.
std::vector<uint32_t> cachedNormals(OivGrid2DView& view)
{
  std::vector<uint32_t> out;
  out.reserve(size_t(view.getNumI()) * size_t(view.getNumJ()) * 3);
  for (int j = 0; j < view.getNumJ(); ++j)
    for (int i = 0; i < view.getNumI(); ++i) {
      float n[3];
      view.getNormal(i, j, n[0], n[1], n[2], 1);
      for (float c : n)
        out.push_back(bits(c));
    }
  return out;
}

TEST(ParallelGridView, rangeScanEqualsTheSerialScan)
{
  for (const Size& size : kOddSizes) {
    SCOPED_TRACE(testing::Message() << size.numI << " x " << size.numJ);
    std::vector<float> values = oddValues(size.numI, size.numJ);
    OivArrayToGrid2DAdaptor view(values.data(), size.numI, size.numJ, 1.f, 1.f, false);
    const int numI = size.numI, numJ = size.numJ;
    const int ranges[][4] = {{0, numI, 0, numJ}, {1, numI - 1, 1, numJ}, {-5, numI + 5, 2, 3}};
    for (const auto& range : ranges) {
      SCOPED_TRACE(testing::Message() << "range " << range[0] << ".." << range[1] << ", "
                                      << range[2] << ".." << range[3]);
      RangeScan serial, parallel;
      {
        ThreadCap cap(1);
        serial = scan(view, range[0], range[1], range[2], range[3]);
      }
      {
        ThreadCap cap(kManyThreads);
        parallel = scan(view, range[0], range[1], range[2], range[3]);
      }
      expectSameScan(serial, parallel);
    }
  }
}

TEST(ParallelGridView, adaptorConstructionScansLikeTheSerialScan)
{
  const Size size = kOddSizes[0];
  std::vector<float> values = oddValues(size.numI, size.numJ);
  int numAbsent[2];
  float range[2][2];
  for (int pass = 0; pass < 2; ++pass) {
    ThreadCap cap(pass == 0 ? 1 : kManyThreads);
    OivArrayToGrid2DAdaptor view(values.data(), size.numI, size.numJ, 1.f, 1.f, false);
    numAbsent[pass] = view.getNumAbsentValues();
    range[pass][0] = view.getMinValue();
    range[pass][1] = view.getMaxValue();
  }
  EXPECT_GT(numAbsent[0], 0);
  EXPECT_EQ(numAbsent[0], numAbsent[1]);
  EXPECT_EQ(bits(range[0][0]), bits(range[1][0]));
  EXPECT_EQ(bits(range[0][1]), bits(range[1][1]));
}

TEST(ParallelGridView, normalsCacheEqualsTheSerialCache)
{
  for (const Size& size : kOddSizes) {
    SCOPED_TRACE(testing::Message() << size.numI << " x " << size.numJ);
    std::vector<float> values = oddValues(size.numI, size.numJ);
    // Spacings that are not powers of two, so that the cross products round.
    OivArrayToGrid2DAdaptor serialView(values.data(), size.numI, size.numJ, 0.37f, 0.23f, true);
    OivArrayToGrid2DAdaptor parallelView(serialView);
    {
      ThreadCap cap(1);
      serialView.generateDefaultNormals();
    }
    {
      ThreadCap cap(kManyThreads);
      parallelView.generateDefaultNormals();
    }
    ASSERT_TRUE(serialView.areNormalsUpdated());
    ASSERT_TRUE(parallelView.areNormalsUpdated());
    EXPECT_TRUE(cachedNormals(serialView) == cachedNormals(parallelView));

    // A partial first update: the rest of the cache holds the fallback normal either way.
    OivArrayToGrid2DAdaptor serialPart(serialView), parallelPart(serialView);
    const int i0 = size.numI / 3, i1 = size.numI - 1, j0 = 1, j1 = size.numJ / 2 + 1;
    {
      ThreadCap cap(1);
      serialPart.updateNormals(i0, i1, j0, j1);
    }
    {
      ThreadCap cap(kManyThreads);
      parallelPart.updateNormals(i0, i1, j0, j1);
    }
    EXPECT_TRUE(cachedNormals(serialPart) == cachedNormals(parallelPart));
  }
}

// The grid node's tiles as bits: for each, its box, valid count, sizes and step errors; then
// the view's range. With `valuesOnly`, boxes and range as values (-0 as 0) and no errors.
std::vector<uint32_t> tileBits(const zelvik_test::TestGrid& node, const OivGrid2DView& view,
                               bool valuesOnly)
{
  auto bitsOf = [&](float value) { return bits(valuesOnly && value == 0.f ? 0.f : value); };
  std::vector<uint32_t> out;
  for (int t = 0; t < node.tileCount(); ++t) {
    const OivHFTile& tile = *node.tile(t);
    for (int a = 0; a < 3; ++a) {
      out.push_back(bitsOf(tile.m_bbox.getMin()[a]));
      out.push_back(bitsOf(tile.m_bbox.getMax()[a]));
    }
    out.push_back(uint32_t(tile.m_numValid));
    out.push_back(uint32_t(tile.m_sizeI));
    out.push_back(uint32_t(tile.m_sizeJ));
    for (float error : tile.m_stepErrors)
      if (!valuesOnly)
        out.push_back(bits(error));
  }
  out.push_back(bitsOf(view.getMinValue()));
  out.push_back(bitsOf(view.getMaxValue()));
  return out;
}

// Tiles after each way of computing them: attach, a second view of the same dimensions,
// then a refresh of a region after values changed in it; with the screen-space error at
// `maxError`.
std::vector<std::vector<uint32_t>> tilesAfterEachUpdate(const Size& size, float maxError,
                                                        bool valuesOnly = false,
                                                        bool rowOrder = false)
{
  std::vector<float> values = oddValues(size.numI, size.numJ);
  OivArrayToGrid2DAdaptor view(values.data(), size.numI, size.numJ, 0.37f, 0.23f, false);
  view.setRowOrderScans(rowOrder);
  OivArrayToGrid2DAdaptor second(view);
  std::vector<std::vector<uint32_t>> out;
  zelvik_test::TestGrid* node = new zelvik_test::TestGrid;
  node->ref();
  node->setMaxScreenError(maxError);
  view.setGridMinMax(FLT_MAX, -FLT_MAX);
  node->setGridView(&view);
  out.push_back(tileBits(*node, view, valuesOnly));
  second.setGridMinMax(FLT_MAX, -FLT_MAX);
  node->setGridView(&second);
  out.push_back(tileBits(*node, second, valuesOnly));
  // A region whose values all became absent, then one raised above the rest.
  const int i0 = size.numI / 5, i1 = size.numI / 2 + 1, j0 = size.numJ / 3, j1 = size.numJ;
  for (float fill : {OivGrid2DView::m_AbsentValue, 100.f}) {
    for (int j = j0; j < j1; ++j)
      for (int i = i0; i < i1; ++i)
        values[size_t(i) + size_t(j) * size_t(size.numI)] = fill;
    node->updateBoundingBoxes(i0, i1, j0, j1);
    out.push_back(tileBits(*node, second, valuesOnly));
  }
  // The first row and column of the second tile row and column, which the first tiles draw
  // too, lowered.
  const int row = std::min(node->m_tileSizeJ, size.numJ - 1);
  const int column = std::min(node->m_tileSizeI, size.numI - 1);
  for (int i = 0; i < size.numI; ++i)
    values[size_t(i) + size_t(row) * size_t(size.numI)] = -50.f;
  for (int j = 0; j < size.numJ; ++j)
    values[size_t(column) + size_t(j) * size_t(size.numI)] = -60.f;
  node->updateBoundingBoxes(0, size.numI, row, row + 1);
  node->updateBoundingBoxes(column, column + 1, 0, size.numJ);
  out.push_back(tileBits(*node, second, valuesOnly));
  node->unref();
  return out;
}

TEST(ParallelGridNode, tileBoxesAndValidCountsEqualTheSerialOnes)
{
  SoDB::init();
  ZelvikNodes::init();
  const Size sizes[] = {{1001, 777}, {3, 40001}, {65537, 3}, {2049, 1025}, {130, 66}};
  for (const Size& size : sizes)
    for (float maxError : {0.0f, 1.0f})
      for (bool rowOrder : {false, true}) {
        SCOPED_TRACE(testing::Message() << size.numI << " x " << size.numJ << ", error " << maxError
                                        << (rowOrder ? ", whole rows" : ""));
        std::vector<std::vector<uint32_t>> serial, parallel;
        {
          ThreadCap cap(1);
          serial = tilesAfterEachUpdate(size, maxError, false, rowOrder);
        }
        {
          ThreadCap cap(kManyThreads);
          parallel = tilesAfterEachUpdate(size, maxError, false, rowOrder);
        }
        ASSERT_EQ(serial.size(), parallel.size());
        for (size_t k = 0; k < serial.size(); ++k)
          EXPECT_TRUE(serial[k] == parallel[k]) << "update " << k;
      }
}

// Without step errors the tiles' ranges come from scans of their parts of each row, their
// neighbour points included; with them from the heights read for the errors, and the
// neighbour points are read after: the same boxes, valid counts and range either way.
TEST(ParallelGridNode, tileRangesAreTheSameWithAndWithoutStepErrors)
{
  SoDB::init();
  ZelvikNodes::init();
  const Size sizes[] = {{1001, 777}, {3, 40001}, {65537, 3}, {130, 66}, {1, 1}, {65, 129}};
  ThreadCap cap(kManyThreads);
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.numI << " x " << size.numJ);
    const std::vector<std::vector<uint32_t>> withErrors = tilesAfterEachUpdate(size, 1.0f, true);
    for (bool rowOrder : {false, true}) {
      SCOPED_TRACE(rowOrder ? "whole rows" : "tile rows");
      const std::vector<std::vector<uint32_t>> ranges =
        tilesAfterEachUpdate(size, 0.0f, true, rowOrder);
      ASSERT_EQ(ranges.size(), withErrors.size());
      for (size_t k = 0; k < ranges.size(); ++k)
        EXPECT_TRUE(ranges[k] == withErrors[k]) << "update " << k;
    }
  }
}

struct ShareRecord {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<double> shares;
  bool elsewhere = false;
};

void recordShare(double share, void* data)
{
  ShareRecord& record = *static_cast<ShareRecord*>(data);
  record.elsewhere = record.elsewhere || std::this_thread::get_id() != record.caller;
  record.shares.push_back(share);
}

// While the tiles' scans run on the library's threads.
TEST(ParallelGridNode, tileScanTellsItsShareOnTheCallingThreadOnly)
{
  SoDB::init();
  ZelvikNodes::init();
  std::vector<float> values = oddValues(2049, 1025);
  ThreadCap cap(kManyThreads);
  for (float maxError : {0.0f, 1.0f}) {
    SCOPED_TRACE(maxError);
    OivArrayToGrid2DAdaptor view(values.data(), 2049, 1025, 1.f, 1.f, false);
    ShareRecord record;
    zelvik_test::TestGrid* node = new zelvik_test::TestGrid;
    node->ref();
    node->setMaxScreenError(maxError);
    node->setScanProgress(recordShare, &record);
    node->setGridView(&view);
    EXPECT_FALSE(record.elsewhere);
    ASSERT_FALSE(record.shares.empty());
    for (size_t k = 1; k < record.shares.size(); ++k)
      EXPECT_GE(record.shares[k], record.shares[k - 1]);
    EXPECT_GT(record.shares.back(), 0.0);
    EXPECT_LE(record.shares.back(), 1.0);
    // Switched off, nothing reports.
    node->setScanProgress(nullptr, nullptr);
    const size_t reports = record.shares.size();
    node->setGridView(&view);
    EXPECT_EQ(record.shares.size(), reports);
    node->unref();
  }
}

// Records the threads that read its values (each thread once, without locking every read).
class ThreadRecordingView : public OivArrayToGrid2DAdaptor {
public:
  using OivArrayToGrid2DAdaptor::getValue;
  using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
  bool getValue(int i, int j, float& value) override
  {
    thread_local int recordedFor = 0;
    if (recordedFor != m_id) {
      recordedFor = m_id;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readers.insert(std::this_thread::get_id());
      }
      if (m_waitForHelp && std::this_thread::get_id() == m_owner)
        zelvik_test::waitForHelp([this] { return readers() >= 2; });
    }
    return OivArrayToGrid2DAdaptor::getValue(i, j, value);
  }
  // The first read on the thread that made the view waits (up to 10 s) until another thread
  // has read it, so that the library's threads get their share of a pass however loaded the
  // machine is; a pass on the calling thread alone only takes longer.
  void setWaitForHelp(bool on) { m_waitForHelp = on; }
  size_t readers()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readers.size();
  }
  bool readOnlyBy(std::thread::id id) const
  {
    return m_readers.size() == 1 && *m_readers.begin() == id;
  }

private:
  static int nextId()
  {
    static std::atomic<int> last(0);
    return ++last;
  }

  const int m_id = nextId();
  const std::thread::id m_owner = std::this_thread::get_id();
  bool m_waitForHelp = false;
  std::mutex m_mutex;
  std::set<std::thread::id> m_readers;
};

// The equality tests above would pass whatever ran them: this shows the passes did spread.
TEST(ParallelGridView, passesSpreadOverThreadsOnlyForViewsThatAllowIt)
{
  if (zelvik_test::usableCores() < 2)
    GTEST_SKIP() << "one core";
  const Size size = kOddSizes[0];
  std::vector<float> values = oddValues(size.numI, size.numJ);
  ThreadCap cap(kManyThreads);
  {
    ThreadRecordingView view(values.data(), size.numI, size.numJ, 1.f, 1.f, true);
    view.setWaitForHelp(true);
    view.generateDefaultNormals();
    float min, max;
    int numAbsent;
    view.findGridMinMax(0, size.numI, 0, size.numJ, min, max, numAbsent);
    EXPECT_GT(view.readers(), 1u);
  }
  {
    ThreadRecordingView view(values.data(), size.numI, size.numJ, 1.f, 1.f, true);
    view.setConcurrentReads(false);
    view.generateDefaultNormals();
    float min, max;
    int numAbsent;
    view.findGridMinMax(0, size.numI, 0, size.numJ, min, max, numAbsent);
    EXPECT_TRUE(view.readOnlyBy(std::this_thread::get_id()));
  }
}

// A host's lattice view over a vector; its reads are the host's code.
class HostLatticeView : public OivCartesianGrid2DView {
public:
  HostLatticeView(const std::vector<float>& values, int numI, int numJ)
    : OivCartesianGrid2DView(numI, numJ, 1.f, 1.f)
    , m_values(values)
  {
  }
  bool isValidAt(int i, int j) override { return isValid(at(i, j)); }
  bool isCellValidAt(int, int) override { return true; }
  bool getValue(int i, int j, float& value) override
  {
    if (std::this_thread::get_id() != m_owner)
      m_foreignReads = true;
    value = at(i, j);
    return isValid(value);
  }
  void getVertex2(int i, int j, float& x, float& y) override
  {
    x = float(i);
    y = float(j);
  }
  bool getLimit2(int, int, int, int, float&, float&, float&, float&) override { return false; }
  bool foreignReads() const { return m_foreignReads; }

private:
  float at(int i, int j) const { return m_values[size_t(i) + size_t(j) * size_t(getNumI())]; }
  const std::vector<float>& m_values;
  const std::thread::id m_owner = std::this_thread::get_id();
  bool m_foreignReads = false;
};

TEST(ParallelGridView, hostViewIsReadOnTheCallingThreadOnly)
{
  const Size size = kOddSizes[0];
  std::vector<float> values = oddValues(size.numI, size.numJ);
  ThreadCap cap(kManyThreads);
  HostLatticeView view(values, size.numI, size.numJ);
  EXPECT_FALSE(view.getConcurrentReads());
  view.findGridMinMax();
  view.generateDefaultNormals();
  ASSERT_TRUE(view.areNormalsUpdated());
  EXPECT_FALSE(view.foreignReads());
}

const int kOddCounts[] = {1000003, 65537, 196613, 7};

TEST(ParallelPointView, boundsEqualTheSerialScan)
{
  for (int num : kOddCounts) {
    SCOPED_TRACE(num);
    std::vector<float> points = oddValues(size_t(num) * 3);
    // Only zeros on x, +0 first and -0 after: the first zero in point order is the bound on
    // both sides, which every chunk but the first would take otherwise.
    for (int p = 0; p < num; ++p)
      points[size_t(p) * 3] = p == 0 ? 0.f : -0.f;
    float bounds[2][6];
    for (int pass = 0; pass < 2; ++pass) {
      ThreadCap cap(pass == 0 ? 1 : kManyThreads);
      OivArrayToPointSetAdaptor view(points.data(), num);
      for (int a = 0; a < 3; ++a) {
        bounds[pass][a] = view.getMinValue()[a];
        bounds[pass][a + 3] = view.getMaxValue()[a];
      }
    }
    for (int a = 0; a < 6; ++a)
      EXPECT_EQ(bits(bounds[0][a]), bits(bounds[1][a])) << a;
  }
}

// num points spread over [0, 1000) x [0, 500) x [0, 40), some with a NaN coordinate, some
// on the bounds' maximum faces; `flat` puts every point at z = 3 (an axis of no extent).
std::vector<float> oddCloud(int num, bool flat)
{
  std::vector<float> values = oddValues(size_t(num) * 3);
  const float scale[3] = {125.f, 62.5f, 5.f};
  for (size_t k = 0; k < values.size(); ++k) {
    float& v = values[k];
    if (v == OivGrid2DView::m_AbsentValue)
      v = 8.f; // on the maximum face
    v *= scale[k % 3];
    if (flat && k % 3 == 2)
      v = 3.f;
  }
  return values;
}

// A bucket as bits: its box, then its view indices.
std::vector<uint32_t> bucketBits(const OivPSBucket& bucket)
{
  std::vector<uint32_t> out;
  for (int a = 0; a < 3; ++a) {
    out.push_back(bits(bucket.m_bbox.getMin()[a]));
    out.push_back(bits(bucket.m_bbox.getMax()[a]));
  }
  for (int k = 0; k < bucket.m_numPoints; ++k)
    out.push_back(uint32_t(bucket.getIndex(k)));
  return out;
}

std::vector<std::vector<uint32_t>> bucketsOf(OivPointSetView& view)
{
  zelvik_test::PointSetProbe* node = new zelvik_test::PointSetProbe;
  node->ref();
  node->setPointSetView(&view);
  std::vector<std::vector<uint32_t>> buckets;
  buckets.push_back(
    {uint32_t(node->m_numBucketsX), uint32_t(node->m_numBucketsY), uint32_t(node->m_numBucketsZ)});
  for (int b = 0; b < node->bucketCount(); ++b)
    buckets.push_back(bucketBits(*node->bucket(b)));
  node->unref();
  return buckets;
}

TEST(ParallelPointNode, bucketsEqualTheSerialBuckets)
{
  SoDB::init();
  ZelvikPointSet::initClass();
  for (bool flat : {false, true})
    for (int num : kOddCounts) {
      SCOPED_TRACE(testing::Message() << num << (flat ? " flat" : ""));
      std::vector<float> points = oddCloud(num, flat);
      OivArrayToPointSetAdaptor view(points.data(), num);
      std::vector<std::vector<uint32_t>> serial, parallel;
      {
        ThreadCap cap(1);
        serial = bucketsOf(view);
      }
      {
        ThreadCap cap(kManyThreads);
        parallel = bucketsOf(view);
      }
      EXPECT_GT(serial.size(), 1u);
      EXPECT_TRUE(serial == parallel);
    }
}

TEST(ThreadCapSetting, zeroOrLessMeansEveryCore)
{
  ThreadCap cap(3);
  EXPECT_EQ(ZelvikNodes::getMaxThreads(), 3);
  ZelvikNodes::setMaxThreads(-4);
  EXPECT_EQ(ZelvikNodes::getMaxThreads(), 0);
}

} // namespace
