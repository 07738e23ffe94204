// ZelvikGrid2D beside the toolkit's own SoQuadMesh holding the same full grid, on synthetic
// terrains of 1024², 4096² and 8192² points: frame time of a whole-grid view, time of a ray
// pick through the centre of the viewport after a render, and peak memory. Everything is
// drawn in one GLX window on Xvfb (the toolkit's vertex-array paths draw nothing under
// OSMesa), 1024 × 768, with the same camera, light and material for every configuration.
// Each configuration runs in a process of its own so that its peak memory is its own; the
// parent prints the table side by side and can write it as CSV for the plots.
//
//   bench_grid_vs_coin [--sizes 1024,4096,8192] [--frames 3] [--threads N] [--csv file]
//
// --threads caps the library's threads (ZelvikNodes::setMaxThreads); without it they follow
// the cores the process may use (its affinity mask: `taskset -c 0,1` gives 2).
//
// Beside them, the strips of our budget frame collected once (through a callback action)
// and drawn from one prebuilt array with one glMultiDrawArrays: the least this OpenGL needs
// for that frame, which no way of walking the grid can beat.
//
// Every timed frame is read back and must have lit pixels, and every timed pick must hit:
// a frame that drew nothing or a pick that found nothing is reported as such, not as a time.

#include "common/Allocator.h"
#include "support/GlxWindow.h"
#include "util/ParallelFor.h"

#include "gl/MultiDrawArrays.h"
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/SoDB.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoQuadMesh.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoTranslation.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using zelvik_bench::GlxWindow;
using zelvik_bench::Record;
using zelvik_bench::number;

namespace {

constexpr float kExtent = 10000.f;   // the terrain spans [0, kExtent]² whatever its size
constexpr float kHeightRange = 500.f; // heights stay within ±kHeightRange
constexpr int64_t kMinLitPixels = 10000;

// Timed runs: at least the requested count, more while they are cheap, so that the best
// of them is robust on a shared machine.
constexpr double kMinTimedMs = 2000.0;
constexpr int kMaxRuns = 40;

bool moreRuns(int done, int wanted, double timedMs)
{
  return done < wanted || (timedMs < kMinTimedMs && done < kMaxRuns);
}

const char* const kZelvikBudget = "zelvik-budget";
const char* const kZelvikFull = "zelvik-full";
const char* const kCoin = "coin-quadmesh";
// The strips our budget frame draws, collected once and drawn from one prebuilt array in one
// glMultiDrawArrays: what this machine's OpenGL needs for that frame at the least.
const char* const kPrebuilt = "budget-strips-prebuilt";

// Strips rebuilt from the triangles a callback action receives after a render: a triangle
// that shares its first two vertices with the last two of the open strip continues it.
class PrebuiltStrips {
public:
  explicit PrebuiltStrips(SoNode* root, const SbViewportRegion& viewport)
  {
    SoCallbackAction collect(viewport);
    collect.addTriangleCallback(ZelvikGrid2D::getClassTypeId(), triangle, this);
    collect.apply(root);
    close();
  }
  int64_t triangles() const { return m_triangles; }
  size_t strips() const { return m_firsts.size(); }
  // An SoCallback that draws the strips with the traversal's lighting and material.
  SoCallback* node()
  {
    SoCallback* callback = new SoCallback;
    callback->setCallback(draw, this);
    return callback;
  }

private:
  static void triangle(void* data, SoCallbackAction*, const SoPrimitiveVertex* a,
                       const SoPrimitiveVertex* b, const SoPrimitiveVertex* c)
  {
    PrebuiltStrips& self = *static_cast<PrebuiltStrips*>(data);
    ++self.m_triangles;
    const size_t n = self.m_positions.size() / 3 - size_t(self.m_first);
    if (n >= 3 && self.sameAsVertex(n - 2, a, b) && self.sameAsVertex(n - 1, b, a)) {
      self.add(c);
      return;
    }
    self.close();
    self.add(a);
    self.add(b);
    self.add(c);
  }
  // Vertex `k` of the open strip is `v`, or `w` where the strip's winding swaps the two.
  bool sameAsVertex(size_t k, const SoPrimitiveVertex* v, const SoPrimitiveVertex* w) const
  {
    const float* p = &m_positions[3 * (size_t(m_first) + k)];
    const SbVec3f& q = v->getPoint();
    const SbVec3f& r = w->getPoint();
    return (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) ||
           (p[0] == r[0] && p[1] == r[1] && p[2] == r[2]);
  }
  void add(const SoPrimitiveVertex* v)
  {
    const SbVec3f& p = v->getPoint();
    const SbVec3f& n = v->getNormal();
    m_positions.insert(m_positions.end(), {p[0], p[1], p[2]});
    m_normals.insert(m_normals.end(), {n[0], n[1], n[2]});
  }
  void close()
  {
    const GLint end = GLint(m_positions.size() / 3);
    if (end - m_first >= 3) {
      m_firsts.push_back(m_first);
      m_counts.push_back(end - m_first);
    }
    m_first = end;
  }
  static void draw(void* data, SoAction* action)
  {
    if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
      return;
    const PrebuiltStrips& self = *static_cast<const PrebuiltStrips*>(data);
    const ZelvikGL::MultiDrawArrays multiDraw = ZelvikGL::MultiDrawArrays::lookUp();
    if (!multiDraw.available())
      return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, self.m_positions.data());
    glNormalPointer(GL_FLOAT, 0, self.m_normals.data());
    multiDraw.draw(GL_TRIANGLE_STRIP, self.m_firsts.data(), self.m_counts.data(),
                   GLsizei(self.m_firsts.size()));
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }

