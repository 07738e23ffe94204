/*
 * Measures each configuration in a fresh process and turns the results into tables and CSV.
 * runComparison picks the role from the arguments: a parent hands its options to `compare`, while
 * a child goes to `runChild`. runConfigurations and runSelf start the children and parse the
 * RESULT lines that printRecord writes on their side. In a child, recordFrames, recordPicks and
 * recordMachine add their figures to one Record, whose keys are the contract between both sides,
 * since the tables look values up by them.
 */
#include "ComparisonRuns.h"
#include "GlxWindow.h"
#include "ResidentMemory.h"
#include "common/Allocator.h"
#include "util/ParallelFor.h"

#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/SoDB.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zelvik_bench {

int64_t peakResidentKb()
{
  return zelvik_test::statusKb("VmHWM");
}

double nowMs()
{
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

void printRecord(const Record& record)
{
  // runSelf splits the line at whitespace, so neither a key nor a value may contain any.
  std::string line = "RESULT";
  for (const auto& entry : record)
    line += " " + entry.first + "=" + entry.second;
  std::printf("%s\n", line.c_str());
  // Stdout is a pipe in a child and so fully buffered; flushing sends the line on even if the
  // process crashes later.
  std::fflush(stdout);
}

std::vector<Record> runSelf(const std::vector<std::string>& arguments, int& exitCode)
{
  std::vector<Record> records;
  char self[4096];
  // readlink writes no terminator; the byte held back here is for the one added below.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  // Set before the early returns, so that a child that never started counts as failed.
  exitCode = -1;
  if (length <= 0)
    return records;
  self[length] = '\0';
  std::string command = std::string("'") + self + "'";
  for (const std::string& argument : arguments)
    command += " '" + argument + "'";
  std::fflush(stdout);
  FILE* child = popen(command.c_str(), "r");
  if (!child)
    return records;
  char line[4096];
  while (std::fgets(line, sizeof line, child)) {
    if (std::strncmp(line, "RESULT ", 7) != 0) {
      std::fputs(line, stderr);
      continue;
    }
    Record record;
    std::istringstream words(line + 7);
    std::string word;
    // Splits at the first '=': frame_ms=3.2 becomes key frame_ms with value 3.2, and a word
    // without '=' is dropped.
    while (words >> word) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos)
        record[word.substr(0, equals)] = word.substr(equals + 1);
    }
    records.push_back(record);
  }
  const int status = pclose(child);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return records;
}

double number(const Record& record, const char* key)
{
  const auto found = record.find(key);
  return found == record.end() ? std::nan("") : std::strtod(found->second.c_str(), nullptr);
}

std::vector<Record> runConfigurations(const Options& options,
                                      const std::vector<const char*>& configs,
                                      const char* imagePrefix)
{
  std::vector<Record> results;
  for (int64_t size : options.sizes)
    for (const char* config : configs) {
      std::fprintf(stderr, "running %s %lld ...\n", config, static_cast<long long>(size));
      // isChild reads these by position, so the order here and there must change together.
      std::vector<std::string> arguments = {"--child", config, std::to_string(size),
                                            std::to_string(options.frames),
                                            std::to_string(options.threads)};
      if (options.imagePath)
        arguments.push_back(std::string(options.imagePath) + "/" + imagePrefix + "_" + config +
                            "_" + std::to_string(size) + ".ppm");
      int exitCode = 0;
      std::vector<Record> records = runSelf(arguments, exitCode);
      // A child that printed nothing still gets a record. The config and size set below are what
      // findRecord and printRuns look up with at(), which throws when a key is missing.
      Record record = records.empty() ? Record() : records.front();
      record["config"] = config;
      record["size"] = std::to_string(size);
      if (exitCode != 0)
        record["failed"] = std::to_string(exitCode);
      results.push_back(record);
    }
  return results;
}

