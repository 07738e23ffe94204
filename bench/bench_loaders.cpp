// Loading speed of the programs' point readers beside a plain read of the same file: a LAS
// file (point format 2, 26 bytes a point) through the mapped LAS view and a binary PLY file
// (double x, y, z at UTM coordinates and uchar colours, 27 bytes a point), 30 million
// points each by default (ZELVIK_BENCH_LOAD_POINTS to change). Both files are written once
// and read from the page cache. Each load also runs once in a child process that reports
// its peak resident memory beside the points' own floats (12 bytes a point).

#include "common/PointData.h"
#include "ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zelvik_apps;

int64_t numPoints()
{
  const char* text = std::getenv("ZELVIK_BENCH_LOAD_POINTS");
  const long long n = text != nullptr ? std::atoll(text) : 0;
  return n > 0 ? n : 30000000;
}

std::string scratch(const char* name)
{
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/zelvik-bench-" + std::to_string(getpid()) + "-" + name;
}

template <class T>
void put(std::vector<char>& out, T value)
{
  const char* bytes = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// A scan over 3 km x 3 km at UTM coordinates, rows along x, centimetre resolution.
void pointAt(int64_t k, int64_t count, double& x, double& y, double& z)
{
  const int64_t side = 5477;
  x = 500000.0 + 3000.0 * double(k % side) / double(side);
  y = 4600000.0 + 3000.0 * double(k / side) / double(count / side + 1);
  z = 200.0 + 0.01 * double(k % 997);
}

struct Files {
  std::string las, ply;
  uint64_t lasBytes = 0, plyBytes = 0;
  int64_t count = 0;

  Files()
  {
    count = numPoints();
    las = scratch("points.las");
    ply = scratch("points.ply");
    writeLas();
    writePly();
  }
  ~Files()
  {
    std::remove(las.c_str());
    std::remove(ply.c_str());
  }

  // Writes the block out once it holds 4 MB.
  static void flushFull(std::vector<char>& block, FILE* file)
  {
    if (block.size() >= (1 << 22)) {
      std::fwrite(block.data(), 1, block.size(), file);
      block.clear();
    }
  }

  // Writes the rest of the block, closes the file and answers its size in bytes.
  static uint64_t finish(const std::vector<char>& block, FILE* file)
  {
    std::fwrite(block.data(), 1, block.size(), file);
    const uint64_t bytes = uint64_t(std::ftell(file));
    std::fclose(file);
    return bytes;
  }

  void writeLas()
  {
    FILE* file = std::fopen(las.c_str(), "wb");
    std::vector<char> header(227, 0);
    std::memcpy(header.data(), "LASF", 4);
    header[24] = 1;
    header[25] = 2;
    auto at = [&header](size_t offset, const void* value, size_t size) {
      std::memcpy(header.data() + offset, value, size);
    };
    const uint16_t headerSize = 227, recordLength = 26;
    const uint32_t pointOffset = 227, numVlr = 0, legacyCount = uint32_t(count);
    const double scale[3] = {0.01, 0.01, 0.01}, offset[3] = {500000.0, 4600000.0, 0.0};
    const double bounds[6] = {503000.0, 500000.0, 4603000.0, 4600000.0, 210.0, 200.0};
    at(94, &headerSize, 2);
    at(96, &pointOffset, 4);
    at(100, &numVlr, 4);
    header[104] = 2;
    at(105, &recordLength, 2);
    at(107, &legacyCount, 4);
    at(131, scale, 24);
    at(155, offset, 24);
    at(179, bounds, 48);
    std::fwrite(header.data(), 1, header.size(), file);
    std::vector<char> block;
    for (int64_t k = 0; k < count; ++k) {
      double x, y, z;
      pointAt(k, count, x, y, z);
      put<int32_t>(block, int32_t((x - offset[0]) / scale[0]));
      put<int32_t>(block, int32_t((y - offset[1]) / scale[1]));
      put<int32_t>(block, int32_t(z / scale[2]));
      put<uint16_t>(block, uint16_t(k));
      put<uint8_t>(block, 0x11);
      put<uint8_t>(block, 2);
      put<int8_t>(block, 0);
      put<uint8_t>(block, 0);
      put<uint16_t>(block, 1);
      put<uint16_t>(block, uint16_t(k * 7));
      put<uint16_t>(block, uint16_t(k * 11));
      put<uint16_t>(block, uint16_t(k * 13));
      flushFull(block, file);
    }
    lasBytes = finish(block, file);
  }

  void writePly()
  {
    FILE* file = std::fopen(ply.c_str(), "wb");
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(count) +
                               "\nproperty double x\nproperty double y\nproperty double z\n"
                               "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    std::fwrite(header.data(), 1, header.size(), file);
    std::vector<char> block;
    for (int64_t k = 0; k < count; ++k) {
      double x, y, z;
      pointAt(k, count, x, y, z);
      put<double>(block, x);
      put<double>(block, y);
      put<double>(block, z);
      put<uint8_t>(block, uint8_t(k));
      put<uint8_t>(block, uint8_t(k * 3));
      put<uint8_t>(block, uint8_t(k * 5));
      flushFull(block, file);
    }
    plyBytes = finish(block, file);
  }
};

Files& files()
{
  static Files made;
  return made;
}

// Every byte of the file through read() in 1 MiB blocks.
uint64_t plainRead(const std::string& path)
{
  const int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0, sum = 0;
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
    total += uint64_t(n);
    sum += uint64_t(buffer[size_t(n) - 1]);
  }
  close(fd);
  benchmark::DoNotOptimize(sum);
  return total;
}

