// Point sizes of both nodes under the host's attenuation (reference distance and largest
// size), read back as the pixels one point covers; and per-point colours of the point-set
// node, read back as pixels.

#include "GLTestContext.h"
#include "GridScenes.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPointColorView.h>
#include "gl/PointParameters.h"
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using zelvik_test::OffscreenContext;
using zelvik_test::Rgba;

const int SIZE = 128;
const Rgba BLACK = {0, 0, 0, 255};

int litPixels(const OffscreenContext& context)
{
  return context.countPixelsNot(BLACK);
}

struct SizeCase {
  const char* name;
  bool grid;
  float referenceDistance; // 0 keeps the default
  float largest;
  int side; // pixels across one point seen from 1000 units
};

// One point at the centre, seen from straight above at 1000 units: it is as many pixels
// across as its size times the reference distance over 1000, within the node's limits
// (the grid's smallest is 2 pixels, the cloud's the draw style's 1).
TEST(PointSizes, referenceDistanceAndLargestSizeSetThePixelsOfAPoint)
{
  zelvik_test::initToolkit();
  const SizeCase cases[] = {
    {"cloud default: 5000 / 1000", false, 0.f, 0.f, 5},
    {"cloud nearer reference", false, 2000.f, 0.f, 2},
    {"cloud far reference", false, 9000.f, 0.f, 9},
    {"cloud capped", false, 20000.f, 6.f, 6},
    {"cloud ignores nonsense", false, -1.f, 0.f, 5},
    {"grid default: 5000 / 1000", true, 0.f, 0.f, 5},
    {"grid below its smallest", true, 1000.f, 0.f, 2},
    {"grid far reference", true, 7000.f, 0.f, 7},
    {"grid capped", true, 20000.f, 4.f, 4},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    OffscreenContext context(SIZE, SIZE);
    ASSERT_TRUE(context.valid());
    ASSERT_TRUE(ZelvikGL::PointParameters::lookUp().available());
    SoSeparator* root = new SoSeparator;
    root->ref();
    root->addChild(zelvik_test::makeTopDownCamera(0, 10, 0, 10));
    std::vector<float> point = {5.f, 5.f, 0.f};
    OivArrayToPointSetAdaptor cloudView(point.data(), 1);
    // A 3 x 3 grid over [1, 9]^2 with only its centre present.
    zelvik_test::GeneratedGrid grid(3, 3, [](int i, int j) {
      return i == 1 && j == 1 ? 0.f : zelvik_test::absentValue();
    }, 4.f, 4.f);
    if (c.grid) {
      ZelvikGrid2D* node = new ZelvikGrid2D;
      node->setGridView(grid.view());
      node->setRenderingStyle(ZelvikGrid2D::TILE_POINT_SET);
      node->setPixelSubSampling(false, 2);
      if (c.referenceDistance != 0.f || c.largest != 0.f)
        node->setPointSizeAttenuation(c.referenceDistance, c.largest);
      root->addChild(node);
    } else {
      ZelvikPointSet* node = new ZelvikPointSet;
      node->setPointSetView(&cloudView);
      if (c.referenceDistance != 0.f || c.largest != 0.f)
        node->setPointSizeAttenuation(c.referenceDistance, c.largest);
      root->addChild(node);
    }
    testing::internal::CaptureStdout();
    context.render(root);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(litPixels(context), c.side * c.side);
    root->unref();
  }
}

TEST(PointSizes, settingsAreKeptByCopiesAndNonsenseIsIgnored)
{
  zelvik_test::initToolkit();
  ZelvikPointSet* cloud = new ZelvikPointSet;
  cloud->ref();
  EXPECT_EQ(cloud->getPointSizeReferenceDistance(), 5000.f);
  EXPECT_EQ(cloud->getLargestPointSize(), 300.f);
  cloud->setPointSizeAttenuation(12.5f, 24.f);
  cloud->setPointSizeAttenuation(std::nanf(""), -3.f);
  ZelvikPointSet* copy = new ZelvikPointSet(*cloud);
  copy->ref();
  EXPECT_EQ(copy->getPointSizeReferenceDistance(), 12.5f);
  EXPECT_EQ(copy->getLargestPointSize(), 24.f);
  ZelvikGrid2D* grid = new ZelvikGrid2D;
  grid->ref();
  EXPECT_EQ(grid->getPointSizeReferenceDistance(), 5000.f);
  EXPECT_EQ(grid->getLargestPointSize(), 150.f);
  grid->setPointSizeAttenuation(0.f, 10.f);
  ZelvikGrid2D* gridCopy = new ZelvikGrid2D(*grid);
  gridCopy->ref();
  EXPECT_EQ(gridCopy->getPointSizeReferenceDistance(), 5000.f);
  EXPECT_EQ(gridCopy->getLargestPointSize(), 10.f);
  for (SoNode* n : {static_cast<SoNode*>(cloud), static_cast<SoNode*>(copy),
                    static_cast<SoNode*>(grid), static_cast<SoNode*>(gridCopy)})
    n->unref();
}

// Each point takes its own colour from the colour view; a view with fewer colours than
// points is not used, and a shape after the node gets the toolkit's colour again.
TEST(PointColors, eachPointIsDrawnInItsColourAndTheToolkitColourComesBack)
{
  zelvik_test::initToolkit();
  std::vector<float> points = {2.f, 5.f, 0.f, 8.f, 5.f, 0.f};
  const unsigned char rgb[6] = {255, 0, 0, 0, 255, 0};
  OivArrayToPointSetAdaptor view(points.data(), 2);
  OivPointColorView colors(rgb, 2);
  OivPointColorView tooFew(rgb, 1);
  const struct {
    const OivPointColorView* colors;
    Rgba left, right;
  } cases[] = {{&colors, {255, 0, 0, 255}, {0, 255, 0, 255}},
               {&tooFew, {204, 204, 204, 255}, {204, 204, 204, 255}},
               {nullptr, {204, 204, 204, 255}, {204, 204, 204, 255}}};
  for (const auto& c : cases) {
    OffscreenContext context(SIZE, SIZE);
    ASSERT_TRUE(context.valid());
    SoSeparator* root = new SoSeparator;
    root->ref();
    root->addChild(zelvik_test::makeTopDownCamera(0, 10, 0, 10));
    ZelvikPointSet* node = new ZelvikPointSet;
    node->setPointSetView(&view);
    node->setPointColorView(c.colors);
    EXPECT_EQ(node->getPointColorView(), c.colors);
    root->addChild(node);
    // A point drawn by the toolkit's colour after the node, unlit like the node's.
    SoCallback* after = new SoCallback;
    after->setCallback([](void*, SoAction* action) {
      if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
        return;
      SoState* state = action->getState();
      SoLazyElement::setLightModel(state, SoLazyElement::BASE_COLOR);
      SoGLLazyElement::getInstance(state)->send(state, SoLazyElement::ALL_MASK);
      glBegin(GL_POINTS);
      glVertex3f(5.f, 8.f, 0.f);
      glEnd();
    });
    root->addChild(after);
    testing::internal::CaptureStdout();
    context.render(root);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(context.pixel(SIZE * 2 / 10, SIZE / 2), c.left);
    EXPECT_EQ(context.pixel(SIZE * 8 / 10, SIZE / 2), c.right);
    EXPECT_EQ(context.pixel(SIZE / 2, SIZE * 8 / 10), (Rgba{204, 204, 204, 255}));
    root->unref();
  }
}

} // namespace
