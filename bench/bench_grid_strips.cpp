// Triangle strips of a 2048 x 2048 grid drawn by ZelvikGrid2D at step 1 through its
// vertex-array path, beside glDrawArrays of the same strips from one prebuilt array (what
// this OpenGL can do at best), beside the same draws with client-state changes around every
// strip (what the node did before it drew strips in batches), and beside one
// glMultiDrawArrays call over all of them; the same strips coloured through a colour table
// and under a ramp texture; and the points and lines styles beside glDrawArrays of the same
// points and polylines.
// All run in a headless OSMesa context of 256 x 256 pixels, small so that rasterisation does
// not dominate; all are drawn by a real SoGLRenderAction from the same place of the same
// scene, so they see the same lighting state. Every timed frame is checked for lit pixels: a
// frame that drew nothing is not a figure.

#include "common/Allocator.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include "gl/MultiDrawArrays.h"
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/SoDB.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoTexture2.h>

#include <GL/gl.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kGridSize = 2048;
constexpr int kViewportSize = 256;

// The adaptor with one triangle type everywhere, so that every band of every tile is one
// strip and both sides draw exactly the same vertices.
class UniformTriangleView : public OivArrayToGrid2DAdaptor {
public:
  UniformTriangleView(float* values, int numI, int numJ)
    : OivArrayToGrid2DAdaptor(values, numI, numJ, 1.f, 1.f, true)
  {
  }
  bool isTriangleTypeCounterClock(int, int) override { return true; }
};

// One strip of the prebuilt reference: `count` vertices from `first`.
struct StripRange {
  GLint first;
  GLsizei count;
};

// The toolkit and the grid class, before the renderer that needs them.
int initToolkit()
{
  SoDB::init();
  ZelvikNodes::init();
  return kViewportSize;
}

class StripScene {
public:
  StripScene()
    : m_renderer(initToolkit(), kViewportSize), m_values(size_t(kGridSize) * kGridSize)
  {
    if (!m_renderer.isValid()) {
      std::fprintf(stderr, "bench_grid_strips: %s\n", m_renderer.getErrorMessage().c_str());
      std::exit(1);
    }
    for (int j = 0; j < kGridSize; ++j)
      for (int i = 0; i < kGridSize; ++i)
        m_values[size_t(i) + size_t(j) * kGridSize] =
          40.f * std::sin(float(i) * 0.011f) * std::cos(float(j) * 0.007f);
    m_view = new UniformTriangleView(m_values.data(), kGridSize, kGridSize);
    m_view->generateDefaultNormals();

    m_grid = new ZelvikGrid2D;
    m_grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    m_grid->setPixelSubSampling(false, 2);
    m_grid->setSubSampling(false);
    m_grid->setRenderSorting(false);
    m_grid->setGridView(m_view);
    m_nodeRoot = makeRoot(m_grid);
    // The same strips coloured per vertex through a colour table, and under a ramp texture.
    m_colorView = new UniformTriangleView(m_values.data(), kGridSize, kGridSize);
    m_colorView->generateDefaultNormals();
    const SbColor colors[4] = {SbColor(0.2f, 0.3f, 0.9f), SbColor(0.2f, 0.8f, 0.3f),
                               SbColor(0.9f, 0.8f, 0.2f), SbColor(0.9f, 0.3f, 0.2f)};
    m_colorView->setColorTable(4, colors, 0);
    m_colorGrid = new ZelvikGrid2D;
    m_colorGrid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    m_colorGrid->setPixelSubSampling(false, 2);
    m_colorGrid->setSubSampling(false);
    m_colorGrid->setGridView(m_colorView);
    m_colorRoot = makeRoot(m_colorGrid);
    SoTexture2* ramp = new SoTexture2;
    const unsigned char texels[4 * 3] = {40, 60, 230, 50, 200, 80, 230, 200, 50, 230, 80, 50};
    ramp->image.setValue(SbVec2s(4, 1), 3, texels);
    m_textureRoot = makeRoot(m_grid, ramp);
    // The points and lines styles over the same grid, beside the same points and polylines
    // drawn from one prebuilt array.
    m_pointGrid = makeStyleGrid(ZelvikGrid2D::TILE_POINT_SET);
    m_pointRoot = makeRoot(m_pointGrid);
    m_lineGrid = makeStyleGrid(ZelvikGrid2D::TILE_LINE_SET);
    m_lineRoot = makeRoot(m_lineGrid);
    buildStyleReferences();
    SoCallback* points = new SoCallback;
    points->setCallback(drawPointsReference, this);
    m_pointReferenceRoot = makeRoot(points);
    SoCallback* lines = new SoCallback;
    lines->setCallback(drawLinesReference, this);
    m_lineReferenceRoot = makeRoot(lines);

    buildReference();
    SoCallback* reference = new SoCallback;
    reference->setCallback(drawReference, this);
    m_referenceRoot = makeRoot(reference);
    SoCallback* perStrip = new SoCallback;
    perStrip->setCallback(drawReferencePerStripState, this);
    m_perStripRoot = makeRoot(perStrip);
    SoCallback* multi = new SoCallback;
    multi->setCallback(drawReferenceMulti, this);
    m_multiRoot = makeRoot(multi);
  }

