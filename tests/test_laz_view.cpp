// The LAZ point-set view: the points, colours, intensities and classes of a LAZ file equal
// its LAS file's, a box keeps the same points in both, a COPC file decodes only the chunks
// of the octree nodes that meet the box, the cache file is reused only while it matches its
// source, and every refusal names the file and the cause.

#include "LasScans.h"
#include "LazTestFiles.h"

#include "io/copc/CopcHierarchy.h"
#include "io/copc/CopcWriter.h"
#include "io/laz/LazFile.h"

#include <ZelvikNodes/OivLasPointSetView.h>
#include <ZelvikNodes/OivLazPointSetView.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace ZelvikIO;
using zelvik_test::LasScan;
using zelvik_test::TempFiles;

namespace {

// The header, variable-length records and point records of a LAS file.
struct Source {
  // Kept as raw bytes because the COPC writer takes the header in that form.
  std::vector<unsigned char> header;
  std::vector<LazVlr> vlrs;
  // The records back to back without gaps, `count` times the header's record length in bytes.
  std::vector<unsigned char> records;
  uint64_t count = 0;
};

// LazFile opens plain LAS files too, so this needs no reader of its own. On false, `error` has the
// cause and `s` may be partly filled: when decoding is what failed, the header, the records' count
// and a sized buffer are already in place.
bool readSource(const std::string& path, Source& s, std::string& error)
{
  LazFile in;
  if (!in.open(path, error))
    return false;
  s.header = in.headerBytes();
  s.vlrs = in.vlrs();
  s.count = in.header().numPoints;
  // decodeAll writes into the caller's buffer, so the full size must be there before the call.
  s.records.resize(std::size_t(s.count) * std::size_t(in.header().recordLength));
  return in.decodeAll(s.records.data(), LAZ_LAYER_ALL, error);
}

// The scan written as s.las and, in chunks of `chunkSize` points, as s.laz in `temp`.
::testing::AssertionResult writeScan(const TempFiles& temp, const LasScan& scan,
                                     uint32_t chunkSize)
{
  // The names are fixed, so a second call with the same `temp` replaces both files. The cache test
  // uses this to change a source under an unchanged path.
  return zelvik_test::writeScanFiles(scan, temp.path("s.las"), temp.path("s.laz"), chunkSize);
}

// Options keep no attribute unless asked, so tests that compare colours, intensities and classes
// must start from these.
OivLazPointSetView::Options allAttributes()
{
  OivLazPointSetView::Options o;
  o.colors = o.intensity = o.classification = true;
  return o;
}

// Each point in file coordinates with its attributes, sorted, for comparing sets of points.
typedef std::tuple<double, double, double, int, int> Row;

// A template so that the LAS and the LAZ view go through the same code. Sorting makes the result
// independent of point order, which differs between a LAS file and its COPC file. The box is
// minimum x, minimum y, maximum x, maximum y with its edges included; null keeps every point.
template <class View> std::vector<Row> rowsOf(const View& view, const double* box)
{
  std::vector<Row> rows;
  for (int k = 0; k < view.getNum(); ++k) {
    double x, y, z;
    view.getPointInFile(k, x, y, z);
    if (box != nullptr && !(x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]))
      continue;
    // Zeros stand in when the view keeps no colours, since getColor then leaves its arguments
    // untouched.
    uint16_t r = 0, g = 0, b = 0;
    view.getColor(k, r, g, b);
    // Rounding to hundredths lets points compare equal although their coordinates went through
    // views with different origins.
    rows.emplace_back(std::round(x * 100.0), std::round(y * 100.0), std::round(z * 100.0),
                      int(view.getIntensity(k)) * 65536 + r, int(view.getClassification(k)));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

} // namespace

// Compares the two views point by point and in order, unlike the box and COPC tests, which compare
// sorted sets. A LAZ file keeps its records in the LAS file's order, so index k must be the same
// point in both.
TEST(LazView, pointsAndAttributesEqualTheLasFilesPerFormat)
{
  struct Case {
    int format;
    uint64_t points;
    uint32_t chunkSize;
  } cases[] = {{0, 9000, 1000}, {1, 20000, 50000}, {3, 25000, 3000}, {5, 7000, 2500},
               {7, 12000, 5000}, {8, 5000, 50000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    TempFiles temp;
    ASSERT_TRUE(writeScan(temp, zelvik_test::scanOf(c.format, c.points), c.chunkSize));
    std::string error;
    std::unique_ptr<OivLasPointSetView> las(
      OivLasPointSetView::open(temp.path("s.las").c_str(), 0, 0, 0, error));
    ASSERT_TRUE(las) << error;
    double lo[3], hi[3];
    las->getFileBounds(lo, hi);
    // The origin the LAZ view is expected to choose by itself: the lowest corner rounded down in x
    // and y, and 0 in z. The LAS view is moved there because the float coordinates are compared
    // exactly below and would differ between origins.
    const double origin[3] = {std::floor(lo[0]), std::floor(lo[1]), 0.0};
    las->setOrigin(origin[0], origin[1], origin[2]);
    // NAN for the origin leaves the choice to the view.
    std::unique_ptr<OivLazPointSetView> laz(OivLazPointSetView::open(
      temp.path("s.laz").c_str(), NAN, NAN, NAN, allAttributes(), error));
    ASSERT_TRUE(laz) << error;
    ASSERT_EQ(laz->getNum(), las->getNum());
    // With no box, no chunk may be left out, and none may be decoded a second time.
    EXPECT_EQ(laz->getDecodedChunkCount(), laz->getChunkCount());
    // Division rounded up: 25000 points in chunks of 3000 give 27999 / 3000 = 9 chunks, and 20000
    // points in chunks of 50000 give 1.
    EXPECT_EQ(laz->getChunkCount(), (c.points + c.chunkSize - 1) / c.chunkSize);
    EXPECT_EQ(laz->getOrigin()[0], origin[0]);
    EXPECT_EQ(laz->getOrigin()[1], origin[1]);
    EXPECT_EQ(laz->hasColors(), las->hasColors());
    // No cache is asked for, so the points must be held in memory.
    EXPECT_FALSE(laz->isCached());
    int differing = 0;
    for (int k = 0; k < las->getNum(); ++k) {
      const float* a = las->getPoint(k);
      const float* b = laz->getPoint(k);
      // Both triples start at zero, so in formats without colours, where getColor writes nothing,
      // they still compare equal.
      uint16_t c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
      las->getColor(k, c1[0], c1[1], c1[2]);
      laz->getColor(k, c2[0], c2[1], c2[2]);
      // Counting the points that differ gives one failure per format instead of one per point.
      differing += a[0] != b[0] || a[1] != b[1] || a[2] != b[2] ||
                   las->getIntensity(k) != laz->getIntensity(k) ||
                   las->getClassification(k) != laz->getClassification(k) ||
                   std::memcmp(c1, c2, sizeof c1) != 0;
    }
    EXPECT_EQ(differing, 0);
    float b1[6], b2[6];
    las->getBounds(b1[0], b1[1], b1[2], b1[3], b1[4], b1[5]);
    laz->getBounds(b2[0], b2[1], b2[2], b2[3], b2[4], b2[5]);
    EXPECT_TRUE(std::equal(b1, b1 + 6, b2));
  }
}

// Attributes are off by default, and turning one on must not bring others with it, even though
// format 3 has all of them in the file.
TEST(LazView, onlyTheAttributesAskedForAreKept)
{
  TempFiles temp;
  ASSERT_TRUE(writeScan(temp, zelvik_test::scanOf(3, 3000), 1000));
  std::string error;
  OivLazPointSetView::Options o;
  std::unique_ptr<OivLazPointSetView> laz(
    OivLazPointSetView::open(temp.path("s.laz").c_str(), NAN, NAN, NAN, o, error));
  ASSERT_TRUE(laz) << error;
  EXPECT_FALSE(laz->hasColors());
  EXPECT_FALSE(laz->hasIntensity());
  EXPECT_FALSE(laz->hasClassification());
  // 7 is a marker: it shows that a refused getColor leaves the caller's variables as they were.
  uint16_t r = 7, g = 7, b = 7;
  EXPECT_FALSE(laz->getColor(0, r, g, b));
  EXPECT_EQ(r, 7);
  o.intensity = true;
  laz.reset(OivLazPointSetView::open(temp.path("s.laz").c_str(), NAN, NAN, NAN, o, error));
  ASSERT_TRUE(laz) << error;
  EXPECT_TRUE(laz->hasIntensity());
  EXPECT_FALSE(laz->hasColors());
}

// The expected points come from filtering the whole LAS file in the test itself, so the view's box
// test is checked against separate code.
TEST(LazView, boxKeepsThePointsTheLasFileHasInsideIt)
{
  TempFiles temp;
  ASSERT_TRUE(writeScan(temp, zelvik_test::scanOf(1, 30000), 4000));
  std::string error;
  std::unique_ptr<OivLasPointSetView> las(
    OivLasPointSetView::open(temp.path("s.las").c_str(), 0, 0, 0, error));
  ASSERT_TRUE(las) << error;
  double lo[3], hi[3];
  las->getFileBounds(lo, hi);
  OivLazPointSetView::Options o = allAttributes();
  o.hasBounds = true;
  // The box spans 30 to 60 percent of the width and 20 to 70 percent of the depth, 0.3 * 0.5 =
  // 0.15 of the scan's area.
  const double box[4] = {lo[0] + 0.3 * (hi[0] - lo[0]), lo[1] + 0.2 * (hi[1] - lo[1]),
                         lo[0] + 0.6 * (hi[0] - lo[0]), lo[1] + 0.7 * (hi[1] - lo[1])};
  std::copy(box, box + 4, o.bounds);
  std::unique_ptr<OivLazPointSetView> laz(
    OivLazPointSetView::open(temp.path("s.laz").c_str(), NAN, NAN, NAN, o, error));
  ASSERT_TRUE(laz) << error;
  const std::vector<Row> expected = rowsOf(*las, box);
  // Keeps the comparison meaningful: the box must hold a fair number of points and yet leave out
  // more than half of the file.
  ASSERT_GT(expected.size(), 1000u);
  ASSERT_LT(expected.size(), size_t(las->getNum()) / 2);
  EXPECT_EQ(rowsOf(*laz, nullptr), expected);
  // The origin follows the box, not the file's corner.
  EXPECT_GE(laz->getOrigin()[0], std::floor(box[0]));
  // With a box, the view's file bounds are those of the points it kept, so they cannot reach
  // outside the box.
  double klo[3], khi[3];
  laz->getFileBounds(klo, khi);
  EXPECT_GE(klo[0], box[0]);
  EXPECT_LE(khi[1], box[3]);
}

// Opening a view decodes its points as well, so damage inside a chunk shows up as a failed open
// and a null view.
TEST(LazView, refusalsNameTheFileTheChunkAndTheCause)
{
  TempFiles temp;
  ASSERT_TRUE(writeScan(temp, zelvik_test::scanOf(3, 20000), 5000));
  std::string error;
  const std::vector<unsigned char> laz = zelvik_test::readFileBytes(temp.path("s.laz"));
  LazFile file;
  ASSERT_TRUE(file.open(temp.path("s.laz"), error)) << error;
  // Chunks count from 0, so this second chunk is the "chunk 1" of the expected message.
  const LazChunk second = file.chunk(1);

  // The file ends 100 bytes into the second chunk, which also takes away the chunk table behind
  // the chunks.
  std::vector<unsigned char> cut(laz.begin(), laz.begin() + std::ptrdiff_t(second.offset + 100));
  std::vector<unsigned char> scrambled(laz);
  // Every one of these 360 bytes changes: b * 37 + 11 equals b modulo 256 only if 36 * b + 11 is a
  // multiple of 256, and that sum is odd. The first 40 bytes stay, among them the chunk's
  // uncompressed first record.
  for (uint64_t k = second.offset + 40; k < second.offset + 400; ++k)
    scrambled[std::size_t(k)] = uint8_t(scrambled[std::size_t(k)] * 37 + 11);
  ASSERT_TRUE(zelvik_test::writeFileBytes(temp.path("cut.laz"), cut));
  ASSERT_TRUE(zelvik_test::writeFileBytes(temp.path("scrambled.laz"), scrambled));

  OivLazPointSetView::Options outside = allAttributes();
  outside.hasBounds = true;
  // A box away from the scan's points. Its four numbers must come back in the message, so that a
  // user sees which box met nothing.
  const double far[4] = {100.0, 100.0, 200.0, 200.0};
  std::copy(far, far + 4, outside.bounds);
  struct Case {
    std::string name;
    OivLazPointSetView::Options options;
    std::vector<std::string> words;
  } cases[] = {{"cut.laz", allAttributes(), {"cut.laz"}},
               {"scrambled.laz", allAttributes(), {"scrambled.laz", "chunk 1"}},
               {"s.laz", outside, {"s.laz", "100,100,200,200", "meets none"}},
               {"missing.laz", allAttributes(), {"missing.laz"}}};
  // No file is written for missing.laz; that case is the plain failure to open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    error.clear();
    std::unique_ptr<OivLazPointSetView> view(
      OivLazPointSetView::open(temp.path(c.name).c_str(), NAN, NAN, NAN, c.options, error));
    EXPECT_FALSE(view);
    for (const std::string& w : c.words)
      EXPECT_NE(error.find(w), std::string::npos) << error;
  }
}

// Follows one cache file through its life: written, reused, damaged, owned by someone else, out of
// date and cut while in use. The steps build on each other, so their order matters. The number of
// decoded chunks tells a reuse (0) from a fresh decoding (4).
TEST(LazViewCache, cacheFileServesTheSameSourceAndNothingElse)
{
  TempFiles temp;
  LasScan scan = zelvik_test::scanOf(3, 12000);
  ASSERT_TRUE(writeScan(temp, scan, 3000));
  std::string error;
  OivLazPointSetView::Options inMemory = allAttributes();
  OivLazPointSetView::Options cached = allAttributes();
  // A limit this low sends the points to a cache file however few they are.
  cached.memoryLimit = 1;
  cached.cacheDirectory = temp.dir();
  const std::string laz = temp.path("s.laz");
  // Opened without a cache, this view is what the cached ones are measured against.
  std::unique_ptr<OivLazPointSetView> reference(
    OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, inMemory, error));
  ASSERT_TRUE(reference) << error;

