// The memory-mapped LAS point-set view over files the tests write: header and point
// formats, coordinates in the millions kept to the centimetre, colours, intensity and
// classes, every refused file, and a point-set node over the view drawing and picking
// exactly as over an array of the same floats.

#include "GLTestContext.h"
#include "ResidentMemory.h"
#include "PointSetTestAccess.h"
#include "WarningCapture.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivLasPointSetView.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using zelvik_test::OffscreenContext;
using zelvik_test::PointSetProbe;

namespace {

struct LasPoint {
  int32_t x, y, z;
  uint16_t intensity;
  uint8_t classification;
  uint16_t rgb[3];
};

struct LasLayout {
  int minor;
  int format;
  // 0 takes the format's own length; more adds bytes the reader must skip.
  int recordLength;
  // A LAS 1.4 file may leave the 32-bit count 0 and give only the 64-bit one.
  bool legacyCountZero;
};

const int MIN_RECORD[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
const int RGB_AT[11] = {-1, -1, 20, 28, -1, 28, -1, 30, 30, -1, 30};
const double SCALE[3] = {0.01, 0.01, 0.01};
const double OFFSET[3] = {500000.0, 4600000.0, 0.0};
// A UTM patch: easting about 500123, northing about 4600234.
const double ORIGIN[3] = {500100.0, 4600200.0, 200.0};

void put16(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

void put64(std::vector<unsigned char>& b, size_t at, uint64_t v)
{
  put32(b, at, uint32_t(v));
  put32(b, at + 4, uint32_t(v >> 32));
}

void putDouble(std::vector<unsigned char>& b, size_t at, double v)
{
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put64(b, at, bits);
}

// A LAS file as a writer lays it out: header, one variable-length record, the points.
std::vector<unsigned char> makeLas(const LasLayout& layout, const std::vector<LasPoint>& points)
{
  const int headerSize = layout.minor >= 4 ? 375 : layout.minor == 3 ? 235 : 227;
  const int vlrPayload = 10;
  const size_t pointOffset = size_t(headerSize) + 54 + vlrPayload;
  const int length = layout.recordLength > 0 ? layout.recordLength : MIN_RECORD[layout.format];
  std::vector<unsigned char> b(pointOffset + points.size() * size_t(length), 0);
  std::memcpy(&b[0], "LASF", 4);
  b[24] = 1;
  b[25] = uint8_t(layout.minor);
  put16(b, 94, uint32_t(headerSize));
  put32(b, 96, uint32_t(pointOffset));
  put32(b, 100, 1);
  b[104] = uint8_t(layout.format);
  put16(b, 105, uint32_t(length));
  put32(b, 107, layout.legacyCountZero ? 0 : uint32_t(points.size()));
  for (int a = 0; a < 3; ++a) {
    putDouble(b, 131 + 8 * a, SCALE[a]);
    putDouble(b, 155 + 8 * a, OFFSET[a]);
  }
  if (layout.minor >= 4)
    put64(b, 247, points.size());
  std::memcpy(&b[size_t(headerSize) + 2], "some writer", 11);
  put16(b, size_t(headerSize) + 20, vlrPayload);

  for (size_t p = 0; p < points.size(); ++p) {
    const LasPoint& q = points[p];
    const size_t at = pointOffset + p * size_t(length);
    put32(b, at, uint32_t(q.x));
    put32(b, at + 4, uint32_t(q.y));
    put32(b, at + 8, uint32_t(q.z));
    put16(b, at + 12, q.intensity);
    if (layout.format >= 6) {
      // Class flags and scanner channel set around the class byte, which comes after them.
      b[at + 15] = 0xFF;
      b[at + 16] = q.classification;
    } else {
      // From LAS 1.1 on the top three bits are the synthetic, key-point and withheld flags.
      b[at + 15] = uint8_t(q.classification | (layout.minor >= 1 ? 0xE0 : 0));
    }
    if (RGB_AT[layout.format] >= 0)
      for (int c = 0; c < 3; ++c)
        put16(b, at + size_t(RGB_AT[layout.format]) + 2 * size_t(c), q.rgb[c]);
  }
  return b;
}

// A 0.4 m square of nx × ny points at centimetre spacing, with heights 250.00 m and up.
std::vector<LasPoint> patch(int nx, int ny)
{
  std::vector<LasPoint> points;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int k = i + nx * j;
      points.push_back({12345 + i, 23456 + j, 25000 + (k % 7), uint16_t(100 + k),
                        uint8_t(2 + k % 5), {uint16_t(k * 40), uint16_t(65535 - k), 4096}});
    }
  return points;
}

std::string tempPath(const std::string& name)
{
  return ::testing::TempDir() + "zelvik_las_" + std::to_string(long(getpid())) + "_" + name;
}

std::string writeFile(const std::string& name, const std::vector<unsigned char>& bytes)
{
  const std::string path = tempPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
  }
  return path;
}

// The float the view must give: scale and offset in double, the origin off, then float.
float expectedCoordinate(int32_t stored, int axis)
{
  return float(double(stored) * SCALE[axis] + OFFSET[axis] - ORIGIN[axis]);
}

struct LasView {
  std::string path;
  std::unique_ptr<OivLasPointSetView> view;
  std::string error;
};

LasView openLas(const std::string& name, const std::vector<unsigned char>& bytes)
{
  LasView v;
  v.path = writeFile(name, bytes);
  v.view.reset(
    OivLasPointSetView::open(v.path.c_str(), ORIGIN[0], ORIGIN[1], ORIGIN[2], v.error));
  return v;
}

struct FormatCase {
  const char* name;
  LasLayout layout;
  bool hasColors;
};

TEST(LasView, formatsKeepCentimetresColoursIntensityAndClasses)
{
  const FormatCase cases[] = {
    {"v1_0_format0", {0, 0, 0, false}, false},
    {"v1_2_format1", {2, 1, 0, false}, false},
    {"v1_2_format2", {2, 2, 0, false}, true},
    {"v1_3_format3_extra_bytes", {3, 3, 40, false}, true},
    {"v1_4_format6", {4, 6, 0, false}, false},
    {"v1_4_format7_64bit_count", {4, 7, 0, true}, true},
    {"v1_4_format10", {4, 10, 0, false}, true},
  };
  const std::vector<LasPoint> points = patch(20, 15);
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    LasView las = openLas(std::string(c.name) + ".las", makeLas(c.layout, points));
    ASSERT_NE(las.view, nullptr) << las.error;
    const OivLasPointSetView& view = *las.view;
    const OivLasPointSetView::Header& h = view.getHeader();
    EXPECT_EQ(h.versionMinor, c.layout.minor);
    EXPECT_EQ(h.pointFormat, c.layout.format);
    EXPECT_EQ(h.numPoints, points.size());
    EXPECT_EQ(h.scale[1], 0.01);
    EXPECT_EQ(h.offset[1], 4600000.0);
    ASSERT_EQ(view.getNum(), int(points.size()));
    EXPECT_EQ(view.hasColors(), c.hasColors);

    // Through the mapping and by calls alike.
    for (size_t p = 0; p < 2 * points.size(); ++p) {
      las.view->setMappedReads(p < points.size());
      const LasPoint& q = points[p % points.size()];
      const float* got = view.getPoint(int(p % points.size()));
      ASSERT_EQ(got[0], expectedCoordinate(q.x, 0)) << p;
      ASSERT_EQ(got[1], expectedCoordinate(q.y, 1)) << p;
      ASSERT_EQ(got[2], expectedCoordinate(q.z, 2)) << p;
      double x, y, z;
      view.getPointInFile(int(p % points.size()), x, y, z);
      EXPECT_EQ(x, double(q.x) * 0.01 + 500000.0);
      EXPECT_EQ(y, double(q.y) * 0.01 + 4600000.0);
      EXPECT_EQ(view.getIntensity(int(p % points.size())), q.intensity);
      EXPECT_EQ(view.getClassification(int(p % points.size())), q.classification);
      uint16_t r = 7, g = 7, b = 7;
      EXPECT_EQ(view.getColor(int(p % points.size()), r, g, b), c.hasColors);
      if (c.hasColors) {
        EXPECT_EQ(r, q.rgb[0]);
        EXPECT_EQ(g, q.rgb[1]);
        EXPECT_EQ(b, q.rgb[2]);
      } else {
        EXPECT_EQ(r, 7);
      }
    }

    // Neighbours one centimetre apart stay one centimetre apart after the origin shift;
    // at 500123 m without it a float would put them on a 3 cm lattice.
    for (int i = 0; i + 1 < 20; ++i) {
      const float x0 = view.getPoint(i)[0];
      const float x1 = view.getPoint(i + 1)[0];
      EXPECT_NEAR(x1 - x0, 0.01f, 1e-5f);
    }
    float lo[3], hi[3];
    view.getBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    EXPECT_EQ(lo[0], expectedCoordinate(12345, 0));
    EXPECT_EQ(hi[0], expectedCoordinate(12345 + 19, 0));
    EXPECT_EQ(lo[1], expectedCoordinate(23456, 1));
    EXPECT_EQ(hi[1], expectedCoordinate(23456 + 14, 1));
    EXPECT_EQ(lo[2], expectedCoordinate(25000, 2));
    EXPECT_EQ(hi[2], expectedCoordinate(25006, 2));
    std::remove(las.path.c_str());
  }
}

