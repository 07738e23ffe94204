// A grid node's tile scan at attach beside the view's own range scan over the same values,
// in one run: with the screen-space error off (the tiles' ranges only) and on (their ranges
// and step errors from one read of their points), for an 8192 x 8192 array adaptor and the
// same values mapped from a raw file in --dir= (default: the system's temporary directory).
// Each iteration times the view's findGridMinMax, then the attach; the counter
// `vs_range_scan` is the attach's time over the range scan's, so that a loaded machine
// slows both alike.

#include "support/BenchArguments.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivMappedGrid2DView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/SoDB.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const int kSize = 8192;
std::string g_dir;
bool g_rawWritten = false;

// Rolling terrain in metres with a lake of absent points.
std::vector<float>& terrain()
{
  static std::vector<float> values;
  if (values.empty()) {
    values.resize(size_t(kSize) * kSize);
    for (int j = 0; j < kSize; ++j)
      for (int i = 0; i < kSize; ++i) {
        const float dx = float(i - 3000), dy = float(j - 5000);
        values[size_t(i) + size_t(j) * kSize] =
          dx * dx + dy * dy < 250000.f ? std::nanf("")
                                       : 800.f + 300.f * std::sin(0.004f * float(i)) *
                                                   std::cos(0.003f * float(j)) +
                                           float((i * 7 + j * 13) % 17);
      }
  }
  return values;
}

const std::string& rawPath()
{
  static const std::string path = [] {
    const std::string p = g_dir + "/zelvik_bench_tile_scan_" + std::to_string(long(getpid())) +
                          ".raw";
    FILE* f = std::fopen(p.c_str(), "wb");
    g_rawWritten = f != nullptr;
    if (f != nullptr) {
      std::fwrite(terrain().data(), sizeof(float), terrain().size(), f);
      std::fclose(f);
    }
    return p;
  }();
  return path;
}

double secondsOf(const std::chrono::steady_clock::time_point& start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void tileScan(benchmark::State& state, bool mapped, float maxError)
{
  static bool initialised = [] {
    SoDB::init();
    ZelvikNodes::init();
    return true;
  }();
  (void)initialised;
  std::unique_ptr<OivGrid2DView> view;
  if (mapped) {
    std::string error;
    view.reset(OivMappedGrid2DView::open(rawPath().c_str(), kSize, kSize, 1.f, 1.f, 0.f, 0.f,
                                         error, 0, false));
    if (!view) {
      state.SkipWithError(error.c_str());
      return;
    }
  } else {
    view.reset(new OivArrayToGrid2DAdaptor(terrain().data(), kSize, kSize, 1.f, 1.f, false));
  }
  double rangeScan = 0.0, attach = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    view->findGridMinMax();
    rangeScan += secondsOf(start);
    ZelvikGrid2D* node = new ZelvikGrid2D;
    node->ref();
    node->setMaxScreenError(maxError);
    start = std::chrono::steady_clock::now();
    node->setGridView(view.get());
    const double seconds = secondsOf(start);
    attach += seconds;
    state.SetIterationTime(seconds);
    node->unref();
  }
  state.counters["range_scan_ms"] = 1e3 * rangeScan / double(state.iterations());
  state.counters["vs_range_scan"] = attach / rangeScan;
}

} // namespace

int main(int argc, char** argv)
{
  std::vector<char*> rest = zelvik_bench::takeArguments(argc, argv, g_dir);
  int count = int(rest.size());
  for (bool mapped : {false, true})
    for (float maxError : {0.0f, 1.0f}) {
      const std::string name = std::string(mapped ? "mapped" : "array") +
                               (maxError > 0.f ? "/errors_on" : "/errors_off");
      benchmark::RegisterBenchmark(("BM_TileScan/" + name).c_str(), tileScan, mapped, maxError)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    }
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_rawWritten)
    std::remove(rawPath().c_str());
  return 0;
}