  std::unique_ptr<OivLazPointSetView> first(
    OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, cached, error));
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(first->isCached());
  // 12000 points in chunks of 3000.
  EXPECT_EQ(first->getDecodedChunkCount(), 4u);
  EXPECT_EQ(temp.count(".zelvik-cache"), 1);
  // No temporary file may be left beside the finished cache file.
  EXPECT_EQ(temp.count(".tmp-"), 0);
  EXPECT_EQ(rowsOf(*first, nullptr), rowsOf(*reference, nullptr));
  // Taken while the view exists, because the steps below rewrite, hand over and cut the file at
  // this path.
  const std::string cachePath = first->getCachePath();
  first.reset();

  std::unique_ptr<OivLazPointSetView> again(
    OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, cached, error));
  ASSERT_TRUE(again) << error;
  // Nothing decoded means that the points came from the cache file.
  EXPECT_EQ(again->getDecodedChunkCount(), 0u);
  // Compares all coordinates in one go, three floats or 12 bytes a point. It holds only if the
  // points lie contiguously, in the same order and relative to the same origin in both views.
  EXPECT_EQ(std::memcmp(again->getPoint(0), reference->getPoint(0), 12 * size_t(reference->getNum())), 0);
  EXPECT_EQ(rowsOf(*again, nullptr), rowsOf(*reference, nullptr));
  // Moving the reused points leaves the cache file as it was.
  again->setOrigin(again->getOrigin()[0] + 10, again->getOrigin()[1], 0);
  again.reset();

  // A cache file whose stored identity, size or source no longer match is decoded anew.
  const std::vector<unsigned char> good = zelvik_test::readFileBytes(cachePath);
  std::vector<unsigned char> identity(good);
  // Flips a single bit and leaves the length right, so a check of the file's size alone would not
  // notice.
  identity[60] ^= 0x40;
  // Here the start of the file is whole and its length is wrong.
  std::vector<unsigned char> cut(good.begin(), good.end() - 4096);
  for (const std::vector<unsigned char>* bad : {&identity, &cut}) {
    // Overwrites the good file that the round before had put back, so both kinds of damage start
    // from the same state.
    ASSERT_TRUE(zelvik_test::writeFileBytes(cachePath, *bad));
    std::unique_ptr<OivLazPointSetView> view(
      OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, cached, error));
    ASSERT_TRUE(view) << error;
    EXPECT_EQ(view->getDecodedChunkCount(), 4u);
    EXPECT_EQ(rowsOf(*view, nullptr), rowsOf(*reference, nullptr));
  }
  // Nor is a matching file of another user's, as a shared directory may hold.
  if (geteuid() == 0) {
    // The view is dropped at once; the call makes sure that a cache file matching the source lies
    // at cachePath before its owner is changed. Giving a file to another user takes root, hence
    // the condition around these lines.
    std::unique_ptr<OivLazPointSetView>(OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, cached, error));
    ASSERT_EQ(chown(cachePath.c_str(), 65534, 65534), 0);
    std::unique_ptr<OivLazPointSetView> view(
      OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, cached, error));
    ASSERT_TRUE(view) << error;
    // The content still matches, so the owner alone must be the reason for decoding again.
    EXPECT_EQ(view->getDecodedChunkCount(), 4u);
    struct stat st;
    ASSERT_EQ(stat(cachePath.c_str(), &st), 0);
    // The view must have put its own file, owned by root, in place of the other user's.
    EXPECT_EQ(st.st_uid, 0u);
  }
  // Another seed gives other points under the same path, with the same number of points and
  // chunks.
  scan.seed = 9;
  ASSERT_TRUE(writeScan(temp, scan, 3000));
  std::unique_ptr<OivLasPointSetView> changedLas(
    OivLasPointSetView::open(temp.path("s.las").c_str(), 0, 0, 0, error));
  ASSERT_TRUE(changedLas) << error;
  std::unique_ptr<OivLazPointSetView> changed(
    OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, cached, error));
  ASSERT_TRUE(changed) << error;
  EXPECT_EQ(changed->getDecodedChunkCount(), 4u);
  EXPECT_EQ(rowsOf(*changed, nullptr), rowsOf(*changedLas, nullptr));
  // The changed source takes over the existing cache file; a second one would mean that stale
  // files pile up.
  EXPECT_EQ(temp.count(".zelvik-cache"), 1);
  // Another program cutting the cache file short: the view answers that it cannot be read.
  EXPECT_TRUE(changed->isReadable());
  // The view is still open and its cache file loses all but the first 4096 bytes.
  ASSERT_EQ(truncate(cachePath.c_str(), 4096), 0);
  EXPECT_FALSE(changed->isReadable());
  // Asked again because the answer must stay false, not just be given once.
  EXPECT_FALSE(changed->isReadable());
}