TEST(LasView, batchOfPointersStaysValidForTheScratchRing)
{
  const std::vector<LasPoint> points = patch(30, 30);
  LasView las = openLas("ring.las", makeLas({2, 0, 0, false}, points));
  ASSERT_NE(las.view, nullptr) << las.error;
  const int batch = OivLasPointSetView::SCRATCH_POINTS;
  std::vector<const float*> fetched;
  for (int k = 0; k < batch; ++k)
    fetched.push_back(las.view->getPoint((k * 37) % 900));
  for (int k = 0; k < batch; ++k) {
    const LasPoint& q = points[size_t((k * 37) % 900)];
    EXPECT_EQ(fetched[size_t(k)][0], expectedCoordinate(q.x, 0)) << k;
    EXPECT_EQ(fetched[size_t(k)][1], expectedCoordinate(q.y, 1)) << k;
  }
  std::remove(las.path.c_str());
}

TEST(LasView, pointShiftedOntoTheUndefinedMarkIsStillDrawn)
{
  // Stored x 0 lands at 500000 - 500100 = -100 exactly, the node's mark of an undefined point.
  LasView las = openLas("minus100.las", makeLas({2, 0, 0, false}, {{0, 23456, 25000, 0, 2, {}},
                                                                  {100, 23456, 25000, 0, 2, {}}}));
  ASSERT_NE(las.view, nullptr) << las.error;
  const float x = las.view->getPoint(0)[0];
  EXPECT_NE(x, -100.0f);
  EXPECT_NEAR(x, -100.0f, 1e-5f);
  EXPECT_EQ(las.view->getPoint(1)[0], -99.0f);
  EXPECT_EQ(las.view->getMinValue()[0], x);
  std::remove(las.path.c_str());
}