  ~StripScene()
  {
    m_renderer.makeCurrent();
    m_colorRoot->unref();
    m_textureRoot->unref();
    m_pointRoot->unref();
    m_lineRoot->unref();
    m_pointReferenceRoot->unref();
    m_lineReferenceRoot->unref();
    delete m_colorView;
    m_nodeRoot->unref();
    m_referenceRoot->unref();
    m_perStripRoot->unref();
    delete m_view;
  }

  // Renders one frame and answers the number of lit pixels.
  int renderNode() { return render(m_nodeRoot); }
  int renderColorTableNode() { return render(m_colorRoot); }
  int renderTexturedNode() { return render(m_textureRoot); }
  int renderPointsNode() { return render(m_pointRoot); }
  int renderPointsReference() { return render(m_pointReferenceRoot); }
  int renderLinesNode() { return render(m_lineRoot); }
  int renderLinesReference() { return render(m_lineReferenceRoot); }
  int renderReference() { return render(m_referenceRoot); }
  int renderReferencePerStripState() { return render(m_perStripRoot); }
  int renderReferenceMultiDraw() { return render(m_multiRoot); }
  int64_t verticesPerFrame() const { return int64_t(m_positions.size() / 3); }
  // The image of the last frame, RGBA.
  std::vector<uint8_t> pixels() const
  {
    const uint8_t* image = m_renderer.getBuffer();
    return std::vector<uint8_t>(image, image + size_t(kViewportSize) * kViewportSize * 4);
  }

private:
  static SoSeparator* makeRoot(SoNode* shape, SoNode* before = nullptr)
  {
    SoSeparator* root = new SoSeparator;
    root->ref();
    // Every frame is drawn, never replayed from a render cache.
    root->renderCaching = SoSeparator::OFF;
    SoOrthographicCamera* camera = new SoOrthographicCamera;
    camera->position.setValue(0.5f * (kGridSize - 1), 0.5f * (kGridSize - 1), 1000.f);
    camera->height.setValue(float(kGridSize));
    camera->nearDistance.setValue(1.f);
    camera->farDistance.setValue(2000.f);
    root->addChild(camera);
    SoDirectionalLight* light = new SoDirectionalLight;
    light->direction.setValue(0.f, 0.f, -1.f);
    root->addChild(light);
    SoShapeHints* hints = new SoShapeHints;
    hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
    hints->shapeType = SoShapeHints::UNKNOWN_SHAPE_TYPE;
    root->addChild(hints);
    if (before != nullptr)
      root->addChild(before);
    root->addChild(shape);
    return root;
  }