  std::vector<float> m_positions;
  std::vector<float> m_normals;
  std::vector<GLint> m_firsts;
  std::vector<GLsizei> m_counts;
  GLint m_first = 0;
  int64_t m_triangles = 0;
};

float terrainHeight(float x, float y)
{
  return 260.f * std::sin(x * 0.00067f) * std::cos(y * 0.00091f) +
         120.f * std::sin(x * 0.0027f + y * 0.0019f) +
         45.f * std::sin(x * 0.011f) * std::sin(y * 0.013f) +
         6.f * std::cos(x * 0.047f - y * 0.039f);
}

// A size × size height field in the grid's linear order (i fastest).
std::vector<float> makeTerrain(int size)
{
  std::vector<float> values(size_t(size) * size_t(size));
  const float spacing = kExtent / float(size - 1);
  for (int j = 0; j < size; ++j) {
    const float y = float(j) * spacing;
    float* row = values.data() + size_t(j) * size_t(size);
    for (int i = 0; i < size; ++i)
      row[i] = terrainHeight(float(i) * spacing, y);
  }
  return values;
}

SoSeparator* makeRoot(const SbViewportRegion& viewport, SoNode* shape, bool clockwise)
{
  SoSeparator* root = new SoSeparator;
  // Caching would turn later frames into display-list replays of the first one.
  root->renderCaching = SoSeparator::OFF;
  root->addChild(zelvik_bench::makeOverviewCamera(viewport, kExtent, kHeightRange));
  SoDirectionalLight* light = new SoDirectionalLight;
  light->direction.setValue(-0.4f, 0.5f, -0.75f);
  root->addChild(light);
  SoMaterial* material = new SoMaterial;
  material->diffuseColor.setValue(0.75f, 0.65f, 0.45f);
  material->ambientColor.setValue(0.25f, 0.25f, 0.25f);
  root->addChild(material);
  // Two-sided lighting for both: our strips carry normals that follow their winding, which
  // faces down in most of the grid, so one-sided lighting from above leaves them dark. The
  // ordering names each shape's upward faces as front faces (the quad mesh winds clockwise
  // seen from above), so both are lit alike.
  SoShapeHints* hints = new SoShapeHints;
  hints->vertexOrdering = clockwise ? SoShapeHints::CLOCKWISE : SoShapeHints::COUNTERCLOCKWISE;
  hints->shapeType = SoShapeHints::UNKNOWN_SHAPE_TYPE;
  root->addChild(hints);
  root->addChild(shape);
  return root;
}

