// Data larger than memory through the memory-mapped views: a 100000 x 80000 float32 raw
// grid (32 GB, a sparse file made here, a few hills written into it so that the disk holds
// little) and a LAS cloud, each attached to its node, rendered within the budget and
// picked, with the process's peak resident memory after each step. Beside them, one run of
// the same steps on a grid and a cloud that fit in memory, once over host arrays and once
// over mapped files of the same values: the ratio is the cost of reading through a mapping.
//
// Every frame is drawn in a headless OSMesa context and checked for lit pixels. The files
// are made in the directory given by --dir= (default: the system's temporary directory)
// after checking its free space, and removed at the end. --threads=N caps the library's
// threads for the whole-grid passes (ZelvikNodes::setMaxThreads).

#include "ResidentMemory.h"
#include "support/BenchArguments.h"
#include "support/BenchFrames.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivLasPointSetView.h>
#include <ZelvikNodes/OivMappedGrid2DView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoSeparator.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {


std::string g_dir;
int64_t g_lasPoints = 100000000;
// Where the last frame of each case is written as a PPM picture, if given (--frames=DIR).
std::string g_framesDir;

// ---- memory of the process --------------------------------------------------------------

// Starts a new peak: the kernel's high-water mark of resident memory is reset to now.
void resetPeak()
{
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void memoryCounters(benchmark::State& state)
{
  state.counters["peak_rss_MB"] = zelvik_test::statusMB("VmHWM");
  state.counters["rss_anon_MB"] = zelvik_test::statusMB("RssAnon");
  state.counters["rss_file_MB"] = zelvik_test::statusMB("RssFile");
}

double freeDiskGB(const std::string& dir)
{
  struct statvfs st;
  if (statvfs(dir.c_str(), &st) != 0)
    return -1.0;
  return double(st.f_bavail) * double(st.f_frsize) / 1e9;
}

// Whether the files' directory has `needGB` free: records what it has, and skips the benchmark
// with `message` when that is too little.
bool enoughDisk(benchmark::State& state, double needGB, const char* message)
{
  const double freeGB = freeDiskGB(g_dir);
  state.counters["disk_free_GB"] = freeGB;
  if (freeGB >= needGB)
    return true;
  state.SkipWithError(message);
  return false;
}

// ---- rendering ----------------------------------------------------------------------------

bool pickCentre(SoNode* root)
{
  SoRayPickAction pick(SbViewportRegion(zelvik_bench::kFrameSize, zelvik_bench::kFrameSize));
  pick.setPoint(SbVec2s(zelvik_bench::kFrameSize / 2, zelvik_bench::kFrameSize / 2));
  pick.apply(root);
  return pick.getPickedPoint() != nullptr;
}

// ---- cases ----------------------------------------------------------------------------

// One data set attached to its node in a scene of its own; removes its file when it goes,
// dropping the file's pages from the system's cache first.
struct Case {
  std::string name;
  std::string path;
  SoSeparator* root = nullptr;
  virtual ~Case()
  {
    if (root != nullptr)
      root->unref();
    if (!path.empty()) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
      std::remove(path.c_str());
    }
  }
};

// The case being measured; each attach releases the one before, so that each is measured
// alone.
std::unique_ptr<Case>& current()
{
  static std::unique_ptr<Case> c;
  return c;
}

// The case `name` when it is the one attached, else null with the benchmark skipped.
Case* attachedCase(benchmark::State& state, const std::string& name)
{
  Case* c = current().get();
  if (c != nullptr && c->name == name && c->root != nullptr)
    return c;
  state.SkipWithError("not attached");
  return nullptr;
}