// The files here leave the header's bounds at zero, as some writers do: the scan's bounds
// are the records' own, and a host that opened at a poor origin moves to one at the points
// and gets the same floats as a view opened there.
TEST(LasView, fileBoundsComeFromTheRecordsAndANewOriginMovesPointsAndBounds)
{
  const std::vector<LasPoint> points = patch(20, 15);
  const std::vector<unsigned char> bytes = makeLas({2, 1, 0, false}, points);
  const std::string path = writeFile("stale_bounds.las", bytes);
  std::string error;
  std::unique_ptr<OivLasPointSetView> view(OivLasPointSetView::open(path.c_str(), 0.0, 0.0, 0.0, error));
  ASSERT_NE(view, nullptr) << error;
  EXPECT_EQ(view->getHeader().max[1], 0.0);
  double lo[3], hi[3];
  view->getFileBounds(lo, hi);
  EXPECT_EQ(lo[0], 12345 * 0.01 + 500000.0);
  EXPECT_EQ(hi[0], (12345 + 19) * 0.01 + 500000.0);
  EXPECT_EQ(lo[1], 23456 * 0.01 + 4600000.0);
  EXPECT_EQ(hi[1], (23456 + 14) * 0.01 + 4600000.0);
  EXPECT_EQ(lo[2], 250.0);
  EXPECT_EQ(hi[2], 250.06);
  // At the origin 0 a northing of 4.6e6 lands on a half-metre lattice.
  EXPECT_EQ(std::fmod(double(view->getPoint(0)[1]), 0.5), 0.0);

  view->setOrigin(ORIGIN[0], ORIGIN[1], ORIGIN[2]);
  std::unique_ptr<OivLasPointSetView> there(
    OivLasPointSetView::open(path.c_str(), ORIGIN[0], ORIGIN[1], ORIGIN[2], error));
  ASSERT_NE(there, nullptr) << error;
  for (int p = 0; p < view->getNum(); ++p)
    for (int a = 0; a < 3; ++a)
      ASSERT_EQ(view->getPoint(p)[a], expectedCoordinate(a == 0 ? points[size_t(p)].x
                                                         : a == 1 ? points[size_t(p)].y
                                                                  : points[size_t(p)].z, a))
        << p;
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(view->getMinValue()[a], there->getMinValue()[a]);
    EXPECT_EQ(view->getMaxValue()[a], there->getMaxValue()[a]);
  }
  EXPECT_EQ(view->getMinValue()[1], expectedCoordinate(23456, 1));
  EXPECT_EQ(view->getMaxValue()[1], expectedCoordinate(23456 + 14, 1));
  float x0, y0, z0, x1, y1, z1;
  view->getBounds(x0, y0, z0, x1, y1, z1);
  EXPECT_EQ(y1, expectedCoordinate(23456 + 14, 1));
  std::remove(path.c_str());
}

