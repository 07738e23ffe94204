// LAZ decoding and encoding speed on 1, 2, 8 and all cores, beside laz-perf (an independent
// LAZ decoder, WASM under node) on the same file, and the LAZ sizes against the LAS: a
// 5M-point LAS 1.2 point format 3 scan and a 2M-point LAS 1.4 point format 7 scan
// (ZELVIK_BENCH_LAZ_POINTS scales both). The files are written once and read from the page
// cache. laz-perf runs when node finds it (ZELVIK_LAZPERF_DIR, else the build tree's
// lazperf/ that the tests install).

#include "LasScans.h"

#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"
#include "util/ParallelFor.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using ZelvikIO::LazFile;
using ZelvikIO::LazWriter;

// One scan's files and their parts in memory. The records are the encoder's input and also the
// reference that decoded records are compared with.
struct Scan {
  std::string las, laz;
  uint64_t points = 0, lasBytes = 0, lazBytes = 0;
  std::vector<unsigned char> records;
  std::vector<unsigned char> header;
  std::vector<ZelvikIO::LazVlr> vlrs;
};

// The variable gives the size of the 5M scan and the other scan follows in proportion: 1000000
// makes a factor of 0.2, so 5M becomes 1M and 2M becomes 400000. Text that atof reads as zero, or
// a negative number, leaves the count unchanged.
uint64_t scaled(uint64_t points)
{
  const char* text = std::getenv("ZELVIK_BENCH_LAZ_POINTS");
  const double factor = text ? std::atof(text) / 5.0e6 : 1.0;
  return factor > 0 ? uint64_t(double(points) * factor) : points;
}

