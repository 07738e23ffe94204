// Point views of more than 715,827,882 points, where 3 x index passes 2^31, over sparse
// mappings that cost next to no memory: a short pattern of points mapped again and again
// from one memory file, or anonymous pages that read as zero. Points beyond that index
// must be bucketed into their own cells, read back exactly, drawn and picked.

#include "GLTestContext.h"
#include "NodeTestAccess.h"
#include "ResidentMemory.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SbPList.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDrawStyle.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace zelvik_test;

const int kNum = 716000000;
static_assert(int64_t(kNum) * 3 > INT32_MAX, "3 x index must pass 2^31");

// 16384 points fill 48 pages exactly, so the pattern can be mapped back to back.
const int kPatternPoints = 16384;
const size_t kPatternBytes = size_t(kPatternPoints) * 3 * sizeof(float);
// The bulk of the cloud sits on four spots, about 179M points each.
const float kSpots[4][3] = {{0.f, 0.f, 0.f}, {0.f, 40.f, 0.f}, {40.f, 0.f, 0.f}, {40.f, 40.f, 0.f}};

struct Marker {
  int index;
  float x, y, z;
};
// Beyond 715,827,882, each in a cell of its own; the last one spreads the bounds to 100.
const Marker kMarkers[] = {{715827883, 90.f, 50.f, 50.f},
                           {715900001, 50.f, 90.f, 20.f},
                           {kNum - 1, 100.f, 100.f, 100.f}};

