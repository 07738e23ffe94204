// Bucketing throughput: ZelvikPointSet::setPointSetView over an array adaptor, beside a
// plain pass over the same array (min and max per axis, one thread) and the adaptor's own
// bounds scan. Compare points per second within one run. The library's passes run on one
// thread, on two and on every core (argument `threads`, 0 meaning every core, set through
// ZelvikNodes::setMaxThreads). Bucketing with fixed orders in memory stands beside the same
// filed in passes into an index file.

#include "support/Random.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

// Uniform points in [0, 1000] × [0, 1000] × [0, 100], the same for every benchmark.
const std::vector<float>& cloud(int num)
{
  static std::map<int, std::unique_ptr<std::vector<float>>> clouds;
  std::unique_ptr<std::vector<float>>& slot = clouds[num];
  if (!slot) {
    slot.reset(new std::vector<float>(size_t(num) * 3));
    zelvik_bench::ShiftRandom random;
    std::vector<float>& v = *slot;
    for (size_t i = 0; i < v.size(); i += 3) {
      v[i] = random.uniform() * 1000.0f;
      v[i + 1] = random.uniform() * 1000.0f;
      v[i + 2] = random.uniform() * 100.0f;
    }
  }
  return *slot;
}

// The same number of points in scan order: rows along x, a gentle relief in z, as a
// terrain scanner delivers them; consecutive points mostly share a bucket.
const std::vector<float>& scan(int num)
{
  static std::map<int, std::unique_ptr<std::vector<float>>> scans;
  std::unique_ptr<std::vector<float>>& slot = scans[num];
  if (!slot) {
    slot.reset(new std::vector<float>(size_t(num) * 3));
    const int row = int(std::sqrt(double(num)));
    std::vector<float>& v = *slot;
    for (int i = 0; i < num; ++i) {
      const float x = float(i % row) * 1000.0f / float(row);
      const float y = float(i / row) * 1000.0f / float(row);
      v[size_t(i) * 3] = x;
      v[size_t(i) * 3 + 1] = y;
      v[size_t(i) * 3 + 2] = 50.0f + 50.0f * std::sin(x * 0.01f) * std::cos(y * 0.01f);
    }
  }
  return *slot;
}

void initToolkit()
{
  static bool done = false;
  if (!done) {
    SoDB::init();
    ZelvikPointSet::initClass();
    done = true;
  }
}

void plainMinMax(benchmark::State& state)
{
  const int num = int(state.range(0));
  const std::vector<float>& v = cloud(num);
  for (auto _ : state) {
    float lo[3] = {v[0], v[1], v[2]};
    float hi[3] = {v[0], v[1], v[2]};
    const float* p = v.data();
    for (int i = 1; i < num; ++i) {
      const float* q = p + 3 * size_t(i);
      for (int a = 0; a < 3; ++a) {
        if (q[a] < lo[a])
          lo[a] = q[a];
        if (q[a] > hi[a])
          hi[a] = q[a];
      }
    }
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * num);
}

void adaptorBounds(benchmark::State& state)
{
  const int num = int(state.range(0));
  ZelvikNodes::setMaxThreads(int(state.range(1)));
  std::vector<float>& v = const_cast<std::vector<float>&>(cloud(num));
  for (auto _ : state) {
    OivArrayToPointSetAdaptor view(v.data(), num);
    benchmark::DoNotOptimize(view.getMinValue()[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * num);
}

// Attaches the points to one node again and again, with or without stable thinning's fixed
// orders, filed in passes into an index above `inMemoryLimit` bytes of points.
void attachRepeatedly(benchmark::State& state, const std::vector<float>& (*points)(int),
                      bool stable, uint64_t inMemoryLimit)
{
  initToolkit();
  const int num = int(state.range(0));
  ZelvikNodes::setMaxThreads(int(state.range(1)));
  std::vector<float>& v = const_cast<std::vector<float>&>(points(num));
  OivArrayToPointSetAdaptor view(v.data(), num);
  ZelvikPointSet* node = new ZelvikPointSet;
  node->ref();
  node->setStableThinning(stable);
  node->setInMemoryLimit(inMemoryLimit);
  for (auto _ : state)
    node->setPointSetView(&view);
  node->unref();
  state.SetItemsProcessed(int64_t(state.iterations()) * num);
}

void bucketing(benchmark::State& state, const std::vector<float>& (*points)(int))
{
  attachRepeatedly(state, points, false, UINT64_MAX);
}

// Bucketing with stable thinning's fixed orders: in memory (lists and orders in the heap),
// or filed in passes into a temporary index whose lists stand in draw order (the node's
// in-memory limit set to nothing), the path of a cloud larger than a quarter of memory.
void orderedBucketing(benchmark::State& state, const std::vector<float>& (*points)(int),
                      bool inPasses)
{
  attachRepeatedly(state, points, true, inPasses ? 1 : UINT64_MAX);
}

// Points, then threads: 1, 2 and 0 (every core).
void sizesAndThreads(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"points", "threads"})
    ->ArgsProduct({{2000000, 20000000}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}

} // namespace

BENCHMARK(plainMinMax)
  ->ArgName("points")
  ->Arg(2000000)
  ->Arg(20000000)
  ->Unit(benchmark::kMillisecond);
BENCHMARK(adaptorBounds)->Apply(sizesAndThreads);
BENCHMARK_CAPTURE(bucketing, uniform, cloud)->Apply(sizesAndThreads);
BENCHMARK_CAPTURE(bucketing, scan, scan)->Apply(sizesAndThreads);
BENCHMARK_CAPTURE(orderedBucketing, scan_in_memory, scan, false)->Apply(sizesAndThreads);
BENCHMARK_CAPTURE(orderedBucketing, scan_in_passes, scan, true)->Apply(sizesAndThreads);

BENCHMARK_MAIN();