bool load(const std::string& path, PointData& points)
{
  LocalOrigin origin;
  std::string error;
  if (!loadPoints(path, origin, points, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

// How far the resident memory of a child process rose above its start while it loaded
// `path`, in bytes; -1 on failure. The child gives back what it inherited from the
// benchmark's earlier rounds and resets its peak before it starts.
int64_t peakMemoryOfALoad(const std::string& path)
{
  int channel[2];
  if (pipe(channel) != 0)
    return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    malloc_trim(0);
    const int refs = open("/proc/self/clear_refs", O_WRONLY);
    if (refs >= 0) {
      if (write(refs, "5", 1) != 1)
        _exit(1);
      close(refs);
    }
    const int64_t start = int64_t(zelvik_test::statusKb("VmRSS")) * 1024;
    PointData points;
    int64_t rise = -1;
    if (load(path, points))
      rise = int64_t(zelvik_test::statusKb("VmHWM")) * 1024 - start;
    if (write(channel[1], &rise, sizeof(rise)) != ssize_t(sizeof(rise)))
      _exit(1);
    _exit(0);
  }
  close(channel[1]);
  int64_t rise = -1;
  if (read(channel[0], &rise, sizeof(rise)) != ssize_t(sizeof(rise)))
    rise = -1;
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return rise;
}

void report(benchmark::State& state, uint64_t bytes, int64_t count, const std::string& path)
{
  state.SetBytesProcessed(int64_t(bytes) * int64_t(state.iterations()));
  state.counters["points"] = double(count);
  if (path.empty())
    return;
  const int64_t peak = peakMemoryOfALoad(path);
  const double floats = double(count) * 12.0;
  state.counters["peak_MB"] = double(peak) / 1e6;
  state.counters["floats_MB"] = floats / 1e6;
  state.counters["peak_per_floats"] = double(peak) / floats;
}

// The file of argument 0 (LAS) or 1 (PLY), its size in bytes.
const std::string& fileOf(const benchmark::State& state, uint64_t& bytes)
{
  Files& f = files();
  const bool las = state.range(0) == 0;
  bytes = las ? f.lasBytes : f.plyBytes;
  return las ? f.las : f.ply;
}

void BM_PlainRead(benchmark::State& state)
{
  uint64_t bytes = 0;
  const std::string& path = fileOf(state, bytes);
  for (auto _ : state)
    benchmark::DoNotOptimize(plainRead(path));
  report(state, bytes, files().count, "");
}

void BM_Load(benchmark::State& state)
{
  uint64_t bytes = 0;
  const std::string& path = fileOf(state, bytes);
  for (auto _ : state) {
    PointData points;
    if (!load(path, points))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(points.count());
  }
  report(state, bytes, files().count, path);
}

} // namespace

// Argument 0: the LAS file, 1: the PLY file; each load beside a plain read of its file.
BENCHMARK(BM_PlainRead)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Load)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainRead)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Load)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