TEST(LazViewCache, cacheNotKeptLeavesNoFileAndAnUnwritableDirectoryIsRefused)
{
  TempFiles temp;
  ASSERT_TRUE(writeScan(temp, zelvik_test::scanOf(1, 5000), 2000));
  std::string error;
  OivLazPointSetView::Options o;
  o.memoryLimit = 1;
  o.cacheDirectory = temp.dir();
  // The points still go through the cache directory, as the memory limit forces them to, but no
  // file may remain there under the cache name.
  o.keepCache = false;
  std::unique_ptr<OivLazPointSetView> view(
    OivLazPointSetView::open(temp.path("s.laz").c_str(), NAN, NAN, NAN, o, error));
  ASSERT_TRUE(view) << error;
  // Checked while the view is alive, so the file must be gone by the time open returns and not
  // just after the view is deleted.
  EXPECT_EQ(temp.count(".zelvik-cache"), 0);
  EXPECT_EQ(view->getNum(), 5000);
  // A missing directory has to fail the open; the view must neither create it nor fall back to
  // memory beyond the limit.
  o.cacheDirectory = temp.path("no/such/dir");
  view.reset(OivLazPointSetView::open(temp.path("s.laz").c_str(), NAN, NAN, NAN, o, error));
  EXPECT_FALSE(view);
  EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
}

