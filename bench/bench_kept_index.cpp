// Kept indexes side by side: attaching a 20M-point cloud to a point-set node with stable
// thinning (its bucketing reads every point and makes every bucket's list and order) beside
// the same attach writing its index and the attach that maps the index instead; and a
// 16384 x 16384 grid mapped from a raw file (the tile scan reads every value) beside the
// attach from its tile index. The files are made in --dir= (default: the system's temporary
// directory) and removed at the end. Counters: the process's resident memory after each.

#include "ResidentMemory.h"
#include "support/BenchArguments.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivMappedGrid2DView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const int kPoints = 20000000;
const int kGridSize = 16384;
std::string g_dir;

void initialise()
{
  static bool done = [] {
    SoDB::init();
    ZelvikNodes::init();
    ZelvikPointSet::initClass();
    return true;
  }();
  (void)done;
}

std::vector<float>& cloud()
{
  static std::vector<float> values = [] {
    std::vector<float> v(size_t(kPoints) * 3);
    uint64_t state = 88172645463325252ull;
    for (size_t k = 0; k < v.size(); k += 3) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      v[k] = float(state % 1000000u) * 0.003f;
      v[k + 1] = float((state >> 20) % 1000000u) * 0.002f;
      v[k + 2] = 100.0f + 0.01f * v[k] + float((state >> 40) % 1000u) * 0.01f;
    }
    return v;
  }();
  return values;
}

std::string cloudIndex()
{
  return g_dir + "/zelvik_bench_cloud_" + std::to_string(long(getpid())) + ".idx";
}

// One attach of the cloud: without an index, writing one, or from the one written.
void attachCloud(benchmark::State& state, bool keep)
{
  initialise();
  OivArrayToPointSetAdaptor view(cloud().data(), kPoints);
  for (auto _ : state) {
    ZelvikPointSet* node = new ZelvikPointSet;
    node->ref();
    node->setStableThinning(true);
    if (keep)
      node->setIndexFile(cloudIndex().c_str(), 1);
    node->setPointSetView(&view);
    state.counters["index_used"] = node->isIndexUsed() ? 1.0 : 0.0;
    state.counters["rss_MB"] = zelvik_test::statusMB("VmRSS");
    state.PauseTiming();
    node->unref();
    state.ResumeTiming();
  }
}

void BM_Cloud20M_Bucketing(benchmark::State& state)
{
  attachCloud(state, false);
}
void BM_Cloud20M_BucketingWritesIndex(benchmark::State& state)
{
  std::remove(cloudIndex().c_str());
  attachCloud(state, true);
}
void BM_Cloud20M_FromIndex(benchmark::State& state)
{
  attachCloud(state, true);
  std::remove(cloudIndex().c_str());
}

std::string gridFile()
{
  return g_dir + "/zelvik_bench_grid_" + std::to_string(long(getpid())) + ".raw";
}

// A 1 GiB raw grid of rolling hills, written once.
bool writeGrid()
{
  static bool written = [] {
    FILE* f = std::fopen(gridFile().c_str(), "wb");
    if (f == nullptr)
      return false;
    std::vector<float> row(kGridSize);
    for (int j = 0; j < kGridSize; ++j) {
      for (int i = 0; i < kGridSize; ++i)
        row[size_t(i)] = 500.0f * std::sin(0.001f * float(i)) * std::cos(0.0013f * float(j));
      if (std::fwrite(row.data(), sizeof(float), row.size(), f) != row.size())
        return std::fclose(f), false;
    }
    return std::fclose(f) == 0;
  }();
  return written;
}

void attachGrid(benchmark::State& state, bool fromIndex)
{
  initialise();
  if (!writeGrid()) {
    state.SkipWithError("cannot write the grid");
    return;
  }
  const std::string index = gridFile() + ".idx";
  if (!fromIndex)
    std::remove(index.c_str());
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<OivMappedGrid2DView> view(OivMappedGrid2DView::open(
      gridFile().c_str(), kGridSize, kGridSize, 1.0f, 1.0f, 0.0f, 0.0f, error, 0, false));
    if (view == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    ZelvikGrid2D* node = new ZelvikGrid2D;
    node->ref();
    node->setIndexFile(index.c_str(), 1);
    node->setGridView(view.get());
    state.counters["index_used"] = node->isIndexUsed() ? 1.0 : 0.0;
    state.counters["values_read_M"] = double(view->getValuesRead()) / 1e6;
    state.PauseTiming();
    node->unref();
    state.ResumeTiming();
  }
  if (fromIndex) {
    std::remove(index.c_str());
    std::remove(gridFile().c_str());
  }
}

void BM_Grid16384_TileScanWritesIndex(benchmark::State& state)
{
  attachGrid(state, false);
}
void BM_Grid16384_FromIndex(benchmark::State& state)
{
  attachGrid(state, true);
}

BENCHMARK(BM_Cloud20M_Bucketing)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cloud20M_BucketingWritesIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cloud20M_FromIndex)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grid16384_TileScanWritesIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grid16384_FromIndex)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
  std::vector<char*> rest = zelvik_bench::takeArguments(argc, argv, g_dir);
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
