// A cloud above the node's in-memory limit is filed in passes straight into an index file and
// its buckets read their lists, kept in draw order, from the mapping: the same buckets as the
// cloud filed in memory, each list the in-memory list permuted by its fixed order, the same
// points drawn in the same order (feedback) and picked, at full resolution and thinned; the
// temporary index of a host that names none is removed at once, and a named one is used by
// the next attach without reading a point; an index that cannot be written is made
// elsewhere, or the cloud filed in memory.

#include "CountingCloud.h"
#include "GLTestContext.h"
#include "PointSetTestAccess.h"
#include "WarningCapture.h"

#include "points/BucketBuild.h"
#include "points/BucketIndex.h"
#include "points/FixedShuffle.h"
#include "points/IndexBucketing.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPSBucket.h>

#include <Inventor/SoPickedPoint.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvik_test;

namespace {

// Scan lines over 600 m x 400 m in UTM metres, read in flight order, with a NaN point.
std::vector<float> survey(int num)
{
  std::vector<float> v(size_t(num) * 3);
  uint32_t state = 777u;
  for (int k = 0; k < num; ++k) {
    state = state * 1664525u + 1013904223u;
    const int line = k / 2000;
    const float x = 431000.0f + float(k % 2000) * 0.3f + float(state % 100u) * 0.001f;
    const float y = 6120000.0f + float(line) * 2.0f;
    v[size_t(k) * 3] = x;
    v[size_t(k) * 3 + 1] = y;
    v[size_t(k) * 3 + 2] = 80.0f + 10.0f * std::sin(0.02f * (x - 431000.0f)) + 0.01f * float(line);
  }
  v[3 * 4321] = std::nanf("");
  return v;
}

std::string tempDir(const std::string& name)
{
  const std::string dir =
    ::testing::TempDir() + "zelvik_passes_" + std::to_string(long(getpid())) + "_" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

int filesIn(const std::string& dir)
{
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (d != nullptr) {
    dirent* e = ::readdir(d);
    if (e == nullptr)
      break;
    n += e->d_name[0] != '.';
  }
  if (d != nullptr)
    ::closedir(d);
  return n;
}

PointSetProbe* attach(OivPointSetView& view, uint64_t inMemoryLimit, const std::string& index = "")
{
  PointSetProbe* node = new PointSetProbe;
  node->ref();
  node->setFrameStatisticsPrinted(false);
  node->setInMemoryLimit(inMemoryLimit);
  if (!index.empty())
    node->setIndexFile(index.c_str(), 99);
  node->setPointSetView(&view);
  node->setStableThinning(true);
  return node;
}

// The points a render of `node` under `camera` sends to OpenGL, in order.
std::vector<FeedbackVertex> drawn(OffscreenContext& ctx, SoCamera* camera, SoNode* node)
{
  SoSeparator* root = new SoSeparator;
  root->ref();
  root->addChild(camera);
  root->addChild(node);
  std::vector<FeedbackVertex> points;
  for (const FeedbackPrimitive& p : captureFeedback([&] { ctx.render(root); }, 1 << 24))
    if (p.kind == FeedbackPrimitive::POINT)
      points.push_back(p.vertices[0]);
  root->unref();
  return points;
}

bool sameVertices(const std::vector<FeedbackVertex>& a, const std::vector<FeedbackVertex>& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].x != b[k].x || a[k].y != b[k].y || a[k].z != b[k].z)
      return false;
  return true;
}

// The view indices of the points the primitives of `node` emit, in order.
std::vector<int> emitted(SoNode* node)
{
  std::vector<int> indices;
  SoCallbackAction callbacks;
  callbacks.addPointCallback(
    SoShape::getClassTypeId(),
    [](void* out, SoCallbackAction*, const SoPrimitiveVertex* v) {
      const SoPointDetail* detail = static_cast<const SoPointDetail*>(v->getDetail());
      static_cast<std::vector<int>*>(out)->push_back(detail->getCoordinateIndex());
    },
    &indices);
  callbacks.apply(node);
  return indices;
}