  ZelvikGrid2D* makeStyleGrid(ZelvikGrid2D::RenderingStyle style)
  {
    ZelvikGrid2D* grid = new ZelvikGrid2D;
    grid->setRenderingStyle(style);
    grid->setPixelSubSampling(false, 2);
    grid->setSubSampling(false);
    grid->setGridView(m_view);
    // Points at the smallest attenuated size, 2 pixels, as the reference draws them.
    grid->setPointSizeAttenuation(1.f, 150.f);
    return grid;
  }

  // What the points and lines styles draw at step 1: tiles in list order; a tile's own
  // points; its rows, then its columns, each reaching the neighbour's first point.
  void buildStyleReferences()
  {
    int tileSize = 64;
    while (kGridSize / tileSize > 30)
      tileSize *= 2;
    const int numTiles = kGridSize / tileSize;
    for (int tj = 0; tj < numTiles; ++tj)
      for (int ti = 0; ti < numTiles; ++ti) {
        const int i0 = ti * tileSize;
        const int j0 = tj * tileSize;
        const int iOwn = ti == numTiles - 1 ? kGridSize : i0 + tileSize;
        const int jOwn = tj == numTiles - 1 ? kGridSize : j0 + tileSize;
        for (int j = j0; j < jOwn; ++j)
          for (int i = i0; i < iOwn; ++i)
            addPosition(m_points, i, j);
        const int i1 = ti == numTiles - 1 ? kGridSize - 1 : i0 + tileSize;
        const int j1 = tj == numTiles - 1 ? kGridSize - 1 : j0 + tileSize;
        for (int j = j0; j <= j1; ++j) {
          m_lineFirsts.push_back(GLint(m_lines.size() / 3));
          for (int i = i0; i <= i1; ++i)
            addPosition(m_lines, i, j);
          m_lineCounts.push_back(GLsizei(m_lines.size() / 3) - m_lineFirsts.back());
        }
        for (int i = i0; i <= i1; ++i) {
          m_lineFirsts.push_back(GLint(m_lines.size() / 3));
          for (int j = j0; j <= j1; ++j)
            addPosition(m_lines, i, j);
          m_lineCounts.push_back(GLsizei(m_lines.size() / 3) - m_lineFirsts.back());
        }
      }
  }

  void addPosition(std::vector<float>& to, int i, int j)
  {
    float x, y, z;
    m_view->getVertex(i, j, x, y, z);
    to.insert(to.end(), {x, y, z});
  }

