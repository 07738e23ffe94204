// The grid node's screen-space error switch beside pixel sub-sampling and the budget, side by
// side in one run, in a headless OSMesa context of 1024 x 768 at the programs' default view
// (azimuth 20, elevation 35, the whole grid in view):
// - the programs' built-in terrain at 4096 x 3072 and 8192 x 8192;
// - a terrain of mixed roughness: a fractal with a flat valley, 4096 x 4096.
// For each: grid points drawn, best frame of 7 (the full resolution: one frame), and the share
// of pixels that differ from the full-resolution picture: a pixel differs when one of its
// channels differs by more than 8 of 255, the same count for every method. The switch is
// measured at each bound of --max-error, alone and under the budget (160000, the programs'
// default) as a cap; each line says whether it meets both goals against pixel sub-sampling:
// half its points or fewer, and no more differing pixels. Pixel sub-sampling is also drawn
// at the uniform steps either side of its own (pixel/2, pixel*2): the curve of points against
// differing pixels that one step over the whole grid gives. Every timed frame is checked for
// lit pixels. Pinned to 2 cores with `taskset -c 0,1`.
//   bench_screen_error [--sizes 4096,8192] [--max-error 0.25,0.5,1,2] [--png DIR]
//                      [--crack-free on|off] [--light above|programs]
// The scene is lit by a directional light from straight above (the toolkit's default
// direction), or with --light programs as the programs light it: a light from over the
// viewer's left shoulder and a fill light from the viewer.

#include "common/GridData.h"
#include "support/BenchFrames.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kMinLitPixels = 1000;
// Frames of each mode, the best timed; the full-resolution reference takes one.
constexpr int kFrames = 7;
constexpr int kBudget = 160000;
// Pairs of frames with skirts and without, in turns, at each bound.
constexpr int kPairs = 9;
// Skirts between tiles of different steps (--crack-free off measures the frames without).
bool g_crackFree = true;
bool g_programsLights = false;

ZelvikHeadlessRenderer& renderer()
{
  static ZelvikHeadlessRenderer* shared =
    zelvik_bench::makeRenderer(kWidth, kHeight, "bench_screen_error");
  return *shared;
}

double differingShare(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
  int64_t differing = 0;
  for (size_t p = 0; p < a.size(); p += 4) {
    bool differs = false;
    for (int c = 0; c < 3; ++c)
      differs = differs || std::abs(int(a[p + c]) - int(b[p + c])) > 8;
    differing += differs ? 1 : 0;
  }
  return double(differing) / double(a.size() / 4);
}

// Value noise at integer lattice points, smoothed between them.
float lattice(int x, int y)
{
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return float(h & 0xffffu) / 65535.0f;
}

float valueNoise(float x, float y)
{
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - float(x0), fy = y - float(y0);
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = lattice(x0, y0) + sx * (lattice(x0 + 1, y0) - lattice(x0, y0));
  const float b = lattice(x0, y0 + 1) + sx * (lattice(x0 + 1, y0 + 1) - lattice(x0, y0 + 1));
  return a + sy * (b - a);
}

// A fractal of 12 octaves over 40 x 40 km, 5 m of spacing at 8192, with a flat valley floor
// across its middle third where the fractal dips below it.
void makeMixedTerrain(int n, std::vector<float>& values, float& spacing)
{
  values.resize(size_t(n) * n);
  spacing = 40000.0f / float(n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float x = float(i) / float(n) * 8.0f, y = float(j) / float(n) * 8.0f;
      float h = 0.0f, amplitude = 1500.0f, f = 1.0f;
      for (int o = 0; o < 12; ++o, amplitude *= 0.5f, f *= 2.0f)
        h += amplitude * valueNoise(x * f + 17.0f * o, y * f);
      const float valley = std::fabs(float(j) / float(n) - 0.5f) * 3.0f;
      values[size_t(i) + size_t(j) * n] = std::max(h * std::min(valley, 1.0f), 600.0f);
    }
}

struct Mode {
  std::string name;
  bool pixelSubSampling;
  bool budget;
  float maxError;
  // Pixel sub-sampling's pixels per triangle: 2 is the programs' default; the others give
  // the uniform steps either side of it.
  int pixelsPerTriangle = 2;
};

struct Result {
  int64_t points;
  double ms;
  double differing;
};

class Scene {
public:
  Scene(float* values, int numI, int numJ, float spacingI, float spacingJ)
    : m_view(values, numI, numJ, spacingI, spacingJ, true)
  {
    m_view.setConcurrentReads(true);
    m_root = new SoSeparator;
    m_root->ref();
    m_root->renderCaching = SoSeparator::OFF;
    m_camera = new SoPerspectiveCamera;
    m_root->addChild(m_camera);
    m_light = new SoDirectionalLight;
    m_root->addChild(m_light);
    m_fillLight = new SoDirectionalLight;
    m_fillLight->on = g_programsLights;
    m_root->addChild(m_fillLight);
    SoShapeHints* hints = new SoShapeHints;
    hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
    m_root->addChild(hints);
    m_grid = new ZelvikGrid2D;
    m_grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    m_grid->setGridView(&m_view);
    m_root->addChild(m_grid);
    frame(numI * spacingI, numJ * spacingJ);
  }
  ~Scene() { m_root->unref(); }