// The pattern's pages are shared memory, counted once per mapping in the resident size:
// the heap is what RssAnon reports.
std::string memory()
{
  char text[160];
  std::snprintf(text, sizeof text, "heap %ld MB now, peak resident %ld MB of which %ld MB "
                "are the mapped pattern",
                zelvik_test::statusKb("RssAnon") / 1024, zelvik_test::statusKb("VmHWM") / 1024,
                zelvik_test::statusKb("RssShmem") / 1024);
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `num` points: the pattern of spots repeated from one memory file, private to this
// process (writes copy only the page they touch).
class PatternMapping {
public:
  explicit PatternMapping(int num)
  {
    const size_t copies = (size_t(num) + kPatternPoints - 1) / kPatternPoints;
    m_bytes = copies * kPatternBytes;
    m_fd = memfd_create("zelvik-point-pattern", 0);
    if (m_fd < 0 || ftruncate(m_fd, off_t(kPatternBytes)) != 0)
      return;
    float* pattern = static_cast<float*>(
      mmap(nullptr, kPatternBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0));
    if (pattern == MAP_FAILED)
      return;
    for (int p = 0; p < kPatternPoints; ++p)
      std::memcpy(pattern + size_t(p) * 3, kSpots[p % 4], 3 * sizeof(float));
    munmap(pattern, kPatternBytes);
    void* region = mmap(nullptr, m_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (region == MAP_FAILED)
      return;
    m_base = static_cast<char*>(region);
    for (size_t c = 0; c < copies; ++c)
      if (mmap(m_base + c * kPatternBytes, kPatternBytes, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_FIXED, m_fd, 0) == MAP_FAILED) {
        munmap(m_base, m_bytes);
        m_base = nullptr;
        return;
      }
  }
  ~PatternMapping()
  {
    if (m_base != nullptr)
      munmap(m_base, m_bytes);
    if (m_fd >= 0)
      close(m_fd);
  }
  float* values() const { return reinterpret_cast<float*>(m_base); }

private:
  int m_fd = -1;
  char* m_base = nullptr;
  size_t m_bytes = 0;
};

TEST(HugePointSet, pointsBeyondIndex715827882AreBucketedReadDrawnAndPicked)
{
  PatternMapping mapping(kNum);
  float* values = mapping.values();
  ASSERT_NE(values, nullptr);
  for (const Marker& m : kMarkers) {
    values[size_t(m.index) * 3 + 0] = m.x;
    values[size_t(m.index) * 3 + 1] = m.y;
    values[size_t(m.index) * 3 + 2] = m.z;
  }

  auto start = std::chrono::steady_clock::now();
  OivArrayToPointSetAdaptor view(values, kNum);
  std::printf("bounds of %d points: %.1f s, %s\n", kNum, secondsSince(start), memory().c_str());
  for (const Marker& m : kMarkers) {
    const float* p = view.getPoint(m.index);
    EXPECT_EQ(p, values + size_t(m.index) * 3);
    EXPECT_EQ(p[0], m.x);
  }
  float lo[3], hi[3];
  view.getBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  EXPECT_EQ(lo[0], 0.f);
  EXPECT_EQ(hi[0], 100.f);
  EXPECT_EQ(hi[2], 100.f);

  OffscreenContext context(64, 64);
  SoSeparator* root = new SoSeparator;
  root->ref();
  SoCamera* camera = makeTopDownCamera(85.f, 95.f, 45.f, 55.f);
  root->addChild(camera);
  SoDrawStyle* style = new SoDrawStyle;
  style->pointSize = 3.f;
  root->addChild(style);
  PointSetProbe* node = new PointSetProbe;
  root->addChild(node);

  start = std::chrono::steady_clock::now();
  node->setPointSetView(&view);
  std::printf("bucketing: %.1f s, %d buckets, %s\n", secondsSince(start),
              node->bucketCount(), memory().c_str());

  // Four buckets of the bulk, then each marker alone in its own cell.
  ASSERT_EQ(node->bucketCount(), 7);
  int64_t filed = 0;
  for (int k = 0; k < node->bucketCount(); ++k)
    filed += node->bucket(k)->m_numPoints;
  EXPECT_EQ(filed, kNum);
  for (const Marker& m : kMarkers) {
    bool found = false;
    for (int k = 0; k < node->bucketCount(); ++k) {
      OivPSBucket* bucket = node->bucket(k);
      if (bucket->m_numPoints != 1 || bucket->getIndex(0) != m.index)
        continue;
      found = true;
      const float* p = bucket->getPoint(0);
      EXPECT_EQ(p[0], m.x);
      EXPECT_EQ(p[1], m.y);
      EXPECT_EQ(p[2], m.z);
    }
    EXPECT_TRUE(found) << m.index;
  }

  start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  const std::vector<FeedbackPrimitive> drawn = captureFeedback([&] { context.render(root); });
  const std::string statistics = testing::internal::GetCapturedStdout();
  std::printf("render: %.3f s, %s", secondsSince(start), statistics.c_str());
  ASSERT_EQ(drawn.size(), 1u);
  const SbVec3f expected =
    toWindow(camera, context.viewport(), SbVec3f(kMarkers[0].x, kMarkers[0].y, kMarkers[0].z));
  EXPECT_NEAR(drawn[0].vertices[0].x, expected[0], 0.5f);
  EXPECT_NEAR(drawn[0].vertices[0].y, expected[1], 0.5f);

  testing::internal::CaptureStdout();
  context.render(root);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(context.pixel(int(expected[0]), int(expected[1])), (Rgba{0, 0, 0, 255}));
  {
    SoRayPickAction pick(context.viewport());
    pick.setPoint(SbVec2s(short(expected[0]), short(expected[1])));
    pick.apply(root);
    const SoPickedPoint* hit = pick.getPickedPoint();
    ASSERT_NE(hit, nullptr);
    ASSERT_NE(hit->getDetail(), nullptr);
    ASSERT_TRUE(hit->getDetail()->isOfType(SoPointDetail::getClassTypeId()));
    EXPECT_EQ(static_cast<const SoPointDetail*>(hit->getDetail())->getCoordinateIndex(),
              kMarkers[0].index);
  }

  start = std::chrono::steady_clock::now();
  root->unref();
  std::printf("release: %.1f s, %s\n", secondsSince(start), memory().c_str());
}

// Coin sizes a multiple-value field's storage in 32-bit bytes: an SoMFInt32 cannot grow past
// 268,435,456 entries and throws std::bad_alloc. A bucket's index list must hold more; here
// every point shares one cell.
TEST(HugePointSet, bucketOfMoreThan2To28PointsIsFiledWithoutThrowing)
{
  const int num = (1 << 28) + 1;
  const size_t bytes = size_t(num) * 3 * sizeof(float);
  void* mapping =
    mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  {
    OivArrayToPointSetAdaptor view(static_cast<float*>(mapping), num);
    PointSetProbe* node = new PointSetProbe;
    node->ref();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(node->setPointSetView(&view));
    std::printf("bucketing of %d coinciding points: %.1f s, %s\n", num, secondsSince(start),
                memory().c_str());
    ASSERT_EQ(node->bucketCount(), 1);
    EXPECT_EQ(node->bucket(0)->m_numPoints, num);
    node->unref();
  }
  munmap(mapping, bytes);
}

} // namespace