  static void drawPointsReference(void* data, SoAction* action)
  {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
      return;
    const StripScene* self = static_cast<const StripScene*>(data);
    SoLazyElement::setLightModel(action->getState(), SoLazyElement::BASE_COLOR);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, self->m_points.data());
    glPointSize(2.f);
    glDrawArrays(GL_POINTS, 0, GLsizei(self->m_points.size() / 3));
    glPointSize(1.f);
    glDisableClientState(GL_VERTEX_ARRAY);
  }

  static void drawLinesReference(void* data, SoAction* action)
  {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
      return;
    const StripScene* self = static_cast<const StripScene*>(data);
    SoLazyElement::setLightModel(action->getState(), SoLazyElement::BASE_COLOR);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, self->m_lines.data());
    for (size_t k = 0; k < self->m_lineFirsts.size(); ++k)
      glDrawArrays(GL_LINE_STRIP, self->m_lineFirsts[k], self->m_lineCounts[k]);
    glDisableClientState(GL_VERTEX_ARRAY);
  }

  // The strips the node draws: tiles in list order, bands from the bottom, lower vertex
  // first, normals negated (the winding of lower-first strips is clockwise in (i, j)).
  void buildReference()
  {
    int tileSize = 64;
    while (kGridSize / tileSize > 30)
      tileSize *= 2;
    const int numTiles = kGridSize / tileSize;
    m_positions.reserve(size_t(kGridSize + numTiles) * (kGridSize + numTiles) * 2 * 3);
    m_normals.reserve(m_positions.capacity());
    for (int tj = 0; tj < numTiles; ++tj)
      for (int ti = 0; ti < numTiles; ++ti) {
        const int i0 = ti * tileSize;
        const int j0 = tj * tileSize;
        const int i1 = ti == numTiles - 1 ? kGridSize - 1 : i0 + tileSize;
        const int j1 = tj == numTiles - 1 ? kGridSize - 1 : j0 + tileSize;
        for (int j = j0; j < j1; ++j) {
          const GLint first = GLint(m_positions.size() / 3);
          for (int i = i0; i <= i1; ++i) {
            addVertex(i, j);
            addVertex(i, j + 1);
          }
          m_strips.push_back({first, GLsizei(m_positions.size() / 3) - first});
          m_firsts.push_back(first);
          m_counts.push_back(GLsizei(m_positions.size() / 3) - first);
        }
      }
  }

  void addVertex(int i, int j)
  {
    float x, y, z, nx, ny, nz;
    m_view->getVertex(i, j, x, y, z);
    m_view->getNormal(i, j, nx, ny, nz, 1);
    m_positions.insert(m_positions.end(), {x, y, z});
    m_normals.insert(m_normals.end(), {-nx, -ny, -nz});
  }

  static void drawReference(void* data, SoAction* action)
  {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
      return;
    const StripScene* self = static_cast<const StripScene*>(data);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glNormalPointer(GL_FLOAT, 0, self->m_normals.data());
    glVertexPointer(3, GL_FLOAT, 0, self->m_positions.data());
    for (const StripRange& strip : self->m_strips)
      glDrawArrays(GL_TRIANGLE_STRIP, strip.first, strip.count);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }

  // The same strips in one glMultiDrawArrays call, found through the library's loader.
  static void drawReferenceMulti(void* data, SoAction* action)
  {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
      return;
    const ZelvikGL::MultiDrawArrays multiDraw = ZelvikGL::MultiDrawArrays::lookUp();
    if (!multiDraw.available())
      return;
    const StripScene* self = static_cast<const StripScene*>(data);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glNormalPointer(GL_FLOAT, 0, self->m_normals.data());
    glVertexPointer(3, GL_FLOAT, 0, self->m_positions.data());
    multiDraw.draw(GL_TRIANGLE_STRIP, self->m_firsts.data(), self->m_counts.data(),
                   GLsizei(self->m_firsts.size()));
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }

  // The same strips with the client-state changes the node makes around each strip: arrays
  // enabled, pointed at the strip and disabled again.
  static void drawReferencePerStripState(void* data, SoAction* action)
  {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
      return;
    const StripScene* self = static_cast<const StripScene*>(data);
    for (const StripRange& strip : self->m_strips) {
      glEnableClientState(GL_NORMAL_ARRAY);
      glEnableClientState(GL_VERTEX_ARRAY);
      glNormalPointer(GL_FLOAT, 0, self->m_normals.data() + size_t(strip.first) * 3);
      glVertexPointer(3, GL_FLOAT, 0, self->m_positions.data() + size_t(strip.first) * 3);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, strip.count);
      glDisableClientState(GL_NORMAL_ARRAY);
      glDisableClientState(GL_VERTEX_ARRAY);
    }
  }

  int render(SoNode* root)
  {
    m_renderer.render(root);
    const uint8_t* image = m_renderer.getBuffer();
    int lit = 0;
    for (size_t p = 0; p < size_t(kViewportSize) * kViewportSize * 4; p += 4)
      if (image[p] != 0 || image[p + 1] != 0 || image[p + 2] != 0)
        ++lit;
    return lit;
  }

  ZelvikHeadlessRenderer m_renderer;
  std::vector<float> m_values;
  UniformTriangleView* m_view = nullptr;
  ZelvikGrid2D* m_grid = nullptr;
  SoSeparator* m_nodeRoot = nullptr;
  UniformTriangleView* m_colorView = nullptr;
  ZelvikGrid2D* m_colorGrid = nullptr;
  SoSeparator* m_colorRoot = nullptr;
  SoSeparator* m_textureRoot = nullptr;
  ZelvikGrid2D* m_pointGrid = nullptr;
  ZelvikGrid2D* m_lineGrid = nullptr;
  SoSeparator* m_pointRoot = nullptr;
  SoSeparator* m_lineRoot = nullptr;
  SoSeparator* m_pointReferenceRoot = nullptr;
  SoSeparator* m_lineReferenceRoot = nullptr;
  std::vector<float> m_points;
  std::vector<float> m_lines;
  std::vector<GLint> m_lineFirsts;
  std::vector<GLsizei> m_lineCounts;
  SoSeparator* m_referenceRoot = nullptr;
  SoSeparator* m_perStripRoot = nullptr;
  SoSeparator* m_multiRoot = nullptr;
  std::vector<float> m_positions;
  std::vector<float> m_normals;
  std::vector<StripRange> m_strips;
  std::vector<GLint> m_firsts;
  std::vector<GLsizei> m_counts;
};

