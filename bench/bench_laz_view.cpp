// The LAZ view's open of a 5M-point LAS 1.2 point format 3 scan with its colours: decoded
// into memory beside decoded into a cache file (the path of files larger than a quarter of
// memory, forced here), with the process's resident memory after the open. The cache's
// written pages go back to the system's file cache as chunks finish, so its resident share
// stays near the decoding threads' buffers.

#include "LasScans.h"

#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"

#include <ZelvikNodes/OivLazPointSetView.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kDir = "/tmp/zelvik-bench-laz-view";

// The process's resident bytes, from /proc/self/statm.
double residentBytes()
{
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

const std::string& scanLaz()
{
  static std::string path;
  if (!path.empty())
    return path;
  mkdir(kDir, 0700);
  const std::string las = std::string(kDir) + "/scan.las";
  path = std::string(kDir) + "/scan.laz";
  zelvik_test::LasScan scan;
  scan.format = 3;
  scan.points = 5000000;
  scan.lineLength = 1000;
  zelvik_test::writeFileBytes(las, zelvik_test::makeLasScan(scan));
  ZelvikIO::LazFile in;
  std::string error;
  in.open(las, error);
  std::vector<unsigned char> records(in.header().numPoints * in.header().recordLength);
  ZelvikIO::LazWriter writer;
  ZelvikIO::LazWriter::Options options;
  if (!in.decodeAll(records.data(), ZelvikIO::LAZ_LAYER_ALL, error) ||
      !writer.open(path, in.headerBytes(), in.vlrs(), options, error) ||
      !writer.write(records.data(), in.header().numPoints, error) ||
      !writer.close(nullptr, 0, 0, error))
    std::fprintf(stderr, "bench_laz_view: %s\n", error.c_str());
  unlink(las.c_str());
  return path;
}

void BM_LazViewOpen(benchmark::State& state)
{
  const std::string& path = scanLaz();
  OivLazPointSetView::Options options;
  options.colors = true;
  options.cacheDirectory = kDir;
  options.keepCache = false;
  options.memoryLimit = state.range(0) == 1 ? 1 : 0;
  double points = 0, resident = 0;
  for (auto _ : state) {
    const double before = residentBytes();
    std::string error;
    std::unique_ptr<OivLazPointSetView> view(
      OivLazPointSetView::open(path.c_str(), NAN, NAN, NAN, options, error));
    if (!view) {
      state.SkipWithError(error.c_str());
      return;
    }
    resident = residentBytes() - before;
    points += view->getNum();
  }
  state.SetLabel(state.range(0) == 1 ? "cache file" : "memory");
  state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
  state.counters["resident MiB"] = resident / 1048576.0;
}

} // namespace

BENCHMARK(BM_LazViewOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
