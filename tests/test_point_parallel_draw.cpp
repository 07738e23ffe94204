// Point frames gathered on the library's threads: OpenGL receives exactly what it receives
// when one thread gathers them (ZelvikNodes::setMaxThreads(1)), the same points with the
// same coordinates, colours and texture coordinates in the same order, for every way a
// frame chooses its points, on clouds whose batches do not divide evenly and that hold
// undefined points; a view of the host's own is read on the calling thread only.

#include "GLTestContext.h"
#include "PointSetTestAccess.h"
#include "ThreadCap.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPointColorView.h>

#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using zelvik_test::FeedbackPrimitive;
using zelvik_test::ThreadCap;

namespace {

const int SIZE = 128;
const int kManyThreads = 8;

// The array adaptor, recording the threads that read its points once it is told to. Told
// to wait for help, a read on the thread that made it waits (up to 10 s, once) until another
// thread has read a point, so that the library's threads get their share of a frame however
// loaded the machine is; a frame gathered on the drawing thread alone only takes longer.
class RecordingView : public OivArrayToPointSetAdaptor {
public:
  using OivArrayToPointSetAdaptor::OivArrayToPointSetAdaptor;
  const float* getPoint(int index) const override
  {
    if (m_recording) {
      const bool owner = std::this_thread::get_id() == m_owner;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readers.insert(std::this_thread::get_id());
      }
      if (!owner)
        m_helped.store(true);
      else if (m_waitForHelp)
        waitForHelp();
    }
    return OivArrayToPointSetAdaptor::getPoint(index);
  }
  void record() { m_recording = true; }
  void setWaitForHelp(bool on) { m_waitForHelp = on; }
  size_t readers() const { return m_readers.size(); }
  bool readOnlyBy(std::thread::id id) const
  {
    return m_readers.size() == 1 && *m_readers.begin() == id;
  }

private:
  void waitForHelp() const
  {
    m_waitForHelp = false;
    zelvik_test::waitForHelp([this] { return m_helped.load(); });
  }

  bool m_recording = false;
  mutable bool m_waitForHelp = false;
  mutable std::atomic<bool> m_helped{false};
  const std::thread::id m_owner = std::this_thread::get_id();
  mutable std::mutex m_mutex;
  mutable std::set<std::thread::id> m_readers;
};

// `num` points over [0, 100]² x [0, 10]; every 97th is undefined and, when `withNaN`, every
// 89th has a NaN height (only a whole-cloud frame reads those).
std::vector<float> oddCloud(int num, bool withNaN)
{
  std::vector<float> xyz;
  uint32_t s = 0x2545F491u;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return float(s >> 8) / 16777216.f;
  };
  for (int k = 0; k < num; ++k) {
    xyz.insert(xyz.end(), {100.f * next(), 100.f * next(), 10.f * next()});
    if (k % 97 == 5)
      xyz[xyz.size() - 3] = -100.f;
    if (withNaN && k % 89 == 3)
      xyz[xyz.size() - 1] = std::numeric_limits<float>::quiet_NaN();
  }
  return xyz;
}

SoTexture2* rampTexture()
{
  SoTexture2* texture = new SoTexture2;
  const unsigned char ramp[4 * 3] = {0, 0, 0, 80, 80, 80, 160, 160, 160, 255, 255, 255};
  texture->image.setValue(SbVec2s(4, 1), 3, ramp);
  return texture;
}

struct Case {
  const char* name;
  int num;
  ZelvikPointSet::RenderingStyle style;
  int budget;
  bool stable;
};

// Budgets that thin, and one that keeps every point of every bucket; sizes that are no
// multiple of a batch, and one smaller than a gathering chunk.
const Case kCases[] = {
  {"fresh thinning", 196613, ZelvikPointSet::BUCKET_POINT_SET, 70001, false},
  {"stable thinning", 196613, ZelvikPointSet::BUCKET_POINT_SET, 70001, true},
  {"every point of the buckets", 150001, ZelvikPointSet::BUCKET_POINT_SET, 1 << 30, false},
  {"whole cloud", 150001, ZelvikPointSet::FULL_POINT_SET, 0, false},
  {"few points", 7, ZelvikPointSet::BUCKET_POINT_SET, 1 << 30, false},
};

using Vertex = std::array<float, 8>;

