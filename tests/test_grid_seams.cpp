// Seams between tiles drawn at different steps (near-first refinement), rendered against a
// strongly coloured background: with crack-free surfaces on, no background pixel shows
// inside the footprint of the full-resolution surface.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

using namespace zelvik_test;

const int kSize = 256;
const int kPixels = 256;
const Rgba kBackground = {255, 0, 255, 255};

float hills(int i, int j)
{
  return 20.f * std::sin(float(i) * 0.12f) * std::cos(float(j) * 0.1f);
}

struct SeamScene {
  SeamScene()
    : context(kPixels, kPixels), data(kSize, kSize, hills), grid(new TestGrid)
  {
    context.setBackgroundColor(SbColor(1.f, 0.f, 1.f));
    grid->ref();
    grid->setGridView(data.view());
    grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    grid->setPixelSubSampling(false, 2);
    grid->setRenderSorting(true);
    // 65536 points over 8000: step 4, then near tiles at 2 and far ones at 8.
    grid->setDrawingTarget(8000);
    root = makeGridScene(
      makePerspectiveCamera(SbVec3f(128.f, -170.f, 260.f), SbVec3f(128.f, 128.f, 0.f)), grid);
  }
  ~SeamScene()
  {
    root->unref();
    grid->unref();
  }

  // Which pixels show the background.
  std::vector<bool> render()
  {
    context.render(root);
    std::vector<bool> background(size_t(kPixels) * kPixels);
    for (int y = 0; y < kPixels; ++y)
      for (int x = 0; x < kPixels; ++x)
        background[size_t(x + y * kPixels)] = context.pixel(x, y) == kBackground;
    return background;
  }

  OffscreenContext context;
  GeneratedGrid data;
  TestGrid* grid;
  SoSeparator* root;
};

// Background pixels of `refined` whose neighbours within two pixels all show the surface in
// `full`: holes inside the footprint, not a silhouette that moved with the sampling.
int cracks(const std::vector<bool>& full, const std::vector<bool>& refined)
{
  int count = 0;
  for (int y = 2; y < kPixels - 2; ++y)
    for (int x = 2; x < kPixels - 2; ++x) {
      if (!refined[size_t(x + y * kPixels)])
        continue;
      bool inside = true;
      for (int dy = -2; dy <= 2 && inside; ++dy)
        for (int dx = -2; dx <= 2 && inside; ++dx)
          inside = !full[size_t(x + dx + (y + dy) * kPixels)];
      if (inside)
        ++count;
    }
  return count;
}

TEST(GridSeams, crackFreeSurfaceShowsNoBackgroundInsideTheFullResolutionFootprint)
{
  SeamScene scene;
  EXPECT_FALSE(scene.grid->getCrackFree());
  const std::vector<bool> full = scene.render();
  int surfacePixels = 0;
  for (bool b : full)
    surfacePixels += b ? 0 : 1;
  ASSERT_GT(surfacePixels, kPixels * kPixels / 4);

  scene.grid->setSubSampling(true);
  const std::vector<bool> open = scene.render();
  std::set<int> steps;
  for (int k = 0; k < scene.grid->m_numVisibleTiles; ++k)
    steps.insert(scene.grid->tile(scene.grid->m_visibleTiles[k])->m_step);
  ASSERT_EQ(steps, (std::set<int>{2, 8}));
  EXPECT_GT(cracks(full, open), 0) << "the refined surface has no seams to close";

  scene.grid->setCrackFree(true);
  EXPECT_EQ(cracks(full, scene.render()), 0);
  // The tiles and their steps are those of the surface without skirts.
  std::set<int> stepsWithSkirts;
  for (int k = 0; k < scene.grid->m_numVisibleTiles; ++k)
    stepsWithSkirts.insert(scene.grid->tile(scene.grid->m_visibleTiles[k])->m_step);
  EXPECT_EQ(stepsWithSkirts, steps);
}

} // namespace
