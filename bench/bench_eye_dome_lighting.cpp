// The cost of eye-dome lighting: a frame of a 300 000-point lidar-like cloud (ground, blocks of
// buildings) drawn by ZelvikPointSet under a ZelvikEyeDomeLighting node, on and off, side by
// side at 1024 x 768 and 1920 x 1080, in a headless OSMesa context (llvmpipe); and the same
// for a frame of a few boxes filling the view, so cheap to draw that the difference is the
// shading pass itself. The cloud is drawn whole (no budget) so that both frames draw the
// same points. Every timed frame is checked for lit pixels: a frame that drew nothing is not
// a figure. Then the shading of the boxes frame's 1920 x 1080 depths alone, on one thread
// beside all of the library's.

#include "support/Random.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikEyeDomeLighting.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include "gl/EyeDomeShading.h"

#include <Inventor/SbViewVolume.h>
#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoTranslation.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const int kPoints = 300000;

bool initToolkit()
{
  SoDB::init();
  ZelvikNodes::init();
  ZelvikPointSet::initClass();
  return true;
}

// Ground over 1000 x 1000 units with blocks of 20 to 40 units standing on it.
std::vector<float> makeCloud()
{
  std::vector<float> xyz;
  xyz.reserve(size_t(kPoints) * 3);
  zelvik_bench::ShiftRandom random;
  for (int k = 0; k < kPoints; ++k) {
    const float x = 1000.f * random.uniform(), y = 1000.f * random.uniform();
    float z = 5.f * std::sin(x * 0.01f) * std::cos(y * 0.013f);
    const int cellX = int(x / 50.f), cellY = int(y / 50.f);
    const bool block = (cellX + 3 * cellY) % 4 == 0 && std::fmod(x, 50.f) > 10.f &&
                       std::fmod(y, 50.f) > 10.f;
    if (block)
      z += 20.f + float((cellX * 7 + cellY * 3) % 5) * 5.f;
    xyz.insert(xyz.end(), {x, y, z});
  }
  return xyz;
}

// Boxes of 100 x 100 units standing 0 to 40 units high on a ground filling the view.
SoSeparator* makeBoxes()
{
  SoSeparator* boxes = new SoSeparator;
  SoCube* ground = new SoCube;
  ground->width = 4000.f;
  ground->height = 4000.f;
  ground->depth = 1.f;
  boxes->addChild(ground);
  for (int k = 0; k < 64; ++k) {
    SoSeparator* box = new SoSeparator;
    SoTranslation* place = new SoTranslation;
    place->translation.setValue(float(k % 8) * 125.f + 60.f, float(k / 8) * 125.f + 60.f, 0.f);
    box->addChild(place);
    SoCube* cube = new SoCube;
    cube->width = cube->height = 100.f;
    cube->depth = float(k % 5) * 20.f;
    box->addChild(cube);
    boxes->addChild(box);
  }
  return boxes;
}

class CloudFrame {
public:
  CloudFrame(int width, int height, const std::vector<float>& xyz, bool boxes)
    : m_renderer(width, height), m_view(const_cast<float*>(xyz.data()), kPoints)
  {
    if (!m_renderer.isValid()) {
      std::fprintf(stderr, "bench_eye_dome_lighting: %s\n", m_renderer.getErrorMessage().c_str());
      std::exit(1);
    }
    m_root = new SoSeparator;
    m_root->ref();
    SoPerspectiveCamera* camera = new SoPerspectiveCamera;
    camera->position.setValue(500.f, -400.f, 700.f);
    camera->pointAt(SbVec3f(500.f, 500.f, 0.f), SbVec3f(0.f, 0.f, 1.f));
    camera->nearDistance = 100.f;
    camera->farDistance = 3000.f;
    m_camera = camera;
    m_root->addChild(camera);
    m_lighting = new ZelvikEyeDomeLighting;
    m_root->addChild(m_lighting);
    SoLightModel* unlit = new SoLightModel;
    unlit->model = SoLightModel::BASE_COLOR;
    m_lighting->addChild(unlit);
    if (boxes) {
      m_lighting->addChild(makeBoxes());
      return;
    }
    ZelvikPointSet* points = new ZelvikPointSet;
    points->setFrameStatisticsPrinted(false);
    points->setMaxPoint(kPoints);
    points->setPointSizeAttenuation(3000.f, 6.f);
    points->setPointSetView(&m_view);
    m_lighting->addChild(points);
  }
  ~CloudFrame()
  {
    m_renderer.makeCurrent();
    m_root->unref();
  }