namespace {

// A LAS 1.4 scan of `format` and the COPC file of it, octree `depth` deep.
void writeCopcScan(const TempFiles& temp, int format, uint64_t points, int depth)
{
  LasScan scan = zelvik_test::scanOf(format, points);
  scan.lineLength = 300;
  Source s;
  std::string error;
  ASSERT_TRUE(zelvik_test::writeFileBytes(temp.path("s.las"), zelvik_test::makeLasScan(scan)));
  // The records go through memory, because the COPC writer takes them as one buffer and arranges
  // them into octree nodes itself.
  ASSERT_TRUE(readSource(temp.path("s.las"), s, error)) << error;
  ASSERT_TRUE(writeCopc(temp.path("s.copc.laz"), s.header, s.vlrs, s.records.data(), s.count,
                        depth, error))
    << error;
}

// What the test reads from a COPC file by itself, to hold against the view's chunk counts.
struct Hierarchy {
  CopcInfo info;
  // The nodes of all pages, those of child pages included.
  std::vector<CopcEntry> nodes;
  // Entries of the root page that point to a child page instead of describing a node.
  int pagePointers = 0;
};

// Uses EXPECT and not ASSERT because GoogleTest's ASSERT macros return without a value and so need
// a void function.
Hierarchy readHierarchy(const std::string& path)
{
  Hierarchy h;
  LazFile file;
  std::string error;
  EXPECT_TRUE(file.open(path, error)) << error;
  // COPC puts its info record first among the variable-length records, hence index 0.
  EXPECT_TRUE(parseCopcInfo(file.vlrs()[0].payload(), file.vlrs()[0].payloadSize(), h.info, error));
  // The reader fetches bytes through a plain function pointer and a context. The lambda may
  // therefore capture nothing and gets the file back from the context pointer.
  EXPECT_TRUE(readCopcHierarchy(
    [](const void* f, uint64_t at, std::size_t n, unsigned char* dst, std::string& e) {
      return static_cast<const LazFile*>(f)->readBytes(at, n, dst, e);
    },
    &file, file.fileSize(), h.info, h.nodes, error))
    << error;
  std::vector<unsigned char> root(h.info.rootPageSize);
  EXPECT_TRUE(file.readBytes(h.info.rootPageOffset, root.size(), root.data(), error));
  // Entries are 32 bytes long with the point count in the last 4. A count of -1 marks a pointer to
  // another page.
  for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
    int32_t count;
    std::memcpy(&count, root.data() + at + 28, 4);
    h.pagePointers += count == -1 ? 1 : 0;
  }
  return h;
}