// The full grid as the toolkit's own mesh: positions and central-difference normals,
// written straight into the vertex property's fields.
SoQuadMesh* makeQuadMesh(const std::vector<float>& values, int size)
{
  const float spacing = kExtent / float(size - 1);
  const int64_t count = int64_t(size) * size;
  SoVertexProperty* property = new SoVertexProperty;
  property->normalBinding = SoVertexProperty::PER_VERTEX;
  property->vertex.setNum(int(count));
  property->normal.setNum(int(count));
  SbVec3f* vertices = property->vertex.startEditing();
  SbVec3f* normals = property->normal.startEditing();
  for (int j = 0; j < size; ++j) {
    const int jm = std::max(j - 1, 0), jp = std::min(j + 1, size - 1);
    for (int i = 0; i < size; ++i) {
      const int im = std::max(i - 1, 0), ip = std::min(i + 1, size - 1);
      const size_t k = size_t(i) + size_t(j) * size_t(size);
      vertices[k].setValue(float(i) * spacing, float(j) * spacing, values[k]);
      const float dzdx = (values[size_t(ip) + size_t(j) * size_t(size)] -
                          values[size_t(im) + size_t(j) * size_t(size)]) /
                         (float(ip - im) * spacing);
      const float dzdy = (values[size_t(i) + size_t(jp) * size_t(size)] -
                          values[size_t(i) + size_t(jm) * size_t(size)]) /
                         (float(jp - jm) * spacing);
      SbVec3f normal(-dzdx, -dzdy, 1.f);
      normal.normalize();
      normals[k] = normal;
    }
  }
  property->vertex.finishEditing();
  property->normal.finishEditing();
  SoQuadMesh* mesh = new SoQuadMesh;
  mesh->vertexProperty = property;
  mesh->verticesPerRow = size;
  mesh->verticesPerColumn = size;
  return mesh;
}