// Two frames of a new node over `view` under a cap of `threads`, each as OpenGL received
// it: window position, colour and texture coordinate of every point, in order.
std::vector<std::vector<Vertex>> framesDrawn(const Case& c, RecordingView& view,
                                             const OivPointColorView& colors, int threads)
{
  ThreadCap cap(threads);
  zelvik_test::OffscreenContext ctx(SIZE, SIZE);
  EXPECT_TRUE(ctx.valid());
  SoSeparator* root = new SoSeparator;
  root->ref();
  root->addChild(zelvik_test::makeTopDownCamera(-100, 100, -50, 150));
  root->addChild(rampTexture());
  zelvik_test::PointSetProbe* node = new zelvik_test::PointSetProbe;
  root->addChild(node);
  node->setFrameStatisticsPrinted(false);
  node->setRenderingStyle(c.style);
  node->setSubSampling(true);
  node->setMaxPoint(c.budget);
  node->setStableThinning(c.stable);
  node->setPointColorView(&colors);
  node->setPointSetView(&view);
  view.record();
  std::vector<std::vector<Vertex>> frames;
  for (int f = 0; f < 2; ++f) {
    std::vector<Vertex> drawn;
    for (const FeedbackPrimitive& prim :
         zelvik_test::captureFeedback([&] { ctx.render(root); }, 1 << 23)) {
      EXPECT_EQ(prim.kind, FeedbackPrimitive::POINT);
      const zelvik_test::FeedbackVertex& v = prim.vertices[0];
      drawn.push_back({v.x, v.y, v.z, v.r, v.g, v.b, v.s, v.t});
    }
    EXPECT_TRUE(node->m_sendTexCoords);
    frames.push_back(drawn);
  }
  root->unref();
  return frames;
}

TEST(ParallelPointDraw, threadsGiveOpenGLThePointsOfOneThread)
{
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> xyz = oddCloud(c.num, c.style == ZelvikPointSet::FULL_POINT_SET);
    std::vector<uint8_t> rgb;
    for (int k = 0; k < c.num; ++k)
      rgb.insert(rgb.end(), {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)});
    const OivPointColorView colors(rgb.data(), c.num);
    RecordingView serialView(xyz.data(), c.num);
    RecordingView parallelView(xyz.data(), c.num);
    const std::vector<std::vector<Vertex>> serial = framesDrawn(c, serialView, colors, 1);
    const std::vector<std::vector<Vertex>> parallel =
      framesDrawn(c, parallelView, colors, kManyThreads);
    ASSERT_EQ(serial.size(), parallel.size());
    for (size_t f = 0; f < serial.size(); ++f) {
      EXPECT_GT(serial[f].size(), size_t(c.num > 100 ? 10000 : 3)) << "frame " << f;
      EXPECT_TRUE(serial[f] == parallel[f]) << "frame " << f << ": " << serial[f].size()
                                            << " points serially, " << parallel[f].size()
                                            << " on threads";
    }
  }
}

TEST(ParallelPointDraw, libraryThreadsGatherWhileTheDrawingThreadIsBusy)
{
  if (zelvik_test::usableCores() < 2)
    GTEST_SKIP() << "one core: the drawing thread gathers every point";
  const Case c = kCases[0];
  std::vector<float> xyz = oddCloud(c.num, false);
  std::vector<uint8_t> rgb(size_t(c.num) * 3, 200);
  const OivPointColorView colors(rgb.data(), c.num);
  RecordingView view(xyz.data(), c.num);
  view.setWaitForHelp(true);
  EXPECT_GT(framesDrawn(c, view, colors, kManyThreads)[0].size(), 10000u);
  EXPECT_GT(view.readers(), 1u) << "the frames were not gathered on threads";
}

TEST(ParallelPointDraw, hostViewIsReadOnTheDrawingThreadOnly)
{
  const Case c = kCases[0];
  std::vector<float> xyz = oddCloud(c.num, false);
  std::vector<uint8_t> rgb(size_t(c.num) * 3, 200);
  const OivPointColorView colors(rgb.data(), c.num);
  RecordingView view(xyz.data(), c.num);
  view.setConcurrentReads(false);
  const std::vector<std::vector<Vertex>> frames = framesDrawn(c, view, colors, kManyThreads);
  EXPECT_GT(frames[0].size(), 10000u);
  EXPECT_TRUE(view.readOnlyBy(std::this_thread::get_id()));
}

} // namespace