// The nodes whose cube, from the root cube halved level by level, meets the box.
std::size_t nodesMeeting(const Hierarchy& h, const double box[4])
{
  std::size_t n = 0;
  for (const CopcEntry& e : h.nodes) {
    // With a half size of 64 the root cube is 128 wide, and a node at level 2 has a side of 128 /
    // 4 = 32. Its lower edge in x is then the center minus 64 plus 32 times its x index.
    const double side = 2.0 * h.info.halfSize / std::pow(2.0, e.level);
    const double x0 = h.info.center[0] - h.info.halfSize + side * e.x;
    const double y0 = h.info.center[1] - h.info.halfSize + side * e.y;
    // The box has no height, so x and y decide alone. A cube that merely touches the box counts as
    // meeting it, and the view must use the same rule for the counts to agree.
    n += x0 <= box[2] && x0 + side >= box[0] && y0 <= box[3] && y0 + side >= box[1] ? 1 : 0;
  }
  return n;
}

} // namespace

// Two things are checked for each box: the view decodes exactly the chunks that the octree calls
// for, and the points it keeps are still those of the LAS file.
TEST(Copc, boxDecodesOnlyTheChunksOfTheNodesItMeets)
{
  TempFiles temp;
  writeCopcScan(temp, 7, 60000, 3);
  const std::string copc = temp.path("s.copc.laz");
  std::string error;
  std::unique_ptr<OivLasPointSetView> las(
    OivLasPointSetView::open(temp.path("s.las").c_str(), 0, 0, 0, error));
  ASSERT_TRUE(las) << error;
  const Hierarchy h = readHierarchy(copc);
  // Without child pages the test would say nothing about nodes that are reached through a pointer.
  EXPECT_GT(h.pagePointers, 0) << "the fixture's hierarchy has child pages";
  EXPECT_GT(h.nodes.size(), 40u);

  std::unique_ptr<OivLazPointSetView> whole(
    OivLazPointSetView::open(copc.c_str(), NAN, NAN, NAN, allAttributes(), error));
  ASSERT_TRUE(whole) << error;
  EXPECT_TRUE(whole->isCopc());
  // Every octree node has one chunk of its own, which is what lets nodes and decoded chunks be
  // compared below.
  EXPECT_EQ(whole->getChunkCount(), h.nodes.size());
  // The octree reorders the points, so the comparison is of sorted rows.
  EXPECT_EQ(rowsOf(*whole, nullptr), rowsOf(*las, nullptr));

  double lo[3], hi[3];
  las->getFileBounds(lo, hi);
  const double w = hi[0] - lo[0], d = hi[1] - lo[1];
  // A box near one corner, a narrow strip 5 percent wide and half the scan deep, and a box that
  // begins 50 units outside the file and covers just 2 percent of it each way.
  const double boxes[][4] = {{lo[0] + 0.1 * w, lo[1] + 0.1 * d, lo[0] + 0.3 * w, lo[1] + 0.25 * d},
                             {lo[0] + 0.55 * w, lo[1] + 0.4 * d, lo[0] + 0.6 * w, lo[1] + 0.9 * d},
                             {lo[0] - 50.0, lo[1] - 50.0, lo[0] + 0.02 * w, lo[1] + 0.02 * d}};
  for (const auto& box : boxes) {
    OivLazPointSetView::Options o = allAttributes();
    o.hasBounds = true;
    std::copy(box, box + 4, o.bounds);
    std::unique_ptr<OivLazPointSetView> part(
      OivLazPointSetView::open(copc.c_str(), NAN, NAN, NAN, o, error));
    ASSERT_TRUE(part) << error;
    const std::size_t meeting = nodesMeeting(h, box);
    // Equality catches both errors: a chunk decoded needlessly and a node passed over.
    EXPECT_EQ(part->getDecodedChunkCount(), meeting);
    // Keeps the boxes selective; if most nodes met a box, skipping chunks would hardly be tested.
    EXPECT_LT(meeting, h.nodes.size() / 2);
    EXPECT_EQ(rowsOf(*part, nullptr), rowsOf(*las, box));
  }
}