// The node prints a statistics line per point frame; it goes to /dev/null while timing.
struct QuietStdout {
  QuietStdout()
  {
    std::fflush(stdout);
    saved = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::close(devNull);
  }
  ~QuietStdout()
  {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
  int saved;
};


void frame(benchmark::State& state, const std::string& name)
{
  Case* c = attachedCase(state, name);
  if (c == nullptr)
    return;
  QuietStdout quiet;
  resetPeak();
  int lit = 0;
  for (auto _ : state) {
    lit = zelvik_bench::renderLit(c->root);
    if (lit == 0) {
      state.SkipWithError("a frame drew nothing");
      return;
    }
  }
  state.counters["lit_pixels"] = lit;
  memoryCounters(state);
  std::string error;
  if (!g_framesDir.empty() && !zelvik_bench::renderer().writePng(g_framesDir + "/" + name + ".png", error))
    std::fprintf(stderr, "%s\n", error.c_str());
}

void pick(benchmark::State& state, const std::string& name)
{
  Case* c = attachedCase(state, name);
  if (c == nullptr)
    return;
  {
    QuietStdout quiet;
    zelvik_bench::renderLit(c->root);
  }
  resetPeak();
  for (auto _ : state)
    if (!pickCentre(c->root)) {
      state.SkipWithError("the pick found nothing");
      return;
    }
  memoryCounters(state);
}

// ---- grids --------------------------------------------------------------------------------

// A hill of `size` x `size` points, height `top`, centred on its block.
float hill(int i, int j, int size, float top)
{
  const float u = (float(i) - 0.5f * float(size)) / (0.25f * float(size));
  const float v = (float(j) - 0.5f * float(size)) / (0.25f * float(size));
  return top * std::exp(-(u * u + v * v));
}

struct HillBlock {
  int i0, j0;
};

// Eight hills spread over the grid, each `size` points wide.
std::vector<HillBlock> hillBlocks(int numI, int numJ, int size)
{
  std::vector<HillBlock> blocks;
  for (int k = 0; k < 8; ++k)
    blocks.push_back({int(int64_t(numI - size) * (1 + 2 * (k % 4)) / 8),
                      int(int64_t(numJ - size) * (1 + 2 * (k / 4)) / 4)});
  return blocks;
}

// A sparse raw file of numI x numJ zeros with the hills written in; false on a write error.
bool makeGridFile(const std::string& path, int numI, int numJ, int hillSize, float top)
{
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0)
    return false;
  bool ok = ::ftruncate(fd, off_t(int64_t(numI) * numJ * 4)) == 0;
  std::vector<float> row(static_cast<size_t>(hillSize));
  for (const HillBlock& b : hillBlocks(numI, numJ, hillSize))
    for (int j = 0; j < hillSize && ok; ++j) {
      for (int i = 0; i < hillSize; ++i)
        row[size_t(i)] = hill(i, j, hillSize, top);
      const off_t at = off_t((int64_t(b.i0) + int64_t(b.j0 + j) * numI) * 4);
      ok = ::pwrite(fd, row.data(), row.size() * 4, at) == ssize_t(row.size() * 4);
    }
  return ::close(fd) == 0 && ok;
}

std::vector<float> gridValues(int numI, int numJ, int hillSize, float top)
{
  std::vector<float> values(size_t(numI) * size_t(numJ), 0.f);
  for (const HillBlock& b : hillBlocks(numI, numJ, hillSize))
    for (int j = 0; j < hillSize; ++j)
      for (int i = 0; i < hillSize; ++i)
        values[size_t(b.i0 + i) + size_t(b.j0 + j) * size_t(numI)] = hill(i, j, hillSize, top);
  return values;
}

// Drops the file's cached pages from the system while a scan goes on, so that a scan of a
// file larger than memory does not push everybody else's files out of the cache.
struct CacheDropper {
  int fd = -1;
  double lastShare = 0.0;
  static void onProgress(double share, void* data)
  {
    CacheDropper* self = static_cast<CacheDropper*>(data);
    if (self->fd >= 0 && share - self->lastShare > 0.02) {
      ::posix_fadvise(self->fd, 0, 0, POSIX_FADV_DONTNEED);
      self->lastShare = share;
    }
  }
};


struct GridCase : Case {
  int numI = 0, numJ = 0;
  bool mapped = false;
  ZelvikGrid2D* node = nullptr;
  std::vector<float> values;
  std::unique_ptr<OivGrid2DView> view;
  CacheDropper dropper;
  ~GridCase() override
  {
    if (root != nullptr)
      root->unref();
    root = nullptr;
    view.reset();
    if (dropper.fd >= 0)
      ::close(dropper.fd);
  }
};


const int kHill = 2048;
const float kTop = 3000.f;

