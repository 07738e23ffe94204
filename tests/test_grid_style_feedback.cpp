// What OpenGL receives from the styles that colour or texture the grid: the colour-table
// strips, the textured strips (ramp and planar coordinates), and the points and lines styles
// with their ramp coordinates, each render pinned as a digest of its feedback (kind, window
// position, colour and texture coordinates of every vertex, in order). However the emitters
// send their primitives, the same picture arrives. Points and lines in colour-table mode take
// their colours from the table; their positions and texture coordinates are as before.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace zelvik_test;

// FNV-1a over the feedback, each float rounded to a grid fine enough to tell any two
// vertices or colours the node could send apart.
uint64_t digest(const std::vector<FeedbackPrimitive>& drawn)
{
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](int64_t v) {
    for (int b = 0; b < 8; ++b) {
      h ^= uint64_t(v >> (8 * b)) & 0xffu;
      h *= 1099511628211ull;
    }
  };
  for (const FeedbackPrimitive& p : drawn) {
    mix(int64_t(p.kind));
    for (const FeedbackVertex& v : p.vertices) {
      for (float f : {v.x, v.y, v.z})
        mix(std::llround(double(f) * 1024.0));
      for (float f : {v.r, v.g, v.b, v.a, v.s, v.t, v.q})
        mix(std::llround(double(f) * 65536.0));
    }
  }
  return h;
}

SoTexture2* texture(int height)
{
  SoTexture2* node = new SoTexture2;
  const unsigned char texels[4 * 2 * 3] = {255, 0,   0,   0, 255, 0,  0,  0,  255, 255, 255, 0, 0,
                                           255, 255, 255, 0, 255, 90, 90, 90, 200, 200, 200};
  node->image.setValue(SbVec2s(4, short(height)), 3, texels);
  return node;
}

struct StyleCase {
  const char* name;
  ZelvikGrid2D::RenderingStyle style;
  bool colorTable;
  // Texture image height: 0 for none, 1 for the value ramp, 2 for planar coordinates.
  int textureHeight;
  size_t primitives;
  uint64_t digest;
};

void PrintTo(const StyleCase& c, std::ostream* os)
{
  *os << c.name;
}

class StyleFeedback : public ::testing::TestWithParam<StyleCase> {};

// A 70 x 40 hill (two tiles along i, absent points in a corner), seen from above at an
// angle under the scene's light, drawn at full resolution.
TEST_P(StyleFeedback, isWhatTheStyleDrewBefore)
{
  const StyleCase& c = GetParam();
  OffscreenContext context(96, 96);
  GeneratedGrid data(70, 40, [](int i, int j) {
    if (i > 60 && j > 32)
      return absentValue();
    return 6.f * std::sin(float(i) * 0.09f) * std::cos(float(j) * 0.13f);
  });
  if (c.colorTable) {
    const SbColor colors[5] = {SbColor(0.1f, 0.2f, 0.9f), SbColor(0.2f, 0.8f, 0.3f),
                               SbColor(0.9f, 0.9f, 0.2f), SbColor(0.8f, 0.4f, 0.1f),
                               SbColor(1.f, 1.f, 1.f)};
    data.view()->setColorTable(5, colors, 0);
  }
  TestGrid* grid = new TestGrid;
  grid->ref();
  grid->setGridView(data.view());
  grid->setRenderingStyle(c.style);
  grid->setPixelSubSampling(false, 2);
  std::vector<SoNode*> extra;
  if (c.textureHeight > 0)
    extra.push_back(texture(c.textureHeight));
  SoSeparator* root = makeGridScene(
    makePerspectiveCamera(SbVec3f(35.f, -45.f, 60.f), SbVec3f(35.f, 20.f, 0.f)), grid, extra);
  const std::vector<FeedbackPrimitive> drawn = captureFeedback([&] { context.render(root); });
  EXPECT_EQ(drawn.size(), c.primitives);
  EXPECT_EQ(digest(drawn), c.digest) << std::hex << "0x" << digest(drawn) << "ull";
  root->unref();
  grid->unref();
}

INSTANTIATE_TEST_SUITE_P(
  Grid, StyleFeedback,
  ::testing::Values(StyleCase{"colorTableStrips", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, true, 0,
                              5208, 0x970966c6fadd04c2ull},
                    StyleCase{"colorTableStripsUnderATexture",
                              ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, true, 1, 5208,
                              0x970966c6fadd04c2ull},
                    StyleCase{"rampTexturedStrips", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false, 1,
                              5208, 0x22cb9346989a7f39ull},
                    StyleCase{"planarTexturedStrips", ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET, false,
                              2, 5208, 0xf24ed165112537c7ull},
                    StyleCase{"rampTexturedPoints", ZelvikGrid2D::TILE_POINT_SET, false, 1, 2666,
                              0x732426a2a119fe3eull},
                    StyleCase{"colorTablePoints", ZelvikGrid2D::TILE_POINT_SET, true, 0, 2666,
                              0xf0a113d59864cda8ull},
                    StyleCase{"rampTexturedLines", ZelvikGrid2D::TILE_LINE_SET, false, 1, 5290,
                              0xdeb9320fc5faa186ull},
                    StyleCase{"colorTableLines", ZelvikGrid2D::TILE_LINE_SET, true, 0, 5290,
                              0xd8dea217edac43d7ull}),
  [](const ::testing::TestParamInfo<StyleCase>& caseInfo) { return caseInfo.param.name; });

} // namespace
