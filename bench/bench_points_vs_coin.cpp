// ZelvikPointSet beside the toolkit's own SoPointSet over an SoCoordinate3 holding the same
// points, on synthetic lidar-like clouds of 2M and 20M points: frame time of a whole-cloud
// view, time of a ray pick through the centre of the viewport after a render, peak memory,
// and the throughput of bucketing (setPointSetView) beside a plain min/max pass over the
// same array; our node with stable thinning off and on, with the share of pixels that change
// between two frames of the still camera (flicker). Drawn in one GLX window on Xvfb, 1024 × 768, same camera for every
// configuration; each configuration runs in a process of its own for its own peak memory.
//
//   bench_points_vs_coin [--sizes 2000000,20000000] [--frames 3] [--threads N] [--csv file]
//
// --threads caps the library's threads (ZelvikNodes::setMaxThreads); without it they follow
// the cores the process may use (its affinity mask: `taskset -c 0,1` gives 2).
//
// Every timed frame is read back and must have lit pixels; a pick that found nothing is
// reported as a miss. ZelvikPointSet's per-frame statistics lines pass through to stderr.

#include "support/ComparisonRuns.h"
#include "support/GlxWindow.h"
#include "support/Random.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoPointSet.h>
#include <Inventor/nodes/SoSeparator.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zelvik_bench;

