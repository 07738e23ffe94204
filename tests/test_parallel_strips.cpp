// A render walks the strips of views that allow concurrent reads ahead on the library's
// threads. OpenGL must receive exactly what it receives when the walking stays on the
// render's thread (ZelvikNodes::setMaxThreads(1)): the same triangles, vertices, colours and
// texture coordinates, in the same order. The grids have tiles of several units, strips
// that break at holes, a triangle type that turns every cell (more vertices than a unit
// holds) and steps that differ between tiles.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "ThreadCap.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

using namespace zelvik_test;
using zelvik_test::usableCores;

namespace {

// An adaptor that notes reads from threads other than the one that made it and whose
// triangle type may turn every cell. Told to wait for help, a read on the thread that made
// it waits (up to 10 s, once) until another thread has read a point, so that the walkers get
// their share of a frame however loaded the machine is; a render that walks every unit
// itself only takes longer.
class RecordingView : public OivArrayToGrid2DAdaptor {
public:
  RecordingView(float* values, int numI, int numJ, bool turningTypes)
    : OivArrayToGrid2DAdaptor(values, numI, numJ, 1.f, 1.f, true)
    , m_turningTypes(turningTypes)
  {
  }
  bool getVertex(int i, int j, float& x, float& y, float& z) override
  {
    if (std::this_thread::get_id() != m_owner) {
      m_foreignReads.store(true);
    } else if (m_waitForHelp) {
      m_waitForHelp = false;
      waitForHelp([this] { return m_foreignReads.load(); });
    }
    return OivArrayToGrid2DAdaptor::getVertex(i, j, x, y, z);
  }
  void setWaitForHelp(bool on) { m_waitForHelp = on; }
  bool isTriangleTypeCounterClock(int i, int j) override
  {
    return m_turningTypes ? (i + j) % 2 == 0 : OivArrayToGrid2DAdaptor::isTriangleTypeCounterClock(i, j);
  }
  bool foreignReads() const { return m_foreignReads.load(); }
  void clearForeignReads() { m_foreignReads.store(false); }

private:
  const bool m_turningTypes;
  const std::thread::id m_owner = std::this_thread::get_id();
  std::atomic<bool> m_foreignReads{false};
  bool m_waitForHelp = false;
};

struct StripCase {
  const char* name;
  int numI, numJ;
  // The camera sees x in [0, seenX] of the grid from above, or the grid at a slant.
  float seenX;
  bool slanted;
  bool turningTypes;
  bool holes;
  bool subSampling;
  bool texture;
  bool colorTable;
  // Skirts between tiles of different steps, and steps by the screen-space error.
  bool crackFree = false;
  float maxError = 0.f;
  // Bumps on one quarter of every 64-point tile, which the screen-space error then draws
  // in parts.
  bool roughQuarters = false;
};

// 1985 points across make tiles of 128 columns; 140 rows make tiles of 64 rows, two units
// each.
const StripCase kCases[] = {
  {"multiUnitTiles", 1985, 140, 700.f, false, false, false, false, false, false},
  {"holesAndTexture", 1985, 140, 700.f, false, false, true, false, true, false},
  {"typeTurningEveryCell", 1985, 140, 400.f, false, true, false, false, false, false},
  {"stepsPerTileAtASlant", 1025, 1025, 0.f, true, false, true, true, false, false},
  {"colorTableWithHoles", 1985, 140, 700.f, false, false, true, false, false, true},
  {"skirtsBetweenStepsWithHoles", 1025, 1025, 0.f, true, false, true, true, false, false, true},
  {"skirtsOfErrorStepsInColorTable", 1025, 1025, 0.f, true, false, false, false, false, true,
   true, 0.5f},
};

void PrintTo(const StripCase& c, std::ostream* os)
{
  *os << c.name;
}

float height(int i, int j, bool holes, bool roughQuarters = false)
{
  if (roughQuarters && i % 64 < 32 && j % 64 < 32)
    return height(i, j, holes) + float((uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u) % 100u) * 0.2f;
  if (holes && ((i * 7 + j * 3) % 29 == 0 || (i > 300 && i < 340 && j > 20 && j < 50)))
    return absentValue();
  return 20.f * std::sin(float(i) * 0.013f) * std::cos(float(j) * 0.021f);
}

class StripRender {
public:
  // `grid` (made after the context, which starts the toolkit) is the node to draw, else a
  // plain one.
  explicit StripRender(const StripCase& c, ZelvikGrid2D* (*makeGrid)() = nullptr)
    : m_context(256, 256)
    , m_values(size_t(c.numI) * size_t(c.numJ))
  {
    for (int j = 0; j < c.numJ; ++j)
      for (int i = 0; i < c.numI; ++i)
        m_values[size_t(i) + size_t(j) * size_t(c.numI)] = height(i, j, c.holes, c.roughQuarters);
    m_view = std::make_unique<RecordingView>(m_values.data(), c.numI, c.numJ, c.turningTypes);
    m_view->generateDefaultNormals();
    if (c.colorTable) {
      const SbColor colors[3] = {SbColor(0.1f, 0.3f, 0.9f), SbColor(0.3f, 0.9f, 0.2f),
                                 SbColor(0.9f, 0.4f, 0.1f)};
      m_view->setColorTable(3, colors, 0);
    }
    ZelvikGrid2D* grid = makeGrid != nullptr ? makeGrid() : new ZelvikGrid2D;
    m_grid = grid;
    grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    grid->setRenderCulling(true);
    grid->setSubSampling(c.subSampling);
    grid->setPixelSubSampling(c.subSampling, 2);
    if (c.subSampling)
      grid->setDrawingTarget(40000);
    // Near tiles first: the budget's steps then differ between tiles.
    grid->setRenderSorting(c.crackFree && c.subSampling);
    grid->setCrackFree(c.crackFree);
    grid->setMaxScreenError(c.maxError);
    grid->setGridView(m_view.get());
    std::vector<SoNode*> extra;
    if (c.texture) {
      SoTexture2* texture = new SoTexture2;
      const unsigned char texels[2 * 3] = {255, 255, 255, 255, 255, 255};
      texture->image.setValue(SbVec2s(2, 1), 3, texels);
      extra.push_back(texture);
    }
    const float far = float(std::max(c.numI, c.numJ));
    SoCamera* camera =
      c.slanted ? makePerspectiveCamera(SbVec3f(0.5f * far, -0.4f * far, 0.6f * far),
                                        SbVec3f(0.5f * far, 0.5f * far, 0.f))
                : makeTopDownCamera(0.f, c.seenX, 0.f, float(c.numJ - 1));
    m_root = makeGridScene(camera, grid, extra);
    // Building the tiles and normals read the view on the library's threads already.
    m_view->clearForeignReads();
  }
  ~StripRender() { m_root->unref(); }