  Result run(const Mode& mode, std::vector<unsigned char>& picture)
  {
    m_grid->setPixelSubSampling(mode.pixelSubSampling, mode.pixelsPerTriangle);
    m_grid->setSubSampling(mode.budget);
    m_grid->setRenderSorting(mode.budget);
    m_grid->setDrawingTarget(kBudget);
    m_grid->setMaxScreenError(mode.maxError);
    m_grid->setCrackFree(g_crackFree);
    ZelvikHeadlessRenderer& r = renderer();
    double best = 1e30;
    const int frames = mode.pixelSubSampling || mode.maxError > 0.0f ? kFrames : 1;
    for (int f = 0; f < frames; ++f) {
      const auto start = std::chrono::steady_clock::now();
      r.render(m_root);
      const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, ms);
    }
    picture.assign(r.getBuffer(), r.getBuffer() + size_t(kWidth) * kHeight * 4);
    if (zelvik_bench::litPixels(picture.data(), picture.size() / 4) < kMinLitPixels) {
      std::fprintf(stderr, "bench_screen_error: %s drew nothing\n", mode.name.c_str());
      std::exit(1);
    }
    return Result{m_grid->getFrameStatistics().pointsKept, best, 0.0};
  }

  // Frames under the bound `maxError` with skirts and without, in turns (kPairs pairs):
  // the medians of each and of their ratios, so that the load of the machine moves both alike.
  void skirtPairs(float maxError, double& withSkirts, double& without, double& ratio)
  {
    m_grid->setPixelSubSampling(false, 2);
    m_grid->setSubSampling(false);
    m_grid->setRenderSorting(false);
    m_grid->setMaxScreenError(maxError);
    std::vector<double> on, off, ratios;
    for (int p = 0; p < kPairs; ++p) {
      m_grid->setCrackFree(true);
      on.push_back(timedFrame());
      m_grid->setCrackFree(false);
      off.push_back(timedFrame());
      ratios.push_back(on.back() / off.back());
    }
    m_grid->setCrackFree(g_crackFree);
    withSkirts = median(on);
    without = median(off);
    ratio = median(ratios);
  }

  // Best of kFrames frames of the scene without the grid: what clearing and finishing a frame
  // cost, inside every figure above.
  double emptyFrame()
  {
    m_grid->ref();
    m_root->removeChild(m_grid);
    double best = 1e30;
    for (int f = 0; f < kFrames; ++f) {
      const auto start = std::chrono::steady_clock::now();
      renderer().render(m_root);
      best = std::min(best, std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start).count());
    }
    m_root->addChild(m_grid);
    m_grid->unref();
    return best;
  }

private:
  double timedFrame()
  {
    const auto start = std::chrono::steady_clock::now();
    renderer().render(m_root);
    const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (zelvik_bench::litPixels(renderer().getBuffer(), size_t(kWidth) * kHeight) < kMinLitPixels) {
      std::fprintf(stderr, "bench_screen_error: a frame drew nothing\n");
      std::exit(1);
    }
    return ms;
  }
  static double median(std::vector<double> v)
  {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  // The programs' default view: azimuth 20, elevation 35, the whole grid framed.
  void frame(float sizeX, float sizeY)
  {
    const float az = 20.0f * float(M_PI) / 180.0f, el = 35.0f * float(M_PI) / 180.0f;
    SbVec3f back(std::sin(az) * std::cos(el), -std::cos(az) * std::cos(el), std::sin(el));
    m_camera->pointAt(SbVec3f(0, 0, 0));
    const float radius = 0.5f * std::sqrt(sizeX * sizeX + sizeY * sizeY);
    const float distance = radius / std::tan(0.5f * m_camera->heightAngle.getValue());
    const SbVec3f centre(0.5f * sizeX, 0.5f * sizeY, 0.0f);
    m_camera->position = centre + back * distance;
    m_camera->pointAt(centre, SbVec3f(0, 0, 1));
    m_camera->nearDistance = distance * 0.05f;
    m_camera->farDistance = distance * 3.0f;
    if (!g_programsLights)
      return;
    SbVec3f right = SbVec3f(0, 0, 1).cross(back);
    right.normalize();
    const SbVec3f trueUp = back.cross(right);
    SbVec3f light = -back * 0.5f + right * 0.6f - trueUp * 0.6f;
    light.normalize();
    m_light->direction = light;
    m_light->intensity = 0.85f;
    m_fillLight->direction = -back;
    m_fillLight->intensity = 0.3f;
  }

  OivArrayToGrid2DAdaptor m_view;
  SoSeparator* m_root;
  SoPerspectiveCamera* m_camera;
  SoDirectionalLight* m_light;
  SoDirectionalLight* m_fillLight;
  ZelvikGrid2D* m_grid;
};