std::string format(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// One configuration at one size, in this process: builds the scene, renders a warm-up
// frame, then `frames` timed frames and `frames` picks, and prints one RESULT line.
int runChild(const std::string& config, int size, int frames, const char* imagePath)
{
  SoDB::init();
  ZelvikNodes::init();
  GlxWindow window(1024, 768);
  if (!window.valid()) {
    std::fprintf(stderr, "no GLX window on $DISPLAY (run under Xvfb)\n");
    return 2;
  }
  Record record;
  record["config"] = config;
  record["size"] = std::to_string(size);
  record["host_mb"] = format(double(size) * double(size) * sizeof(float) / 1048576.0);

  std::vector<float> values = makeTerrain(size);
  OivArrayToGrid2DAdaptor* view = nullptr;
  SoNode* shape = nullptr;
  double setupStart = zelvik_bench::nowMs();
  if (config == kCoin) {
    shape = makeQuadMesh(values, size);
  } else {
    view = new OivArrayToGrid2DAdaptor(values.data(), size, size, kExtent / float(size - 1),
                                       kExtent / float(size - 1), true);
    ZelvikGrid2D* grid = new ZelvikGrid2D;
    grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    grid->setRenderCulling(true);
    if (config == kZelvikBudget || config == kPrebuilt) {
      grid->setSubSampling(true);
      grid->setPixelSubSampling(true, 2);
    } else {
      grid->setSubSampling(false);
      grid->setPixelSubSampling(false, 2);
    }
    grid->setGridView(view);
    shape = grid;
  }
  record["setup_ms"] = format(zelvik_bench::nowMs() - setupStart);
  SoSeparator* root = makeRoot(window.viewport(), shape, config == kCoin);
  root->ref();

  // The first frame builds our normals cache (and the toolkit's own per-shape state).
  double start = zelvik_bench::nowMs();
  window.render(root);
  record["first_frame_ms"] = format(zelvik_bench::nowMs() - start);
  // The prebuilt strips take the grid's place after its first frame; the grid stays alive
  // for its statistics.
  shape->ref();
  std::unique_ptr<PrebuiltStrips> prebuilt;
  if (config == kPrebuilt) {
    prebuilt.reset(new PrebuiltStrips(root, window.viewport()));
    record["strip_triangles"] = std::to_string(prebuilt->triangles());
    record["strips"] = std::to_string(prebuilt->strips());
    root->replaceChild(shape, prebuilt->node());
  }
  const int64_t firstLit = window.countLitPixels();
  if (imagePath)
    window.writePpm(imagePath);

  double bestFrame = 1e300, sumFrame = 0.0;
  int timedFrames = 0;
  int64_t minLit = firstLit;
  for (int f = 0; moreRuns(f, frames, sumFrame); ++f) {
    start = zelvik_bench::nowMs();
    window.render(root);
    const double elapsed = zelvik_bench::nowMs() - start;
    const int64_t lit = window.countLitPixels();
    minLit = std::min(minLit, lit);
    if (lit < kMinLitPixels) {
      std::fprintf(stderr, "%s %d: frame %d drew only %lld pixels\n", config.c_str(), size, f,
                   static_cast<long long>(lit));
      break;
    }
    bestFrame = std::min(bestFrame, elapsed);
    sumFrame += elapsed;
    ++timedFrames;
  }
  record["lit_pixels"] = std::to_string(minLit);
  if (view != nullptr) {
    // What the last frame drew: a budget frame's cost follows the points it keeps.
    const ZelvikGrid2D::FrameStatistics& drawn =
      static_cast<ZelvikGrid2D*>(shape)->getFrameStatistics();
    record["tiles_drawn"] = std::to_string(drawn.tilesDrawn);
    record["points_kept"] = std::to_string(drawn.pointsKept);
    record["max_step"] = std::to_string(drawn.maxStep);
  }
  record["frame_ok"] = minLit >= kMinLitPixels ? "1" : "0";
  if (minLit >= kMinLitPixels) {
    record["frame_ms"] = format(bestFrame);
    record["frame_mean_ms"] = format(sumFrame / timedFrames);
    record["frames"] = std::to_string(timedFrames);
  }

  // The pick follows a render: our node picks among what that render kept.
  SoRayPickAction pick(window.viewport());
  pick.setPoint(SbVec2s(short(window.width() / 2), short(window.height() / 2)));
  double bestPick = 1e300, sumPick = 0.0;
  int picks = 0;
  bool hit = true;
  SbVec3f hitPoint(0.f, 0.f, 0.f);
  for (; moreRuns(picks, frames, sumPick) && hit; ++picks) {
    start = zelvik_bench::nowMs();
    pick.apply(root);
    const double elapsed = zelvik_bench::nowMs() - start;
    const SoPickedPoint* picked = pick.getPickedPoint();
    hit = picked != nullptr;
    if (hit)
      hitPoint = picked->getPoint();
    bestPick = std::min(bestPick, elapsed);
    sumPick += elapsed;
  }
  record["picks"] = std::to_string(picks);
  record["pick_ok"] = hit ? "1" : "0";
  if (hit) {
    record["pick_ms"] = format(bestPick);
    record["pick_x"] = format(hitPoint[0]);
    record["pick_y"] = format(hitPoint[1]);
    record["pick_z"] = format(hitPoint[2]);
  }
  std::string renderer = window.renderer();
  std::replace(renderer.begin(), renderer.end(), ' ', '_');
  record["renderer"] = renderer;
  record["library_threads"] = std::to_string(ZelvikUtil::threadCount());
  record["hwm_mb"] = format(double(zelvik_bench::peakResidentKb()) / 1024.0);
  root->unref();
  shape->unref();
  delete view;
  zelvik_bench::printRecord(record);
  return 0;
}

std::vector<int> parseSizes(const char* text)
{
  std::vector<int> sizes;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p)
      break;
    if (value >= 2)
      sizes.push_back(int(value));
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

std::string cell(double value, const char* pattern = "%.1f")
{
  if (std::isnan(value))
    return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

const char* verdict(bool met) { return met ? "MET" : "NOT MET"; }

// The configuration's name, marked when its process failed.
std::string configLabel(const Record& record)
{
  const auto failed = record.find("failed");
  return record.at("config") +
         (failed == record.end() ? std::string() : " (failed, exit " + failed->second + ")");
}

} // namespace

int main(int argc, char** argv)
{
  // Before anything allocates, in the parent and in every child alike.
  zelvik_apps::keepFreedHeapMemory();
  std::vector<int> sizes = {1024, 4096, 8192};
  int frames = 3;
  // The library's thread cap in every child; 0 leaves it to the cores the process may use.
  int threads = 0;
  const char* csvPath = nullptr;
  const char* imagePath = nullptr;
  if (argc >= 6 && std::strcmp(argv[1], "--child") == 0) {
    if (std::atoi(argv[5]) > 0)
      ZelvikNodes::setMaxThreads(std::atoi(argv[5]));
    return runChild(argv[2], std::atoi(argv[3]), std::max(1, std::atoi(argv[4])),
                    argc >= 7 ? argv[6] : nullptr);
  }
  for (int a = 1; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--sizes") == 0)
      sizes = parseSizes(argv[a + 1]);
    else if (std::strcmp(argv[a], "--frames") == 0)
      frames = std::max(1, std::atoi(argv[a + 1]));
    else if (std::strcmp(argv[a], "--threads") == 0)
      threads = std::atoi(argv[a + 1]);
    else if (std::strcmp(argv[a], "--csv") == 0)
      csvPath = argv[a + 1];
    else if (std::strcmp(argv[a], "--images") == 0)
      imagePath = argv[a + 1];
  }

  const std::vector<const char*> configs = {kZelvikBudget, kPrebuilt, kZelvikFull, kCoin};
  const std::vector<int64_t> runSizes(sizes.begin(), sizes.end());
  const std::vector<Record> results =
    zelvik_bench::runConfigurations(runSizes, configs, frames, imagePath, "grid", threads);
  auto find = [&](const char* config, int size) -> const Record& {
    return zelvik_bench::findRecord(results, config, size);
  };

  std::printf("\nGrid: ZelvikGrid2D (TILE_TRIANGLE_STRIP_SET) beside SoQuadMesh, 1024 x 768, "
              "best of at least %d runs after a warm-up frame\n"
              "(more runs, up to 40, while they add up to less than 2 s)\n\n",
              frames);
  std::printf("| grid | host array MB | config | setup ms | first frame ms | frame ms | "
              "pick ms | runs (frames/picks) | lit pixels | peak MB (VmHWM) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Record& record : results)
    std::printf("| %s² | %s | %s | %s | %s | %s | %s | %s/%s | %s | %s |\n",
                record.at("size").c_str(),
                cell(number(record, "host_mb")).c_str(), configLabel(record).c_str(),
                cell(number(record, "setup_ms")).c_str(),
                cell(number(record, "first_frame_ms")).c_str(),
                cell(number(record, "frame_ms"), "%.2f").c_str(),
                cell(number(record, "pick_ms"), "%.3f").c_str(),
                cell(number(record, "frames"), "%.0f").c_str(),
                cell(number(record, "picks"), "%.0f").c_str(),
                cell(number(record, "lit_pixels"), "%.0f").c_str(),
                cell(number(record, "hwm_mb"), "%.0f").c_str());

  std::printf("\n| grid | SoQuadMesh / ours (budget) frame | SoQuadMesh / ours (full) frame | "
              "SoQuadMesh / ours (budget) pick | SoQuadMesh / ours (full) pick |\n");
  std::printf("|---|---|---|---|---|\n");
  for (int size : sizes) {
    const Record& budget = find(kZelvikBudget, size);
    const Record& full = find(kZelvikFull, size);
    const Record& coin = find(kCoin, size);
    std::printf("| %d² | %s | %s | %s | %s |\n", size,
                cell(number(coin, "frame_ms") / number(budget, "frame_ms")).c_str(),
                cell(number(coin, "frame_ms") / number(full, "frame_ms"), "%.2f").c_str(),
                cell(number(coin, "pick_ms") / number(budget, "pick_ms")).c_str(),
                cell(number(coin, "pick_ms") / number(full, "pick_ms")).c_str());
  }

  if (!sizes.empty()) {
    const int smallest = sizes.front(), largest = sizes.back();
    const double growth = number(find(kZelvikBudget, largest), "frame_ms") /
                          number(find(kZelvikBudget, smallest), "frame_ms");
    const double speedup = number(find(kCoin, largest), "frame_ms") /
                           number(find(kZelvikBudget, largest), "frame_ms");
    bool fullNoSlower = true;
    double worstFull = 0.0, worstPick = 1e300;
    for (int size : sizes) {
      const double ratio =
        number(find(kZelvikFull, size), "frame_ms") / number(find(kCoin, size), "frame_ms");
      fullNoSlower = fullNoSlower && ratio <= 1.0;
      worstFull = std::isnan(ratio) ? ratio : std::max(worstFull, ratio);
      const double pickRatio =
        number(find(kCoin, size), "pick_ms") / number(find(kZelvikBudget, size), "pick_ms");
      worstPick = std::isnan(pickRatio) ? pickRatio : std::min(worstPick, pickRatio);
    }
    std::printf("\nGoals\n");
    std::printf("- budget frame growth %d² -> %d²: %.2fx (goal <= 1.3x): %s\n", smallest,
                largest, growth, verdict(growth <= 1.3));
    std::printf("- SoQuadMesh / ours (budget) at %d²: %.1fx (goal >= 50x): %s\n", largest,
                speedup, verdict(speedup >= 50.0));
    std::printf("- ours at full resolution / SoQuadMesh, worst size: %.2fx (goal <= 1x): %s\n",
                worstFull, verdict(fullNoSlower && !std::isnan(worstFull)));
    std::printf("- SoQuadMesh pick / ours (budget) pick, worst size: %.1fx (goal >= 100x): %s\n",
                worstPick, verdict(worstPick >= 100.0));
    const double budgetMs = number(find(kZelvikBudget, largest), "frame_ms");
    const double prebuiltMs = number(find(kPrebuilt, largest), "frame_ms");
    std::printf("- budget frame at %d²: %.2f ms (goal <= 10 ms): %s; the same strips from one "
                "prebuilt array: %.2f ms, ours / that %.2f\n",
                largest, budgetMs, verdict(budgetMs <= 10.0), prebuiltMs,
                budgetMs / prebuiltMs);
  }

  if (csvPath) {
    FILE* csv = std::fopen(csvPath, "w");
    if (csv) {
      std::fprintf(csv, "config,size,host_mb,setup_ms,first_frame_ms,frame_ms,frame_mean_ms,"
                        "pick_ms,lit_pixels,hwm_mb\n");
      const char* const keys[] = {"host_mb", "setup_ms", "first_frame_ms", "frame_ms",
                                  "frame_mean_ms", "pick_ms", "lit_pixels", "hwm_mb"};
      for (const Record& record : results) {
        std::fprintf(csv, "%s,%s", record.at("config").c_str(), record.at("size").c_str());
        for (const char* key : keys) {
          const auto found = record.find(key);
          std::fprintf(csv, ",%s", found == record.end() ? "" : found->second.c_str());
        }
        std::fprintf(csv, "\n");
      }
      std::fclose(csv);
    }
  }
  return 0;
}
