// Frame times of whole scenes of the library's nodes, side by side in one run, in a headless
// OSMesa context of 1024 x 768:
// - a 3-D cloud of 2M points in 16250 buckets with the budget forcing a step, with the
//   near-first sorting off and on;
// - one cloud of 2M points beside 1000 clouds of 2000 points each (the same points);
// - 1000 small grids with the library's threads allowed and with one thread only.
// Every timed frame is checked for lit pixels: a frame that drew nothing is not a figure.
// Each pair runs one after the other, for the ratios.

#include "support/BenchFrames.h"
#include "support/Random.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kMinLitPixels = 1000;
constexpr int kSmallNodes = 1000;
constexpr int kSmallCloudPoints = 2000;
// Small grids of two tiles each (64 columns a tile), so that a frame draws two tiles a node.
constexpr int kSmallGridI = 128;
constexpr int kSmallGridJ = 8;

ZelvikHeadlessRenderer& renderer()
{
  static ZelvikHeadlessRenderer* shared =
    zelvik_bench::makeRenderer(kWidth, kHeight, "bench_node_frames");
  return *shared;
}

int litPixels()
{
  const ZelvikHeadlessRenderer& r = renderer();
  return zelvik_bench::litPixels(r.getBuffer(), size_t(r.getWidth()) * r.getHeight());
}

// Heap memory in use (the allocator's own figure, whatever it keeps from freed blocks), kB.
double heapKb()
{
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / 1024.0;
}

// Points uniform in a box of 1000 x 960 x 960: 26 x 25 x 25 = 16250 buckets, all filled.
std::vector<float> cubeCloud(int count)
{
  std::vector<float> xyz(size_t(count) * 3);
  zelvik_bench::Random random;
  for (int p = 0; p < count; ++p) {
    xyz[size_t(p) * 3] = 1000.f * random.uniform();
    xyz[size_t(p) * 3 + 1] = 960.f * random.uniform();
    xyz[size_t(p) * 3 + 2] = 960.f * random.uniform();
  }
  return xyz;
}

// A scene to time: a root with a camera that views it all, and what it keeps alive.
struct Scene {
  SoSeparator* root = nullptr;
  std::vector<std::vector<float>> arrays;
  std::vector<std::unique_ptr<OivArrayToPointSetAdaptor>> clouds;
  std::vector<std::unique_ptr<OivArrayToGrid2DAdaptor>> grids;
  std::vector<ZelvikPointSet*> cloudNodes;

  Scene()
  {
    renderer();
    root = new SoSeparator;
    root->ref();
    root->renderCaching = SoSeparator::OFF;
    root->addChild(new SoPerspectiveCamera);
    root->addChild(new SoDirectionalLight);
  }
  ~Scene() { root->unref(); }
  void frame()
  {
    SoPerspectiveCamera* camera = static_cast<SoPerspectiveCamera*>(root->getChild(0));
    camera->viewAll(root, renderer().getViewportRegion());
  }
  ZelvikPointSet* addCloud(SoSeparator* parent, float* xyz, int count)
  {
    clouds.emplace_back(new OivArrayToPointSetAdaptor(xyz, count));
    ZelvikPointSet* node = new ZelvikPointSet;
    node->setFrameStatisticsPrinted(false);
    node->setPointSetView(clouds.back().get());
    parent->addChild(node);
    cloudNodes.push_back(node);
    return node;
  }
};

void timeFrames(benchmark::State& state, Scene& scene)
{
  ZelvikHeadlessRenderer& r = renderer();
  r.render(scene.root);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    r.render(scene.root);
    const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (litPixels() < kMinLitPixels) {
      state.SkipWithError("the frame drew nothing");
      return;
    }
  }
}

void BM_BucketedCloud(benchmark::State& state)
{
  const bool sorted = state.range(0) != 0;
  Scene scene;
  scene.arrays.push_back(cubeCloud(2000000));
  ZelvikPointSet* node = scene.addCloud(scene.root, scene.arrays[0].data(), 2000000);
  node->setSubSampling(true);
  node->setMaxPoint(500000);
  node->setRenderSorting(sorted);
  scene.frame();
  timeFrames(state, scene);
  state.counters["buckets"] = node->getFrameStatistics().buckets;
  state.counters["drawn"] = node->getFrameStatistics().bucketsDrawn;
  state.SetLabel(sorted ? "near-first sorting on" : "sorting off");
}

// One cloud of 2M points, or the same points as 1000 clouds of 2000, each its own node.
void BM_Clouds(benchmark::State& state)
{
  const int numNodes = int(state.range(0));
  Scene scene;
  scene.arrays.push_back(cubeCloud(kSmallNodes * kSmallCloudPoints));
  const int perNode = kSmallNodes * kSmallCloudPoints / numNodes;
  const double before = heapKb();
  for (int n = 0; n < numNodes; ++n)
    scene.addCloud(scene.root, scene.arrays[0].data() + size_t(n) * perNode * 3, perNode);
  scene.frame();
  timeFrames(state, scene);
  // Memory the nodes took beside the host's points, which were there before them.
  state.counters["node_kb"] = (heapKb() - before) / numNodes;
  state.counters["data_kb"] = double(perNode) * 12.0 / 1024.0;
  state.SetLabel(std::to_string(numNodes) + " clouds of " + std::to_string(perNode) + " points");
}

// 1000 grids of 128 x 8 in rows, with the library's threads or one thread.
void BM_SmallGrids(benchmark::State& state)
{
  const int threads = int(state.range(0));
  ZelvikNodes::setMaxThreads(threads);
  Scene scene;
  std::vector<float> values(size_t(kSmallGridI) * kSmallGridJ);
  for (int j = 0; j < kSmallGridJ; ++j)
    for (int i = 0; i < kSmallGridI; ++i)
      values[size_t(i) + size_t(j) * kSmallGridI] =
        4.f * std::sin(float(i) * 0.2f) * std::cos(float(j) * 0.15f);
  scene.arrays.push_back(values);
  const double before = heapKb();
  const int perRow = 8;
  for (int n = 0; n < kSmallNodes; ++n) {
    SoSeparator* place = new SoSeparator;
    SoTranslation* move = new SoTranslation;
    move->translation.setValue(float(n % perRow) * kSmallGridI, float(n / perRow) * kSmallGridJ,
                               0.f);
    place->addChild(move);
    scene.grids.emplace_back(new OivArrayToGrid2DAdaptor(scene.arrays[0].data(), kSmallGridI,
                                                         kSmallGridJ, 1.f, 1.f, true));
    ZelvikGrid2D* grid = new ZelvikGrid2D;
    grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    grid->setGridView(scene.grids.back().get());
    place->addChild(grid);
    scene.root->addChild(place);
  }
  scene.frame();
  timeFrames(state, scene);
  state.counters["node_kb"] = (heapKb() - before) / kSmallNodes;
  ZelvikNodes::setMaxThreads(0);
  state.SetLabel(threads == 1 ? "one thread" : "library's threads");
}

} // namespace

BENCHMARK(BM_BucketedCloud)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_Clouds)->Arg(1)->Arg(kSmallNodes)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_SmallGrids)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

BENCHMARK_MAIN();
