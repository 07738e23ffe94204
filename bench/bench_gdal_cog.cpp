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

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/OivGdalGrid2DView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const int kSize = 8192;
const int kViewport = 512;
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

ZelvikHeadlessRenderer& renderer()
{
  static bool initialised = [] {
    SoDB::init();
    ZelvikNodes::init();
    return true;
  }();
  static ZelvikHeadlessRenderer r(kViewport, kViewport);
  (void)initialised;
  return r;
}

int renderLit(SoNode* root)
{
  ZelvikHeadlessRenderer& r = renderer();
  if (!r.render(root))
    return 0;
  const unsigned char* pixels = r.getBuffer();
  int lit = 0;
  for (size_t p = 0; p < size_t(kViewport) * kViewport * 4; p += 4)
    lit += pixels[p] != 0 || pixels[p + 1] != 0 || pixels[p + 2] != 0;
  return lit;
}

SoSeparator* makeScene(SoNode* shape, float w)
{
  SoSeparator* root = new SoSeparator;
  root->ref();
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  camera->position.setValue(0.5f * w, -0.4f * w, 0.9f * w);
  camera->pointAt(SbVec3f(0.5f * w, 0.5f * w, 0.f), SbVec3f(0.f, 0.f, 1.f));
  camera->nearDistance.setValue(0.01f * w);
  camera->farDistance.setValue(4.f * w);
  root->addChild(camera);
  SoDirectionalLight* light = new SoDirectionalLight;
  light->direction.setValue(0.3f, 0.6f, -0.7f);
  root->addChild(light);
  SoShapeHints* hints = new SoShapeHints;
  hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
  root->addChild(hints);
  root->addChild(shape);
  return root;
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
    renderer();
    ZelvikGrid2D* node = new ZelvikGrid2D;
    if (!index.empty())
      node->setIndexFile(index.c_str(), 1);
    node->setSubSampling(true);
    node->setDrawingTarget(budget);
    SoSeparator* root = makeScene(node, float(kSize));
    t0 = std::chrono::steady_clock::now();
    node->setGridView(view.get());
    const double attach = seconds(t0);
    const uint64_t attachBytes = server().bytesSent() - bytes0 - openBytes;
    t0 = std::chrono::steady_clock::now();
    const int lit = renderLit(root);
    const double frame = seconds(t0);
    const uint64_t frameBytes = server().bytesSent() - bytes0 - openBytes - attachBytes;
    state.SetIterationTime(open + attach + frame);
    if (lit < kViewport * kViewport / 10)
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

BENCHMARK(BM_Cog_Local)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cog_Http)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cog_Http_Coarse_OverviewsOff)
  ->Iterations(1)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cog_Http_Coarse_OverviewsOn)
  ->Iterations(1)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cog_Http_Indexed_FirstOpen)
  ->Iterations(1)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cog_Http_Indexed_SecondOpen)
  ->Iterations(1)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
  const char* tmp = std::getenv("TMPDIR");
  g_dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::vector<char*> rest;
  for (int k = 0; k < argc; ++k) {
    if (std::strncmp(argv[k], "--dir=", 6) == 0)
      g_dir = argv[k] + 6;
    else if (std::strncmp(argv[k], "--latency=", 10) == 0)
      g_latencyMs = std::atoi(argv[k] + 10);
    else
      rest.push_back(argv[k]);
  }
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  server().stop();
  return 0;
}