TEST(LasView, emptyPointListOpensWithNoPoints)
{
  LasView las = openLas("none.las", makeLas({4, 6, 0, false}, {}));
  ASSERT_NE(las.view, nullptr) << las.error;
  EXPECT_EQ(las.view->getNum(), 0);
  std::remove(las.path.c_str());
}

struct BadCase {
  const char* name;
  const char* fileName;
  // Changes a good LAS 1.4 file of 10 points (format 6, header 375 bytes).
  void (*spoil)(std::vector<unsigned char>&);
  const char* expected;
};

TEST(LasView, refusedFilesNameTheFileAndTheCause)
{
  const BadCase cases[] = {
    {"empty", "empty.las", [](std::vector<unsigned char>& b) { b.clear(); }, "not a LAS file"},
    {"signature", "signature.las", [](std::vector<unsigned char>& b) { b[0] = 'X'; },
     "not a LAS file"},
    {"truncated header", "short.las", [](std::vector<unsigned char>& b) { b.resize(200); },
     "truncated header"},
    {"truncated 1.4 header", "short14.las", [](std::vector<unsigned char>& b) { b.resize(300); },
     "truncated header"},
    {"header size too small", "hsize.las",
     [](std::vector<unsigned char>& b) { put16(b, 94, 227); }, "too small for LAS 1.4"},
    {"version", "version.las", [](std::vector<unsigned char>& b) { b[24] = 2; },
     "version 2.4 is not read"},
    {"format", "format.las", [](std::vector<unsigned char>& b) { b[104] = 11; },
     "point format 11 is not read"},
    {"record length", "reclen.las", [](std::vector<unsigned char>& b) { put16(b, 105, 29); },
     "record length 29 is too small for point format 6 (30 bytes)"},
    {"offset inside header", "offset.las",
     [](std::vector<unsigned char>& b) { put32(b, 96, 100); }, "lies inside the header"},
    {"points cut off", "cut.las", [](std::vector<unsigned char>& b) { b.resize(b.size() - 1); },
     "holds only 9"},
    {"64-bit count too large", "count64.las",
     [](std::vector<unsigned char>& b) { put64(b, 247, uint64_t(1) << 40); },
     "the header counts 1099511627776 points"},
    {"zero scale", "scale.las", [](std::vector<unsigned char>& b) { putDouble(b, 139, 0.0); },
     "scale or offset of y"},
    {"compressed bit", "packed.las", [](std::vector<unsigned char>& b) { b[104] |= 0x80; },
     "compressed LAS (LAZ) is not read"},
    {"LASzip record", "record.las",
     [](std::vector<unsigned char>& b) {
       std::memset(&b[375 + 2], 0, 16);
       std::memcpy(&b[375 + 2], "laszip encoded", 14);
       put16(b, 375 + 18, 22204);
     },
     "laszip -i in.laz -o out.las"},
    {"laz extension", "scan.LAZ", [](std::vector<unsigned char>&) {}, "pdal translate"},
  };
  const std::vector<unsigned char> good = makeLas({4, 6, 0, false}, patch(10, 1));
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = good;
    c.spoil(bytes);
    LasView las = openLas(c.fileName, bytes);
    EXPECT_EQ(las.view, nullptr);
    EXPECT_NE(las.error.find(las.path), std::string::npos) << las.error;
    EXPECT_NE(las.error.find(c.expected), std::string::npos) << las.error;
    OivLasPointSetView::Header header;
    std::string headerError;
    EXPECT_FALSE(OivLasPointSetView::readHeader(las.path.c_str(), header, headerError));
    EXPECT_EQ(headerError, las.error);
    std::remove(las.path.c_str());
  }
}