  std::vector<FeedbackPrimitive> render()
  {
    return captureFeedback([&] { m_context.render(m_root); }, 1 << 24);
  }
  RecordingView& view() { return *m_view; }
  ZelvikGrid2D& grid() { return *m_grid; }

private:
  OffscreenContext m_context;
  std::vector<float> m_values;
  std::unique_ptr<RecordingView> m_view;
  SoSeparator* m_root = nullptr;
  ZelvikGrid2D* m_grid = nullptr;
};

bool sameVertices(const FeedbackPrimitive& a, const FeedbackPrimitive& b)
{
  return a.kind == b.kind && a.vertices.size() == b.vertices.size() &&
         std::memcmp(a.vertices.data(), b.vertices.data(),
                     a.vertices.size() * sizeof(FeedbackVertex)) == 0;
}

class ParallelStrips : public ::testing::TestWithParam<StripCase> {};

TEST_P(ParallelStrips, openGLReceivesWhatTheSerialWalkSends)
{
  const StripCase& c = GetParam();
  StripRender scene(c);
  std::vector<FeedbackPrimitive> serial;
  {
    ThreadCap cap(1);
    serial = scene.render();
  }
  ASSERT_GT(serial.size(), 1000u);
  EXPECT_FALSE(scene.view().foreignReads());
  if (c.crackFree) {
    scene.grid().setCrackFree(false);
    ThreadCap cap(1);
    EXPECT_LT(scene.render().size(), serial.size()) << "the frame has no skirts";
    scene.grid().setCrackFree(true);
  }

  ThreadCap cap(8);
  for (int frame = 0; frame < 2; ++frame) {
    const std::vector<FeedbackPrimitive> parallel = scene.render();
    ASSERT_EQ(parallel.size(), serial.size()) << "frame " << frame;
    for (size_t k = 0; k < serial.size(); ++k)
      ASSERT_TRUE(sameVertices(parallel[k], serial[k])) << "primitive " << k << ", frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, ParallelStrips, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StripCase>& param) {
                           return std::string(param.param.name);
                         });

// A frame walked ahead with every tile whole, then frames with most tiles in parts, walked
// ahead too: the pipeline made for the first holds fewer parts than the later need, and
// grows for them.
TEST(ParallelStripsParts, partsAfterAFrameOfWholeTilesArriveAsTheSerialWalkSendsThem)
{
  StripCase c = kCases[6];
  c.roughQuarters = true;
  c.maxError = 2.f;
  StripRender scene(c);
  scene.grid().setMaxScreenError(0.0f);
  scene.grid().setPixelSubSampling(true, 2);
  {
    ThreadCap cap(8);
    ASSERT_GT(scene.render().size(), 1000u);
  }
  scene.grid().setMaxScreenError(c.maxError);
  std::vector<FeedbackPrimitive> serial;
  {
    ThreadCap cap(1);
    serial = scene.render();
  }
  // More than half the tiles in parts of four: more than the first frame's pipeline holds.
  ASSERT_GT(scene.grid().getFrameStatistics().tilesInParts, (c.numI / 64) * (c.numJ / 64) / 2);
  ThreadCap cap(8);
  const std::vector<FeedbackPrimitive> parallel = scene.render();
  ASSERT_EQ(parallel.size(), serial.size());
  for (size_t k = 0; k < serial.size(); ++k)
    ASSERT_TRUE(sameVertices(parallel[k], serial[k])) << "primitive " << k;
}

TEST(ParallelStripsWalkers, walkersTakeUnitsWhileTheRenderThreadIsBusy)
{
  if (usableCores() < 2)
    GTEST_SKIP() << "one core: the render's thread walks every unit";
  ThreadCap cap(8);
  StripRender scene(kCases[0]);
  scene.view().setWaitForHelp(true);
  EXPECT_GT(scene.render().size(), 1000u);
  EXPECT_TRUE(scene.view().foreignReads()) << "no strip was walked on another thread";
}

TEST(ParallelStripsHostView, viewWithoutConcurrentReadsIsWalkedOnTheRenderThread)
{
  ThreadCap cap(8);
  StripRender scene(kCases[0]);
  scene.view().setConcurrentReads(false);
  scene.view().clearForeignReads();
  EXPECT_GT(scene.render().size(), 1000u);
  EXPECT_FALSE(scene.view().foreignReads());
}

// Rough tiles (step 1) beside flat ones (their coarsest step) in a checkerboard of 64-point
// tiles: the walls of every seam are more than the skirts walked ahead with a frame hold, so
// the tiles past them are walked after the frame's tiles; the camera looks at the last tiles
// drawn, and culling is off so that every tile's skirts are walked.
TEST(ParallelStripsSkirts, skirtsPastTheWalkedBatchArriveAsTheSerialWalkSendsThem)
{
  const int n = 1025;
  OffscreenContext context(128, 128);
  std::vector<float> values(size_t(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Kept off the tiles' edges, which their neighbours' cells reach.
      const bool inside = i % 64 >= 2 && i % 64 < 62 && j % 64 >= 2 && j % 64 < 62;
      const bool rough = inside && (i / 64 + j / 64) % 2 == 0;
      const uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u;
      values[size_t(i) + size_t(j) * n] = 10.f - (rough ? float(h % 1000u) * 0.004f : 0.f);
    }
  RecordingView view(values.data(), n, n, false);
  view.generateDefaultNormals();
  // The library's own class: a derived one draws its tiles through the per-tile emitters.
  ZelvikGrid2D* grid = new ZelvikGrid2D;
  grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
  grid->setRenderCulling(false);
  grid->setCrackFree(true);
  grid->setMaxScreenError(1.f);
  grid->setGridView(&view);
  SoSeparator* root = makeGridScene(
    makePerspectiveCamera(SbVec3f(150.f, 720.f, 180.f), SbVec3f(150.f, 960.f, 0.f)), grid);
  const std::unique_ptr<SoSeparator, void (*)(SoSeparator*)> held(
    root, [](SoSeparator* r) { r->unref(); });
  const auto render = [&] { return captureFeedback([&] { context.render(root); }, 1 << 24); };
  std::vector<FeedbackPrimitive> serial, open;
  {
    ThreadCap cap(1);
    serial = render();
    grid->setCrackFree(false);
    open = render();
    grid->setCrackFree(true);
  }
  ASSERT_GT(serial.size(), open.size()) << "no skirts in view";
  ThreadCap cap(8);
  const std::vector<FeedbackPrimitive> parallel = render();
  ASSERT_EQ(parallel.size(), serial.size());
  for (size_t k = 0; k < serial.size(); ++k)
    ASSERT_TRUE(sameVertices(parallel[k], serial[k])) << "primitive " << k;
}

// A host's node that draws its tiles its own way: here it leaves out the first tile a frame
// asks for and draws the others as the library does.
class OwnTileStrips : public ZelvikGrid2D {
public:
  int calls = 0;

protected:
  void generateTileTriangleStripSet(SoAction* action, OivHFTile* tile) override
  {
    if (calls++ > 0)
      ZelvikGrid2D::generateTileTriangleStripSet(action, tile);
  }
};

TEST(ParallelStripsDerivedNode, aNodeThatDrawsItsTilesItsOwnWayIsAskedForEveryTile)
{
  ThreadCap cap(8);
  const size_t plain = StripRender(kCases[0]).render().size();
  StripRender scene(kCases[0], []() -> ZelvikGrid2D* { return new OwnTileStrips; });
  const size_t drawn = scene.render().size();
  const OwnTileStrips* own = static_cast<const OwnTileStrips*>(&scene.grid());
  EXPECT_EQ(own->calls, own->getFrameStatistics().tilesDrawn);
  EXPECT_GT(own->calls, 1);
  EXPECT_LT(drawn, plain);
  EXPECT_GT(drawn, 1000u);
}

} // namespace
