#ifndef ZELVIK_BENCH_COMPARISONRUNS_H
#define ZELVIK_BENCH_COMPARISONRUNS_H

// What the programs that compare our nodes with the toolkit's own shapes share: each runs
// every configuration in a process of its own, so that each peak memory figure belongs to one
// configuration only; a child times frames and picks in a GLX window and prints one RESULT
// line, the parent prints the tables and the CSV.

#include <Inventor/SbLinear.h>
#include <Inventor/SbViewportRegion.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class SoNode;
class SoPerspectiveCamera;

namespace zelvik_bench {

class GlxWindow;

// One result line of a child run: "RESULT key=value key=value ...".
using Record = std::map<std::string, std::string>;

// A perspective camera looking from the south, 40° off the vertical, at the square
// [0, extent]² with heights within ±heightRange, framed by that box alone so that every
// configuration of a comparison sees the same view.
SoPerspectiveCamera* makeOverviewCamera(const SbViewportRegion& viewport, float extent,
                                        float heightRange);

// Peak resident set of this process so far (VmHWM), in kB; -1 when unknown.
int64_t peakResidentKb();
// Monotonic time in milliseconds.
double nowMs();
// Prints `record` as one RESULT line on stdout and flushes it.
void printRecord(const Record& record);
// Runs this program again with `arguments`, passes its other output through to stderr and
// returns its RESULT lines; `exitCode` receives the child's exit status.
std::vector<Record> runSelf(const std::vector<std::string>& arguments, int& exitCode);
// The value of `key` as a number, or NaN when absent.
double number(const Record& record, const char* key);

// A program's options: --sizes a,b,c --frames N --threads N --csv FILE --images DIR.
struct Options {
  std::vector<int64_t> sizes;
  int frames = 3;
  // The library's thread cap in every child; 0 leaves it to the cores the process may use.
  int threads = 0;
  const char* csvPath = nullptr;
  const char* imagePath = nullptr;
};

// What a child process runs: one configuration at one size.
struct ChildRun {
  std::string config;
  int64_t size = 0;
  int frames = 1;
  const char* imagePath = nullptr;
};

// A comparison program's main. First keeps freed heap memory (zelvik_apps::keepFreedHeapMemory),
// in the parent and in every child alike; then, in a child of runConfigurations, caps the
// library's threads as the parent asked and answers `runChild`; else answers `compare` over the
// options, with `sizes` unless --sizes gives others (sizes below `leastSize` or beyond 32 bits
// are passed over).
int runComparison(int argc, char** argv, std::initializer_list<int64_t> sizes, int64_t leastSize,
                  int (*runChild)(const ChildRun&), int (*compare)(const Options&));

// Runs every configuration at every size of `options`, in that order, each in a child process
// of its own ("--child CONFIG SIZE FRAMES THREADS [IMAGE]"), and returns one record per run,
// tagged with its config and size, and with "failed" set to the exit code of a child that
// failed. With an image directory, each child writes its last frame to
// DIR/PREFIX_CONFIG_SIZE.ppm.
std::vector<Record> runConfigurations(const Options& options,
                                      const std::vector<const char*>& configs,
                                      const char* imagePrefix);

// The record of `config` at `size` among `results`, or an empty one.
const Record& findRecord(const std::vector<Record>& results, const char* config, int64_t size);

// The RESULT record of `run`, holding its config and size.
Record childRecord(const ChildRun& run);

// The toolkit and the library's classes (ZelvikNodes::init), before a window is made.
void initToolkit();
// Whether `window` can be drawn in; if not, says so on stderr.
bool windowReady(const GlxWindow& window);

// After the warm-up frame of `root`, whose image is written to `imagePath` if there is one,
// times frames of it (at least `frames`, more while they are cheap: up to 40 while they add up
// to less than 2 s), each read back and checked for lit pixels, and records them: lit_pixels
// (the least of all frames, the warm-up's among them), frame_ok, and when every frame was lit
// frame_ms (the best), frame_mean_ms and frames.
void recordFrames(Record& record, GlxWindow& window, SoNode* root, int frames,
                  const char* imagePath, int64_t minLitPixels);

// What recordPicks measured.
struct Picks {
  double bestMs = 1e300;
  int count = 0;
  bool hit = true;
  SbVec3f point = SbVec3f(0.f, 0.f, 0.f);
};

// Times ray picks through the centre of the window, as many as recordFrames times frames but
// stopping at the first that finds nothing, and records picks, pick_ok and, when every pick
// hit, pick_ms (the best).
Picks recordPicks(Record& record, GlxWindow& window, SoNode* root, int frames);

// Records the renderer's name, the library's threads and the peak memory (hwm_mb).
void recordMachine(Record& record, const GlxWindow& window);

// A number with six significant digits, as the RESULT lines carry them.
std::string format(double value);
// A table cell: `value` after `pattern`, or n/a for NaN.
std::string cell(double value, const char* pattern = "%.1f");
const char* verdict(bool met);

// A table's head: its columns, then the line under them.
void printTableHead(const std::vector<const char*>& columns);

// The title, then one row a run: size (as `sizeLabel` writes it), host array, config (marked
// when its process failed), setup, first frame, best frame, best pick (marked when it missed),
// runs, lit pixels and peak memory.
void printRuns(const char* title, const char* sizeColumn, int frames,
               const std::vector<Record>& results, std::string (*sizeLabel)(const Record&));

// Writes config, size and `keys` of every record as CSV to `path`.
void writeCsv(const char* path, const std::vector<Record>& results,
              const std::vector<const char*>& keys);

} // namespace zelvik_bench

#endif
