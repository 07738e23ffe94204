#include "GLTestContext.h"
#include "gl/EyeDomeShading.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikEyeDomeLighting.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SbViewVolume.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using zelvik_test::OffscreenContext;
using zelvik_test::Rgba;

const int kSize = 128;

SoCamera* topDown(bool perspective)
{
  // Near the scene, as a viewer frames it: depth steps are a sizeable share of the distance.
  SoCamera* camera = perspective ? static_cast<SoCamera*>(new SoPerspectiveCamera)
                                 : static_cast<SoCamera*>(new SoOrthographicCamera);
  camera->position.setValue(0.f, 0.f, 3.f);
  camera->nearDistance = 1.f;
  camera->farDistance = 10.f;
  camera->aspectRatio = 1.f;
  camera->viewportMapping = SoCamera::LEAVE_ALONE;
  if (perspective)
    static_cast<SoPerspectiveCamera*>(camera)->heightAngle = 2.f * std::atan(1.f / 3.f);
  else
    static_cast<SoOrthographicCamera*>(camera)->height = 2.f;
  return camera;
}

// A separator whose shapes are drawn unlit in `colour`.
SoSeparator* unlit(const SbColor& colour)
{
  SoSeparator* group = new SoSeparator;
  SoLightModel* model = new SoLightModel;
  model->model = SoLightModel::BASE_COLOR;
  group->addChild(model);
  SoMaterial* material = new SoMaterial;
  material->diffuseColor.setValue(colour);
  group->addChild(material);
  return group;
}

// A box of the given size centred at `centre`, added to `group`.
void addBox(SoGroup* group, const SbVec3f& centre, const SbVec3f& size)
{
  SoSeparator* box = new SoSeparator;
  SoTranslation* place = new SoTranslation;
  place->translation.setValue(centre);
  box->addChild(place);
  SoCube* cube = new SoCube;
  cube->width = size[0];
  cube->height = size[1];
  cube->depth = size[2];
  box->addChild(cube);
  group->addChild(box);
}

// A white slab filling the view, its top at z = 0.1, and a block on it whose top, at
// z = 0.6, covers x < 0: an edge across the middle of the picture, flat tops on each side.
SoSeparator* steppedBlocks()
{
  SoSeparator* blocks = unlit(SbColor(1.f, 1.f, 1.f));
  addBox(blocks, SbVec3f(0.f, 0.f, 0.f), SbVec3f(4.f, 4.f, 0.2f));
  addBox(blocks, SbVec3f(-1.f, 0.f, 0.5f), SbVec3f(2.f, 4.f, 0.2f));
  return blocks;
}

struct Picture {
  std::vector<Rgba> pixels;
  Rgba at(int x, int y) const { return pixels[size_t(y) * kSize + size_t(x)]; }
};

Picture render(OffscreenContext& ctx, SoNode* root)
{
  ctx.render(root);
  Picture picture;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      picture.pixels.push_back(ctx.pixel(x, y));
  return picture;
}

// The camera, then the content under a lighting node (or a plain separator when null).
SoSeparator* scene(SoCamera* camera, ZelvikEyeDomeLighting* lighting, SoNode* content)
{
  SoSeparator* root = new SoSeparator;
  root->addChild(camera);
  SoGroup* holder = lighting != nullptr ? static_cast<SoGroup*>(lighting) : new SoSeparator;
  holder->addChild(content);
  root->addChild(holder);
  return root;
}

class EyeDomeLighting : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override
  {
    ctx.reset(new OffscreenContext(kSize, kSize));
    ASSERT_TRUE(ctx->valid());
  }
  std::unique_ptr<OffscreenContext> ctx;
};