void gridAttach(benchmark::State& state, const std::string& name, int numI, int numJ,
                bool mapped)
{
  zelvik_bench::renderer();
  current().reset();
  std::unique_ptr<GridCase> c(new GridCase);
  c->name = name;
  c->numI = numI;
  c->numJ = numJ;
  c->mapped = mapped;
  const int hillSize = numI >= 8 * kHill ? kHill : numI / 16;
  if (mapped) {
    const double needGB = 8.0 * hillSize * double(hillSize) * 4.0 / 1e9 + 1.0;
    if (!enoughDisk(state, needGB, "not enough free disk for the grid file"))
      return;
    c->path = g_dir + "/zelvik_bench_grid_" + std::to_string(long(getpid())) + "_" + name + ".raw";
    if (!makeGridFile(c->path, numI, numJ, hillSize, kTop)) {
      state.SkipWithError("could not write the grid file");
      return;
    }
  } else {
    c->values = gridValues(numI, numJ, hillSize, kTop);
  }
  for (auto _ : state) {
    resetPeak();
    if (mapped) {
      std::string error;
      // No range scan of its own: the node's tile scan reads every value once and widens
      // the view's range as it goes.
      OivMappedGrid2DView* view = OivMappedGrid2DView::open(c->path.c_str(), numI, numJ, 1.f, 1.f,
                                                            0.f, 0.f, error, 0, false);
      if (view == nullptr) {
        state.SkipWithError(error.c_str());
        return;
      }
      c->dropper.fd = ::open(c->path.c_str(), O_RDONLY);
      view->setReadProgress(CacheDropper::onProgress, &c->dropper);
      c->view.reset(view);
    } else {
      c->view.reset(new OivArrayToGrid2DAdaptor(c->values.data(), numI, numJ, 1.f, 1.f, false));
    }
    c->node = new ZelvikGrid2D;
    c->node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    c->node->setSubSampling(true);
    c->node->setGridView(c->view.get());
    if (mapped)
      static_cast<OivMappedGrid2DView*>(c->view.get())->setReadProgress(nullptr, nullptr);
  }
  c->root = zelvik_bench::makeObliqueScene(c->node, float(numI - 1), float(numJ - 1));
  memoryCounters(state);
  state.counters["points_M"] = double(numI) * double(numJ) / 1e6;
  state.counters["value_max"] = c->view->getMaxValue();
  current() = std::move(c);
}


// ---- point clouds -------------------------------------------------------------------------

// A rolling surface of `count` points over 2000 m x 2000 m at UTM-like coordinates, written
// as LAS 1.2 point format 0 with centimetre scale; false on a write error.
const double kLasOffset[3] = {500000.0, 4600000.0, 0.0};

void lasPoint(int64_t k, int64_t side, int32_t xyz[3])
{
  const int64_t i = k % side, j = k / side;
  const double x = 2000.0 * double(i) / double(side), y = 2000.0 * double(j) / double(side);
  xyz[0] = int32_t(std::lround(x * 100.0));
  xyz[1] = int32_t(std::lround(y * 100.0));
  xyz[2] = int32_t(std::lround((200.0 + 30.0 * std::sin(x * 0.01) * std::cos(y * 0.013)) * 100.0));
}