TEST(LasView, missingFileAndDirectoryAreRefused)
{
  std::string error;
  const std::string missing = tempPath("missing.las");
  EXPECT_EQ(OivLasPointSetView::open(missing.c_str(), 0, 0, 0, error), nullptr);
  EXPECT_NE(error.find(missing + ": cannot open"), std::string::npos) << error;
  const std::string dir = tempPath("dir.las");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_EQ(OivLasPointSetView::open(dir.c_str(), 0, 0, 0, error), nullptr);
  EXPECT_NE(error.find(dir + ": not a regular file"), std::string::npos) << error;
  rmdir(dir.c_str());
}

void recordProgress(double done, void* data)
{
  static_cast<std::vector<double>*>(data)->push_back(done);
}

TEST(LasView, boundsScanAndBucketingReportTheirProgress)
{
  const std::vector<LasPoint> points = patch(1100, 1000);
  const std::string path = writeFile("progress.las", makeLas({2, 0, 0, false}, points));
  std::vector<double> steps;
  std::string error;
  std::unique_ptr<OivLasPointSetView> view(OivLasPointSetView::open(
    path.c_str(), ORIGIN[0], ORIGIN[1], ORIGIN[2], error, recordProgress, &steps));
  ASSERT_NE(view, nullptr) << error;
  // The scan runs on the library's threads and reports on this one, rising to the whole.
  ASSERT_GE(steps.size(), 2u);
  for (size_t k = 1; k < steps.size(); ++k)
    EXPECT_GT(steps[k], steps[k - 1]);
  EXPECT_LT(steps.front(), 1.0);
  EXPECT_EQ(steps.back(), 1.0);

  // A node's bucketing reads every record once more; the view reports it while it is set.
  std::vector<double> bucketing;
  view->setReadProgress(recordProgress, &bucketing);
  zelvik_test::initToolkit();
  ZelvikPointSet* node = new ZelvikPointSet;
  node->ref();
  node->setPointSetView(view.get());
  view->setReadProgress(nullptr, nullptr);
  node->unref();
  // On this thread only, while the bucketing may run on the library's threads.
  ASSERT_GE(bucketing.size(), 1u);
  for (size_t k = 1; k < bucketing.size(); ++k)
    EXPECT_GT(bucketing[k], bucketing[k - 1]);
  EXPECT_LE(bucketing.back(), 1.0);
  std::remove(path.c_str());
}

