// Kept indexes: the index file's sections read back as written, and every file that is not
// the index of this data refused with its cause (missing, cut short, foreign, of other data or
// parameters, a damaged header, bytes beyond its end); a point-set node that attaches data
// whose buckets are kept reads no point and gets the same buckets and draw orders, and one
// whose index does not match reads every point again, writes the index anew and uses it on
// the next attach; an index cut short while a node uses it is not read again.

#include "CountingCloud.h"
#include "GLTestContext.h"
#include "GridTestAccess.h"
#include "PointSetTestAccess.h"
#include "WarningCapture.h"

#include "grid/TileQuadtree.h"
#include "io/IndexFile.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/OivMappedGrid2DView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/OivPSBucket.h>

#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace zelvik_test;

namespace {

// The process id in the name keeps test processes that run at the same time apart, and each test
// adds a file name no other test here uses.
std::string tempPath(const std::string& name)
{
  return ::testing::TempDir() + "zelvik_index_" + std::to_string(long(getpid())) + "_" + name;
}

// A file that cannot be opened gives an empty string, the same as an empty file, which is how the
// tests below check that nothing was left under a name.
std::string readBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the bytes are flushed and the file closed when the statement ends,
// before the caller opens it again. Truncation matters where the new bytes are fewer than the old
// ones.
void writeBytes(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The tests that expect a refusal copy this key and change one field each, so that the cause
// reported can be tied to that field.
const ZelvikIO::IndexKey KEY = {ZelvikIO::IndexKind::POINT_BUCKETS, 0x1234, 0x5678};

TEST(IndexFile, sectionsReadBackAsWrittenPartsAppendedInOrder)
{
  const std::string path = tempPath("sections.idx");
  const std::vector<int32_t> a = {1, 2, 3}, b = {4, 5};
  const double c = 2.5;
  ZelvikIO::IndexWriter writer;
  // Two parts under the number 7 become one section of 3 + 2 records, 20 bytes, in the order of
  // the calls.
  writer.add(7, a.data(), a.size() * sizeof(int32_t));
  writer.add(7, b.data(), b.size() * sizeof(int32_t));
  writer.add(9, &c, sizeof c);
  std::string error;
  ASSERT_TRUE(writer.write(path, KEY, error)) << error;
  std::string why;
  std::unique_ptr<ZelvikIO::IndexFile> file(ZelvikIO::IndexFile::open(path, KEY, why));
  ASSERT_NE(file, nullptr) << why;
  const int32_t* joined = static_cast<const int32_t*>(file->records(7, 5, sizeof(int32_t)));
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(std::vector<int32_t>(joined, joined + 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // The record count has to fit the section exactly: 4 records are 16 bytes of the 20, and the
  // answer is null, not a shorter view of the list.
  EXPECT_EQ(file->records(7, 4, sizeof(int32_t)), nullptr);
  const void* data = nullptr;
  uint64_t size = 0;
  ASSERT_TRUE(file->section(9, data, size));
  EXPECT_EQ(size, sizeof c);
  EXPECT_EQ(*static_cast<const double*>(data), 2.5);
  // Section 8 was never added, so asking for it fails, with no empty section in its place.
  EXPECT_FALSE(file->section(8, data, size));
  std::remove(path.c_str());
}

TEST(IndexFile, reservedSectionsAreFilledFromThreadsAndReadBackBeforeTheRename)
{
  const std::string path = tempPath("reserved.idx");
  // A file left under this name would make the check before the commit fail, since that check
  // expects to read nothing.
  std::remove(path.c_str());
  const std::vector<int32_t> head = {9, 8};
  std::vector<int32_t> filled(100000);
  {
    ZelvikIO::IndexWriter writer;
    writer.add(1, head.data(), head.size() * sizeof(int32_t));
    // With a null pointer the call only reserves the 400000 bytes; their content comes through
    // fill() once begin() has laid out the file.
    writer.add(2, nullptr, filled.size() * sizeof(int32_t));
    std::string error;
    ASSERT_TRUE(writer.begin(path, KEY, error)) << error;
    // Not there under its name until committed.
    EXPECT_TRUE(readBytes(path).empty());
    std::vector<std::thread> threads;
    // The threads only count refusals and the test thread checks the sum after joining them, so no
    // assertion runs on a worker thread.
    std::atomic<int> refused(0);
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&writer, &refused, t] {
        // Each thread writes a quarter of its own, so the ranges never overlap: thread 2 holds the
        // values 50000 to 74999 and writes them from byte 200000 on.
        std::vector<int32_t> part(25000);
        for (int k = 0; k < 25000; ++k)
          part[size_t(k)] = t * 25000 + k;
        const uint64_t bytes = part.size() * sizeof(int32_t);
        if (!writer.fill(2, uint64_t(t) * bytes, part.data(), bytes))
          ++refused;
      });
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(refused.load(), 0);
    int32_t back[3];
    // The three values straddle the border between the parts of threads 1 and 2: 49999 ends one,
    // 50000 begins the other. Reading them before the commit shows that filled ranges are readable
    // while the file is still being made.
    ASSERT_TRUE(writer.readBack(2, 49999 * sizeof(int32_t), back, sizeof back));
    EXPECT_EQ(back[0], 49999);
    EXPECT_EQ(back[2], 50001);
    // No section 3 was added before begin(), so there is no reserved range to write to and the
    // call is refused.
    EXPECT_FALSE(writer.fill(3, 0, back, sizeof back));
    ASSERT_TRUE(writer.commit(error)) << error;
  }
  std::string why;
  std::unique_ptr<ZelvikIO::IndexFile> file(ZelvikIO::IndexFile::open(path, KEY, why));
  ASSERT_NE(file, nullptr) << why;
  const int32_t* list = static_cast<const int32_t*>(file->records(2, 100000, sizeof(int32_t)));
  ASSERT_NE(list, nullptr);
  for (int k = 0; k < 100000; ++k)
    ASSERT_EQ(list[k], k);
  file.reset();
  // A writer dropped before its commit leaves no file behind.
  std::remove(path.c_str());
  {
    // This writer goes out of scope after begin() without a commit, with its section reserved but
    // never filled.
    ZelvikIO::IndexWriter writer;
    writer.add(2, nullptr, 4096);
    std::string error;
    ASSERT_TRUE(writer.begin(path, KEY, error)) << error;
  }
  EXPECT_TRUE(readBytes(path).empty());
  // The name used while writing is spelt out here, the path followed by .part and the process id,
  // and has to stay the same as the writer's own.
  EXPECT_TRUE(readBytes(path + ".part" + std::to_string(long(getpid()))).empty());
}

TEST(IndexFile, filesThatAreNotThisIndexAreRefusedWithTheirCause)
{
  const std::string path = tempPath("refused.idx");
  const std::vector<int32_t> list(1000, 7);
  ZelvikIO::IndexWriter writer;
  writer.add(1, list.data(), list.size() * sizeof(int32_t));
  std::string error;
  ASSERT_TRUE(writer.write(path, KEY, error)) << error;
  // The intact bytes stay in memory, because each case below overwrites the file and needs them to
  // start from.
  const std::string good = readBytes(path);

  ZelvikIO::IndexKey otherData = KEY, otherParameters = KEY, otherKind = KEY;
  otherData.dataKey = 0x1235;
  otherParameters.parameters = 0x5679;
  otherKind.kind = ZelvikIO::IndexKind::GRID_TILES;
  std::string damaged = good;
  // One flipped bit leaves the length and the key as they were, so neither the size check nor the
  // key comparison can be what refuses this file.
  damaged[80] ^= 0x01;
  // The foreign text is padded to 216 bytes so that it is refused for what it holds and not for
  // being short, as the 40 byte header is. Another kind is reported in the same words as other
  // data.
  const struct {
    const char* name;
    std::string bytes;
    ZelvikIO::IndexKey key;
    const char* cause;
  } cases[] = {
    {"empty", std::string(), KEY, "cut short"},
    {"header cut", good.substr(0, 40), KEY, "cut short"},
    {"half", good.substr(0, good.size() / 2), KEY, "cut short"},
    {"foreign", "ncols 3\nnrows 2\n" + std::string(200, ' '), KEY, "not an index"},
    {"other data", good, otherData, "other data"},
    {"other kind", good, otherKind, "other data"},
    {"other parameters", good, otherParameters, "other parameters"},
    {"damaged table", damaged, KEY, "damaged header"},
    {"bytes beyond", good + "tail", KEY, "beyond its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path, c.bytes);
    std::string why;
    EXPECT_EQ(ZelvikIO::IndexFile::open(path, c.key, why), nullptr);
    // The cause has to be the expected one, not just a refusal: a file turned down by the wrong
    // check would otherwise pass.
    EXPECT_NE(why.find(c.cause), std::string::npos) << why;
    EXPECT_NE(why.find(path), std::string::npos) << why;
  }
  std::remove(path.c_str());
  // With no file at all only the path is looked for in the message, not a particular cause.
  std::string why;
  EXPECT_EQ(ZelvikIO::IndexFile::open(path, KEY, why), nullptr);
  EXPECT_NE(why.find(path), std::string::npos) << why;
}

// A survey strip in UTM coordinates: 60000 points over 300 m x 200 m with a slope.
std::vector<float> strip(int num)
{
  std::vector<float> v(size_t(num) * 3);
  // The fixed seed makes every call give the same points, and unsigned arithmetic wraps in a
  // defined way, so the cloud does not depend on the platform's random functions.
  uint32_t state = 12345u;
  for (int k = 0; k < num; ++k) {
    state = state * 1664525u + 1013904223u;
    // Offsets run from 0 to 299.99 m, but a float near 512000 moves in steps of 1/32 m and one
    // near 5214000 in steps of 0.5 m. Many points therefore share a y, as real coordinates of this
    // size do in single precision.
    const float x = 512000.0f + float(state % 30000u) * 0.01f;
    state = state * 1664525u + 1013904223u;
    const float y = 5214000.0f + float(state % 20000u) * 0.01f;
    v[size_t(k) * 3] = x;
    v[size_t(k) * 3 + 1] = y;
    v[size_t(k) * 3 + 2] = 300.0f + 0.05f * (x - 512000.0f) + std::sin(0.1f * (y - 5214000.0f));
  }
  return v;
}

// The node carries one reference taken by attach(), which the caller must give back with unref().
// The reads are those of this attach alone.
struct Attached {
  PointSetProbe* node;
  uint64_t reads;
  bool used;
};

Attached attach(CountingCloud& view, const std::string& index, uint64_t key, bool stable)
{
  initToolkit();
  // Thinning, index path and key are set before the view, because setPointSetView() is the call
  // that takes the buckets from the index or reads the points and writes it.
  PointSetProbe* node = new PointSetProbe;
  node->ref();
  node->setStableThinning(stable);
  node->setIndexFile(index.c_str(), key);
  // The view's counter runs on over all attaches in a test, so only the difference across the call
  // tells what this one read.
  const uint64_t before = view.reads();
  node->setPointSetView(&view);
  return Attached{node, view.reads() - before, node->isIndexUsed()};
}

// A failed ASSERT leaves only this helper and not the calling test, which goes on to release its
// nodes.
void expectSameBuckets(const PointSetProbe& a, const PointSetProbe& b)
{
  ASSERT_EQ(a.bucketCount(), b.bucketCount());
  // More than 10 buckets are asked for, so that two nodes with no buckets, or with a single one,
  // cannot count as equal.
  ASSERT_GT(a.bucketCount(), 10);
  for (int k = 0; k < a.bucketCount(); ++k) {
    const OivPSBucket* p = a.bucket(k);
    const OivPSBucket* q = b.bucket(k);
    ASSERT_EQ(p->m_numPoints, q->m_numPoints);
    EXPECT_EQ(p->m_bbox.getMin(), q->m_bbox.getMin());
    EXPECT_EQ(p->m_bbox.getMax(), q->m_bbox.getMax());
    // Draw orders must be there on both sides or on neither; the comparison of their entries below
    // relies on that before it reads the second one.
    ASSERT_EQ((p->m_drawOrder == nullptr), (q->m_drawOrder == nullptr));
    for (int i = 0; i < p->m_numPoints; ++i) {
      ASSERT_EQ(p->getIndex(i), q->getIndex(i));
      if (p->m_drawOrder != nullptr) {
        ASSERT_EQ(p->m_drawOrder[i], q->m_drawOrder[i]);
      }
    }
  }
}

TEST(PointIndex, secondAttachReadsNoPointAndGetsTheSameBucketsAndOrders)
{
  std::vector<float> values = strip(60000);
  CountingCloud view(values.data(), 60000);
  const std::string index = tempPath("cloud.idx");
  OffscreenContext ctx(96, 96);
  ASSERT_TRUE(ctx.valid());
  for (bool stable : {false, true}) {
    SCOPED_TRACE(stable);
    // Each round starts without an index, so its first attach has to read the points; a file from
    // the round before could otherwise be taken.
    std::remove(index.c_str());
    const Attached first = attach(view, index, 42, stable);
    EXPECT_FALSE(first.used);
    EXPECT_GE(first.reads, 60000u);
    const Attached second = attach(view, index, 42, stable);
    EXPECT_TRUE(second.used);
    EXPECT_EQ(second.reads, 0u);
    expectSameBuckets(*first.node, *second.node);
    EXPECT_TRUE(second.node->bucket(0)->arePointsBorrowed());
    // Frames drawn from the mapped lists are those drawn from the filed ones.
    std::vector<Rgba> pictures[2];
    for (int n = 0; n < 2; ++n) {
      PointSetProbe* node = n == 0 ? first.node : second.node;
      // The limit is a third of the 60000 points and subsampling is on, so equal pictures also
      // need both nodes to keep the same points.
      node->setMaxPoint(20000);
      node->setSubSampling(true);
      SoSeparator* root = new SoSeparator;
      // The root is released after its picture while the node lives on through the reference from
      // attach(), since it is still needed below.
      root->ref();
      root->addChild(makeTopDownCamera(512000.0f, 512300.0f, 5214000.0f, 5214300.0f));
      root->addChild(node);
      ctx.render(root);
      for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
          pictures[n].push_back(ctx.pixel(x, y));
      // Two blank pictures would be equal as well, so each must show more than 500 of its 9216
      // pixels drawn.
      EXPECT_GT(ctx.countPixelsNot(), 500);
      root->unref();
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
    // The mapped lists outlive a re-attach of the first node and a change of thinning.
    second.node->setStableThinning(!stable);
    second.node->setStableThinning(stable);
    first.node->unref();
    second.node->unref();
  }
  std::remove(index.c_str());
}

TEST(PointIndex, anIndexThatDoesNotMatchIsRebuiltAndUsedNextTime)
{
  std::vector<float> values = strip(60000);
  CountingCloud view(values.data(), 60000);
  CountingCloud fewer(values.data(), 59999);
  const std::string index = tempPath("rebuilt.idx");
  std::remove(index.c_str());
  // The node is dropped at once; only the index file it wrote is wanted, as the intact copy that
  // the cases start from.
  attach(view, index, 7, true).node->unref();
  const std::string good = readBytes(index);
  ASSERT_FALSE(good.empty());

  // Each case spoils the index or attaches other data, then attaches `cloud` with `key`.
  const struct {
    // In the first two cases the file itself is intact. The first is refused by its key, 8 against
    // 7; the second has the right key and differs only in its count, 59999 against 60000.
    const char* name;
    std::string bytes;
    CountingCloud* cloud;
    uint64_t key;
  } cases[] = {
    {"data changed: the host's key", good, &view, 8},
    {"other point count, same key", good, &fewer, 7},
    {"cut short", good.substr(0, good.size() - 100), &view, 7},
    {"foreign", std::string(good.size(), 'x'), &view, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rebuild in the case before replaced the file, so it is put back to this case's state
    // each time.
    writeBytes(index, c.bytes);
    const Attached rebuilt = attach(*c.cloud, index, c.key, true);
    EXPECT_FALSE(rebuilt.used);
    EXPECT_GE(rebuilt.reads, uint64_t(c.cloud->getNum()));
    // The second attach uses the same cloud and key and reads nothing, which shows that the
    // rebuild also wrote an index that fits them.
    const Attached again = attach(*c.cloud, index, c.key, true);
    EXPECT_TRUE(again.used);
    EXPECT_EQ(again.reads, 0u);
    expectSameBuckets(*rebuilt.node, *again.node);
    rebuilt.node->unref();
    again.node->unref();
  }
  std::remove(index.c_str());
}

// An index cut short in place while a node's buckets borrow from its mapping: the next
// renders, picks and primitive passes read nothing of it (no SIGBUS) and one warning names it.
TEST(PointIndex, anIndexCutShortWhileInUseIsNotReadAgain)
{
  std::vector<float> values = strip(60000);
  CountingCloud view(values.data(), 60000);
  const std::string index = tempPath("cut.idx");
  std::remove(index.c_str());
  OffscreenContext ctx(96, 96);
  ASSERT_TRUE(ctx.valid());
  // The first attach writes the index and fills its own lists; it takes the second to get a node
  // whose buckets borrow from the mapping.
  attach(view, index, 5, true).node->unref();
  const Attached used = attach(view, index, 5, true);
  ASSERT_TRUE(used.used);
  SoSeparator* root = new SoSeparator;
  root->ref();
  root->addChild(makeTopDownCamera(512000.0f, 512300.0f, 5214000.0f, 5214300.0f));
  root->addChild(used.node);
  ctx.render(root);
  // The picture and the pick must work before the cut, or finding nothing afterwards would prove
  // nothing.
  ASSERT_GT(ctx.countPixelsNot(), 500);
  // The ray starts 100 m above point 777 and goes straight down through its exact stored
  // coordinates, so it hits that point whatever the spacing of its neighbours.
  const float* p = values.data() + 3 * 777;
  SoRayPickAction pick(SbViewportRegion(96, 96));
  pick.setRay(SbVec3f(p[0], p[1], p[2] + 100.0f), SbVec3f(0.0f, 0.0f, -1.0f));
  pick.apply(root);
  ASSERT_NE(pick.getPickedPoint(), nullptr);

  // The capture is in place before the file shrinks, so that the warning from the first frame is
  // not missed.
  WarningCapture warnings(index.c_str());
  // Into the section table: the pages of the lists are past the end of the file.
  ASSERT_EQ(truncate(index.c_str(), 100), 0);
  // Repeated frames and picks check that the node stays off the mapping after the first finding
  // and does not warn again.
  for (int frame = 0; frame < 3; ++frame) {
    ctx.render(root);
    EXPECT_EQ(ctx.countPixelsNot(), 0) << "frame " << frame;
    pick.apply(root);
    EXPECT_EQ(pick.getPickedPoint(), nullptr);
  }
  SoCallbackAction callbacks;
  int emitted = 0;
  // Registering for the base class of shapes covers the point set too; the counter travels through
  // the user data pointer because the callback captures nothing.
  callbacks.addPointCallback(
    SoShape::getClassTypeId(),
    [](void* count, SoCallbackAction*, const SoPrimitiveVertex*) { ++*static_cast<int*>(count); },
    &emitted);
  callbacks.apply(root);
  EXPECT_EQ(emitted, 0);
  // Three renders, three picks and the callback pass make seven traversals, and together they give
  // one message.
  EXPECT_EQ(warnings.messages.size(), 1u);
  root->unref();
  used.node->unref();
  std::remove(index.c_str());
}

// A raw grid of rolling hills with a lake of absent points, in UTM metres, as a file.
std::string writeHills(const std::string& name, int numI, int numJ, float lift)
{
  std::vector<float> values(size_t(numI) * size_t(numJ));
  for (int j = 0; j < numJ; ++j)
    for (int i = 0; i < numI; ++i) {
      // The lake is a disc of radius 20 points, roughly 3.14 × 400 = 1256 of them, which keeps it
      // above the 1000 absent points that expectSameTiles() asks for.
      const float dx = float(i - numI / 3), dy = float(j - numJ / 2);
      values[size_t(i) + size_t(j) * size_t(numI)] =
        dx * dx + dy * dy < 400.0f ? std::nanf("")
                                   : lift + 40.0f * std::sin(0.05f * float(i)) *
                                              std::cos(0.07f * float(j));
    }
  const std::string path = tempPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  // EXPECT is used because ASSERT cannot be used in a function that returns a value; the null
  // check below then guards the writes.
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    EXPECT_EQ(std::fwrite(values.data(), sizeof(float), values.size(), f), values.size());
    std::fclose(f);
  }
  return path;
}

// The view is owned here while the node only gets its raw pointer, so the node has to be released
// before this struct is destroyed. The owned view also makes the struct movable but not copyable.
struct GridAttach {
  TestGrid* node;
  std::unique_ptr<OivMappedGrid2DView> view;
  uint64_t reads;
  bool used;
  SbBox3f box;
};

// Opens `raw` without a range scan and attaches it to a new node that keeps `index`, with
// the screen-space error at `maxError` (the tiles record their step errors when it is on).
GridAttach attachGrid(const std::string& raw, int numI, int numJ, const std::string& index,
                      uint64_t key, float maxError = 1.0f)
{
  initToolkit();
  GridAttach a;
  std::string error;
  a.view.reset(OivMappedGrid2DView::open(raw.c_str(), numI, numJ, 2.0f, 2.0f, 0.0f, 0.0f, error,
                                         0, false));
  EXPECT_NE(a.view, nullptr) << error;
  a.node = new TestGrid;
  a.node->ref();
  // The index and the screen error come before the view, because setGridView() does the scan or
  // takes the index, and the error setting decides whether step errors are wanted.
  a.node->setIndexFile(index.c_str(), key);
  a.node->setMaxScreenError(maxError);
  a.node->setGridView(a.view.get());
  // The view is new, so its total is what the attach read. It is taken before the bounding box
  // action, which thus cannot add to it.
  a.reads = a.view->getValuesRead();
  a.used = a.node->isIndexUsed();
  SoGetBoundingBoxAction box(SbViewportRegion(64, 64));
  box.apply(a.node);
  a.box = box.getBoundingBox();
  return a;
}

// Tiles whose step errors are known.
int tilesWithErrors(const GridAttach& a)
{
  // A tile counts as known when its first step error is exactly 0; a tile without errors has to
  // hold some other value there.
  int known = 0;
  for (int t = 0; t < a.node->m_tiles->getLength(); ++t)
    known += static_cast<const OivHFTile*>((*a.node->m_tiles)[t])->m_stepErrors[0] == 0.0f;
  return known;
}

void expectSameTiles(const GridAttach& a, const GridAttach& b)
{
  EXPECT_EQ(a.box.getMin(), b.box.getMin());
  EXPECT_EQ(a.box.getMax(), b.box.getMax());
  EXPECT_EQ(a.node->getNumAbsentPoints(), b.node->getNumAbsentPoints());
  EXPECT_GT(a.node->getNumAbsentPoints(), 1000);
  // When the second view has read no value, its range can only have come from the index, so this
  // also checks that the range is kept in it.
  EXPECT_EQ(a.view->getMinValue(), b.view->getMinValue());
  EXPECT_EQ(a.view->getMaxValue(), b.view->getMaxValue());
  // The step errors too, which the screen-space error reads.
  ASSERT_EQ(a.node->m_tiles->getLength(), b.node->m_tiles->getLength());
  // And the quadtrees of the tiles' parts, byte for byte.
  int known = 0, trees = 0;
  for (int t = 0; t < a.node->m_tiles->getLength(); ++t) {
    const OivHFTile* p = static_cast<const OivHFTile*>((*a.node->m_tiles)[t]);
    const OivHFTile* q = static_cast<const OivHFTile*>((*b.node->m_tiles)[t]);
    // At least one tile must hold a finite error, otherwise two sets of tiles that were never
    // measured would compare as equal.
    known += std::isfinite(p->m_stepErrors[1]) ? 1 : 0;
    for (int k = 0; k < OivHFTile::NUM_STEP_LEVELS; ++k)
      EXPECT_EQ(p->m_stepErrors[k], q->m_stepErrors[k]);
    // The tree must be present in both tiles or in neither, so that the byte comparison never gets
    // a null pointer.
    ASSERT_EQ(p->m_quadtree == nullptr, q->m_quadtree == nullptr);
    if (p->m_quadtree != nullptr) {
      ++trees;
      EXPECT_EQ(std::memcmp(p->m_quadtree, q->m_quadtree, sizeof(ZelvikGrid::TileQuadtree)), 0);
    }
  }
  EXPECT_GT(known, 0);
  EXPECT_GT(trees, 0);
}

TEST(GridIndex, secondAttachReadsNoValueAndGetsTheSameTilesAndPicture)
{
  const std::string raw = writeHills("hills.raw", 700, 450, 0.0f);
  const std::string index = tempPath("hills.idx");
  std::remove(index.c_str());
  GridAttach first = attachGrid(raw, 700, 450, index, 11);
  EXPECT_FALSE(first.used);
  // Counted a few thousand at a time on each reading thread.
  EXPECT_GE(first.reads, uint64_t(700) * 450 / 2);
  GridAttach second = attachGrid(raw, 700, 450, index, 11);
  EXPECT_TRUE(second.used);
  EXPECT_EQ(second.reads, 0u);
  expectSameTiles(first, second);

  OffscreenContext ctx(96, 96);
  ASSERT_TRUE(ctx.valid());
  std::vector<Rgba> pictures[2];
  for (int n = 0; n < 2; ++n) {
    SoSeparator* root = new SoSeparator;
    root->ref();
    // The points lie 2 m apart, so 700 of them span 1398 m and 450 span 898 m. The grid fills
    // about 61 of the 96 rows, well above the 30 rows' worth of pixels asked for below.
    root->addChild(makeTopDownCamera(0.0f, 1398.0f, 0.0f, 1398.0f));
    root->addChild(n == 0 ? first.node : second.node);
    ctx.render(root);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x)
        pictures[n].push_back(ctx.pixel(x, y));
    EXPECT_GT(ctx.countPixelsNot(), 96 * 30);
    root->unref();
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
  first.node->unref();
  second.node->unref();
  std::remove(index.c_str());
  std::remove(raw.c_str());
}

TEST(GridIndex, anIndexThatDoesNotMatchIsRebuiltAndUsedNextTime)
{
  // The hills stay within 40 m of the lift, here 1160 to 1240 m, so that data written later with
  // another lift can be told from these by range alone.
  const std::string raw = writeHills("changing.raw", 700, 450, 1200.0f);
  const std::string index = tempPath("changing.idx");
  std::remove(index.c_str());
  GridAttach kept = attachGrid(raw, 700, 450, index, 21);
  kept.node->unref();
  const std::string good = readBytes(index);
  ASSERT_FALSE(good.empty());

  // The data changed under the same name: the host's key changes with it.
  writeHills("changing.raw", 700, 450, 1500.0f);
  // Each case spoils the index or attaches other data, then attaches with `key`.
  const struct {
    // Swapping the dimensions keeps the count at 315000 values, so the raw file still fits and it
    // is the index that has to notice the difference.
    const char* name;
    std::string bytes;
    int numI, numJ;
    uint64_t key;
  } cases[] = {
    {"data changed: the host's key", good, 700, 450, 22},
    {"other dimensions, same key", good, 450, 700, 21},
    {"cut short", good.substr(0, good.size() - 8), 700, 450, 21},
    {"foreign", std::string(good.size(), '\0'), 700, 450, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(index, c.bytes);
    GridAttach rebuilt = attachGrid(raw, c.numI, c.numJ, index, c.key);
    EXPECT_FALSE(rebuilt.used);
    EXPECT_GE(rebuilt.reads, uint64_t(700) * 450 / 2);
    // The new hills go no lower than 1460 m. A minimum of 1400 or more therefore shows that the
    // range came from the changed file and not from the old index, which would give about 1160.
    EXPECT_GE(rebuilt.view->getMinValue(), 1400.0f);
    GridAttach again = attachGrid(raw, c.numI, c.numJ, index, c.key);
    EXPECT_TRUE(again.used);
    EXPECT_EQ(again.reads, 0u);
    expectSameTiles(rebuilt, again);
    rebuilt.node->unref();
    again.node->unref();
  }
  std::remove(index.c_str());
  std::remove(raw.c_str());
}

// An index written without step errors serves attaches without the switch; one with the
// switch on scans again and writes the errors too, which every later attach then takes.
TEST(GridIndex, anIndexSaysWhetherItHoldsStepErrors)
{
  const std::string raw = writeHills("errors.raw", 700, 450, 0.0f);
  const std::string index = tempPath("errors.idx");
  std::remove(index.c_str());
  // Half of the 315000 values is enough to tell a scan from none; the threads add to the count in
  // batches, so the exact total is not relied on.
  const uint64_t all = uint64_t(700) * 450 / 2;
  // The steps share one index file and depend on their order: the first writes it without errors,
  // the third replaces it with one that has them, and the fourth and fifth read that one.
  const struct {
    const char* name;
    float maxError;
    bool used;
    bool errors;
  } steps[] = {
    {"off, no index: ranges only", 0.0f, false, false},
    {"off, index without errors: used", 0.0f, true, false},
    {"on, index without errors: scanned again", 1.0f, false, true},
    {"on, index with errors: used", 2.0f, true, true},
    {"off, index with errors: used, errors taken along", 0.0f, true, true},
  };
  // Keeps the attach of the third step, the one that scanned with errors on, as the reference for
  // the two steps that take the errors from the index.
  std::unique_ptr<GridAttach> scanned;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    GridAttach a = attachGrid(raw, 700, 450, index, 31, step.maxError);
    EXPECT_EQ(a.used, step.used);
    if (step.used)
      EXPECT_EQ(a.reads, 0u);
    else
      EXPECT_GE(a.reads, all);
    // It is all tiles or none: an index never leaves part of the grid without its errors.
    EXPECT_EQ(tilesWithErrors(a), step.errors ? a.node->m_tiles->getLength() : 0);
    if (scanned && step.errors && step.used)
      expectSameTiles(*scanned, a);
    if (!step.used && step.errors)
      scanned.reset(new GridAttach(std::move(a)));
    else
      a.node->unref();
  }
  scanned->node->unref();

  // Switched on after an attach from an index without errors: one more scan, kept.
  std::remove(index.c_str());
  // The index is removed and written again without errors, then attached once more, so that the
  // node below starts from kept ranges alone.
  attachGrid(raw, 700, 450, index, 32, 0.0f).node->unref();
  GridAttach later = attachGrid(raw, 700, 450, index, 32, 0.0f);
  EXPECT_TRUE(later.used);
  later.node->setMaxScreenError(1.0f);
  // The attach took the index, so the values counted by now were read when the screen error was
  // switched on.
  EXPECT_GE(later.view->getValuesRead(), all);
  EXPECT_EQ(tilesWithErrors(later), later.node->m_tiles->getLength());
  // A new attach that reads nothing and still has the errors shows that the late scan was written
  // back to the index.
  GridAttach next = attachGrid(raw, 700, 450, index, 32, 1.0f);
  EXPECT_TRUE(next.used);
  EXPECT_EQ(next.reads, 0u);
  expectSameTiles(later, next);
  later.node->unref();
  next.node->unref();
  std::remove(index.c_str());
  std::remove(raw.c_str());
}

} // namespace