// Each broken file differs from the good one in the hierarchy or its position, while the chunks
// and their table are untouched. A refusal can therefore come from the hierarchy checks alone.
TEST(Copc, brokenHierarchiesAreRefusedNamingTheFileAndThePage)
{
  TempFiles temp;
  writeCopcScan(temp, 6, 20000, 2);
  const std::string copc = temp.path("s.copc.laz");
  const Hierarchy h = readHierarchy(copc);
  const std::vector<unsigned char> good = zelvik_test::readFileBytes(copc);
  LazFile file;
  std::string error;
  ASSERT_TRUE(file.open(copc, error)) << error;
  // Position of the info record's content, past the 54 bytes of its record header.
  const std::size_t info = std::size_t(file.vlrs()[0].fileOffset + 54);
  const std::size_t root = std::size_t(h.info.rootPageOffset);
  // Copies the number in the machine's own byte order, which is the file's order on a
  // little-endian machine.
  auto put64 = [](std::vector<unsigned char>& b, std::size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); };
  auto put32 = [](std::vector<unsigned char>& b, std::size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  std::vector<unsigned char> beyond(good), twice(good), stray(good);
  // Byte 40 of the info holds the root page's offset. The page takes at least one entry of 32
  // bytes, so starting 16 bytes before the end it runs past it.
  put64(beyond, info + 40, good.size() - 16);
  // The root's first entry turned into a pointer back to the root page.
  put64(twice, root + 16, h.info.rootPageOffset);
  // In an entry the offset is at byte 16, the size at 24 and the count at 28. All three are set,
  // so the entry is a well-formed pointer and the loop is its one fault.
  put32(twice, root + 24, int32_t(h.info.rootPageSize));
  put32(twice, root + 28, -1);
  // The first node entry of the root page, after its page pointers, sent 8 bytes into its chunk.
  const std::size_t node = root + 32 * std::size_t(h.pagePointers);
  uint64_t chunkAt;
  std::memcpy(&chunkAt, &good[node + 16], 8);
  // The offset still lies inside the chunk's bytes, but a node must name the exact start of a
  // chunk.
  put64(stray, node + 16, chunkAt + 8);
  struct Case {
    const char* name;
    const std::vector<unsigned char>* bytes;
    const char* words;
  } cases[] = {{"beyond.copc.laz", &beyond, "beyond the file's end"},
               {"twice.copc.laz", &twice, "reached twice"},
               {"stray.copc.laz", &stray, "is no chunk of the chunk table"}};
  OivLazPointSetView::Options o;
  o.hasBounds = true;
  // Large enough to hold everything, so no broken entry can be passed over for lying outside the
  // box.
  const double box[4] = {-1e9, -1e9, 1e9, 1e9};
  std::copy(box, box + 4, o.bounds);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(zelvik_test::writeFileBytes(temp.path(c.name), *c.bytes));
    std::unique_ptr<OivLazPointSetView> view(
      OivLazPointSetView::open(temp.path(c.name).c_str(), NAN, NAN, NAN, o, error));
    EXPECT_FALSE(view);
    // The name differs per case, so a message left over from the case before would not pass
    // although `error` is not cleared.
    EXPECT_NE(error.find(temp.path(c.name)), std::string::npos) << error;
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
  }
}