int picked(SoNode* node, const float* p)
{
  SoRayPickAction pick(SbViewportRegion(100, 100));
  pick.setRay(SbVec3f(p[0], p[1], p[2] + 50.0f), SbVec3f(0.0f, 0.0f, -1.0f));
  pick.apply(node);
  const SoPickedPoint* point = pick.getPickedPoint();
  if (point == nullptr)
    return -1;
  return static_cast<const SoPointDetail*>(point->getDetail())->getCoordinateIndex();
}

const int kNum = 240000;

} // namespace

TEST(IndexBucketing, bucketsFiledInPassesHoldTheInMemoryListsInTheirFixedOrders)
{
  std::vector<float> values = survey(kNum);
  OivArrayToPointSetAdaptor view(values.data(), kNum);
  const std::string dir = tempDir("lists");
  ASSERT_EQ(::setenv("TMPDIR", dir.c_str(), 1), 0);
  initToolkit();
  PointSetProbe* inMemory = attach(view, UINT64_MAX);
  PointSetProbe* inPasses = attach(view, 1);
  // The temporary index is removed once mapped; the mapping holds it.
  EXPECT_EQ(filesIn(dir), 0);
  ASSERT_GT(inMemory->bucketCount(), 50);
  ASSERT_EQ(inMemory->bucketCount(), inPasses->bucketCount());
  for (int b = 0; b < inMemory->bucketCount(); ++b) {
    const OivPSBucket* a = inMemory->bucket(b);
    const OivPSBucket* p = inPasses->bucket(b);
    ASSERT_EQ(a->m_numPoints, p->m_numPoints);
    EXPECT_EQ(a->m_bbox.getMin(), p->m_bbox.getMin());
    EXPECT_FALSE(a->isListInDrawOrder());
    ASSERT_TRUE(p->isListInDrawOrder());
    EXPECT_TRUE(p->arePointsBorrowed());
    EXPECT_EQ(p->m_drawOrder, nullptr);
    ASSERT_NE(a->m_drawOrder, nullptr);
    for (int k = 0; k < a->m_numPoints; ++k)
      ASSERT_EQ(p->getIndex(k), a->getIndex(a->m_drawOrder[k])) << "bucket " << b << " entry " << k;
  }
  inMemory->unref();
  inPasses->unref();
  ::unsetenv("TMPDIR");
  ::rmdir(dir.c_str());
}

TEST(IndexBucketing, aCloudFiledInPassesDrawsEmitsAndPicksWhatTheInMemoryOneDoes)
{
  std::vector<float> values = survey(kNum);
  OivArrayToPointSetAdaptor view(values.data(), kNum);
  OffscreenContext ctx(128, 128);
  ASSERT_TRUE(ctx.valid());
  PointSetProbe* nodes[2] = {attach(view, UINT64_MAX), attach(view, 1)};
  // The whole survey thinned to a budget, a corner of it thinned less, and every point.
  const struct {
    const char* name;
    float x0, x1, y0, y1;
    bool thinned;
  } views[] = {
    {"whole, thinned", 431000.0f, 431600.0f, 6120000.0f, 6120240.0f, true},
    {"corner, thinned", 431000.0f, 431100.0f, 6120000.0f, 6120040.0f, true},
    {"whole, every point", 431000.0f, 431600.0f, 6120000.0f, 6120240.0f, false},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(v.name);
    std::vector<FeedbackVertex> points[2];
    std::vector<int> indices[2];
    for (int n = 0; n < 2; ++n) {
      nodes[n]->setSubSampling(v.thinned);
      nodes[n]->setMaxPoint(15000);
      SoCamera* camera = makeTopDownCamera(v.x0, v.x1, v.y0, v.y1);
      points[n] = drawn(ctx, camera, nodes[n]);
      indices[n] = emitted(nodes[n]);
    }
    EXPECT_GT(points[0].size(), v.thinned ? 5000u : size_t(kNum - 2));
    EXPECT_LT(points[0].size(), v.thinned ? 20000u : size_t(kNum));
    EXPECT_TRUE(sameVertices(points[0], points[1]));
    EXPECT_EQ(indices[0], indices[1]);
  }
  // Without stable thinning both draw fresh samples, as many, of the points in view.
  for (PointSetProbe* node : nodes) {
    node->setStableThinning(false);
    node->setSubSampling(true);
  }
  const size_t a = drawn(ctx, makeTopDownCamera(431000.0f, 431600.0f, 6120000.0f, 6120240.0f),
                         nodes[0]).size();
  const size_t b = drawn(ctx, makeTopDownCamera(431000.0f, 431600.0f, 6120000.0f, 6120240.0f),
                         nodes[1]).size();
  EXPECT_EQ(a, b);
  for (int k : {0, 1, 77777, kNum - 1}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(picked(nodes[0], values.data() + 3 * k), k);
    EXPECT_EQ(picked(nodes[1], values.data() + 3 * k), k);
  }
  nodes[0]->unref();
  nodes[1]->unref();
}

