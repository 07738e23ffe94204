// Grid-view passes over a 4096 x 4096 adaptor beside plain loops doing the same arithmetic
// on the same float array: the ratio is the cost of going through the view.

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const int kNum = 4096;
// Widened before multiplying; 4096 * 4096 = 16,777,216 points.
const int64_t kPoints = int64_t(kNum) * kNum;
const float kInc = 0.5f;

// Input heights plus room for one normal per point, four arrays of 64 MiB each. Point (i, j) lives
// at i + j * kNum, so i runs fastest, and every plain loop indexes it that way.
struct Data {
  std::vector<float> values;
  std::vector<float> nx, ny, nz;
  Data() : values(size_t(kPoints)), nx(size_t(kPoints)), ny(size_t(kPoints)), nz(size_t(kPoints))
  {
    for (int j = 0; j < kNum; ++j)
      for (int i = 0; i < kNum; ++i)
        values[size_t(i) + size_t(j) * kNum] = 3.f * std::sin(0.01f * i) * std::cos(0.013f * j);
    // A few absent points, so that the validity tests take both ways.
    for (int64_t k = 0; k < kPoints; k += 997)
      values[size_t(k)] = FLT_MAX;
  }
};

Data& data()
{
  // Built on the first call and then shared by all the benchmarks, which call this before their
  // timed loops, so filling the arrays is not measured. The nx, ny and nz arrays keep whatever the
  // last plain pass wrote.
  static Data d;
  return d;
}

