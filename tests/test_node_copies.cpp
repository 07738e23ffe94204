// SoNode::copy of a configured node: the copy shares the host's views, takes every setting
// and draws the same pixels as the original.

#include "GLTestContext.h"
#include "GridScenes.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPointColorView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace zelvik_test;

const int kSize = 96;

// Draws the shape in a fresh scene under one fixed camera and returns the frame's RGBA bytes, so
// two calls differ only by the node passed in. The caller must already hold a reference to the
// shape: releasing the root at the end also drops the scene's reference to it.
std::vector<unsigned char> image(OffscreenContext& ctx, SoNode* shape)
{
  SoSeparator* root =
    makeGridScene(makePerspectiveCamera(SbVec3f(16.f, -30.f, 40.f), SbVec3f(16.f, 16.f, 0.f)), shape);
  ctx.render(root);
  root->unref();
  const unsigned char* rgba = ctx.getBuffer();
  // The bytes are copied out because the next call renders into the same context. At 96 x 96 that
  // is 96 * 96 * 4 = 36864 bytes.
  return std::vector<unsigned char>(rgba, rgba + size_t(ctx.width()) * ctx.height() * 4);
}

TEST(NodeCopies, gridCopySharesViewsTakesSettingsAndDrawsTheSame)
{
  OffscreenContext ctx(kSize, kSize);
  ASSERT_TRUE(ctx.valid());
  GeneratedGrid data(33, 33, [](int i, int j) { return 0.3f * float(i) - 0.1f * float(j); });
  // A checkerboard of 8-point squares holding 0 or 1: (8, 0) gives 1 and (8, 8) gives 0.
  GeneratedGrid property(33, 33, [](int i, int j) { return float((i / 8 + j / 8) % 2); });
  const SbColor table[2] = {SbColor(1.f, 0.2f, 0.f), SbColor(0.f, 0.4f, 1.f)};
  property.view()->setColorTable(2, table, 0);
  ZelvikGrid2D* grid = new ZelvikGrid2D;
  // A new node starts with a count of zero, so without this reference the first scene released in
  // image() would delete it.
  grid->ref();
  grid->setRenderingStyle(ZelvikGrid2D::TILE_LINE_SET);
  grid->setRenderCulling(false);
  grid->setPixelSubSampling(true, 3);
  grid->setSubSampling(true);
  grid->setRenderSorting(true);
  grid->setCrackFree(true);
  // The drawing target, the default colour and the sub-sampling step of 3 are not read back below;
  // a difference in them can only show in the pixels or the frame statistics.
  grid->setDrawingTarget(700);
  grid->setDefaultPropertyValue(1.f);
  grid->setDefaultColor(SbColor(0.1f, 0.2f, 0.3f));
  grid->setPointSizeAttenuation(300.f, 40.f);
  grid->setGridView(data.view());
  grid->setPropertyGridView(property.view());

  // copy() returns a plain SoNode pointer and the cast checks nothing at run time; the type id
  // comparison below confirms the exact class.
  ZelvikGrid2D* copy = static_cast<ZelvikGrid2D*>(grid->copy());
  ASSERT_NE(copy, nullptr);
  copy->ref();
  EXPECT_EQ(copy->getTypeId(), ZelvikGrid2D::getClassTypeId());
  // These compare addresses: the copy must point at the very same view objects, which live on this
  // test's stack and outlast both nodes.
  EXPECT_EQ(copy->getGridView(), data.view());
  EXPECT_EQ(copy->getPropertyGridView(), property.view());
  EXPECT_EQ(copy->getRenderingStyle(), ZelvikGrid2D::TILE_LINE_SET);
  EXPECT_FALSE(copy->getRenderCulling());
  EXPECT_TRUE(copy->getPixelSubSampling());
  EXPECT_TRUE(copy->getSubSampling());
  EXPECT_TRUE(copy->getRenderSorting());
  EXPECT_TRUE(copy->getCrackFree());
  EXPECT_EQ(copy->getDefaultPropertyValue(), 1.f);
  EXPECT_EQ(copy->getPointSizeReferenceDistance(), 300.f);
  EXPECT_EQ(copy->getLargestPointSize(), 40.f);
  EXPECT_EQ(copy->getNumAbsentPoints(), grid->getNumAbsentPoints());

  const std::vector<unsigned char> original = image(ctx, grid);
  // Counts the frame just drawn, so it must come before the copy is rendered. It keeps two empty
  // images from passing as equal.
  ASSERT_GT(ctx.countPixelsNot(), 300);
  EXPECT_TRUE(image(ctx, copy) == original);
  // Both nodes must have been rendered by now, as the statistics describe a drawn frame.
  EXPECT_EQ(copy->getFrameStatistics().tilesDrawn, grid->getFrameStatistics().tilesDrawn);
  EXPECT_EQ(copy->getFrameStatistics().samplingStep, grid->getFrameStatistics().samplingStep);
  copy->unref();
  grid->unref();
}