TEST(IndexBucketing, aNamedIndexFiledInPassesIsUsedByTheNextAttach)
{
  std::vector<float> values = survey(kNum);
  CountingCloud view(values.data(), kNum);
  const std::string dir = tempDir("named");
  const std::string index = dir + "/cloud.idx";
  initToolkit();
  PointSetProbe* first = attach(view, 1, index);
  EXPECT_FALSE(first->isIndexUsed());
  EXPECT_EQ(filesIn(dir), 1);
  // Under the limit or above it, the next attach maps the lists kept in draw order.
  for (uint64_t limit : {uint64_t(1), uint64_t(UINT64_MAX)}) {
    SCOPED_TRACE(limit);
    const uint64_t before = view.reads();
    PointSetProbe* again = attach(view, limit, index);
    EXPECT_TRUE(again->isIndexUsed());
    EXPECT_EQ(view.reads(), before);
    ASSERT_EQ(again->bucketCount(), first->bucketCount());
    for (int b = 0; b < first->bucketCount(); ++b) {
      ASSERT_TRUE(again->bucket(b)->isListInDrawOrder());
      ASSERT_EQ(again->bucket(b)->m_numPoints, first->bucket(b)->m_numPoints);
      EXPECT_EQ(again->bucket(b)->getIndex(0), first->bucket(b)->getIndex(0));
    }
    again->unref();
  }
  first->unref();
  std::remove(index.c_str());
  ::rmdir(dir.c_str());
}

std::string fileBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The counting pass keeps each point's cell in an unnamed scratch file beside the index and
// the filing pass reads the cells from it, so the points are read once; without a scratch
// the filing pass reads them again. Over several chunks and blocks, both give the same file.
TEST(IndexBucketing, theFilingPassReadsTheCellsTheCountingPassKeptInsteadOfThePoints)
{
  const int num = 2500000;
  std::vector<float> values = survey(num);
  CountingCloud view(values.data(), num);
  view.setConcurrentReads(true);
  const std::string dir = tempDir("scratch");
  const std::string noScratch = dir + "/no/such/folder";
  ZelvikPoints::BucketBuild build(view);
  const ZelvikIO::IndexKey key = ZelvikPoints::bucketIndexKey(view, build.grid(), 99);
  const struct {
    const char* name;
    const char* scratch;
    uint64_t readsPerPoint;
  } cases[] = {{"scratch beside the index", nullptr, 1}, {"no scratch", noScratch.c_str(), 2}};
  std::string files[2];
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].name);
    const std::string path = dir + "/cloud" + std::to_string(c) + ".idx";
    const uint64_t before = view.reads();
    std::string error;
    ASSERT_TRUE(ZelvikPoints::fileIntoIndex(view, build.grid(), path, key,
                                            ZelvikPoints::kOrderSeed, error, cases[c].scratch))
      << error;
    EXPECT_EQ(view.reads() - before, cases[c].readsPerPoint * uint64_t(num));
    files[c] = fileBytes(path);
    std::remove(path.c_str());
  }
  EXPECT_GT(files[0].size(), size_t(num) * 4);
  EXPECT_TRUE(files[0] == files[1]);
  // The scratch leaves nothing behind.
  EXPECT_EQ(filesIn(dir), 0);
  ::rmdir(dir.c_str());
}