TEST(LazView, headerBoundsAtZeroStillGiveAnOriginAtThePoints)
{
  TempFiles temp;
  std::vector<unsigned char> las = zelvik_test::makeLasScan(zelvik_test::scanOf(1, 8000));
  // Some writers leave the header's bounds at zero.
  std::fill(las.begin() + 179, las.begin() + 227, 0);
  std::string error;
  ASSERT_TRUE(
    zelvik_test::writeLasAndLaz(las, temp.path("z.las"), temp.path("z.laz"), 3000, error))
    << error;
  std::unique_ptr<OivLasPointSetView> ref(
    OivLasPointSetView::open(temp.path("z.las").c_str(), 0, 0, 0, error));
  ASSERT_TRUE(ref) << error;
  double lo[3], hi[3];
  ref->getFileBounds(lo, hi);
  // Moves the LAS view to the origin expected of the LAZ view, so that the floats can be compared
  // byte for byte below.
  ref->setOrigin(std::floor(lo[0]), std::floor(lo[1]), 0.0);
  std::unique_ptr<OivLazPointSetView> laz(OivLazPointSetView::open(
    temp.path("z.laz").c_str(), NAN, NAN, NAN, OivLazPointSetView::Options(), error));
  ASSERT_TRUE(laz) << error;
  EXPECT_EQ(laz->getOrigin()[0], std::floor(lo[0]));
  EXPECT_EQ(laz->getOrigin()[1], std::floor(lo[1]));
  // Decoded twice: once against the header's corner, once against the points'.
  EXPECT_EQ(laz->getDecodedChunkCount(), 2 * laz->getChunkCount());
  // Every 97th point, 83 of the 8000, is enough to show a wrong origin, which would shift all of
  // them.
  for (int k = 0; k < ref->getNum(); k += 97)
    ASSERT_EQ(std::memcmp(ref->getPoint(k), laz->getPoint(k), 12), 0) << k;
}