const Record& findRecord(const std::vector<Record>& results, const char* config, int64_t size)
{
  // Static, so that the reference stays valid after the return; a found record is instead a
  // reference into `results` and lives only as long as that vector is left unchanged.
  static const Record none;
  for (const Record& record : results)
    if (record.at("config") == config && record.at("size") == std::to_string(size))
      return record;
  return none;
}

SoPerspectiveCamera* makeOverviewCamera(const SbViewportRegion& viewport, float extent,
                                        float heightRange)
{
  // Returned without a reference, so the caller must ref the camera or add it to a scene.
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  // An unrotated camera looks along -z; 0.70 rad about x is about 40 degrees and turns that to
  // roughly (0, 0.64, -0.76), down and to the north.
  camera->orientation.setValue(SbRotation(SbVec3f(1.f, 0.f, 0.f), 0.70f));
  SoSeparator* frame = new SoSeparator;
  // viewAll applies an action to `frame`, and an unreferenced root would be deleted when the
  // action lets go of it; the unref below frees the box and its translation too.
  frame->ref();
  SoTranslation* centre = new SoTranslation;
  centre->translation.setValue(extent * 0.5f, extent * 0.5f, 0.f);
  SoCube* box = new SoCube;
  box->width = extent;
  box->height = extent;
  box->depth = 2.f * heightRange;
  frame->addChild(centre);
  frame->addChild(box);
  camera->viewAll(frame, viewport, 1.02f);
  frame->unref();
  // viewAll frames the bounding sphere; come closer so that the box fills the viewport.
  SbVec3f direction;
  camera->orientation.getValue().multVec(SbVec3f(0.f, 0.f, -1.f), direction);
  // The focal distance shrinks by as much as the camera advances, which keeps the focal point on
  // the box centre: from 1000 the camera moves 300 forward and 700 remain.
  const float distance = camera->focalDistance.getValue();
  camera->position = camera->position.getValue() + direction * (0.3f * distance);
  camera->focalDistance = 0.7f * distance;
  return camera;
}

namespace {

// The options, with `sizes` unless --sizes gives others; sizes below `leastSize` or beyond 32
// bits are passed over.
Options parseOptions(int argc, char** argv, std::initializer_list<int64_t> sizes, int64_t leastSize)
{
  Options options;
  options.sizes = sizes;
  // Options come in name and value pairs; a last name without a value is ignored, and an unknown
  // name is skipped with its value.
  for (int a = 1; a + 1 < argc; a += 2) {
    const char* value = argv[a + 1];
    if (std::strcmp(argv[a], "--sizes") == 0) {
      options.sizes.clear();
      // For 1000,2000 strtoll stops at the comma and the next pass starts after it. Text that is
      // no number ends the list, so 10,x,20 yields at most the 10.
      for (const char* p = value; *p;) {
        char* end = nullptr;
        const long long size = std::strtoll(p, &end, 10);
        if (end == p)
          break;
        if (size >= leastSize && size <= 0x7fffffffLL)
          options.sizes.push_back(size);
        p = *end == ',' ? end + 1 : end;
      }
    } else if (std::strcmp(argv[a], "--frames") == 0) {
      options.frames = std::max(1, std::atoi(value));
    } else if (std::strcmp(argv[a], "--threads") == 0) {
      options.threads = std::atoi(value);
    } else if (std::strcmp(argv[a], "--csv") == 0) {
      options.csvPath = value;
    } else if (std::strcmp(argv[a], "--images") == 0) {
      options.imagePath = value;
    }
  }
  return options;
}

// Whether this process is a child of runConfigurations; if so, `run` receives its arguments
// and the library's threads are capped as the parent asked.
bool isChild(int argc, char** argv, ChildRun& run)
{
  if (argc < 6 || std::strcmp(argv[1], "--child") != 0)
    return false;
  if (std::atoi(argv[5]) > 0)
    ZelvikNodes::setMaxThreads(std::atoi(argv[5]));
  run.config = argv[2];
  run.size = std::strtoll(argv[3], nullptr, 10);
  run.frames = std::max(1, std::atoi(argv[4]));
  run.imagePath = argc >= 7 ? argv[6] : nullptr;
  return true;
}

// Timed runs: at least `wanted`, more while they are cheap, so that the best of them is robust
// on a shared machine.
bool moreRuns(int done, int wanted, double timedMs)
{
  // With 3 wanted, 10 ms runs stop at the cap of 40, 100 ms runs after 20 and 900 ms runs after 3.
  // A `wanted` above 40 is still honoured, since the cap limits only the extra runs.
  constexpr double kMinTimedMs = 2000.0;
  constexpr int kMaxRuns = 40;
  return done < wanted || (timedMs < kMinTimedMs && done < kMaxRuns);
}

} // namespace