namespace {

constexpr float kExtent = 10000.f;    // the cloud spans [0, kExtent]² horizontally
constexpr float kHeightRange = 500.f; // ground, vegetation and roofs stay within ±kHeightRange
constexpr int64_t kMinLitPixels = 10000;

const char* const kZelvik = "zelvik-buckets";
const char* const kZelvikStable = "zelvik-stable";
const char* const kCoin = "coin-pointset";

float groundHeight(float x, float y)
{
  return 260.f * std::sin(x * 0.00067f) * std::cos(y * 0.00091f) +
         120.f * std::sin(x * 0.0027f + y * 0.0019f) + 6.f * std::cos(x * 0.047f - y * 0.039f);
}

// A lidar-like cloud: scan lines across the terrain with jitter; most returns on the
// ground, some in vegetation above it, some on flat roofs of buildings on a block grid.
std::vector<float> makeCloud(int64_t count)
{
  std::vector<float> xyz(size_t(count) * 3);
  Random random;
  const int64_t lines = std::max<int64_t>(1, int64_t(std::sqrt(double(count))));
  const int64_t perLine = (count + lines - 1) / lines;
  for (int64_t p = 0; p < count; ++p) {
    const int64_t line = p / perLine, along = p % perLine;
    const float x = (float(along) + random.uniform()) * (kExtent / float(perLine));
    const float y = (float(line) + random.uniform()) * (kExtent / float(lines));
    float z = groundHeight(x, y) + 0.3f * (random.uniform() - 0.5f);
    const float kind = random.uniform();
    const bool inBlock = std::fmod(x, 400.f) < 120.f && std::fmod(y, 400.f) < 90.f;
    if (inBlock && kind < 0.8f)
      z = groundHeight(std::floor(x / 400.f) * 400.f, std::floor(y / 400.f) * 400.f) + 25.f;
    else if (kind < 0.15f)
      z += 30.f * random.uniform();
    float* point = xyz.data() + size_t(p) * 3;
    point[0] = std::min(x, kExtent);
    point[1] = std::min(y, kExtent);
    point[2] = z;
  }
  return xyz;
}

SoSeparator* makeRoot(const SbViewportRegion& viewport, SoNode* coordinates, SoNode* shape)
{
  SoSeparator* root = new SoSeparator;
  // Caching would turn later frames into display-list replays of the first one.
  root->renderCaching = SoSeparator::OFF;
  root->addChild(makeOverviewCamera(viewport, kExtent, kHeightRange));
  SoLightModel* unlit = new SoLightModel;
  unlit->model = SoLightModel::BASE_COLOR;
  root->addChild(unlit);
  SoMaterial* material = new SoMaterial;
  material->diffuseColor.setValue(0.9f, 0.85f, 0.6f);
  root->addChild(material);
  if (coordinates)
    root->addChild(coordinates);
  root->addChild(shape);
  return root;
}

// The time of the best of `repeats` plain passes computing the cloud's bounds.
double timeMinMaxPass(const std::vector<float>& xyz, int repeats, float& checksum)
{
  double best = 1e300;
  const size_t count = xyz.size() / 3;
  for (int r = 0; r < repeats; ++r) {
    const double start = nowMs();
    float lo[3] = {xyz[0], xyz[1], xyz[2]}, hi[3] = {xyz[0], xyz[1], xyz[2]};
    const float* p = xyz.data();
    for (size_t k = 0; k < count; ++k, p += 3)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    best = std::min(best, nowMs() - start);
    checksum += lo[0] + lo[1] + lo[2] + hi[0] + hi[1] + hi[2];
  }
  return best;
}

int runChild(const ChildRun& run)
{
  const std::string& config = run.config;
  const int64_t count = run.size;
  initToolkit();
  ZelvikPointSet::initClass();
  GlxWindow window(1024, 768);
  if (!windowReady(window))
    return 2;
  Record record = childRecord(run);
  record["host_mb"] = format(double(count) * 3.0 * sizeof(float) / 1048576.0);

  std::vector<float> xyz = makeCloud(count);
  OivArrayToPointSetAdaptor* view = nullptr;
  SoNode* coordinates = nullptr;
  SoNode* shape = nullptr;
  double start = nowMs();
  if (config == kCoin) {
    SoCoordinate3* coordinate3 = new SoCoordinate3;
    coordinate3->point.setValues(0, int(count), reinterpret_cast<const float(*)[3]>(xyz.data()));
    coordinates = coordinate3;
    shape = new SoPointSet;
    record["setup_ms"] = format(nowMs() - start);
  } else {
    view = new OivArrayToPointSetAdaptor(xyz.data(), int(count));
    const double viewMs = nowMs() - start;
    ZelvikPointSet* points = new ZelvikPointSet;
    points->setRenderingStyle(ZelvikPointSet::BUCKET_POINT_SET);
    points->setSubSampling(true);
    points->setStableThinning(config == kZelvikStable);
    start = nowMs();
    points->setPointSetView(view);
    const double bucketMs = nowMs() - start;
    float checksum = 0.f;
    const double passMs = timeMinMaxPass(xyz, 3, checksum);
    record["view_ms"] = format(viewMs);
    record["bucket_ms"] = format(bucketMs);
    record["minmax_ms"] = format(passMs);
    record["bucket_mpts_s"] = format(double(count) / bucketMs / 1000.0);
    record["minmax_mpts_s"] = format(double(count) / passMs / 1000.0);
    record["checksum"] = format(checksum);
    record["setup_ms"] = format(viewMs + bucketMs);
    shape = points;
  }
  SoSeparator* root = makeRoot(window.viewport(), coordinates, shape);
  root->ref();

  start = nowMs();
  window.render(root);
  record["first_frame_ms"] = format(nowMs() - start);
  recordFrames(record, window, root, run.frames, run.imagePath, kMinLitPixels);

  if (view != nullptr) {
    // Flicker: pixels that differ between two frames of the unchanged view.
    window.render(root);
    const std::vector<uint8_t> first = window.readPixels();
    window.render(root);
    const std::vector<uint8_t>& second = window.readPixels();
    int64_t changed = 0;
    for (size_t p = 0; p + 3 < first.size(); p += 4)
      if (first[p] != second[p] || first[p + 1] != second[p + 1] || first[p + 2] != second[p + 2])
        ++changed;
    record["flicker_share"] = format(double(changed) / double(first.size() / 4));
  }

  const Picks picks = recordPicks(record, window, root, run.frames);
  if (!picks.hit)
    record["pick_miss_ms"] = format(picks.bestMs);
  recordMachine(record, window);
  root->unref();
  delete view;
  printRecord(record);
  return 0;
}

std::string millions(int64_t count)
{
  char text[32];
  std::snprintf(text, sizeof text, "%gM", double(count) / 1e6);
  return text;
}

std::string sizeLabel(const Record& record)
{
  return millions(std::strtoll(record.at("size").c_str(), nullptr, 10));
}

// The parent: every configuration at every size, then the tables, the goals and the CSV.
int compare(const Options& options)
{
  const std::vector<int64_t>& sizes = options.sizes;
  const std::vector<const char*> configs = {kZelvik, kZelvikStable, kCoin};
  const std::vector<Record> results = runConfigurations(options, configs, "points");
  auto find = [&](const char* config, int64_t size) -> const Record& {
    return findRecord(results, config, size);
  };

  printRuns("Points: ZelvikPointSet (BUCKET_POINT_SET, sub-sampling, budget 500000) "
            "beside SoPointSet",
            "points", options.frames, results, sizeLabel);

  std::printf("\n");
  printTableHead({"points", "SoPointSet / ours frame (stable thinning off / on)",
                  "SoPointSet / ours pick", "bucketing Mpoints/s", "min/max pass Mpoints/s",
                  "bucketing / pass time", "flicker, share of pixels changed (off / on)"});
  for (int64_t size : sizes) {
    const Record& ours = find(kZelvik, size);
    const Record& stable = find(kZelvikStable, size);
    const Record& coin = find(kCoin, size);
    std::printf("| %s | %s / %s | %s | %s | %s | %s | %s / %s |\n", millions(size).c_str(),
                cell(number(coin, "frame_ms") / number(ours, "frame_ms")).c_str(),
                cell(number(coin, "frame_ms") / number(stable, "frame_ms")).c_str(),
                cell(number(coin, "pick_ms") / number(ours, "pick_ms")).c_str(),
                cell(number(ours, "bucket_mpts_s")).c_str(),
                cell(number(ours, "minmax_mpts_s")).c_str(),
                cell(number(ours, "bucket_ms") / number(ours, "minmax_ms")).c_str(),
                cell(number(ours, "flicker_share"), "%.4f").c_str(),
                cell(number(stable, "flicker_share"), "%.4f").c_str());
  }

  if (!sizes.empty()) {
    const int64_t smallest = sizes.front(), largest = sizes.back();
    std::printf("\nGoals\n");
    for (const char* config : {kZelvik, kZelvikStable}) {
      const double growth =
        number(find(config, largest), "frame_ms") / number(find(config, smallest), "frame_ms");
      const double speedup =
        number(find(kCoin, largest), "frame_ms") / number(find(config, largest), "frame_ms");
      std::printf("- %s: frame growth %s -> %s: %.2fx (goal <= 1.3x): %s\n", config,
                  millions(smallest).c_str(), millions(largest).c_str(), growth,
                  verdict(growth <= 1.3));
      std::printf("- %s: SoPointSet / ours at %s: %.1fx (goal >= 40x): %s\n", config,
                  millions(largest).c_str(), speedup, verdict(speedup >= 40.0));
    }
    const double flicker = number(find(kZelvikStable, largest), "flicker_share");
    std::printf("- flicker with stable thinning at %s: %.4f of the pixels (goal 0): %s\n",
                millions(largest).c_str(), flicker, verdict(flicker == 0.0));
    const double cost =
      number(find(kZelvikStable, largest), "frame_ms") / number(find(kZelvik, largest), "frame_ms");
    std::printf("- stable / fresh thinning frame time at %s: %.2fx (goal <= 1): %s\n",
                millions(largest).c_str(), cost, verdict(cost <= 1.0));
  }

  if (options.csvPath)
    writeCsv(options.csvPath, results,
             {"host_mb", "setup_ms", "first_frame_ms", "frame_ms", "frame_mean_ms", "pick_ms",
              "lit_pixels", "hwm_mb", "bucket_ms", "minmax_ms", "flicker_share"});
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  return runComparison(argc, argv, {2000000, 20000000}, 3, runChild, compare);
}
