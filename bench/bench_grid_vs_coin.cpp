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

#include "support/ComparisonRuns.h"
#include "support/GlxWindow.h"

#include "gl/MultiDrawArrays.h"
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoQuadMesh.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace zelvik_bench;

namespace {

constexpr float kExtent = 10000.f;   // the terrain spans [0, kExtent]² whatever its size
constexpr float kHeightRange = 500.f; // heights stay within ±kHeightRange
constexpr int64_t kMinLitPixels = 10000;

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
  root->addChild(makeOverviewCamera(viewport, kExtent, kHeightRange));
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

// One configuration at one size, in this process: builds the scene, renders a warm-up
// frame, then at least `run.frames` timed frames and picks, and prints one RESULT line.
int runChild(const ChildRun& run)
{
  const std::string& config = run.config;
  const int size = int(run.size);
  initToolkit();
  GlxWindow window(1024, 768);
  if (!windowReady(window))
    return 2;
  Record record = childRecord(run);
  record["host_mb"] = format(double(size) * double(size) * sizeof(float) / 1048576.0);

  std::vector<float> values = makeTerrain(size);
  OivArrayToGrid2DAdaptor* view = nullptr;
  SoNode* shape = nullptr;
  double setupStart = nowMs();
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
  record["setup_ms"] = format(nowMs() - setupStart);
  SoSeparator* root = makeRoot(window.viewport(), shape, config == kCoin);
  root->ref();

  // The first frame builds our normals cache (and the toolkit's own per-shape state).
  double start = nowMs();
  window.render(root);
  record["first_frame_ms"] = format(nowMs() - start);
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
  recordFrames(record, window, root, run.frames, run.imagePath, kMinLitPixels);
  if (view != nullptr) {
    // What the last frame drew: a budget frame's cost follows the points it keeps.
    const ZelvikGrid2D::FrameStatistics& drawn =
      static_cast<ZelvikGrid2D*>(shape)->getFrameStatistics();
    record["tiles_drawn"] = std::to_string(drawn.tilesDrawn);
    record["points_kept"] = std::to_string(drawn.pointsKept);
    record["max_step"] = std::to_string(drawn.maxStep);
  }

  // The pick follows a render: our node picks among what that render kept.
  const Picks picks = recordPicks(record, window, root, run.frames);
  if (picks.hit) {
    record["pick_x"] = format(picks.point[0]);
    record["pick_y"] = format(picks.point[1]);
    record["pick_z"] = format(picks.point[2]);
  }
  recordMachine(record, window);
  root->unref();
  shape->unref();
  delete view;
  printRecord(record);
  return 0;
}

std::string sizeLabel(const Record& record)
{
  return record.at("size") + "²";
}

// Ours beside the toolkit's mesh at each size: the ratios of their frames and picks.
void printRatios(const std::vector<Record>& results, const std::vector<int>& sizes)
{
  auto find = [&](const char* config, int size) -> const Record& {
    return findRecord(results, config, size);
  };
  std::printf("\n");
  printTableHead({"grid", "SoQuadMesh / ours (budget) frame", "SoQuadMesh / ours (full) frame",
                  "SoQuadMesh / ours (budget) pick", "SoQuadMesh / ours (full) pick"});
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
}

// Each goal at the sizes it speaks of, and whether it is met; `sizes` holds one at least.
void printGoals(const std::vector<Record>& results, const std::vector<int>& sizes)
{
  const int smallest = sizes.front(), largest = sizes.back();
  auto find = [&](const char* config, int size) -> const Record& {
    return findRecord(results, config, size);
  };
  const double growth = number(find(kZelvikBudget, largest), "frame_ms") /
                        number(find(kZelvikBudget, smallest), "frame_ms");
  const double speedup =
    number(find(kCoin, largest), "frame_ms") / number(find(kZelvikBudget, largest), "frame_ms");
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
  std::printf("- budget frame growth %d² -> %d²: %.2fx (goal <= 1.3x): %s\n", smallest, largest,
              growth, verdict(growth <= 1.3));
  std::printf("- SoQuadMesh / ours (budget) at %d²: %.1fx (goal >= 50x): %s\n", largest, speedup,
              verdict(speedup >= 50.0));
  std::printf("- ours at full resolution / SoQuadMesh, worst size: %.2fx (goal <= 1x): %s\n",
              worstFull, verdict(fullNoSlower && !std::isnan(worstFull)));
  std::printf("- SoQuadMesh pick / ours (budget) pick, worst size: %.1fx (goal >= 100x): %s\n",
              worstPick, verdict(worstPick >= 100.0));
  const double budgetMs = number(find(kZelvikBudget, largest), "frame_ms");
  const double prebuiltMs = number(find(kPrebuilt, largest), "frame_ms");
  std::printf("- budget frame at %d²: %.2f ms (goal <= 10 ms): %s; the same strips from one "
              "prebuilt array: %.2f ms, ours / that %.2f\n",
              largest, budgetMs, verdict(budgetMs <= 10.0), prebuiltMs, budgetMs / prebuiltMs);
}

// The parent: every configuration at every size, then the tables, the goals and the CSV.
int compare(const Options& options)
{
  const std::vector<int> sizes(options.sizes.begin(), options.sizes.end());
  const std::vector<const char*> configs = {kZelvikBudget, kPrebuilt, kZelvikFull, kCoin};
  const std::vector<Record> results = runConfigurations(options, configs, "grid");
  printRuns("Grid: ZelvikGrid2D (TILE_TRIANGLE_STRIP_SET) beside SoQuadMesh", "grid",
            options.frames, results, sizeLabel);

  printRatios(results, sizes);
  if (!sizes.empty())
    printGoals(results, sizes);

  if (options.csvPath)
    writeCsv(options.csvPath, results,
             {"host_mb", "setup_ms", "first_frame_ms", "frame_ms", "frame_mean_ms", "pick_ms",
              "lit_pixels", "hwm_mb"});
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  return runComparison(argc, argv, {1024, 4096, 8192}, 2, runChild, compare);
}