int runComparison(int argc, char** argv, std::initializer_list<int64_t> sizes, int64_t leastSize,
                  int (*runChild)(const ChildRun&), int (*compare)(const Options&))
{
  zelvik_apps::keepFreedHeapMemory();
  ChildRun child;
  if (isChild(argc, argv, child))
    return runChild(child);
  return compare(parseOptions(argc, argv, sizes, leastSize));
}

Record childRecord(const ChildRun& run)
{
  Record record;
  record["config"] = run.config;
  record["size"] = std::to_string(run.size);
  return record;
}

void initToolkit()
{
  SoDB::init();
  ZelvikNodes::init();
}

bool windowReady(const GlxWindow& window)
{
  if (!window.valid())
    std::fprintf(stderr, "no GLX window on $DISPLAY (run under Xvfb)\n");
  return window.valid();
}

void recordFrames(Record& record, GlxWindow& window, SoNode* root, int frames,
                  const char* imagePath, int64_t minLitPixels)
{
  double best = 1e300, sum = 0.0;
  int timed = 0;
  // Counts what is already in the back buffer, so the caller must have rendered the warm-up frame
  // before this call.
  int64_t minLit = window.countLitPixels();
  if (imagePath)
    window.writePpm(imagePath);
  for (int f = 0; moreRuns(f, frames, sum); ++f) {
    const double start = nowMs();
    window.render(root);
    const double elapsed = nowMs() - start;
    // Read back after the clock has stopped, so the check adds nothing to the frame time.
    const int64_t lit = window.countLitPixels();
    minLit = std::min(minLit, lit);
    // A dark frame ends the loop before it is added to the times; `minLit` is already lowered, so
    // frame_ok becomes 0 and no times are recorded.
    if (lit < minLitPixels) {
      std::fprintf(stderr, "%s %s: frame %d drew only %lld pixels\n", record["config"].c_str(),
                   record["size"].c_str(), f, static_cast<long long>(lit));
      break;
    }
    best = std::min(best, elapsed);
    sum += elapsed;
    ++timed;
  }
  record["lit_pixels"] = std::to_string(minLit);
  record["frame_ok"] = minLit >= minLitPixels ? "1" : "0";
  // A dark warm-up frame fails this too, even if each later frame was lit. Otherwise the loop ran
  // to its end and moreRuns allows at least one run, so `timed` is not zero.
  if (minLit >= minLitPixels) {
    record["frame_ms"] = format(best);
    record["frame_mean_ms"] = format(sum / timed);
    record["frames"] = std::to_string(timed);
  }
}

Picks recordPicks(Record& record, GlxWindow& window, SoNode* root, int frames)
{
  SoRayPickAction pick(window.viewport());
  pick.setPoint(SbVec2s(short(window.width() / 2), short(window.height() / 2)));
  Picks picks;
  double sum = 0.0;
  // `hit` starts out true to let the first pick run. The miss that ends the loop is still counted
  // in `count`.
  for (; moreRuns(picks.count, frames, sum) && picks.hit; ++picks.count) {
    const double start = nowMs();
    pick.apply(root);
    const double elapsed = nowMs() - start;
    const SoPickedPoint* picked = pick.getPickedPoint();
    picks.hit = picked != nullptr;
    // Copied at once, because the picked point belongs to the action and goes away with its next
    // apply.
    if (picks.hit)
      picks.point = picked->getPoint();
    picks.bestMs = std::min(picks.bestMs, elapsed);
    sum += elapsed;
  }
  record["picks"] = std::to_string(picks.count);
  record["pick_ok"] = picks.hit ? "1" : "0";
  if (picks.hit)
    record["pick_ms"] = format(picks.bestMs);
  return picks;
}

