// Small nodes draw in one go: a cloud that fits one batch is drawn with one glDrawArrays
// and no glFlush, on the drawing thread alone, whatever threads the library may use; a
// small grid is walked by the render's thread without the walk-ahead machinery and its
// buffers. A large cloud still sends its batches to be rasterised as they come.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "ThreadCap.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <malloc.h>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_flushes{0};
std::atomic<int> g_pointDraws{0};

} // namespace

// The process's OpenGL entry points, counted on their way to the real ones (OSMesa's).
extern "C" void glFlush()
{
  static const auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "glFlush"));
  ++g_flushes;
  real();
}

extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
  static const auto real =
    reinterpret_cast<void (*)(GLenum, GLint, GLsizei)>(dlsym(RTLD_NEXT, "glDrawArrays"));
  if (mode == GL_POINTS)
    ++g_pointDraws;
  real(mode, first, count);
}

namespace {

using namespace zelvik_test;

// An adaptor that notes whether a thread other than the one that made it read a point.
class ThreadNotingView : public OivArrayToPointSetAdaptor {
public:
  ThreadNotingView(float* values, int num)
    : OivArrayToPointSetAdaptor(values, num)
  {
  }
  const float* getPoint(int index) const override
  {
    if (std::this_thread::get_id() != m_owner)
      m_foreignReads.store(true);
    return OivArrayToPointSetAdaptor::getPoint(index);
  }
  bool foreignReads() const { return m_foreignReads.load(); }

private:
  const std::thread::id m_owner = std::this_thread::get_id();
  mutable std::atomic<bool> m_foreignReads{false};
};

std::vector<float> terrainPoints(int count)
{
  std::vector<float> xyz;
  const int side = int(std::sqrt(double(count)));
  for (int k = 0; k < count; ++k) {
    const float x = float(k % side), y = float(k / side);
    xyz.insert(xyz.end(), {x, y, 0.5f * std::sin(0.2f * x) * std::cos(0.3f * y)});
  }
  return xyz;
}

struct FrameCalls {
  int flushes;
  int pointDraws;
};

// What one more frame of `root` called, after a first frame.
FrameCalls frameCalls(OffscreenContext& ctx, SoSeparator* root)
{
  ctx.render(root);
  g_flushes = 0;
  g_pointDraws = 0;
  ctx.render(root);
  // The context's own wait at the end of a frame is a glFinish, not counted here.
  return FrameCalls{g_flushes.load(), g_pointDraws.load()};
}

SoSeparator* cloudScene(OivPointSetView* view, float extent)
{
  SoSeparator* root = new SoSeparator;
  root->ref();
  root->addChild(makeTopDownCamera(0.f, extent, 0.f, extent));
  ZelvikPointSet* cloud = new ZelvikPointSet;
  cloud->setFrameStatisticsPrinted(false);
  cloud->setPointSetView(view);
  root->addChild(cloud);
  return root;
}

TEST(SmallNodes, smallCloudIsOneDrawWithoutFlushOnTheDrawingThread)
{
  OffscreenContext ctx(128, 128);
  ASSERT_TRUE(ctx.valid());
  ThreadCap threads(0);
  std::vector<float> xyz = terrainPoints(2000);
  ThreadNotingView view(xyz.data(), 2000);
  SoSeparator* root = cloudScene(&view, 45.f);
  const FrameCalls calls = frameCalls(ctx, root);
  EXPECT_EQ(calls.pointDraws, 1);
  EXPECT_EQ(calls.flushes, 0);
  EXPECT_GT(ctx.countPixelsNot(), 1000);
  EXPECT_FALSE(view.foreignReads());
  root->unref();
}

TEST(SmallNodes, largeCloudSendsItsBatchesAsTheyCome)
{
  OffscreenContext ctx(128, 128);
  ASSERT_TRUE(ctx.valid());
  std::vector<float> xyz = terrainPoints(400000);
  OivArrayToPointSetAdaptor view(xyz.data(), 400000);
  SoSeparator* root = cloudScene(&view, 633.f);
  static_cast<ZelvikPointSet*>(root->getChild(1))->setMaxPoint(1 << 20);
  const FrameCalls calls = frameCalls(ctx, root);
  EXPECT_GT(calls.pointDraws, 2);
  EXPECT_GT(calls.flushes, 0);
  root->unref();
}

// A grid of two tiles whose frame is small: its first render makes no walk-ahead buffers
// (some MB), after the toolkit made what it makes at its first render of a context.
TEST(SmallNodes, smallGridIsWalkedWithoutTheWalkAheadBuffers)
{
  OffscreenContext ctx(128, 128);
  ASSERT_TRUE(ctx.valid());
  ThreadCap threads(0);
  GeneratedGrid data(128, 16, [](int i, int j) { return std::sin(0.1f * float(i + j)); });
  SoSeparator* roots[2];
  ZelvikGrid2D* grids[2];
  for (int k = 0; k < 2; ++k) {
    grids[k] = new ZelvikGrid2D;
    grids[k]->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    grids[k]->setGridView(data.view());
    roots[k] = makeGridScene(makeTopDownCamera(0.f, 127.f, -56.f, 71.f), grids[k]);
  }
  ASSERT_EQ(grids[1]->getFrameStatistics().tiles, 2);
  ctx.render(roots[0]);
  const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
  ctx.render(roots[1]);
  const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
  EXPECT_EQ(grids[1]->getFrameStatistics().tilesDrawn, 2);
  EXPECT_GT(ctx.countPixelsNot(), 1000);
  EXPECT_LT(after - before, size_t(256) << 10);
  for (SoSeparator* root : roots)
    root->unref();
}

} // namespace
