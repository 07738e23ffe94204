// Attaching a grid and its first frame on one thread, on two and on every core, side by side
// in one run (argument `threads`, 0 meaning every core, set through ZelvikNodes::setMaxThreads):
//  - the value range scan of an 8192 x 8192 array adaptor (its construction);
//  - the normals cache of that view;
//  - the first frame of a surface: adaptor, node, setGridView, then one render, which
//    builds the normals cache and draws within the default budget into a 1024 x 768
//    OSMesa buffer (checked for lit pixels).
// Bucketing on as many threads is in bench_bucketing.

#include "support/BenchFrames.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>

#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const int kGridSize = 8192;
const int kWidth = 1024;
const int kHeight = 768;

// Rolling terrain with a few absent points, 8192 x 8192.
std::vector<float>& terrain()
{
  static std::vector<float> values;
  if (values.empty()) {
    values.resize(size_t(kGridSize) * kGridSize);
    for (int j = 0; j < kGridSize; ++j)
      for (int i = 0; i < kGridSize; ++i)
        values[size_t(i) + size_t(j) * kGridSize] =
          40.f * std::sin(float(i) * 0.0031f) * std::cos(float(j) * 0.0023f) +
          3.f * std::sin(float(i + j) * 0.05f);
    for (size_t k = 0; k < values.size(); k += 9973)
      values[k] = OivGrid2DView::m_AbsentValue;
  }
  return values;
}

// Sets the thread cap from the benchmark's argument and names the run after it.
void useThreads(benchmark::State& state)
{
  const int threads = int(state.range(0));
  ZelvikNodes::setMaxThreads(threads);
  state.counters["cores"] = double(std::thread::hardware_concurrency());
}

void rangeScan(benchmark::State& state)
{
  std::vector<float>& values = terrain();
  useThreads(state);
  for (auto _ : state) {
    OivArrayToGrid2DAdaptor view(values.data(), kGridSize, kGridSize, 1.f, 1.f, true);
    benchmark::DoNotOptimize(view.getMinValue());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kGridSize * kGridSize);
}

void normalsCache(benchmark::State& state)
{
  std::vector<float>& values = terrain();
  useThreads(state);
  OivArrayToGrid2DAdaptor view(values.data(), kGridSize, kGridSize, 1.f, 1.f, true);
  for (auto _ : state) {
    // A copy starts without a cache: each iteration allocates and fills its own.
    OivArrayToGrid2DAdaptor copy(view);
    copy.generateDefaultNormals();
    benchmark::DoNotOptimize(copy.areNormalsUpdated());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kGridSize * kGridSize);
}

// Camera above the grid's south edge, looking at its middle; light from the viewer.
SoSeparator* makeRoot(SoNode* shape)
{
  SoSeparator* root = new SoSeparator;
  root->ref();
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  const float middle = float(kGridSize) * 0.5f;
  camera->position.setValue(middle, -0.4f * kGridSize, 0.6f * kGridSize);
  camera->pointAt(SbVec3f(middle, middle, 0.f), SbVec3f(0.f, 0.f, 1.f));
  camera->nearDistance = 10.f;
  camera->farDistance = 4.f * kGridSize;
  root->addChild(camera);
  SoShapeHints* hints = new SoShapeHints;
  hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
  hints->shapeType = SoShapeHints::UNKNOWN_SHAPE_TYPE;
  root->addChild(hints);
  root->addChild(new SoDirectionalLight);
  root->addChild(shape);
  return root;
}

void firstFrame(benchmark::State& state)
{
  zelvik_bench::initNodes();
  std::vector<float>& values = terrain();
  useThreads(state);
  ZelvikHeadlessRenderer renderer(kWidth, kHeight);
  if (!renderer.isValid()) {
    state.SkipWithError(renderer.getErrorMessage().c_str());
    return;
  }
  int64_t minLit = -1;
  for (auto _ : state) {
    OivArrayToGrid2DAdaptor view(values.data(), kGridSize, kGridSize, 1.f, 1.f, true);
    ZelvikGrid2D* grid = new ZelvikGrid2D;
    grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    grid->setGridView(&view);
    SoSeparator* root = makeRoot(grid);
    renderer.render(root);
    state.PauseTiming();
    const int64_t lit = zelvik_bench::litPixels(renderer.getBuffer(), size_t(kWidth) * kHeight);
    minLit = minLit < 0 || lit < minLit ? lit : minLit;
    root->unref();
    state.ResumeTiming();
  }
  if (minLit < int64_t(kWidth) * kHeight / 4)
    state.SkipWithError("a first frame lit less than a quarter of the image");
  state.counters["lit_pixels"] = double(minLit);
}

void threadCounts(benchmark::internal::Benchmark* b)
{
  b->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(rangeScan)->Apply(threadCounts)->Iterations(5);
BENCHMARK(normalsCache)->Apply(threadCounts)->Iterations(3);
BENCHMARK(firstFrame)->Apply(threadCounts)->Iterations(3);

BENCHMARK_MAIN();