  // Renders once; false when the frame drew nothing.
  bool render(bool shaded)
  {
    m_lighting->setOn(shaded);
    m_renderer.render(m_root);
    const unsigned char* rgba = m_renderer.getBuffer();
    const size_t pixels = size_t(m_renderer.getWidth()) * size_t(m_renderer.getHeight());
    size_t lit = 0;
    for (size_t p = 0; p < pixels; p += 97)
      lit += rgba[4 * p] > 0;
    return lit > pixels / 97 / 4;
  }

  // The depths of the last frame, as the node reads them, the depth buffer's bits and the
  // projection they were drawn through.
  void depths(std::vector<uint32_t>& values, int& bits, SbMatrix& projection)
  {
    m_renderer.makeCurrent();
    glGetIntegerv(GL_DEPTH_BITS, &bits);
    const int width = m_renderer.getWidth(), height = m_renderer.getHeight();
    values.resize(size_t(width) * size_t(height));
    glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, values.data());
    SbMatrix affine;
    m_camera->getViewVolume(float(width) / float(height)).getMatrices(affine, projection);
  }

private:
  ZelvikHeadlessRenderer m_renderer;
  SoPerspectiveCamera* m_camera;
  OivArrayToPointSetAdaptor m_view;
  SoSeparator* m_root;
  ZelvikEyeDomeLighting* m_lighting;
};

CloudFrame& frameOf(int width, int height, bool boxes)
{
  static const bool initialized = initToolkit();
  (void)initialized;
  static const std::vector<float> xyz = makeCloud();
  static std::unique_ptr<CloudFrame> frames[4];
  std::unique_ptr<CloudFrame>& frame = frames[(width == 1024 ? 0 : 1) + (boxes ? 2 : 0)];
  if (!frame)
    frame.reset(new CloudFrame(width, height, xyz, boxes));
  return *frame;
}

void frameBenchmark(benchmark::State& state, bool boxes)
{
  const int width = int(state.range(0)), height = int(state.range(1));
  const bool shaded = state.range(2) != 0;
  CloudFrame& frame = frameOf(width, height, boxes);
  frame.render(shaded);
  for (auto _ : state) {
    if (!frame.render(shaded)) {
      state.SkipWithError("the frame drew nothing");
      return;
    }
  }
  state.SetLabel(shaded ? "eye-dome lighting on" : "eye-dome lighting off");
}

void BM_CloudFrame(benchmark::State& state)
{
  frameBenchmark(state, false);
}

void BM_BoxesFrame(benchmark::State& state)
{
  frameBenchmark(state, true);
}

// Each size with the shading off and on, in one run.
void sizesOffAndOn(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"width", "height", "edl"})
    ->Args({1024, 768, 0})
    ->Args({1024, 768, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
}

// The shading pass over the boxes frame's depths, on `threads` of the library's threads (0:
// all of them).
void BM_ShadingPass(benchmark::State& state)
{
  CloudFrame& frame = frameOf(1920, 1080, true);
  if (!frame.render(false)) {
    state.SkipWithError("the frame drew nothing");
    return;
  }
  std::vector<uint32_t> depths;
  int bits = 0;
  SbMatrix projection;
  frame.depths(depths, bits, projection);
  ZelvikNodes::setMaxThreads(int(state.range(0)));
  ZelvikGL::EyeDomeShading shading;
  shading.reserve(1920, 1080);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(shading.depths(), depths.data(), depths.size() * sizeof(uint32_t));
    state.ResumeTiming();
    if (!shading.shade(bits, projection[0], 1.f, 1.5f)) {
      state.SkipWithError("nothing was shaded");
      break;
    }
  }
  ZelvikNodes::setMaxThreads(0);
}

BENCHMARK(BM_BoxesFrame)->Apply(sizesOffAndOn);
BENCHMARK(BM_CloudFrame)->Apply(sizesOffAndOn);
BENCHMARK(BM_ShadingPass)
  ->ArgName("threads")
  ->Arg(1)
  ->Arg(0)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