StripScene& scene()
{
  static StripScene instance;
  return instance;
}

// Best frame time of each side, in seconds, for the ratio printed at the end.
double g_bestNodeFrame = 0.0;
double g_bestReferenceFrame = 0.0;
double g_bestPerStripFrame = 0.0;
double g_bestMultiDrawFrame = 0.0;
double g_bestColorTableFrame = 0.0;
double g_bestTexturedFrame = 0.0;
double g_bestPointsFrame = 0.0;
double g_bestPointsReferenceFrame = 0.0;
double g_bestLinesFrame = 0.0;
double g_bestLinesReferenceFrame = 0.0;

template <int (StripScene::*Render)()>
void runFrames(benchmark::State& state, double& bestFrame)
{
  StripScene& s = scene();
  if ((s.*Render)() == 0) { // warm-up frame, also builds the normals if they were missing
    state.SkipWithError("the frame drew nothing");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int lit = (s.*Render)();
    const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (lit == 0) {
      state.SkipWithError("a timed frame drew nothing");
      return;
    }
    if (bestFrame == 0.0 || seconds < bestFrame)
      bestFrame = seconds;
  }
  state.counters["vertices"] =
    benchmark::Counter(double(s.verticesPerFrame()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GridStripsThroughNode(benchmark::State& state)
{
  runFrames<&StripScene::renderNode>(state, g_bestNodeFrame);
}

void BM_ColorTableStripsThroughNode(benchmark::State& state)
{
  runFrames<&StripScene::renderColorTableNode>(state, g_bestColorTableFrame);
}

void BM_TexturedStripsThroughNode(benchmark::State& state)
{
  runFrames<&StripScene::renderTexturedNode>(state, g_bestTexturedFrame);
}

void BM_GridPointsThroughNode(benchmark::State& state)
{
  runFrames<&StripScene::renderPointsNode>(state, g_bestPointsFrame);
}

void BM_DrawArraysOfSamePoints(benchmark::State& state)
{
  runFrames<&StripScene::renderPointsReference>(state, g_bestPointsReferenceFrame);
}

void BM_GridLinesThroughNode(benchmark::State& state)
{
  runFrames<&StripScene::renderLinesNode>(state, g_bestLinesFrame);
}

void BM_DrawArraysOfSameLines(benchmark::State& state)
{
  runFrames<&StripScene::renderLinesReference>(state, g_bestLinesReferenceFrame);
}

void BM_DrawArraysOfSameStrips(benchmark::State& state)
{
  runFrames<&StripScene::renderReference>(state, g_bestReferenceFrame);
}

void BM_DrawArraysWithPerStripState(benchmark::State& state)
{
  runFrames<&StripScene::renderReferencePerStripState>(state, g_bestPerStripFrame);
}

void BM_MultiDrawArraysOfSameStrips(benchmark::State& state)
{
  runFrames<&StripScene::renderReferenceMultiDraw>(state, g_bestMultiDrawFrame);
}

BENCHMARK(BM_GridStripsThroughNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ColorTableStripsThroughNode)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(5);
BENCHMARK(BM_TexturedStripsThroughNode)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(5);
BENCHMARK(BM_GridPointsThroughNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DrawArraysOfSamePoints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GridLinesThroughNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DrawArraysOfSameLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DrawArraysOfSameStrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DrawArraysWithPerStripState)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(5);
BENCHMARK(BM_MultiDrawArraysOfSameStrips)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
  // One setting for the node and for the glDrawArrays references, before anything allocates.
  zelvik_apps::keepFreedHeapMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (g_bestNodeFrame > 0.0 && g_bestReferenceFrame > 0.0) {
    const double vertices = double(scene().verticesPerFrame());
    std::printf("%d x %d grid, step 1, %lld vertices a frame, viewport %d x %d\n", kGridSize,
                kGridSize, static_cast<long long>(scene().verticesPerFrame()), kViewportSize,
                kViewportSize);
    std::printf("best frame: node %.1f ms (%.1f Mvertices/s), glDrawArrays %.1f ms "
                "(%.1f Mvertices/s); node / limit throughput %.2f\n",
                g_bestNodeFrame * 1e3, vertices / g_bestNodeFrame * 1e-6,
                g_bestReferenceFrame * 1e3, vertices / g_bestReferenceFrame * 1e-6,
                g_bestReferenceFrame / g_bestNodeFrame);
    if (g_bestPerStripFrame > 0.0)
      std::printf("glDrawArrays with the node's per-strip client-state changes: %.1f ms "
                  "(%.1f Mvertices/s); node / that %.2f\n",
                  g_bestPerStripFrame * 1e3, vertices / g_bestPerStripFrame * 1e-6,
                  g_bestPerStripFrame / g_bestNodeFrame);
    if (g_bestMultiDrawFrame > 0.0)
      std::printf("glMultiDrawArrays of the same strips: %.1f ms (%.1f Mvertices/s); node / that "
                  "%.2f\n",
                  g_bestMultiDrawFrame * 1e3, vertices / g_bestMultiDrawFrame * 1e-6,
                  g_bestMultiDrawFrame / g_bestNodeFrame);
    if (g_bestColorTableFrame > 0.0)
      std::printf("colour-table strips through the node: %.1f ms; / plain strips %.2f\n",
                  g_bestColorTableFrame * 1e3, g_bestColorTableFrame / g_bestNodeFrame);
    if (g_bestTexturedFrame > 0.0)
      std::printf("ramp-textured strips through the node: %.1f ms; / plain strips %.2f\n",
                  g_bestTexturedFrame * 1e3, g_bestTexturedFrame / g_bestNodeFrame);
    if (g_bestPointsFrame > 0.0 && g_bestPointsReferenceFrame > 0.0)
      std::printf("points style: node %.1f ms, glDrawArrays of the same points %.1f ms; node / "
                  "that throughput %.2f\n",
                  g_bestPointsFrame * 1e3, g_bestPointsReferenceFrame * 1e3,
                  g_bestPointsReferenceFrame / g_bestPointsFrame);
    if (g_bestLinesFrame > 0.0 && g_bestLinesReferenceFrame > 0.0)
      std::printf("lines style: node %.1f ms, glDrawArrays of the same polylines %.1f ms; node / "
                  "that throughput %.2f\n",
                  g_bestLinesFrame * 1e3, g_bestLinesReferenceFrame * 1e3,
                  g_bestLinesReferenceFrame / g_bestLinesFrame);
    // Same strips, same normals, same state: the two images should match pixel for pixel.
    scene().renderNode();
    const std::vector<uint8_t> node = scene().pixels();
    scene().renderReference();
    const std::vector<uint8_t> reference = scene().pixels();
    int differing = 0;
    for (size_t p = 0; p < node.size(); p += 4)
      if (node[p] != reference[p] || node[p + 1] != reference[p + 1] ||
          node[p + 2] != reference[p + 2])
        ++differing;
    std::printf("pixels differing between the two images: %d of %d\n", differing,
                kViewportSize * kViewportSize);
  }
  benchmark::Shutdown();
  return 0;
}