void perPoint(benchmark::State& state)
{
  // The invariant rate gives (points / 1e9) * iterations / seconds, and kInvert turns that into
  // nanoseconds per point. A pass of 16.78 ms over the 16.78 million points therefore reports
  // 1.00.
  state.counters["ns_per_point"] = benchmark::Counter(
    double(kPoints) / 1e9,
    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

inline bool plainValid(float v)
{
  // NaN compares unequal to everything, FLT_MAX included, so the second test alone would let it
  // through.
  return !std::isnan(v) && v != FLT_MAX;
}

// The same normal as the view computes, straight from the array.
inline void plainNormal(const float* values, int i, int j, float& nx, float& ny, float& nz)
{
  const float cz = values[int64_t(i) + int64_t(j) * kNum];
  // An absent centre leaves nx, ny and nz untouched, so the caller's preset values stand as the
  // result.
  if (!plainValid(cz))
    return;
  const float cx = float(i) * kInc, cy = float(j) * kInc;
  // Left, down, right, up: going round in order makes successive entries adjacent sides of one
  // triangle at the centre.
  static const int di[4] = {-1, 0, 1, 0};
  static const int dj[4] = {0, -1, 0, 1};
  float d[4][3] = {};
  bool counts[4];
  for (int k = 0; k < 4; ++k) {
    counts[k] = false;
    const int ni = i + di[k], nj = j + dj[k];
    if (ni < 0 || ni >= kNum || nj < 0 || nj >= kNum)
      continue;
    const float z = values[int64_t(ni) + int64_t(nj) * kNum];
    if (!plainValid(z))
      continue;
    d[k][0] = float(ni) * kInc - cx;
    d[k][1] = float(nj) * kInc - cy;
    d[k][2] = z - cz;
    // Edges no longer than 0.1 are dropped (0.01 is the squared length). At a spacing of 0.5 the
    // horizontal part alone gives 0.25, so each present neighbour passes here.
    counts[k] = d[k][0] * d[k][0] + d[k][1] * d[k][1] + d[k][2] * d[k][2] > 0.01f;
  }
  float sx = 0.f, sy = 0.f, sz = 0.f;
  bool any = false;
  // Sums the cross products of successive edges, so larger triangles weigh more. On flat ground
  // each of the four adds 0.5 * 0.5 = 0.25 to sz, which gives (0, 0, 1).
  for (int a = 0; a < 4; ++a) {
    // The mask wraps 3 back to 0, pairing the up edge with the left one.
    const int b = (a + 1) & 3;
    // A missing neighbour removes both triangles that share its edge; corner (0, 0), if present,
    // has only the right and up pair left to use.
    if (!counts[a] || !counts[b])
      continue;
    any = true;
    sx += d[a][1] * d[b][2] - d[a][2] * d[b][1];
    sy += d[a][2] * d[b][0] - d[a][0] * d[b][2];
    sz += d[a][0] * d[b][1] - d[a][1] * d[b][0];
  }
  const float sq = sx * sx + sy * sy + sz * sz;
  // Straight up when no triangle was usable, for instance with only the left and right neighbours
  // present, or when the sum is too short to normalize reliably.
  if (!any || sq <= 0.01f) {
    nx = 0.f;
    ny = 0.f;
    nz = 1.f;
    return;
  }
  const float length = std::sqrt(sq);
  nx = sx / length;
  ny = sy / length;
  nz = sz / length;
}

void BM_Scan_View(benchmark::State& state)
{
  OivArrayToGrid2DAdaptor view(data().values.data(), kNum, kNum, kInc, kInc, false);
  for (auto _ : state) {
    view.findGridMinMax();
    benchmark::DoNotOptimize(view.getMinValue());
  }
  perPoint(state);
}

void BM_Scan_Plain(benchmark::State& state)
{
  const float* values = data().values.data();
  for (auto _ : state) {
    // Reversed limits let the first valid value set both. The two tests below must stay
    // independent for that: with an else, a first value that raised hi would never reach lo.
    float lo = FLT_MAX, hi = -FLT_MAX;
    int64_t absent = 0;
    for (int j = 0; j < kNum; ++j) {
      const float* row = values + int64_t(j) * kNum;
      for (int i = 0; i < kNum; ++i) {
        const float v = row[i];
        if (!plainValid(v)) {
          ++absent;
          continue;
        }
        if (v > hi)
          hi = v;
        if (v < lo)
          lo = v;
      }
    }
    // Marking all three results as used keeps the compiler from dropping the work that produces
    // them.
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
    benchmark::DoNotOptimize(absent);
  }
  perPoint(state);
}

void BM_GenerateNormals_View(benchmark::State& state)
{
  OivArrayToGrid2DAdaptor view(data().values.data(), kNum, kNum, kInc, kInc, true);
  // One untimed pass first, so that anything only the first call has to do stays out of the
  // measurement.
  view.generateDefaultNormals();
  for (auto _ : state)
    view.generateDefaultNormals();
  perPoint(state);
}

void BM_GenerateNormals_Plain(benchmark::State& state)
{
  Data& d = data();
  const float* values = d.values.data();
  for (auto _ : state) {
    for (int j = 0; j < kNum; ++j)
      for (int i = 0; i < kNum; ++i) {
        const size_t k = size_t(i) + size_t(j) * kNum;
        // Preset for absent points, where plainNormal writes nothing.
        float nx = 0.f, ny = 0.f, nz = 1.f;
        plainNormal(values, i, j, nx, ny, nz);
        d.nx[k] = nx;
        d.ny[k] = ny;
        d.nz[k] = nz;
      }
    // Makes the compiler treat the stored normals as observed, so a pass cannot be discarded
    // because the next one overwrites it.
    benchmark::ClobberMemory();
  }
  perPoint(state);
}

void BM_GetNormal_Cached(benchmark::State& state)
{
  OivArrayToGrid2DAdaptor adaptor(data().values.data(), kNum, kNum, kInc, kInc, true);
  adaptor.generateDefaultNormals();
  // Calls go through the base class reference, as they would in code that knows only the view
  // interface.
  OivGrid2DView& view = adaptor;
  for (auto _ : state) {
    float sum = 0.f;
    for (int j = 0; j < kNum; ++j)
      for (int i = 0; i < kNum; ++i) {
        float nx, ny, nz;
        view.getNormal(i, j, nx, ny, nz, 1);
        sum += nx + ny + nz;
      }
    benchmark::DoNotOptimize(sum);
  }
  perPoint(state);
}

void BM_GetNormal_CachedPlain(benchmark::State& state)
{
  Data& d = data();
  // Fills the arrays before timing starts; the timed loop then only loads and adds, in the same
  // point order as the view's loop.
  for (int j = 0; j < kNum; ++j)
    for (int i = 0; i < kNum; ++i) {
      const size_t k = size_t(i) + size_t(j) * kNum;
      plainNormal(d.values.data(), i, j, d.nx[k], d.ny[k], d.nz[k]);
    }
  const float* nxs = d.nx.data();
  const float* nys = d.ny.data();
  const float* nzs = d.nz.data();
  for (auto _ : state) {
    float sum = 0.f;
    for (int64_t k = 0; k < kPoints; ++k)
      sum += nxs[k] + nys[k] + nzs[k];
    benchmark::DoNotOptimize(sum);
  }
  perPoint(state);
}

void BM_GetNormal_Computed(benchmark::State& state)
{
  // No generateDefaultNormals call here, unlike the cached benchmark.
  OivArrayToGrid2DAdaptor adaptor(data().values.data(), kNum, kNum, kInc, kInc, false);
  OivGrid2DView& view = adaptor;
  for (auto _ : state) {
    float sum = 0.f;
    for (int j = 0; j < kNum; ++j)
      for (int i = 0; i < kNum; ++i) {
        float nx = 0.f, ny = 0.f, nz = 1.f;
        view.getNormal(i, j, nx, ny, nz, 1);
        sum += nx + ny + nz;
      }
    benchmark::DoNotOptimize(sum);
  }
  perPoint(state);
}

void BM_GetNormal_ComputedPlain(benchmark::State& state)
{
  const float* values = data().values.data();
  for (auto _ : state) {
    float sum = 0.f;
    for (int j = 0; j < kNum; ++j)
      for (int i = 0; i < kNum; ++i) {
        float nx = 0.f, ny = 0.f, nz = 1.f;
        plainNormal(values, i, j, nx, ny, nz);
        sum += nx + ny + nz;
      }
    benchmark::DoNotOptimize(sum);
  }
  perPoint(state);
}

BENCHMARK(BM_Scan_View)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Plain)->Unit(benchmark::kMillisecond);
// MinTime keeps the slower passes running for at least two seconds, and appends a suffix to their
// names that ReportRuns strips.
BENCHMARK(BM_GenerateNormals_View)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GenerateNormals_Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetNormal_Cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNormal_CachedPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNormal_Computed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetNormal_ComputedPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Console output as usual, keeping each benchmark's time per point for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& run : runs) {
      auto it = run.counters.find("ns_per_point");
      // Skips runs without the counter and aggregates such as mean or median, so with repetitions
      // the last single run is the one kept.
      if (it == run.counters.end() || run.run_type != Run::RT_Iteration)
        continue;
      // Drop arguments such as "/min_time:2.000" from the name.
      const std::string name = run.benchmark_name();
      // Without a slash, find returns npos and substr keeps the whole name. The counter's value
      // has already been converted to its final rate here.
      m_nsPerPoint[name.substr(0, name.find('/'))] = it->second.value;
    }
    // The base class does the actual printing.
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const
  {
    std::printf("\nview / plain, time per point (4096 x 4096):\n");
    // Label, view benchmark, plain benchmark. The last two must match the registered function
    // names exactly, or the pair silently vanishes from the summary.
    const char* pairs[4][3] = {{"findGridMinMax", "BM_Scan_View", "BM_Scan_Plain"},
                               {"generateDefaultNormals", "BM_GenerateNormals_View",
                                "BM_GenerateNormals_Plain"},
                               {"getNormal cached", "BM_GetNormal_Cached",
                                "BM_GetNormal_CachedPlain"},
                               {"getNormal computed", "BM_GetNormal_Computed",
                                "BM_GetNormal_ComputedPlain"}};
    for (const auto& p : pairs) {
      auto view = m_nsPerPoint.find(p[1]);
      auto plain = m_nsPerPoint.find(p[2]);
      // Happens when a benchmark filter selected only one half of the pair, or neither.
      if (view == m_nsPerPoint.end() || plain == m_nsPerPoint.end())
        continue;
      // Above 1 the view is slower: 3.00 ns against 2.00 ns prints 1.50.
      std::printf("  %-24s %7.2f ns vs %7.2f ns  ratio %5.2f\n", p[0], view->second,
                  plain->second, view->second / plain->second);
    }
  }

private:
  std::map<std::string, double> m_nsPerPoint;
};

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever remains is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, which fills the reporter's map.
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