// Two scenes, one over the mapped file and one over an array of the floats it gives.
class LasScene : public ::testing::Test {
protected:
  static const int SIZE = 200;

  void SetUp() override
  {
    ctx.reset(new OffscreenContext(SIZE, SIZE));
    ASSERT_TRUE(ctx->valid());
    points = patch(40, 40);
    las = openLas("scene.las", makeLas({4, 7, 0, false}, points));
    ASSERT_NE(las.view, nullptr) << las.error;
    for (int p = 0; p < las.view->getNum(); ++p)
      for (int a = 0; a < 3; ++a)
        floats.push_back(las.view->getPoint(p)[a]);
    array.reset(new OivArrayToPointSetAdaptor(floats.data(), las.view->getNum()));
    const float x0 = expectedCoordinate(12345, 0), x1 = expectedCoordinate(12345 + 39, 0);
    const float y0 = expectedCoordinate(23456, 1), y1 = expectedCoordinate(23456 + 39, 1);
    for (int s = 0; s < 2; ++s) {
      roots[s] = new SoSeparator;
      roots[s]->ref();
      cameras[s] = zelvik_test::makeTopDownCamera(x0 - 0.01f, x1 + 0.01f, y0 - 0.01f, y1 + 0.01f);
      roots[s]->addChild(cameras[s]);
      nodes[s] = new PointSetProbe;
      roots[s]->addChild(nodes[s]);
    }
    nodes[0]->setPointSetView(las.view.get());
    nodes[1]->setPointSetView(array.get());
  }

  void TearDown() override
  {
    for (SoSeparator* root : roots)
      if (root != nullptr)
        root->unref();
    std::remove(las.path.c_str());
  }

  std::vector<uint8_t> render(int s)
  {
    fflush(stdout);
    testing::internal::CaptureStdout();
    ctx->render(roots[s]);
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    std::vector<uint8_t> pixels;
    for (int y = 0; y < SIZE; ++y)
      for (int x = 0; x < SIZE; ++x) {
        const zelvik_test::Rgba c = ctx->pixel(x, y);
        pixels.insert(pixels.end(), {c.r, c.g, c.b});
      }
    return pixels;
  }

  std::vector<SbVec3f> feedbackPoints(int s)
  {
    fflush(stdout);
    testing::internal::CaptureStdout();
    const std::vector<zelvik_test::FeedbackPrimitive> prims =
      zelvik_test::captureFeedback([&] { ctx->render(roots[s]); });
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    std::vector<SbVec3f> out;
    for (const zelvik_test::FeedbackPrimitive& prim : prims)
      if (prim.kind == zelvik_test::FeedbackPrimitive::POINT)
        out.push_back(SbVec3f(prim.vertices[0].x, prim.vertices[0].y, prim.vertices[0].z));
    return out;
  }

  std::vector<int> pickAt(int s, const SbVec3f& p)
  {
    const SbVec3f w = zelvik_test::toWindow(cameras[s], ctx->viewport(), p);
    SoRayPickAction action(ctx->viewport());
    action.setPoint(SbVec2s(short(w[0]), short(w[1])));
    action.setPickAll(TRUE);
    action.apply(roots[s]);
    std::vector<int> indices;
    const SoPickedPointList& list = action.getPickedPointList();
    for (int k = 0; k < list.getLength(); ++k) {
      const SoDetail* d = list[k]->getDetail();
      if (d != nullptr && d->isOfType(SoPointDetail::getClassTypeId()))
        indices.push_back(static_cast<const SoPointDetail*>(d)->getCoordinateIndex());
    }
    return indices;
  }