// The far side of a depth step darkens beside the step and stays white on its flat part;
// the near side, whose neighbours are all as near or farther, stays white to the edge.
TEST_P(EyeDomeLighting, edgeIsDarkerThanTheFlatAreaBesideIt)
{
  ZelvikEyeDomeLighting* lighting = new ZelvikEyeDomeLighting;
  SoSeparator* root = scene(topDown(GetParam()), lighting, steppedBlocks());
  root->ref();
  const Picture shaded = render(*ctx, root);
  lighting->setOn(false);
  const Picture plain = render(*ctx, root);
  root->unref();

  const int y = kSize / 2;
  int edge = -1;
  for (int x = 1; x < kSize && edge < 0; ++x)
    if (plain.at(x, y).r == 255 && shaded.at(x, y).r < 200)
      edge = x;
  ASSERT_GT(edge, kSize / 4) << "no darkened pixel on the slab";
  ASSERT_LT(edge, 3 * kSize / 4);
  for (int x = 0; x < kSize; ++x)
    EXPECT_EQ(plain.at(x, y), (Rgba{255, 255, 255, 255})) << x;
  // Flat tops far from the edge, on the block and on the slab.
  EXPECT_EQ(shaded.at(kSize / 8, y), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(shaded.at(7 * kSize / 8, y), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(shaded.at(edge - 2, y).r, 255) << "the block's own edge is not darkened";
  EXPECT_LT(shaded.at(edge, y).r, 200);
  EXPECT_EQ(shaded.at(edge, y).r, shaded.at(edge, y).g);
}

INSTANTIATE_TEST_SUITE_P(OrthographicAndPerspective, EyeDomeLighting, ::testing::Bool());

TEST_F(EyeDomeLighting, offOrStrengthZeroDrawsAsASeparatorAndRadiusWidensTheOutline)
{
  SoSeparator* plainRoot = scene(topDown(false), nullptr, steppedBlocks());
  plainRoot->ref();
  const Picture plain = render(*ctx, plainRoot);
  plainRoot->unref();

  ZelvikEyeDomeLighting* lighting = new ZelvikEyeDomeLighting;
  SoSeparator* root = scene(topDown(false), lighting, steppedBlocks());
  root->ref();
  auto darkened = [&](const Picture& p) {
    int count = 0;
    for (size_t k = 0; k < p.pixels.size(); ++k)
      count += p.pixels[k].r < plain.pixels[k].r;
    return count;
  };
  lighting->setOn(false);
  EXPECT_EQ(render(*ctx, root).pixels, plain.pixels);
  lighting->setOn(true);
  lighting->setStrength(0.f);
  EXPECT_EQ(render(*ctx, root).pixels, plain.pixels);
  lighting->setStrength(1.f);
  lighting->setRadius(1.f);
  const int narrow = darkened(render(*ctx, root));
  lighting->setRadius(4.f);
  const int wide = darkened(render(*ctx, root));
  root->unref();
  // One column beside the edge for radius 1, four for radius 4.
  EXPECT_GE(narrow, kSize);
  EXPECT_LT(narrow, 3 * kSize);
  EXPECT_GE(wide, 3 * narrow);
}

TEST_F(EyeDomeLighting, whatIsDrawnAfterTheNodeIsNotShadedAndStillDepthTested)
{
  ZelvikEyeDomeLighting* lighting = new ZelvikEyeDomeLighting;
  SoSeparator* root = scene(topDown(false), lighting, steppedBlocks());
  // A red block after the node, below the slab's top on the left half and above it on the
  // right: only its right part shows, unshaded across the edge of the blocks above.
  SoSeparator* after = unlit(SbColor(1.f, 0.f, 0.f));
  addBox(after, SbVec3f(0.25f, 0.f, 0.f), SbVec3f(0.5f, 0.5f, 0.4f));
  root->addChild(after);
  root->ref();
  const Picture picture = render(*ctx, root);
  root->unref();
  const int y = kSize / 2;
  int reds = 0;
  for (int x = 0; x < kSize; ++x) {
    const Rgba p = picture.at(x, y);
    if (p.g == 0) {
      EXPECT_EQ(p, (Rgba{255, 0, 0, 255})) << x;
      EXPECT_GE(x, kSize / 2) << "the block showed through the near top";
      ++reds;
    }
  }
  EXPECT_GE(reds, kSize / 8 - 2);
}

// A cloud of two flat layers seen from above: the lower layer is shaded along the upper
// layer's border; background pixels keep their colour.
TEST_F(EyeDomeLighting, cloudRenderedWithAndWithoutShading)
{
  std::vector<float> xyz;
  for (int j = 0; j < 200; ++j)
    for (int i = 0; i < 200; ++i) {
      const float x = -0.9f + 1.8f * float(i) / 199.f, y = -0.9f + 1.8f * float(j) / 199.f;
      xyz.insert(xyz.end(), {x, y, x < 0.f ? 0.6f : 0.1f});
    }
  OivArrayToPointSetAdaptor view(xyz.data(), int(xyz.size() / 3));
  ZelvikPointSet* points = new ZelvikPointSet;
  points->setFrameStatisticsPrinted(false);
  points->setMaxPoint(1000000);
  points->setPointSetView(&view);
  points->setPointSizeAttenuation(3.f, 2.f);
  SoSeparator* content = unlit(SbColor(0.8f, 0.8f, 0.8f));
  content->addChild(points);
  ZelvikEyeDomeLighting* lighting = new ZelvikEyeDomeLighting;
  SoSeparator* root = scene(topDown(true), lighting, content);
  root->ref();
  const Picture shaded = render(*ctx, root);
  lighting->setOn(false);
  const Picture plain = render(*ctx, root);
  root->unref();
  int darker = 0, lit = 0;
  for (size_t k = 0; k < plain.pixels.size(); ++k) {
    const Rgba p = plain.pixels[k], s = shaded.pixels[k];
    EXPECT_LE(s.r, p.r);
    if (p.r == 0) {
      EXPECT_EQ(s, p) << "background pixel " << k;
    }
    lit += p.r > 0;
    darker += s.r + 40 < p.r;
  }
  EXPECT_GT(lit, kSize * kSize / 2);
  EXPECT_GT(darker, kSize / 2);
}

// A node kept across viewports of other sizes and places, smaller and larger than the
// first, shades each as a node that never saw another size.
TEST_F(EyeDomeLighting, viewportsOfChangingSizeShadeAsAFreshNode)
{
  ZelvikEyeDomeLighting* kept = new ZelvikEyeDomeLighting;
  SoSeparator* keptRoot = scene(topDown(true), kept, steppedBlocks());
  keptRoot->ref();
  const struct {
    short x, y, width, height;
  } viewports[] = {{0, 0, 128, 128}, {10, 5, 64, 100}, {0, 20, 128, 60}, {3, 0, 125, 128},
                   {0, 0, 128, 128}};
  for (const auto& v : viewports) {
    SbViewportRegion region(ctx->width(), ctx->height());
    region.setViewportPixels(v.x, v.y, v.width, v.height);
    ctx->getGLRenderAction()->setViewportRegion(region);
    const Picture seen = render(*ctx, keptRoot);
    SoSeparator* freshRoot = scene(topDown(true), new ZelvikEyeDomeLighting, steppedBlocks());
    freshRoot->ref();
    const Picture fresh = render(*ctx, freshRoot);
    freshRoot->unref();
    EXPECT_EQ(seen.pixels, fresh.pixels) << v.width << " x " << v.height;
    // The white slab fills the viewport: what is not white there is shaded.
    int darkened = 0;
    for (int y = v.y; y < v.y + v.height; ++y)
      for (int x = v.x; x < v.x + v.width; ++x)
        darkened += fresh.at(x, y).r < 255;
    EXPECT_GE(darkened, v.height / 2) << v.width << " x " << v.height;
  }
  keptRoot->unref();
}

// A block off the middle of a viewport that does not start at the frame's corner: the
// node's picture is the plain one times the shades of its depths, pixel for pixel, inside
// the viewport, and the plain one outside it.
TEST_F(EyeDomeLighting, shadesLandOnThePixelsTheyWereComputedFor)
{
  const short left = 13, bottom = 21, side = 90;
  SbViewportRegion region(ctx->width(), ctx->height());
  region.setViewportPixels(left, bottom, side, side);
  ctx->getGLRenderAction()->setViewportRegion(region);
  SoSeparator* content = unlit(SbColor(0.9f, 0.7f, 0.5f));
  addBox(content, SbVec3f(0.f, 0.f, 0.f), SbVec3f(4.f, 4.f, 0.2f));
  addBox(content, SbVec3f(0.45f, -0.55f, 0.3f), SbVec3f(0.3f, 0.3f, 0.4f));
  SoCamera* camera = topDown(true);
  ZelvikEyeDomeLighting* lighting = new ZelvikEyeDomeLighting;
  SoSeparator* root = scene(camera, lighting, content);
  root->ref();
  lighting->setOn(false);
  const Picture plain = render(*ctx, root);
  ZelvikGL::EyeDomeShading shading;
  ASSERT_TRUE(shading.reserve(side, side));
  glReadPixels(left, bottom, side, side, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, shading.depths());
  SbMatrix affine, projection;
  camera->getViewVolume(1.f).getMatrices(affine, projection);
  ASSERT_TRUE(shading.shade(24, projection[0], 1.f, 1.5f));
  lighting->setOn(true);
  const Picture shaded = render(*ctx, root);
  root->unref();

  const ZelvikGL::EyeDomeShading::Rectangle dark = shading.darkened();
  EXPECT_GT(dark.x0, side / 2);
  EXPECT_LT(dark.y1, side / 2);
  int darkened = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const Rgba p = plain.at(x, y), s = shaded.at(x, y);
      const bool inside = x >= left && x < left + side && y >= bottom && y < bottom + side;
      if (!inside) {
        ASSERT_EQ(s, p) << x << ", " << y;
        continue;
      }
      const int shade = shading.shades()[(y - bottom) * side + (x - left)];
      const uint8_t channels[3][2] = {{p.r, s.r}, {p.g, s.g}, {p.b, s.b}};
      for (const auto& c : channels)
        ASSERT_NEAR(c[1], c[0] * shade / 255.0, 1.0) << x << ", " << y << " shade " << shade;
      darkened += shade < 255;
    }
  EXPECT_GT(darkened, 20);
}

// Each pixel's shade against the model in double precision: 255 halved by 300 x strength
// x the mean over its eight neighbours (those inside the frame) of how much nearer, in log2
// of the eye distance, each lies, in steps of a 64th of a halving. A slope that crosses a
// distance of 8 (a power of two), a block in front of it, background beside it and the
// frame's border, through a perspective projection.
TEST(EyeDomeShadingValues, shadesFollowTheMeanLogDistanceStepInFront)
{
  const int width = 24, height = 16;
  SbViewVolume volume;
  volume.perspective(0.8f, 1.5f, 1.f, 100.f);
  SbMatrix affine, projection;
  volume.getMatrices(affine, projection);
  const float* m = projection[0];
  // Eye distance of each pixel; 0 for background.
  auto distanceAt = [](int x, int y) {
    if (x >= 20)
      return 0.0;
    const bool block = x >= 8 && x < 14 && y >= 5 && y < 11;
    return block ? 6.0 : 7.5 + 0.05 * x + 0.02 * y;
  };
  ZelvikGL::EyeDomeShading shading;
  ASSERT_TRUE(shading.reserve(width, height));
  std::vector<double> quantized(size_t(width) * height, 0.0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double distance = distanceAt(x, y);
      const double ndc = distance > 0.0 ? (m[10] * -distance + m[14]) / (m[11] * -distance + m[15]) : 1.0;
      const uint32_t bits = uint32_t(std::lround((ndc + 1.0) / 2.0 * 16777215.0));
      shading.depths()[y * width + x] = bits << 8 | bits >> 16;
      const double back = 2.0 * bits / 16777215.0 - 1.0;
      quantized[size_t(y) * width + x] = distance > 0.0 ? (back * m[15] - m[14]) / (back * m[11] - m[10]) : 0.0;
    }
  const float strength = 0.5f;
  ASSERT_TRUE(shading.shade(24, m, strength, 1.f));
  int darkened = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double here = quantized[size_t(y) * width + x];
      const int shade = shading.shades()[y * width + x];
      if (here <= 0.0) {
        EXPECT_EQ(shade, 255) << "background " << x << ", " << y;
        continue;
      }
      double sum = 0.0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || nx >= width || ny < 0 || ny >= height)
            continue;
          const double there = quantized[size_t(ny) * width + nx];
          if (there > 0.0)
            sum += std::max(0.0, std::log2(here) - std::log2(there));
        }
      const double expected = 255.0 * std::exp2(-300.0 * strength * sum / 8.0);
      // The shades' steps of a 64th of a halving lie up to 2.8 apart.
      EXPECT_NEAR(shade, expected, 4.0) << x << ", " << y;
      darkened += shade < 250;
    }
  EXPECT_GT(darkened, 30);
}

// A window dragged larger a few pixels a frame, then smaller: its buffers grow a few times,
// never shrink, and every frame's depths fit in them.
TEST(EyeDomeShadingBuffers, resizeDragAsksForMemoryAFewTimes)
{
  ZelvikGL::EyeDomeShading shading;
  ASSERT_TRUE(shading.reserve(640, 480));
  int grown = 0;
  const uint32_t* last = shading.depths();
  for (int step = 1; step <= 200; ++step) {
    ASSERT_TRUE(shading.reserve(640 + 4 * step, 480 + 3 * step));
    EXPECT_GE(shading.capacity(), size_t(640 + 4 * step) * size_t(480 + 3 * step));
    grown += shading.depths() != last;
    last = shading.depths();
  }
  EXPECT_GE(grown, 1);
  EXPECT_LE(grown, 8);
  const size_t largest = shading.capacity();
  for (int step = 200; step >= 0; step -= 7) {
    ASSERT_TRUE(shading.reserve(640 + 4 * step, 480 + 3 * step));
    EXPECT_EQ(shading.depths(), last);
  }
  EXPECT_EQ(shading.capacity(), largest);
  EXPECT_FALSE(shading.reserve(0, 480));
  EXPECT_EQ(shading.depths(), last);
}

} // namespace