// The fixed orders are kept in index files, so they never change: each pinned by a hash of
// the order and its first entry, from one entry to a list that the shuffle looks ahead in.
TEST(IndexBucketing, fixedOrdersAreTheOrdersKeptIndexesHold)
{
  const struct {
    int n;
    uint64_t hash;
    int32_t first;
  } cases[] = {{1, 0xaf63bd4c8601b7dfull, 0},
               {2, 0x082f2207b4e88cc4ull, 1},
               {17, 0x8c2dc78869304f65ull, 9},
               {1000, 0xc86e05360308461dull, 977},
               {100003, 0x7c4b714fa9f85120ull, 44889},
               {300007, 0xa341d2b16c287b64ull, 272536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<int32_t> order(size_t(c.n));
    for (int k = 0; k < c.n; ++k)
      order[size_t(k)] = k;
    ZelvikPoints::shuffleFixed(order.data(), c.n,
                               ZelvikPoints::bucketOrderSeed(ZelvikPoints::kOrderSeed, 5));
    uint64_t hash = 14695981039346656037ull;
    for (int32_t v : order) {
      hash ^= uint32_t(v);
      hash *= 1099511628211ull;
    }
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(order[0], c.first);
  }
}

// Where the named index cannot be written the cloud is filed into a temporary one, and where
// no index can be written, in memory: the node draws either way, with a warning naming why.
TEST(IndexBucketing, aCloudWhoseIndexCannotBeWrittenIsFiledElsewhere)
{
  std::vector<float> values = survey(kNum);
  OivArrayToPointSetAdaptor view(values.data(), kNum);
  const std::string dir = tempDir("elsewhere");
  const std::string unwritable = dir + "/no/such/folder";
  initToolkit();
  ASSERT_EQ(::setenv("TMPDIR", dir.c_str(), 1), 0);
  {
    WarningCapture warnings;
    PointSetProbe* node = attach(view, 1, unwritable + "/cloud.idx");
    EXPECT_EQ(warnings.count(unwritable), 1);
    ASSERT_GT(node->bucketCount(), 50);
    EXPECT_TRUE(node->bucket(0)->isListInDrawOrder());
    EXPECT_EQ(filesIn(dir), 0);
    node->unref();
  }
  ASSERT_EQ(::setenv("TMPDIR", unwritable.c_str(), 1), 0);
  {
    WarningCapture warnings;
    PointSetProbe* inMemory = attach(view, UINT64_MAX);
    PointSetProbe* node = attach(view, 1);
    EXPECT_EQ(warnings.count("filed in memory"), 1);
    ASSERT_EQ(node->bucketCount(), inMemory->bucketCount());
    EXPECT_FALSE(node->bucket(0)->isListInDrawOrder());
    EXPECT_EQ(node->bucket(0)->getIndex(1), inMemory->bucket(0)->getIndex(1));
    node->unref();
    inMemory->unref();
  }
  ::unsetenv("TMPDIR");
  ::rmdir(dir.c_str());
}

// A view told of each point a thinned frame reads, before it is read.
class HintedCloud : public CountingCloud {
public:
  HintedCloud(float* values, int num) : CountingCloud(values, num) {}
  void willRead(int index) const override
  {
    if (index >= 0 && index < getNum())
      m_hints.fetch_add(1, std::memory_order_relaxed);
  }
  uint64_t hints() const { return m_hints.load(); }

private:
  mutable std::atomic<uint64_t> m_hints{0};
};

TEST(IndexBucketing, aThinnedFrameNamesEachPointItReadsToTheView)
{
  std::vector<float> values = survey(kNum);
  HintedCloud view(values.data(), kNum);
  view.setConcurrentReads(true);
  OffscreenContext ctx(128, 128);
  ASSERT_TRUE(ctx.valid());
  PointSetProbe* node = attach(view, 1);
  node->setSubSampling(true);
  node->setMaxPoint(15000);
  const uint64_t reads = view.reads(), hints = view.hints();
  const size_t drawnPoints =
    drawn(ctx, makeTopDownCamera(431000.0f, 431600.0f, 6120000.0f, 6120240.0f), node).size();
  EXPECT_GT(drawnPoints, 5000u);
  EXPECT_EQ(view.hints() - hints, view.reads() - reads);
  EXPECT_GE(view.hints() - hints, drawnPoints);
  node->unref();
}