  std::unique_ptr<OffscreenContext> ctx;
  std::vector<LasPoint> points;
  LasView las;
  std::vector<float> floats;
  std::unique_ptr<OivArrayToPointSetAdaptor> array;
  SoSeparator* roots[2] = {nullptr, nullptr};
  SoCamera* cameras[2] = {nullptr, nullptr};
  PointSetProbe* nodes[2] = {nullptr, nullptr};
};

TEST_F(LasScene, drawsAndPicksLikeAnArrayOfTheSameFloats)
{
  SoGetBoundingBoxAction box(ctx->viewport());
  box.apply(roots[0]);
  const SbBox3f mapped = box.getBoundingBox();
  box.apply(roots[1]);
  EXPECT_EQ(mapped.getMin(), box.getBoundingBox().getMin());
  EXPECT_EQ(mapped.getMax(), box.getBoundingBox().getMax());

  // Whole cloud, then thinned to a budget, which fetches points in batches.
  for (int budget : {1 << 20, 1000}) {
    SCOPED_TRACE(budget);
    for (PointSetProbe* node : nodes) {
      node->setMaxPoint(budget);
      node->setSubSampling(true);
    }
    const std::vector<SbVec3f> drawn = feedbackPoints(0);
    EXPECT_EQ(drawn, feedbackPoints(1));
    EXPECT_GT(drawn.size(), budget > 1600 ? 1599u : 10u);
    if (budget < 1600) {
      EXPECT_LT(drawn.size(), 1600u);
    }
    const std::vector<uint8_t> pixels = render(0);
    EXPECT_EQ(pixels, render(1));
    EXPECT_GT(ctx->countPixelsNot(), 10);
  }

  for (PointSetProbe* node : nodes)
    node->setMaxPoint(1 << 20);
  render(0);
  render(1);
  const float* p = las.view->getPoint(40 * 20 + 20);
  const std::vector<int> picked = pickAt(0, SbVec3f(p[0], p[1], p[2]));
  EXPECT_FALSE(picked.empty());
  EXPECT_EQ(picked, pickAt(1, SbVec3f(p[0], p[1], p[2])));
}

// A file cut short in place while a node draws it: the next render, pick and primitive pass
// read nothing of it (no SIGBUS), the view warns once and the node draws nothing of it.
TEST_F(LasScene, fileCutShortWhileAttachedIsNotReadAgain)
{
  render(0);
  ASSERT_GT(ctx->countPixelsNot(), 10);
  const SbVec3f at(las.view->getPoint(40 * 20 + 20));
  ASSERT_FALSE(pickAt(0, at).empty());

  zelvik_test::WarningCapture warnings("OivLasPointSetView");
  // Into the first records: the pages of the later ones are past the end of the file.
  ASSERT_EQ(truncate(las.path.c_str(), off_t(las.view->getHeader().pointOffset) + 64), 0);
  for (int frame = 0; frame < 3; ++frame) {
    render(0);
    EXPECT_EQ(ctx->countPixelsNot(), 0) << "frame " << frame;
    EXPECT_TRUE(pickAt(0, at).empty());
  }
  SoCallbackAction callbacks;
  int emitted = 0;
  callbacks.addPointCallback(
    SoShape::getClassTypeId(),
    [](void* count, SoCallbackAction*, const SoPrimitiveVertex*) { ++*static_cast<int*>(count); },
    &emitted);
  callbacks.apply(roots[0]);
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(warnings.messages.size(), 1u);
  EXPECT_EQ(warnings.count(las.path), 1);
  EXPECT_FALSE(las.view->isReadable());
}

