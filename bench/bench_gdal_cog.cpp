// A Cloud-Optimized GeoTIFF of 8192 x 8192 float32 heights (deflate, 512-pixel blocks,
// overviews), read through the GDAL grid view from the local file and from a server on
// 127.0.0.1 through /vsicurl/, each request answered after --latency= milliseconds (20 by
// default). For each, side by side: the open (header only), the node's attach (its tile scan
// reads every value), the first frame at full budget and the first frame of a fresh open
// drawn at a coarse step with overview reads off and on; the seconds of each step, the bytes
// the server sent and its requests. Then the same over HTTP with the node's tiles kept in an
// index file: the first open scans and writes it, the second reads it instead of the raster
// and downloads only what its first frame draws. Every frame is drawn headless and checked for
// lit pixels.
// The file is made once in --dir= (default: the system's temporary directory) and kept.

#include "RangeHttpServer.h"
#include "support/BenchArguments.h"
#include "support/BenchFrames.h"

#include <ZelvikNodes/OivGdalGrid2DView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/nodes/SoSeparator.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const int kSize = 8192;
std::string g_dir;
int g_latencyMs = 20;

const char* kName = "zelvik_bench_cog_8192.tif";

std::string cogPath()
{
  return g_dir + "/" + kName;
}

bool makeCog()
{
  struct stat info;
  if (::stat(cogPath().c_str(), &info) == 0)
    return true;
  GDALAllRegister();
  GDALDatasetH src =
    GDALCreate(GDALGetDriverByName("MEM"), "", kSize, kSize, 1, GDT_Float32, nullptr);
  double transform[6] = {600000.0, 2.0, 0.0, 5300000.0, 0.0, -2.0};
  GDALSetGeoTransform(src, transform);
  GDALRasterBandH band = GDALGetRasterBand(src, 1);
  std::vector<float> row(kSize);
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c)
      row[size_t(c)] = float(900.0 * std::sin(0.0021 * c) * std::cos(0.0017 * r) +
                             40.0 * std::sin(0.031 * c + 0.027 * r));
    if (GDALRasterIO(band, GF_Write, 0, r, kSize, 1, row.data(), kSize, 1, GDT_Float32, 0, 0) !=
        CE_None)
      return false;
  }
  const char* options[] = {"BLOCKSIZE=512", "COMPRESS=DEFLATE", "PREDICTOR=YES", nullptr};
  const std::string temporary = cogPath() + ".part";
  GDALDatasetH cog = GDALCreateCopy(GDALGetDriverByName("COG"), temporary.c_str(), src, FALSE,
                                    const_cast<char**>(options), nullptr, nullptr);
  GDALClose(src);
  if (cog == nullptr)
    return false;
  GDALClose(cog);
  return std::rename(temporary.c_str(), cogPath().c_str()) == 0;
}

zelvik_test::RangeHttpServer& server()
{
  static zelvik_test::RangeHttpServer s(g_dir, g_latencyMs);
  return s;
}

double seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One open, attach and first frame of the COG, locally or over HTTP, at `budget` primitives
// with overview reads as asked.
void openAttachDraw(benchmark::State& state, bool remote, int budget, bool overviews,
                    const std::string& index = std::string())
{
  if (!makeCog() || (remote && !server().running())) {
    state.SkipWithError("no COG or no server");
    return;
  }
  CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
  const std::string path =
    remote ? "/vsicurl/" + server().url(kName) : cogPath();
  for (auto _ : state) {
    VSICurlClearCache();
    const uint64_t bytes0 = server().bytesSent(), requests0 = server().requests();
    auto t0 = std::chrono::steady_clock::now();
    std::string error;
    std::unique_ptr<OivGdalGrid2DView> view(OivGdalGrid2DView::open(path.c_str(), 1, error,
                                                                    false));
    if (view == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    view->setPlacement(0.0, 0.0, 1.0, 1.0);
    view->setOverviewReads(overviews);
    const double open = seconds(t0);
    const uint64_t openBytes = server().bytesSent() - bytes0;
    zelvik_bench::renderer();
    ZelvikGrid2D* node = new ZelvikGrid2D;
    if (!index.empty())
      node->setIndexFile(index.c_str(), 1);
    node->setSubSampling(true);
    node->setDrawingTarget(budget);
    SoSeparator* root = zelvik_bench::makeObliqueScene(node, float(kSize), float(kSize));
    t0 = std::chrono::steady_clock::now();
    node->setGridView(view.get());
    const double attach = seconds(t0);
    const uint64_t attachBytes = server().bytesSent() - bytes0 - openBytes;
    t0 = std::chrono::steady_clock::now();
    const int lit = zelvik_bench::renderLit(root);
    const double frame = seconds(t0);
    const uint64_t frameBytes = server().bytesSent() - bytes0 - openBytes - attachBytes;
    state.SetIterationTime(open + attach + frame);
    if (lit < zelvik_bench::kFrameSize * zelvik_bench::kFrameSize / 10)
      state.SkipWithError("the frame drew nothing");
    state.counters["open_s"] = open;
    state.counters["attach_s"] = attach;
    state.counters["frame_s"] = frame;
    state.counters["max_step"] = node->getFrameStatistics().maxStep;
    state.counters["blocks_read"] = double(view->getBlocksRead());
    state.counters["index_used"] = node->isIndexUsed() ? 1.0 : 0.0;
    if (remote) {
      state.counters["open_MB"] = double(openBytes) / 1e6;
      state.counters["attach_MB"] = double(attachBytes) / 1e6;
      state.counters["frame_MB"] = double(frameBytes) / 1e6;
      state.counters["requests"] = double(server().requests() - requests0);
    }
    root->unref();
  }
}

void BM_Cog_Local(benchmark::State& state)
{
  openAttachDraw(state, false, 1 << 24, false);
}
void BM_Cog_Http(benchmark::State& state)
{
  openAttachDraw(state, true, 1 << 24, false);
}
void BM_Cog_Http_Coarse_OverviewsOff(benchmark::State& state)
{
  openAttachDraw(state, true, 1 << 18, false);
}
void BM_Cog_Http_Coarse_OverviewsOn(benchmark::State& state)
{
  openAttachDraw(state, true, 1 << 18, true);
}

std::string indexPath()
{
  return g_dir + "/zelvik_bench_cog_8192.idx";
}
void BM_Cog_Http_Indexed_FirstOpen(benchmark::State& state)
{
  std::remove(indexPath().c_str());
  openAttachDraw(state, true, 1 << 18, true, indexPath());
}
void BM_Cog_Http_Indexed_SecondOpen(benchmark::State& state)
{
  openAttachDraw(state, true, 1 << 18, true, indexPath());
}

// One run of each, timed by the benchmark itself, in milliseconds.
void timedOnce(benchmark::internal::Benchmark* b)
{
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Cog_Local)->Apply(timedOnce);
BENCHMARK(BM_Cog_Http)->Apply(timedOnce);
BENCHMARK(BM_Cog_Http_Coarse_OverviewsOff)->Apply(timedOnce);
BENCHMARK(BM_Cog_Http_Coarse_OverviewsOn)->Apply(timedOnce);
BENCHMARK(BM_Cog_Http_Indexed_FirstOpen)->Apply(timedOnce);
BENCHMARK(BM_Cog_Http_Indexed_SecondOpen)->Apply(timedOnce);

} // namespace

int main(int argc, char** argv)
{
  std::vector<char*> rest = zelvik_bench::takeArguments(argc, argv, g_dir, [](const char* a) {
    const char* latency = zelvik_bench::optionValue(a, "--latency");
    if (latency != nullptr)
      g_latencyMs = std::atoi(latency);
    return latency != nullptr;
  });
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  server().stop();
  return 0;
}