TEST(NodeCopies, cloudCopySharesViewsTakesSettingsAndDrawsTheSame)
{
  OffscreenContext ctx(kSize, kSize);
  ASSERT_TRUE(ctx.valid());
  std::vector<float> xyz;
  std::vector<unsigned char> rgb;
  for (int j = 0; j < 60; ++j)
    for (int i = 0; i < 60; ++i) {
      // 60 points at 0.55 spacing reach 0.55 * 59 = 32.45, centred near the (16, 16) the camera in
      // image() looks at.
      xyz.push_back(0.55f * float(i));
      xyz.push_back(0.55f * float(j));
      xyz.push_back(2.f * std::sin(0.2f * float(i + j)));
      // The largest value is 59 * 4 = 236, which still fits a byte.
      rgb.push_back((unsigned char)(i * 4));
      rgb.push_back((unsigned char)(j * 4));
      rgb.push_back(200);
    }
  OivArrayToPointSetAdaptor view(xyz.data(), int(xyz.size() / 3));
  OivPointColorView colours(rgb.data(), int(rgb.size() / 3));
  ZelvikPointSet* cloud = new ZelvikPointSet;
  cloud->ref();
  cloud->setFrameStatisticsPrinted(false);
  cloud->setRenderCulling(false);
  cloud->setSubSampling(true);
  cloud->setRenderSorting(true);
  // Well under the cloud's 60 * 60 = 3600 points, so a limit lost in copying can show up in the
  // pointsKept comparison.
  cloud->setMaxPoint(1500);
  cloud->setStableThinning(true);
  cloud->setHackPickRadius(9.f);
  cloud->setPointSizeAttenuation(30.f, 6.f);
  cloud->setPointSetView(&view);
  cloud->setPointColorView(&colours);

  ZelvikPointSet* copy = static_cast<ZelvikPointSet*>(cloud->copy());
  ASSERT_NE(copy, nullptr);
  copy->ref();
  EXPECT_EQ(copy->getTypeId(), ZelvikPointSet::getClassTypeId());
  EXPECT_EQ(copy->getPointSetView(), &view);
  EXPECT_EQ(copy->getPointColorView(), &colours);
  EXPECT_FALSE(copy->getRenderCulling());
  EXPECT_TRUE(copy->getSubSampling());
  EXPECT_TRUE(copy->getRenderSorting());
  EXPECT_TRUE(copy->getStableThinning());
  EXPECT_FALSE(copy->getFrameStatisticsPrinted());
  EXPECT_EQ(copy->getPointSizeReferenceDistance(), 30.f);
  EXPECT_EQ(copy->getLargestPointSize(), 6.f);

  // Stable thinning draws the same points of each bucket in both.
  const std::vector<unsigned char> original = image(ctx, cloud);
  ASSERT_GT(ctx.countPixelsNot(), 300);
  EXPECT_TRUE(image(ctx, copy) == original);
  EXPECT_EQ(copy->getFrameStatistics().pointsKept, cloud->getFrameStatistics().pointsKept);
  EXPECT_EQ(copy->getFrameStatistics().buckets, cloud->getFrameStatistics().buckets);
  copy->unref();
  cloud->unref();
}

} // namespace