// Two boxes of one source must not share a cache file, or the second would be served the points of
// the first.
TEST(LazViewCache, aBoxIsPartOfTheCacheFilesIdentity)
{
  TempFiles temp;
  ASSERT_TRUE(writeScan(temp, zelvik_test::scanOf(3, 15000), 2000));
  std::string error;
  const std::string laz = temp.path("s.laz");
  std::unique_ptr<OivLasPointSetView> las(
    OivLasPointSetView::open(temp.path("s.las").c_str(), 0, 0, 0, error));
  ASSERT_TRUE(las) << error;
  double lo[3], hi[3];
  las->getFileBounds(lo, hi);
  OivLazPointSetView::Options o = allAttributes();
  o.memoryLimit = 1;
  o.cacheDirectory = temp.dir();
  o.hasBounds = true;
  // The halves share the middle line, and since box edges are included, a point on it belongs to
  // both.
  const double west[4] = {lo[0], lo[1], lo[0] + 0.5 * (hi[0] - lo[0]), hi[1]};
  const double east[4] = {lo[0] + 0.5 * (hi[0] - lo[0]), lo[1], hi[0], hi[1]};
  // West comes a second time after east, when a file for another box of the same source already
  // exists.
  for (const double* box : {west, east, west}) {
    std::copy(box, box + 4, o.bounds);
    std::unique_ptr<OivLazPointSetView> view(
      OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, o, error));
    ASSERT_TRUE(view) << error;
    EXPECT_TRUE(view->isCached());
    EXPECT_EQ(rowsOf(*view, nullptr), rowsOf(*las, box));
  }
  // Three opens with two different boxes leave two files.
  EXPECT_EQ(temp.count(".zelvik-cache"), 2);
  std::copy(west, west + 4, o.bounds);
  std::unique_ptr<OivLazPointSetView> again(
    OivLazPointSetView::open(laz.c_str(), NAN, NAN, NAN, o, error));
  ASSERT_TRUE(again) << error;
  // The file for the west half outlived the opening of the east half and is still reused.
  EXPECT_EQ(again->getDecodedChunkCount(), 0u);
}