bool makeLasFile(const std::string& path, int64_t count)
{
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  unsigned char header[227] = {};
  std::memcpy(header, "LASF", 4);
  header[24] = 1;
  header[25] = 2;
  auto put16 = [&](int at, uint32_t v) {
    header[at] = uint8_t(v);
    header[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](int at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  auto putDouble = [&](int at, double v) { std::memcpy(header + at, &v, 8); };
  put16(94, 227);
  put32(96, 227);
  header[104] = 0;
  put16(105, 20);
  put32(107, uint32_t(count));
  for (int a = 0; a < 3; ++a) {
    putDouble(131 + 8 * a, 0.01);
    putDouble(155 + 8 * a, kLasOffset[a]);
  }
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  const int64_t side = int64_t(std::sqrt(double(count))) + 1;
  std::vector<unsigned char> chunk;
  const int64_t perChunk = 1 << 20;
  for (int64_t start = 0; start < count && ok; start += perChunk) {
    const int64_t end = std::min(count, start + perChunk);
    chunk.assign(size_t(end - start) * 20, 0);
    for (int64_t k = start; k < end; ++k) {
      int32_t xyz[3];
      lasPoint(k, side, xyz);
      std::memcpy(&chunk[size_t(k - start) * 20], xyz, 12);
    }
    ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
  }
  return std::fclose(f) == 0 && ok;
}


struct CloudCase : Case {
  ZelvikPointSet* node = nullptr;
  std::vector<float> floats;
  std::unique_ptr<OivPointSetView> view;
  ~CloudCase() override
  {
    if (root != nullptr)
      root->unref();
    root = nullptr;
    view.reset();
  }
};

void cloudAttach(benchmark::State& state, const std::string& name, int64_t count, bool mapped)
{
  zelvik_bench::renderer();
  current().reset();
  std::unique_ptr<CloudCase> c(new CloudCase);
  c->name = name;
  const double needGB = double(count) * 20.0 / 1e9 + 1.0;
  if (!enoughDisk(state, needGB, "not enough free disk for the LAS file"))
    return;
  c->path = g_dir + "/zelvik_bench_cloud_" + std::to_string(long(getpid())) + "_" + name + ".las";
  if (!makeLasFile(c->path, count)) {
    state.SkipWithError("could not write the LAS file");
    return;
  }
  std::string error;
  if (!mapped) {
    // The array side holds the same floats the mapped view gives.
    std::unique_ptr<OivLasPointSetView> las(
      OivLasPointSetView::open(c->path.c_str(), kLasOffset[0], kLasOffset[1], 0.0, error));
    if (las == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    c->floats.resize(size_t(count) * 3);
    for (int p = 0; p < las->getNum(); ++p)
      std::memcpy(&c->floats[size_t(p) * 3], las->getPoint(p), 12);
  }
  for (auto _ : state) {
    resetPeak();
    if (mapped) {
      OivLasPointSetView* las =
        OivLasPointSetView::open(c->path.c_str(), kLasOffset[0], kLasOffset[1], 0.0, error);
      if (las == nullptr) {
        state.SkipWithError(error.c_str());
        return;
      }
      c->view.reset(las);
    } else {
      c->view.reset(new OivArrayToPointSetAdaptor(c->floats.data(), int(count)));
    }
    c->node = new ZelvikPointSet;
    c->node->setSubSampling(true);
    c->node->setPointSetView(c->view.get());
  }
  c->root = zelvik_bench::makeObliqueScene(c->node, 2000.f, 2000.f);
  memoryCounters(state);
  state.counters["points_M"] = double(count) / 1e6;
  current() = std::move(c);
}

// The node prints a statistics line per frame; it goes to /dev/null while timing.
void registerAll()
{
  using benchmark::RegisterBenchmark;
  struct Grid {
    const char* name;
    int numI, numJ;
    bool mapped;
  };
  const Grid grids[] = {{"array_10000x8000", 10000, 8000, false},
                        {"mapped_10000x8000", 10000, 8000, true},
                        {"mapped_100000x80000", 100000, 80000, true}};
  // Attach, frame and pick of one case, then the next case.
  for (const Grid& g : grids) {
    const std::string name = g.name;
    RegisterBenchmark(("grid_attach/" + name).c_str(), gridAttach, name, g.numI, g.numJ, g.mapped)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
    RegisterBenchmark(("grid_frame/" + name).c_str(), frame, name)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("grid_pick/" + name).c_str(), pick, name)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  }

  struct Cloud {
    std::string name;
    int64_t count;
    bool mapped;
  };
  const Cloud clouds[] = {{"array_1e7", 10000000, false},
                          {"las_1e7", 10000000, true},
                          {"las_" + std::to_string(g_lasPoints), g_lasPoints, true}};
  for (const Cloud& c : clouds) {
    RegisterBenchmark(("cloud_attach/" + c.name).c_str(), cloudAttach, c.name, c.count, c.mapped)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
    RegisterBenchmark(("cloud_frame/" + c.name).c_str(), frame, c.name)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("cloud_pick/" + c.name).c_str(), pick, c.name)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  }
}

} // namespace

int main(int argc, char** argv)
{
  std::vector<char*> rest = zelvik_bench::takeArguments(argc, argv, g_dir, [](const char* a) {
    if (const char* threads = zelvik_bench::optionValue(a, "--threads"))
      ZelvikNodes::setMaxThreads(std::atoi(threads));
    else if (const char* frames = zelvik_bench::optionValue(a, "--frames"))
      g_framesDir = frames;
    else if (const char* points = zelvik_bench::optionValue(a, "--las_points"))
      g_lasPoints = std::atoll(points);
    else
      return false;
    return true;
  });
  int count = int(rest.size());
  registerAll();
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  current().reset();
  return 0;
}