// Read by calls, the file's records draw and pick as through the mapping, and a file cut
// short under a read gives zeros instead of a fault.
TEST_F(LasScene, readsByCallDrawAndPickAsTheMappedFile)
{
  const std::vector<SbVec3f> mapped = feedbackPoints(0);
  ASSERT_GT(mapped.size(), 1000u);
  las.view->setMappedReads(false);
  nodes[0]->setPointSetView(las.view.get());
  EXPECT_EQ(feedbackPoints(0), mapped);
  EXPECT_EQ(feedbackPoints(0), feedbackPoints(1));
  const SbVec3f at(las.view->getPoint(40 * 20 + 20));
  EXPECT_EQ(pickAt(0, at), pickAt(1, at));
  ASSERT_FALSE(pickAt(0, at).empty());
  // Thinned, the frame reads its points after naming them to the view, as the array gives.
  for (PointSetProbe* node : nodes) {
    node->setStableThinning(true);
    node->setSubSampling(true);
    node->setMaxPoint(500);
  }
  const std::vector<SbVec3f> thinned = feedbackPoints(0);
  EXPECT_LT(thinned.size(), 600u);
  EXPECT_GT(thinned.size(), 300u);
  EXPECT_EQ(thinned, feedbackPoints(1));

  ASSERT_EQ(truncate(las.path.c_str(), off_t(las.view->getHeader().pointOffset) + 64), 0);
  // On a thread of its own, whose buffer holds no record read before the cut.
  float cut[3] = {1.0f, 1.0f, 1.0f};
  std::thread reader([&] {
    const float* p = las.view->getPoint(las.view->getNum() - 1);
    std::copy(p, p + 3, cut);
  });
  reader.join();
  // Here x = -100, the undefined mark, is moved by a float step like any record's.
  EXPECT_EQ(cut[0], std::nextafter(float(OFFSET[0] - ORIGIN[0]), 0.0f));
  EXPECT_EQ(cut[1], float(OFFSET[1] - ORIGIN[1]));
  EXPECT_EQ(cut[2], float(OFFSET[2] - ORIGIN[2]));
}

// A node's bucketing and a frame read every record of a 36 MB file: through the mapping its
// pages become the process's, by calls none do.
TEST(LasView, readsByCallLeaveNoPageOfTheFileResident)
{
  const std::vector<LasPoint> points = patch(1500, 1200);
  const std::string path = writeFile("resident.las", makeLas({2, 0, 0, false}, points));
  std::string error;
  std::unique_ptr<OivLasPointSetView> scanned(
    OivLasPointSetView::open(path.c_str(), ORIGIN[0], ORIGIN[1], ORIGIN[2], error));
  ASSERT_NE(scanned, nullptr) << error;
  int32_t bounds[6];
  scanned->getRecordBounds(bounds);
  scanned.reset();
  OffscreenContext ctx(64, 64);
  ASSERT_TRUE(ctx.valid());
  double growth[2];
  // The mapped file first: the first render also brings the drawing's libraries in.
  for (int mapped = 1; mapped >= 0; --mapped) {
    SCOPED_TRACE(mapped);
    std::unique_ptr<OivLasPointSetView> view(OivLasPointSetView::openWithRecordBounds(
      path.c_str(), bounds, ORIGIN[0], ORIGIN[1], ORIGIN[2], error));
    ASSERT_NE(view, nullptr) << error;
    view->setMappedReads(mapped == 1);
    view->setResidentLimit(size_t(1) << 30);
    float lo[3], hi[3];
    view->getBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    EXPECT_EQ(lo[0], expectedCoordinate(12345, 0));
    EXPECT_EQ(hi[1], expectedCoordinate(23456 + 1199, 1));
    const double before = zelvik_test::residentFileMB();
    SoSeparator* root = new SoSeparator;
    root->ref();
    root->addChild(zelvik_test::makeTopDownCamera(lo[0], hi[0], lo[1], hi[1]));
    ZelvikPointSet* node = new ZelvikPointSet;
    node->setFrameStatisticsPrinted(false);
    root->addChild(node);
    node->setPointSetView(view.get());
    ctx.render(root);
    EXPECT_GT(ctx.countPixelsNot(), 1000);
    growth[mapped] = zelvik_test::residentFileMB() - before;
    root->unref();
  }
  EXPECT_GT(growth[1], 25.0);
  EXPECT_LT(growth[0], 4.0);
  std::remove(path.c_str());
}

} // namespace
