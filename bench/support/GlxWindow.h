#ifndef ZELVIK_BENCH_GLXWINDOW_H
#define ZELVIK_BENCH_GLXWINDOW_H

// A mapped X window with a direct GLX context made current, for benchmarks that compare our
// nodes with the toolkit's own shapes: the toolkit's vertex-array paths only draw through GLX.

#include <Inventor/SbViewportRegion.h>

class SoPerspectiveCamera;

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class SoNode;

namespace zelvik_bench {

class GlxWindow {
public:
  // Opens $DISPLAY, creates and maps a double-buffered RGBA window with a depth buffer and
  // makes a GLX context current on it. valid() tells whether all of it worked.
  GlxWindow(int width = 1024, int height = 768);
  ~GlxWindow();
  GlxWindow(const GlxWindow&) = delete;
  GlxWindow& operator=(const GlxWindow&) = delete;

  bool valid() const { return m_context != nullptr; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  SbViewportRegion viewport() const { return SbViewportRegion(m_width, m_height); }
  uint32_t cacheContext() const { return m_cacheContext; }
  // GL_RENDERER of the context, for the report.
  const char* renderer() const;

  // Clears to black, applies an SoGLRenderAction to `root` and waits with glFinish.
  void render(SoNode* root);
  // Reads the back buffer and counts the pixels that are not black.
  int64_t countLitPixels();
  // Writes the back buffer as a binary PPM (top row first).
  bool writePpm(const char* path);
  // Reads the back buffer: RGBA bytes, bottom row first.
  const std::vector<uint8_t>& readPixels()
  {
    readBack();
    return m_pixels;
  }

private:
  void readBack();

  void* m_display = nullptr;
  unsigned long m_window = 0;
  unsigned long m_colormap = 0;
  void* m_context = nullptr;
  int m_width;
  int m_height;
  uint32_t m_cacheContext = 0;
  std::vector<uint8_t> m_pixels;
};

// Helpers for the comparison programs, which run every configuration in a process of its
// own so that each peak memory figure belongs to one configuration only.

// One result line of a child run: "RESULT key=value key=value ...".
using Record = std::map<std::string, std::string>;

// Peak resident set of this process so far (VmHWM), in kB; -1 when unknown.
// A perspective camera looking from the south, 40° off the vertical, at the square
// [0, extent]² with heights within ±heightRange, framed by that box alone so that every
// configuration of a comparison sees the same view.
SoPerspectiveCamera* makeOverviewCamera(const SbViewportRegion& viewport, float extent,
                                        float heightRange);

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

// Runs every configuration at every size, in that order, each in a child process of its own
// ("--child CONFIG SIZE FRAMES THREADS [IMAGE]"), and returns one record per run, tagged with
// its config and size, and with "failed" set to the exit code of a child that failed. With an
// image directory, each child writes its last frame to DIR/PREFIX_CONFIG_SIZE.ppm. A child
// caps the library's threads at `threads` (ZelvikNodes::setMaxThreads) when it is above 0.
std::vector<Record> runConfigurations(const std::vector<int64_t>& sizes,
                                      const std::vector<const char*>& configs, int frames,
                                      const char* imageDirectory, const char* imagePrefix,
                                      int threads = 0);

// The record of `config` at `size` among `results`, or an empty one.
const Record& findRecord(const std::vector<Record>& results, const char* config, int64_t size);

} // namespace zelvik_bench

#endif