void writePpm(const std::string& path, const std::vector<unsigned char>& rgba)
{
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return;
  std::fprintf(file, "P6\n%d %d\n255\n", kWidth, kHeight);
  for (int y = kHeight - 1; y >= 0; --y)
    for (int x = 0; x < kWidth; ++x)
      std::fwrite(&rgba[size_t(x + y * kWidth) * 4], 1, 3, file);
  std::fclose(file);
}

void measure(const char* terrain, float* values, int numI, int numJ, float spacingI,
             float spacingJ, const std::vector<float>& maxErrors, const std::string& pngDir)
{
  Scene scene(values, numI, numJ, spacingI, spacingJ);
  std::vector<Mode> modes = {{"full", false, false, 0.0f},
                             {"pixel", true, false, 0.0f},
                             {"budget", true, true, 0.0f},
                             {"pixel/2", true, false, 0.0f, 1},
                             {"pixel*2", true, false, 0.0f, 4}};
  for (float e : maxErrors) {
    char name[32];
    std::snprintf(name, sizeof name, "error %g", double(e));
    modes.push_back({name, false, false, e});
    std::snprintf(name, sizeof name, "error %g+cap", double(e));
    modes.push_back({name, false, true, e});
  }
  std::vector<unsigned char> full, picture;
  Result pixel{0, 0.0, 0.0};
  for (const Mode& mode : modes) {
    const bool reference = &mode == &modes[0];
    std::vector<unsigned char>& shown = reference ? full : picture;
    Result result = scene.run(mode, shown);
    result.differing = reference ? 0.0 : differingShare(full, shown);
    if (mode.pixelSubSampling && !mode.budget && mode.pixelsPerTriangle == 2)
      pixel = result;
    std::printf("%-9s %5dx%-5d %-14s points %10lld  frame %8.2f ms  differing %6.3f %%", terrain,
                numI, numJ, mode.name.c_str(), (long long)result.points, result.ms,
                100.0 * result.differing);
    if (mode.maxError > 0.0f && pixel.points > 0) {
      const double share = double(result.points) / double(pixel.points);
      const bool fewer = share <= 0.5, closer = result.differing <= pixel.differing;
      std::printf("  points / pixel sub-sampling %.3f; goals: points %s, pixels %s", share,
                  fewer ? "met" : "not met", closer ? "met" : "not met");
    }
    std::printf("\n");
    if (!pngDir.empty()) {
      std::string file = mode.name;
      std::replace(file.begin(), file.end(), ' ', '_');
      writePpm(pngDir + "/" + terrain + "_" + std::to_string(numI) + "_" + file + ".ppm", shown);
    }
  }
  for (float e : maxErrors) {
    double on = 0.0, off = 0.0, ratio = 0.0;
    scene.skirtPairs(e, on, off, ratio);
    std::printf("%-9s %5dx%-5d error %-8g in turns, median of %d: with skirts %.2f ms, without "
                "%.2f ms, ratio %.3f\n",
                terrain, numI, numJ, double(e), kPairs, on, off, ratio);
  }
  std::printf("%-9s %5dx%-5d the scene without the grid: frame %.2f ms\n", terrain, numI, numJ,
              scene.emptyFrame());
  std::fflush(stdout);
}

// Numbers separated by commas.
template <class T> std::vector<T> parseList(const char* text)
{
  std::vector<T> values;
  for (const char* p = text; *p != '\0';) {
    values.push_back(T(std::atof(p)));
    p = std::strchr(p, ',') != nullptr ? std::strchr(p, ',') + 1 : p + std::strlen(p);
  }
  return values;
}

} // namespace

int main(int argc, char** argv)
{
  std::vector<int> sizes = {4096, 8192};
  std::vector<float> maxErrors = {0.25f, 0.5f, 1.0f, 2.0f};
  std::string pngDir;
  for (int a = 1; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--sizes") == 0)
      sizes = parseList<int>(argv[a + 1]);
    else if (std::strcmp(argv[a], "--max-error") == 0)
      maxErrors = parseList<float>(argv[a + 1]);
    else if (std::strcmp(argv[a], "--png") == 0)
      pngDir = argv[a + 1];
    else if (std::strcmp(argv[a], "--crack-free") == 0)
      g_crackFree = std::strcmp(argv[a + 1], "off") != 0;
    else if (std::strcmp(argv[a], "--light") == 0)
      g_programsLights = std::strcmp(argv[a + 1], "programs") == 0;
  }
  renderer();
  for (int size : sizes) {
    zelvik_apps::GridData builtIn;
    const int numJ = size == 4096 ? 3072 : size;
    zelvik_apps::makeSyntheticTerrain(size, numJ, builtIn);
    measure("built-in", builtIn.values.data(), size, numJ, builtIn.spacingI, builtIn.spacingJ,
            maxErrors, pngDir);
  }
  for (int size : sizes) {
    if (size > 4096)
      continue;
    std::vector<float> mixed;
    float spacing = 1.0f;
    makeMixedTerrain(size, mixed, spacing);
    measure("mixed", mixed.data(), size, size, spacing, spacing, maxErrors, pngDir);
  }
  return 0;
}