uint64_t fileSize(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The chain stops at the first step that fails, so the error text is the one that step left.
bool writeLaz(const Scan& scan, const std::string& path, std::string& error)
{
  LazWriter writer;
  LazWriter::Options options;
  return writer.open(path, scan.header, scan.vlrs, options, error) &&
         writer.write(scan.records.data(), scan.points, error) &&
         writer.close(nullptr, 0, 0, error);
}

// References to map elements stay valid when further formats are inserted, so a caller may keep
// the Scan& it was given.
std::map<int, Scan>& scans()
{
  static std::map<int, Scan> all;
  return all;
}

void removeFiles()
{
  for (const auto& entry : scans()) {
    std::remove(entry.second.las.c_str());
    std::remove(entry.second.laz.c_str());
  }
}

// The scan of point `format`, made and written once, removed at exit.
Scan& scanOf(int format)
{
  // The call to scans() constructs the map before the handler is registered. Exit runs these in
  // reverse order, so removeFiles still finds the map alive.
  if (scans().empty())
    std::atexit(removeFiles);
  Scan& scan = scans()[format];
  // A set path marks a finished scan. The path is assigned before the files exist, but each
  // failure below ends the process, so no later call meets a half-made entry.
  if (!scan.las.empty())
    return scan;
  zelvik_test::LasScan shape;
  shape.format = format;
  shape.points = scaled(format == 3 ? 5000000 : 2000000);
  shape.lineLength = 1200;
  const std::string base =
    "/tmp/zelvik-bench-laz-" + std::to_string(getpid()) + "-f" + std::to_string(format);
  scan.las = base + ".las";
  scan.laz = base + ".laz";
  scan.points = shape.points;
  std::vector<unsigned char> bytes = zelvik_test::makeLasScan(shape);
  // Cuts off whatever follows the last point record, then clears the header's start (8 bytes at
  // 235) and count (4 bytes at 243) of extended variable length records, so the header doesn't
  // point past the new end.
  if (format >= 6) {
    bytes.resize(zelvik_test::lasLayout(bytes).pointOffset +
                 shape.points * zelvik_test::lasLayout(bytes).recordLength);
    std::memset(bytes.data() + 235, 0, 12);
  }
  zelvik_test::writeFileBytes(scan.las, bytes);
  LazFile file;
  std::string error;
  if (!file.open(scan.las, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  scan.header = file.headerBytes();
  scan.vlrs = file.vlrs();
  scan.records.resize(scan.points * uint64_t(file.header().recordLength));
  if (!file.decodeAll(scan.records.data(), ZelvikIO::LAZ_LAYER_ALL, error) ||
      !writeLaz(scan, scan.laz, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  scan.lasBytes = fileSize(scan.las);
  scan.lazBytes = fileSize(scan.laz);
  return scan;
}

// An argument of 0 sets no number of its own, so the counter shows what threadCount() reports.
int threadsOf(int64_t arg)
{
  return arg > 0 ? int(arg) : ZelvikUtil::threadCount();
}

void sizes(benchmark::State& state, const Scan& scan)
{
  state.counters["las_MB"] = double(scan.lasBytes) / 1e6;
  state.counters["laz_MB"] = double(scan.lazBytes) / 1e6;
  state.counters["laz_share"] = double(scan.lazBytes) / double(scan.lasBytes);
}

// Opening the file and allocating the buffer stay outside the timed loop. The thread cap outlives
// this function, so the previous value is kept and put back.
void BM_Decode(benchmark::State& state)
{
  Scan& scan = scanOf(int(state.range(0)));
  const int previous = ZelvikUtil::getThreadCap();
  ZelvikUtil::setThreadCap(int(state.range(1)));
  LazFile file;
  std::string error;
  if (!file.open(scan.laz, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<unsigned char> records(scan.records.size());
  for (auto _ : state) {
    if (!file.decodeAll(records.data(), unsigned(state.range(2)), error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(records.data());
  }
  ZelvikUtil::setThreadCap(previous);
  // Checked after the timing, and only for runs that ask for all layers, as a positions-only run
  // isn't expected to reproduce whole records.
  if (records != scan.records && state.range(2) == int64_t(ZelvikIO::LAZ_LAYER_ALL))
    state.SkipWithError("decoded records differ from the source");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scan.points));
  state.counters["threads"] = threadsOf(state.range(1));
  sizes(state, scan);
}

// The time covers compressing records already in memory and writing the file. The output has its
// own name, so the LAZ file that the decoders read stays untouched.
void BM_Encode(benchmark::State& state)
{
  Scan& scan = scanOf(int(state.range(0)));
  const int previous = ZelvikUtil::getThreadCap();
  ZelvikUtil::setThreadCap(int(state.range(1)));
  const std::string out = scan.laz + ".again";
  std::string error;
  for (auto _ : state) {
    if (!writeLaz(scan, out, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  ZelvikUtil::setThreadCap(previous);
  std::remove(out.c_str());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scan.points));
  state.counters["threads"] = threadsOf(state.range(1));
}

std::string lazPerfDir()
{
  const char* dir = std::getenv("ZELVIK_LAZPERF_DIR");
  if (dir)
    return dir;
  return ZELVIK_BUILD_LAZPERF_DIR;
}

// laz-perf's own timing of a whole decode (best of three), as the benchmark's time.
void BM_LazPerfDecode(benchmark::State& state)
{
  Scan& scan = scanOf(int(state.range(0)));
  const std::string dir = lazPerfDir();
  // Error output is merged into the pipe, so when node fails its first line can appear in the skip
  // message.
  const std::string command = "node '" + dir + "/decode.js' '" + scan.laz + "' --time 2>&1";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    char line[512] = {0};
    const bool read = pipe && std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pipe ? pclose(pipe) : -1;
    const char* seconds = std::strstr(line, "\"seconds\":");
    if (!read || status != 0 || !seconds) {
      state.SkipWithError(("laz-perf did not run (" + dir + "): " + line).c_str());
      return;
    }
    // The key with its quotes and colon is 10 characters long, so "seconds":0.42 yields 0.42.
    state.SetIterationTime(std::atof(seconds + 10));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scan.points));
  sizes(state, scan);
}

void decodeArgs(benchmark::internal::Benchmark* b)
{
  for (int format : {3, 7})
    for (int threads : {1, 2, 8, 0})
      b->Args({format, threads, int64_t(ZelvikIO::LAZ_LAYER_ALL)});
  // Point formats 6 and up compress their fields in separate layers, so positions can be decoded
  // alone; format 3 has no such run.
  b->Args({7, 1, int64_t(ZelvikIO::LAZ_LAYER_POSITIONS)});
  b->ArgNames({"format", "threads", "layers"});
}

void encodeArgs(benchmark::internal::Benchmark* b)
{
  for (int format : {3, 7})
    for (int threads : {1, 2, 8, 0})
      b->Args({format, threads});
  b->ArgNames({"format", "threads"});
}

} // namespace

// Wall time is measured because the work is spread over threads, which the main thread's CPU time
// would not show.
BENCHMARK(BM_Decode)->Apply(decodeArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode)->Apply(encodeArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LazPerfDecode)
  ->Arg(3)
  ->Arg(7)
  ->ArgNames({"format"})
  ->Iterations(1)
  ->UseManualTime()
  ->Unit(benchmark::kMillisecond);

// Scans are made when a benchmark first asks for them, so listing the benchmarks writes no files.
BENCHMARK_MAIN();
