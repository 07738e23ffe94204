// Both nodes under a separator with render caching on draw what they draw without caching:
// after a camera move, a resize of the viewport and a change of the host's data (with the
// view's update call where it has one), pixel for pixel, with the same per-render selection;
// and every frame runs the node's own render.

#include "GLTestContext.h"
#include "GridScenes.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPointColorView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zelvik_test;

const int kSize = 128;

// Two copies of one scene, the shape's separator caching in one and not in the other.
struct CachedPair {
  SoSeparator* roots[2];
  SoCamera* cameras[2];

  CachedPair(const std::function<SoNode*(int)>& makeShape, const SbVec3f& eye)
  {
    for (int k = 0; k < 2; ++k) {
      SoSeparator* holder = new SoSeparator;
      holder->renderCaching = k == 0 ? SoSeparator::ON : SoSeparator::OFF;
      holder->addChild(makeShape(k));
      cameras[k] = makePerspectiveCamera(eye, SbVec3f(16.f, 16.f, 0.f));
      roots[k] = makeGridScene(cameras[k], holder);
    }
  }
  ~CachedPair()
  {
    roots[0]->unref();
    roots[1]->unref();
  }
  void moveCameras(const SbVec3f& eye)
  {
    for (SoCamera* camera : cameras) {
      camera->position = eye;
      camera->pointAt(SbVec3f(16.f, 16.f, 0.f));
    }
  }
};

std::vector<unsigned char> image(OffscreenContext& ctx, SoNode* root)
{
  ctx.render(root);
  const unsigned char* rgba = ctx.getBuffer();
  return std::vector<unsigned char>(rgba, rgba + size_t(ctx.width()) * ctx.height() * 4);
}

// Renders the cached scene often enough that its separator holds a cache, then compares
// both scenes after each change; `same` compares what the nodes selected.
void expectCachedEqualsUncached(OffscreenContext& ctx, CachedPair& pair,
                                const std::function<void()>& changeData,
                                const std::function<void()>& same)
{
  SoGLRenderAction* action = ctx.getGLRenderAction();
  action->setViewportRegion(SbViewportRegion(kSize, kSize));
  for (int k = 0; k < 4; ++k)
    image(ctx, pair.roots[0]);
  const std::vector<unsigned char> first = image(ctx, pair.roots[1]);
  ASSERT_GT(ctx.countPixelsNot(), 200);
  EXPECT_EQ(image(ctx, pair.roots[0]), first) << "before any change";

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const Change changes[] = {
    {"camera move", [&] { pair.moveCameras(SbVec3f(40.f, -30.f, 45.f)); }},
    {"viewport resize", [&] { action->setViewportRegion(SbViewportRegion(kSize / 2, kSize)); }},
    {"data change", changeData},
  };
  for (const Change& change : changes) {
    change.apply();
    const std::vector<unsigned char> cached = image(ctx, pair.roots[0]);
    const std::vector<unsigned char> uncached = image(ctx, pair.roots[1]);
    same();
    ASSERT_GT(ctx.countPixelsNot(), 100) << change.name;
    EXPECT_TRUE(cached == uncached) << change.name << ": the cached frame differs";
    // A second frame of the changed scene, after the cache had a frame to settle.
    EXPECT_TRUE(image(ctx, pair.roots[0]) == uncached) << change.name << ", second frame";
    same();
  }
  action->setViewportRegion(SbViewportRegion(kSize, kSize));
}

TEST(RenderCaches, gridCachedPictureFollowsCameraViewportAndValues)
{
  OffscreenContext ctx(kSize, kSize);
  ASSERT_TRUE(ctx.valid());
  GeneratedGrid data(33, 33, [](int i, int j) { return 0.2f * float(i) + 0.1f * float(j); });
  // Property values 0 and 1 take the colour table's red and green.
  GeneratedGrid property(33, 33, [](int i, int) { return i < 16 ? 0.f : 1.f; });
  const SbColor table[2] = {SbColor(1.f, 0.f, 0.f), SbColor(0.f, 1.f, 0.f)};
  property.view()->setColorTable(2, table, 0);
  ZelvikGrid2D* grids[2];
  CachedPair pair(
    [&](int k) {
      grids[k] = new ZelvikGrid2D;
      grids[k]->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
      // The step follows the cells' size on screen, so a resize changes what is drawn.
      grids[k]->setPixelSubSampling(true, 6);
      grids[k]->setGridView(data.view());
      grids[k]->setPropertyGridView(property.view());
      return grids[k];
    },
    SbVec3f(16.f, -40.f, 50.f));
  expectCachedEqualsUncached(
    ctx, pair,
    [&] {
      // New property values, and the property view's range scanned again.
      for (int j = 0; j < 33; ++j)
        for (int i = 0; i < 33; ++i)
          property.values()[i + j * 33] = j < 16 ? 1.f : 0.f;
      property.view()->findGridMinMax();
    },
    [&] {
      EXPECT_EQ(grids[0]->getFrameStatistics().tilesDrawn, grids[1]->getFrameStatistics().tilesDrawn);
      EXPECT_EQ(grids[0]->getFrameStatistics().samplingStep,
                grids[1]->getFrameStatistics().samplingStep);
    });
}

TEST(RenderCaches, cloudCachedPictureFollowsCameraViewportAndColours)
{
  OffscreenContext ctx(kSize, kSize);
  ASSERT_TRUE(ctx.valid());
  std::vector<float> xyz;
  std::vector<unsigned char> rgb;
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < 40; ++i) {
      xyz.push_back(0.8f * float(i));
      xyz.push_back(0.8f * float(j));
      xyz.push_back(std::sin(0.3f * float(i)));
      rgb.push_back(255);
      rgb.push_back(i < 20 ? 255 : 0);
      rgb.push_back(0);
    }
  OivArrayToPointSetAdaptor view(xyz.data(), int(xyz.size() / 3));
  OivPointColorView colours(rgb.data(), int(rgb.size() / 3));
  ZelvikPointSet* clouds[2];
  CachedPair pair(
    [&](int k) {
      clouds[k] = new ZelvikPointSet;
      clouds[k]->setFrameStatisticsPrinted(k == 0);
      clouds[k]->setPointSizeAttenuation(1.0f, 4.0f);
      clouds[k]->setPointSetView(&view);
      clouds[k]->setPointColorView(&colours);
      return clouds[k];
    },
    SbVec3f(16.f, -40.f, 50.f));

  // Every frame under the caching separator is a render of the node's own, with its line.
  ctx.getGLRenderAction()->setViewportRegion(SbViewportRegion(kSize, kSize));
  fflush(stdout);
  testing::internal::CaptureStdout();
  for (int k = 0; k < 4; ++k)
    ctx.render(pair.roots[0]);
  fflush(stdout);
  const std::string lines = testing::internal::GetCapturedStdout();
  int numLines = 0;
  for (size_t at = lines.find("# Drawn"); at != std::string::npos; at = lines.find("# Drawn", at + 1))
    ++numLines;
  EXPECT_EQ(numLines, 4);
  clouds[0]->setFrameStatisticsPrinted(false);

  expectCachedEqualsUncached(
    ctx, pair,
    [&] {
      // The colours change in the host's array; the next render draws them.
      for (size_t p = 0; p < rgb.size(); p += 3)
        rgb[p + 2] = 255;
    },
    [&] {
      EXPECT_EQ(clouds[0]->getFrameStatistics().bucketsDrawn,
                clouds[1]->getFrameStatistics().bucketsDrawn);
    });
}

} // namespace