void recordMachine(Record& record, const GlxWindow& window)
{
  std::string renderer = window.renderer();
  // Spaces would split the name into several words in the RESULT line, and runSelf would keep only
  // the first.
  std::replace(renderer.begin(), renderer.end(), ' ', '_');
  record["renderer"] = renderer;
  record["library_threads"] = std::to_string(ZelvikUtil::threadCount());
  record["hwm_mb"] = format(double(peakResidentKb()) / 1024.0);
}

std::string format(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string cell(double value, const char* pattern)
{
  if (std::isnan(value))
    return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

const char* verdict(bool met)
{
  return met ? "MET" : "NOT MET";
}

void printTableHead(const std::vector<const char*>& columns)
{
  std::string head = "|", line = "|";
  for (const char* column : columns) {
    head += std::string(" ") + column + " |";
    line += "---|";
  }
  std::printf("%s\n%s\n", head.c_str(), line.c_str());
}

void printRuns(const char* title, const char* sizeColumn, int frames,
               const std::vector<Record>& results, std::string (*sizeLabel)(const Record&))
{
  // The 40 runs and 2 s repeat the limits in moreRuns, and 1024 x 768 the default size of
  // GlxWindow; a change there has to be made here too.
  std::printf("\n%s, 1024 x 768, best of at least %d runs after a warm-up frame\n"
              "(more runs, up to 40, while they add up to less than 2 s)\n\n",
              title, frames);
  printTableHead({sizeColumn, "host array MB", "config", "setup ms", "first frame ms", "frame ms",
                  "pick ms", "runs (frames/picks)", "lit pixels", "peak MB (VmHWM)"});
  for (const Record& record : results) {
    const auto failed = record.find("failed");
    const std::string config =
      record.at("config") +
      (failed == record.end() ? std::string() : " (failed, exit " + failed->second + ")");
    const bool miss = record.count("pick_miss_ms") != 0;
    std::printf("| %s | %s | %s | %s | %s | %s | %s%s | %s/%s | %s | %s |\n",
                sizeLabel(record).c_str(), cell(number(record, "host_mb")).c_str(), config.c_str(),
                cell(number(record, "setup_ms")).c_str(),
                cell(number(record, "first_frame_ms")).c_str(),
                cell(number(record, "frame_ms"), "%.2f").c_str(),
                cell(number(record, miss ? "pick_miss_ms" : "pick_ms"), "%.3f").c_str(),
                miss ? " (miss)" : "", cell(number(record, "frames"), "%.0f").c_str(),
                cell(number(record, "picks"), "%.0f").c_str(),
                cell(number(record, "lit_pixels"), "%.0f").c_str(),
                cell(number(record, "hwm_mb"), "%.0f").c_str());
  }
}

void writeCsv(const char* path, const std::vector<Record>& results,
              const std::vector<const char*>& keys)
{
  FILE* csv = std::fopen(path, "w");
  if (!csv)
    return;
  std::fprintf(csv, "config,size");
  for (const char* key : keys)
    std::fprintf(csv, ",%s", key);
  std::fprintf(csv, "\n");
  for (const Record& record : results) {
    std::fprintf(csv, "%s,%s", record.at("config").c_str(), record.at("size").c_str());
    for (const char* key : keys) {
      // An absent key leaves its field empty but keeps the comma, so later columns stay aligned.
      const auto found = record.find(key);
      std::fprintf(csv, ",%s", found == record.end() ? "" : found->second.c_str());
    }
    std::fprintf(csv, "\n");
  }
  std::fclose(csv);
}

} // namespace zelvik_bench
