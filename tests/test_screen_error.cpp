// The screen-space error switch of the grid node: the step errors each tile records when it
// is scanned, the steps a render takes from them, the budget as a cap, and pictures whose
// depth stays within the bound of the full-resolution picture.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <ZelvikNodes/OivCartesianGrid2DView.h>
#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include "grid/TileQuadtree.h"

#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace zelvik_test;

// A hash in [-1, 1): noise that no coarse surface follows.
float noise(int i, int j)
{
  uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return float(h & 0xffffu) / 32768.0f - 1.0f;
}

// The coarse lines a step draws over [first, last]: every step from the first, then the last.
std::vector<int> lattice(int first, int last, int step)
{
  std::vector<int> lines;
  for (int p = first; p < last; p += step)
    lines.push_back(p);
  lines.push_back(last);
  return lines;
}

// The cell of `lines` holding p, as the step's strips cut the grid: from the line at or
// below p to the next one. The last row is a cell of its own (the same line twice); the
// last column lies on the last cell's far edge, in the strips of that cell.
void cellOf(const std::vector<int>& lines, int p, bool lastInLastCell, int& low, int& high)
{
  low = high = lines.back();
  for (size_t k = 0; k + 1 < lines.size(); ++k)
    if (p >= lines[k] && (p < lines[k + 1] || (lastInLastCell && k + 2 == lines.size()))) {
      low = lines[k];
      high = lines[k + 1];
      return;
    }
}

// The height the coarse surface gives at (i, j): the plane through the triangle of the cell
// that holds the point, the cell split from (ia, jb) to (ib, ja).
double coarseHeight(OivGrid2DView& view, int i, int j, int ia, int ib, int ja, int jb, bool& valid)
{
  float z00, z10, z01, z11;
  valid = view.getValue(ia, ja, z00) && view.getValue(ib, ja, z10) &&
          view.getValue(ia, jb, z01) && view.getValue(ib, jb, z11);
  if (!valid)
    return 0.0;
  const double u = ib > ia ? double(i - ia) / (ib - ia) : 0.0;
  const double v = jb > ja ? double(j - ja) / (jb - ja) : 0.0;
  if (u + v <= 1.0)
    return (1.0 - u - v) * z00 + u * z10 + v * z01;
  return (u + v - 1.0) * z11 + (1.0 - v) * z10 + (1.0 - u) * z01;
}

// Every recorded level over the points [i0, lastI] x [j0, lastJ], computed point by point
// from the view.
std::vector<double> bruteForceErrors(OivGrid2DView& view, int i0, int lastI, int j0, int lastJ)
{
  std::vector<double> errors(OivHFTile::NUM_STEP_LEVELS, 0.0);
  for (int k = 1; k < OivHFTile::NUM_STEP_LEVELS && k < 12; ++k) {
    const std::vector<int> columns = lattice(i0, lastI, 1 << k);
    const std::vector<int> rows = lattice(j0, lastJ, 1 << k);
    double worst = 0.0;
    bool meetsAbsent = false;
    for (int j = j0; j <= lastJ; ++j)
      for (int i = i0; i <= lastI; ++i) {
        float h;
        const bool present = view.getValue(i, j, h);
        int ia, ib, ja, jb;
        cellOf(columns, i, true, ia, ib);
        cellOf(rows, j, false, ja, jb);
        bool valid;
        const double s = coarseHeight(view, i, j, ia, ib, ja, jb, valid);
        // A drawn cell over an absent point moves the outline too.
        if (!present) {
          meetsAbsent = meetsAbsent || valid;
          continue;
        }
        if (valid)
          worst = std::max(worst, std::fabs(h - s));
        meetsAbsent = meetsAbsent || !valid;
      }
    errors[size_t(k)] = meetsAbsent ? -worst : worst;
  }
  return errors;
}

std::vector<double> bruteForceErrors(OivGrid2DView& view, const OivHFTile& tile)
{
  return bruteForceErrors(view, tile.m_startI, tile.m_startI + tile.m_sizeI - (tile.m_lastI ? 1 : 0),
                          tile.m_startJ, tile.m_startJ + tile.m_sizeJ - (tile.m_lastJ ? 1 : 0));
}

struct ErrorCase {
  const char* name;
  int numI;
  int numJ;
  // Every this many points one is absent; 0 for none.
  int absentEvery;
};

const ErrorCase kErrorCases[] = {
  {"onePoint", 1, 1, 0},          {"twoByTwo", 2, 2, 0},        {"oneRow", 9, 1, 0},
  {"oddSides", 9, 5, 0},          {"notPowerOfTwo", 13, 7, 0},  {"threeTiles", 130, 70, 0},
  {"oneJoinsLastTile", 65, 64, 0}, {"absentPoints", 40, 33, 97},
};

// Each case with the switch on at attach, and switched on after an attach without it, which
// scans the tiles once more.
TEST(ScreenError, recordedErrorsMatchBruteForce)
{
  initToolkit();
  for (const ErrorCase& c : kErrorCases)
    for (bool onAtAttach : {true, false}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(onAtAttach ? "on at attach" : "on after attach");
      GeneratedGrid data(c.numI, c.numJ, [&](int i, int j) {
        if (c.absentEvery > 0 && (i * 31 + j * 7) % c.absentEvery == 0)
          return absentValue();
        return 3.0f * std::sin(0.4f * float(i)) + float(j) * 0.25f + noise(i, j);
      });
      TestGrid* grid = new TestGrid;
      grid->ref();
      grid->setMaxScreenError(onAtAttach ? 1.0f : 0.0f);
      grid->setGridView(data.view());
      ASSERT_NE(grid->m_tiles, nullptr);
      if (!onAtAttach) {
        for (int t = 0; t < grid->m_tiles->getLength(); ++t)
          EXPECT_TRUE(std::isinf(static_cast<OivHFTile*>((*grid->m_tiles)[t])->m_stepErrors[0]));
        grid->setMaxScreenError(1.0f);
      }
      int meetingAbsent = 0;
      for (int t = 0; t < grid->m_tiles->getLength(); ++t) {
        const OivHFTile& tile = *static_cast<OivHFTile*>((*grid->m_tiles)[t]);
        const std::vector<double> expected = bruteForceErrors(*data.view(), tile);
        for (int k = 1; k < 12; ++k) {
          SCOPED_TRACE(k);
          const double e = expected[size_t(k)];
          EXPECT_EQ(std::signbit(tile.m_stepErrors[k]), std::signbit(e));
          EXPECT_NEAR(tile.m_stepErrors[k], e, 1e-4 * (1.0 + std::fabs(e)));
          meetingAbsent += std::signbit(e) ? 1 : 0;
        }
        EXPECT_EQ(tile.m_stepErrors[0], 0.0f);
      }
      grid->unref();
      EXPECT_EQ(meetingAbsent > 0, c.absentEvery > 0);
    }
}

// The unit normal at (i, j) from central differences of the heights of the drawn points
// [i0, i1] x [j0, j1] (one-sided at their edge and beside an absent point), on a grid of
// spacings 2 along i and 3 along j; false where absent.
bool unitNormal(OivGrid2DView& view, int i, int j, int i0, int i1, int j0, int j1, double n[3])
{
  float h;
  if (!view.getValue(i, j, h))
    return false;
  auto slope = [&](int di, int dj, int low, int high, int p) {
    float a = 0.0f, b = 0.0f;
    const bool hasA = p > low && view.getValue(i - di, j - dj, a);
    const bool hasB = p < high && view.getValue(i + di, j + dj, b);
    return hasA && hasB ? 0.5 * (double(b) - a) : hasB ? double(b) - h : hasA ? double(h) - a : 0.0;
  };
  const double gx = slope(1, 0, i0, i1, i) / 2.0, gy = slope(0, 1, j0, j1, j) / 3.0;
  const double r = 1.0 / std::sqrt(1.0 + gx * gx + gy * gy);
  n[0] = -gx * r;
  n[1] = -gy * r;
  n[2] = r;
  return true;
}

// The largest change of the normals' horizontal and vertical parts at step 2^k over the
// points [a0, a1] x [b0, b1] of a tile that draws [i0, i1] x [j0, j1].
void bruteForceNormalChange(OivGrid2DView& view, int k, int a0, int a1, int b0, int b1, int i0,
                            int i1, int j0, int j1, double& changeH, double& changeV)
{
  const std::vector<int> columns = lattice(a0, a1, 1 << k);
  const std::vector<int> rows = lattice(b0, b1, 1 << k);
  changeH = changeV = 0.0;
  for (int j = b0; j <= b1; ++j)
    for (int i = a0; i <= a1; ++i) {
      double n[3], c[4][3];
      int ia, ib, ja, jb;
      cellOf(columns, i, true, ia, ib);
      cellOf(rows, j, false, ja, jb);
      // The last column lies on the right edge of the last cell, whose corners it takes.
      if (ia == ib && columns.size() > 1)
        ia = columns[columns.size() - 2];
      if (!unitNormal(view, i, j, i0, i1, j0, j1, n) ||
          !unitNormal(view, ia, ja, i0, i1, j0, j1, c[0]) ||
          !unitNormal(view, ib, ja, i0, i1, j0, j1, c[1]) ||
          !unitNormal(view, ia, jb, i0, i1, j0, j1, c[2]) ||
          !unitNormal(view, ib, jb, i0, i1, j0, j1, c[3]))
        continue;
      const double u = ib > ia ? double(i - ia) / (ib - ia) : 0.0;
      const double v = jb > ja ? double(j - ja) / (jb - ja) : 0.0;
      double d[3];
      for (int e = 0; e < 3; ++e)
        d[e] = (u + v <= 1.0 ? (1.0 - u - v) * c[0][e] + u * c[1][e] + v * c[2][e]
                             : (u + v - 1.0) * c[3][e] + (1.0 - v) * c[1][e] + (1.0 - u) * c[2][e]) -
               n[e];
      changeH = std::max(changeH, std::sqrt(d[0] * d[0] + d[1] * d[1]));
      changeV = std::max(changeV, std::fabs(d[2]));
    }
}

struct QuadtreeCase {
  const char* name;
  // The tile's own points, and whether it is the last along i and j.
  int sizeI, sizeJ;
  bool lastI, lastJ;
  int depth;
  int absentEvery;
};

const QuadtreeCase kQuadtreeCases[] = {
  {"square", 256, 256, false, false, 3, 0},
  {"lastWithExtraPoint", 257, 129, true, true, 2, 0},
  {"lastOfNominalSize", 256, 512, true, true, 3, 0},
  {"oblong", 512, 128, false, false, 2, 0},
  {"absentPoints", 256, 256, false, false, 3, 53},
  {"tooSmall", 60, 256, false, false, 0, 0},
};

// Every node of a tile's quadtree against the brute-force errors and normal changes of the
// points it spans; the root's errors are the tile's.
TEST(ScreenError, quadtreeNodesMatchBruteForce)
{
  initToolkit();
  for (const QuadtreeCase& c : kQuadtreeCases) {
    SCOPED_TRACE(c.name);
    const int numI = c.sizeI + (c.lastI ? 0 : 1), numJ = c.sizeJ + (c.lastJ ? 0 : 1);
    GeneratedGrid data(numI, numJ, [&](int i, int j) {
      if (c.absentEvery > 0 && (i * 31 + j * 7) % c.absentEvery == 0)
        return absentValue();
      // Smooth slopes on the left, bumps on the right: the nodes differ.
      return 0.02f * float(i * i) / 64.0f + (i > numI / 2 ? 2.0f * noise(i, j) : 0.0f) +
             0.1f * float(j);
    }, 2.0f, 3.0f);
    OivHFTile tile(data.view(), 0, 0, c.sizeI, c.sizeJ, c.sizeI, c.sizeJ);
    tile.setLastI(c.lastI);
    tile.setLastJ(c.lastJ);
    std::vector<float> heights(size_t(tile.drawnPoints()));
    ASSERT_TRUE(tile.beginScan());
    tile.scanValues(heights.data());
    if (c.depth == 0) {
      EXPECT_EQ(tile.m_quadtree, nullptr);
      continue;
    }
    ASSERT_NE(tile.m_quadtree, nullptr);
    const ZelvikGrid::TileQuadtree& tree = *tile.m_quadtree;
    EXPECT_EQ(tree.depth, c.depth);
    ASSERT_EQ(tree.numNodes, ZelvikGrid::quadNodeIndex(c.depth + 1, 0, 0));
    const std::vector<double> whole = bruteForceErrors(*data.view(), tile);
    for (int n = 0; n < tree.numNodes; ++n) {
      SCOPED_TRACE(n);
      const ZelvikGrid::QuadNode& node = tree.nodes[n];
      const std::vector<double> expected =
        bruteForceErrors(*data.view(), node.i0, node.i1, node.j0, node.j1);
      // The root keeps every level, the other nodes those of the steps a part may take.
      const float* errors = n == 0 ? tree.rootErrors : node.errors;
      const float* normalH = n == 0 ? tree.rootNormalH : node.normalH;
      const float* normalV = n == 0 ? tree.rootNormalV : node.normalV;
      for (int k = 1; k < (n == 0 ? 10 : ZelvikGrid::QUAD_NODE_LEVELS); ++k) {
        SCOPED_TRACE(k);
        const double e = expected[size_t(k)];
        EXPECT_EQ(std::signbit(errors[k]), std::signbit(e));
        EXPECT_NEAR(errors[k], e, 1e-4 * (1.0 + std::fabs(e)));
        if (n == 0) {
          EXPECT_NEAR(tile.m_stepErrors[k], whole[size_t(k)], 1e-4 * (1.0 + std::fabs(e)));
        }
        double changeH, changeV;
        bruteForceNormalChange(*data.view(), std::min(k, 9), node.i0, node.i1, node.j0, node.j1,
                               0, numI - 1, 0, numJ - 1, changeH, changeV);
        EXPECT_NEAR(normalH[k], changeH, 1e-4);
        EXPECT_NEAR(normalV[k], changeV, 1e-4);
      }
    }
  }
}

// A host's view that counts its reads: point by point, by range scans and by rows.
class CountingView : public OivCartesianGrid2DView {
public:
  CountingView(int numI, int numJ) : OivCartesianGrid2DView(numI, numJ, 1.f, 1.f)
  {
    setNormalsCaching(false);
  }
  bool isValidAt(int, int) override { return true; }
  bool isCellValidAt(int, int) override { return true; }
  bool getValue(int i, int j, float& value) override
  {
    ++values;
    value = height(i, j);
    return true;
  }
  void getVertex2(int i, int j, float& x, float& y) override
  {
    x = float(i);
    y = float(j);
  }
  bool getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax, float& yMin,
                 float& yMax) override
  {
    return latticeLimit2(i0, i1, j0, j1, xMin, xMax, yMin, yMax);
  }
  void scanGridRange(int i0, int i1, int j0, int j1, float& min, float& max,
                     int64_t& numAbsent) override
  {
    ++ranges;
    min = FLT_MAX;
    max = -FLT_MAX;
    numAbsent = 0;
    for (int j = j0; j < std::min(j1, getNumJ()); ++j)
      for (int i = i0; i < std::min(i1, getNumI()); ++i) {
        min = std::min(min, height(i, j));
        max = std::max(max, height(i, j));
      }
  }
  void readRow(int i0, int i1, int j, float* row) override
  {
    ++rows;
    for (int i = i0; i < i1; ++i)
      row[i - i0] = height(i, j);
  }
  static float height(int i, int j) { return 2.0f * std::sin(0.3f * float(i)) + noise(i, j); }

  int64_t values = 0, ranges = 0, rows = 0;
};

TEST(ScreenError, offAtAttachTheTilesScanOnlyTheirRangesAndSwitchingOnScansOnce)
{
  initToolkit();
  CountingView view(200, 150);
  TestGrid* grid = new TestGrid;
  grid->ref();
  grid->setGridView(&view);
  EXPECT_EQ(view.values, 0);
  EXPECT_EQ(view.rows, 0);
  EXPECT_GT(view.ranges, 0);
  float zMin, zMax;
  static_cast<OivHFTile*>((*grid->m_tiles)[0])->getZRange(zMin, zMax);
  EXPECT_LT(zMin, zMax);

  grid->setMaxScreenError(1.0f);
  EXPECT_EQ(view.values, 0);
  // Every drawn row of every tile once.
  const int64_t rows = view.rows;
  int64_t drawnRows = 0;
  for (int t = 0; t < grid->m_tiles->getLength(); ++t) {
    const OivHFTile* tile = static_cast<OivHFTile*>((*grid->m_tiles)[t]);
    drawnRows += tile->m_sizeJ + (tile->m_lastJ ? 0 : 1);
    EXPECT_EQ(tile->m_stepErrors[0], 0.0f);
    EXPECT_TRUE(std::isfinite(tile->m_stepErrors[1]));
  }
  EXPECT_EQ(rows, drawnRows);
  // Off, and on again with the errors already recorded: nothing is read.
  const int64_t ranges = view.ranges;
  grid->setMaxScreenError(0.0f);
  grid->setMaxScreenError(2.0f);
  EXPECT_EQ(view.rows, rows);
  EXPECT_EQ(view.ranges, ranges);
  // A region updated while the tiles hold errors keeps them.
  grid->updateBoundingBoxes(0, 10, 0, 10);
  EXPECT_GT(view.rows, rows);
  EXPECT_EQ(static_cast<OivHFTile*>((*grid->m_tiles)[0])->m_stepErrors[0], 0.0f);
  grid->unref();
}

const int kPixels = 256;

// Flat for i up to 128, which the first two 64-point tiles draw; rough beyond.
float flatThenRough(int i, int j)
{
  return i <= 128 ? 5.0f : 5.0f + 8.0f * noise(i, j);
}

struct StepScene {
  StepScene(int numI, int numJ, float (*value)(int, int), float distance = 1.0f)
    : context(kPixels, kPixels), data(numI, numJ, value), grid(new TestGrid)
  {
    grid->ref();
    grid->setGridView(data.view());
    grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    grid->setDrawingTarget(100000000);
    grid->setMaxScreenError(1.0f);
    root = makeGridScene(makePerspectiveCamera(SbVec3f(float(numI) / 2, float(numJ) / 2 - 1.5f * distance * float(numJ), distance * float(numI)),
                                               SbVec3f(float(numI) / 2, float(numJ) / 2, 0.f)),
                         grid);
  }
  ~StepScene()
  {
    root->unref();
    grid->unref();
  }
  OivHFTile& tile(int ti, int tj)
  {
    return *static_cast<OivHFTile*>((*grid->m_tiles)[ti + tj * grid->m_numTilesI]);
  }

  OffscreenContext context;
  GeneratedGrid data;
  TestGrid* grid;
  SoSeparator* root;
};

TEST(ScreenError, flatTileTakesCoarsestStepAndRoughTileStepOne)
{
  StepScene scene(256, 128, flatThenRough);
  ASSERT_EQ(scene.grid->m_numTilesI, 4);
  scene.context.render(scene.root);
  for (int tj = 0; tj < scene.grid->m_numTilesJ; ++tj) {
    // Steps below the 64-point tile size: 32 is the coarsest.
    EXPECT_EQ(scene.tile(0, tj).m_step, 32);
    EXPECT_EQ(scene.tile(1, tj).m_step, 32);
    EXPECT_EQ(scene.tile(2, tj).m_step, 1);
    EXPECT_EQ(scene.tile(3, tj).m_step, 1);
  }
}

// Flat for i up to 128; bumps beyond too low to move a pixel, but steep enough to shade.
float flatThenLowBumps(int i, int j)
{
  return i <= 128 ? 5.0f : 5.0f + 0.3f * noise(i, j);
}

// The low bumps' tiles, which the height bound alone would draw as coarse as the flat ones,
// are drawn finer, with cells no wider on screen than the bound.
TEST(ScreenError, lowBumpsThatShadeKeepCellsWithinTheBound)
{
  StepScene scene(256, 128, flatThenLowBumps);
  scene.grid->setMaxScreenError(4.0f);
  scene.context.render(scene.root);
  const float bound = scene.grid->getMaxScreenError();
  SoCamera* camera = static_cast<SoCamera*>(scene.root->getChild(0));
  const SbViewportRegion& viewport = scene.context.viewport();
  for (int tj = 0; tj < scene.grid->m_numTilesJ; ++tj) {
    EXPECT_EQ(scene.tile(0, tj).m_step, 32);
    for (int ti = 2; ti < 4; ++ti) {
      const OivHFTile& tile = scene.tile(ti, tj);
      EXPECT_GT(tile.m_step, 1);
      EXPECT_LT(tile.m_step, 32);
      // The widest cell on screen: at the tile's nearest corner, along i.
      float widest = 0.0f;
      for (int c = 0; c < 4; ++c) {
        const int i = tile.m_startI + ((c & 1) ? tile.m_sizeI - 1 : 0);
        const int j = tile.m_startJ + ((c & 2) ? tile.m_sizeJ - 1 : 0);
        const SbVec3f a = toWindow(camera, viewport, SbVec3f(float(i), float(j), 5.0f));
        const SbVec3f b = toWindow(camera, viewport, SbVec3f(float(i + 1), float(j), 5.0f));
        widest = std::max(widest, (b - a).length());
      }
      EXPECT_LE(float(tile.m_step) * widest, bound);
    }
  }
}

TEST(ScreenError, offByDefaultAndRefusesBadBounds)
{
  initToolkit();
  TestGrid* grid = new TestGrid;
  grid->ref();
  EXPECT_EQ(grid->getMaxScreenError(), 0.0f);
  grid->setMaxScreenError(2.5f);
  EXPECT_EQ(grid->getMaxScreenError(), 2.5f);
  for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
    grid->setMaxScreenError(bad);
    EXPECT_EQ(grid->getMaxScreenError(), 0.0f);
  }
  grid->unref();
}

float rough(int i, int j)
{
  return 8.0f * noise(i, j);
}

TEST(ScreenError, budgetCapsErrorStepsNearTilesFirst)
{
  StepScene scene(512, 512, rough);
  scene.grid->setSubSampling(true);
  scene.grid->setRenderSorting(true);
  const int budget = 20000;
  scene.grid->setDrawingTarget(budget);
  scene.context.render(scene.root);
  const ZelvikGrid2D::FrameStatistics& stats = scene.grid->getFrameStatistics();
  EXPECT_TRUE(stats.budgetForced);
  EXPECT_LE(stats.pointsKept, budget);
  // Drawn nearest first: the first tile is at least as fine as the last.
  const int first = scene.grid->m_visibleTiles[0];
  const int last = scene.grid->m_visibleTiles[scene.grid->m_numVisibleTiles - 1];
  const OivHFTile* near = static_cast<OivHFTile*>((*scene.grid->m_tiles)[first]);
  const OivHFTile* far = static_cast<OivHFTile*>((*scene.grid->m_tiles)[last]);
  EXPECT_LT(near->m_step, far->m_step);
}

float valleyAndMountains(int i, int j);

// Tiles drawn in parts may fit a budget that the same tiles drawn whole at their error steps
// do not: the budget binds only where the parts do not fit it either.
TEST(ScreenError, budgetBindsWhereThePartsDoNotFitIt)
{
  StepScene scene(512, 512, valleyAndMountains, 0.6f);
  scene.grid->setSubSampling(true);
  scene.grid->setMaxScreenError(3.0f);
  scene.context.render(scene.root);
  const ZelvikGrid2D::FrameStatistics& stats = scene.grid->getFrameStatistics();
  ASSERT_FALSE(stats.budgetForced);
  ASSERT_GT(stats.tilesInParts, 0);
  const int64_t parts = stats.pointsKept;
  int64_t whole = 0;
  for (int v = 0; v < scene.grid->m_numVisibleTiles; ++v) {
    const OivHFTile& tile = *static_cast<OivHFTile*>((*scene.grid->m_tiles)[scene.grid->m_visibleTiles[v]]);
    whole += int64_t(tile.m_numValid) / tile.m_step / tile.m_step;
  }
  ASSERT_LT(parts, whole);

  scene.grid->setDrawingTarget(int((parts + whole) / 2));
  scene.context.render(scene.root);
  EXPECT_FALSE(stats.budgetForced);
  EXPECT_GT(stats.tilesInParts, 0);
  EXPECT_EQ(stats.pointsKept, parts);

  scene.grid->setDrawingTarget(int(parts / 2));
  scene.context.render(scene.root);
  EXPECT_TRUE(stats.budgetForced);
  EXPECT_EQ(stats.tilesInParts, 0);
  EXPECT_LE(stats.pointsKept, parts / 2);
}

// Mountains of smooth ridges over a flat valley, with fine roughness on the slopes.
float valleyAndMountains(int i, int j)
{
  const float x = float(i) / 511.0f, y = float(j) / 511.0f;
  const float valley = std::fabs(x - 0.5f) < 0.18f ? 0.0f : std::fabs(x - 0.5f) - 0.18f;
  const float ridges = 60.0f * std::sin(40.0f * y + 3.0f * x) * std::sin(30.0f * x);
  return valley * (200.0f + ridges) + (valley > 0.0f ? 3.0f * noise(i, j) : 0.0f);
}

// The same with round holes of absent points on the valley floor and on the slopes.
float valleyAndMountainsWithHoles(int i, int j)
{
  const int centres[3][2] = {{256, 150}, {100, 300}, {420, 380}};
  for (const auto& c : centres)
    if ((i - c[0]) * (i - c[0]) + (j - c[1]) * (j - c[1]) < 30 * 30)
      return absentValue();
  return valleyAndMountains(i, j);
}

// The camera of the scenes: near 1, far 10000, 45 degrees high.
const float kNear = 1.0f, kFar = 10000.0f;
const float kPixelsPerUnitAtDepthOne = float(kPixels) / (2.0f * std::tan(float(M_PI) / 8.0f));

// Eye depths of the context's last render, row by row from the bottom; the far plane where
// nothing was drawn.
std::vector<float> readEyeDepths()
{
  std::vector<float> depths(size_t(kPixels) * kPixels);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kPixels, kPixels, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
  for (float& d : depths)
    d = kNear * kFar / (kFar - d * (kFar - kNear));
  return depths;
}

// Pixels of `picture` farther than `bound` pixels from `reference`: whose depth lies outside
// the depths `reference` has within the bound (and a pixel of rounding) of it, widened by the
// world length of `bound` pixels at that depth, which is as far as a surface within the bound
// may move along the view.
int pixelsBeyond(const std::vector<float>& reference, const std::vector<float>& picture, float bound)
{
  const int radius = int(std::ceil(bound)) + 1;
  int count = 0;
  for (int y = 0; y < kPixels; ++y)
    for (int x = 0; x < kPixels; ++x) {
      float lo = kFar, hi = 0.0f;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          const int px = std::clamp(x + dx, 0, kPixels - 1), py = std::clamp(y + dy, 0, kPixels - 1);
          const float d = reference[size_t(px + py * kPixels)];
          lo = std::min(lo, d);
          hi = std::max(hi, d);
        }
      const float d = picture[size_t(x + y * kPixels)];
      const float slack = bound * d / kPixelsPerUnitAtDepthOne;
      count += d < lo - slack || d > hi + slack ? 1 : 0;
    }
  return count;
}

// With holes, the tiles around them take coarse steps too where the diagonal of a cell is
// within the bound on screen: their outlines move by no more.
TEST(ScreenError, errorDrivenDepthStaysWithinTheBoundOfFullResolution)
{
  for (bool holes : {false, true})
    for (float bound : {1.0f, 3.0f}) {
      SCOPED_TRACE(holes ? "holes" : "no holes");
      SCOPED_TRACE(bound);
      StepScene scene(512, 512, holes ? valleyAndMountainsWithHoles : valleyAndMountains, 0.6f);
      scene.grid->setCrackFree(true);
      scene.grid->setMaxScreenError(0.0f);
      scene.grid->setPixelSubSampling(false, 2);
      scene.context.render(scene.root);
      const std::vector<float> full = readEyeDepths();
      const int64_t fullPoints = scene.grid->getFrameStatistics().pointsKept;

      scene.grid->setMaxScreenError(bound);
      scene.context.render(scene.root);
      const std::vector<float> coarse = readEyeDepths();
      const ZelvikGrid2D::FrameStatistics& stats = scene.grid->getFrameStatistics();
      EXPECT_LT(stats.pointsKept, fullPoints);
      EXPECT_GT(stats.maxStep, stats.minStep);
      // Tiles in parts meet at stitched seams: a crack would show the far plane.
      if (bound >= 3.0f) {
        EXPECT_GT(stats.tilesInParts, 0);
      }
      EXPECT_EQ(pixelsBeyond(full, coarse, bound), 0);
      EXPECT_EQ(pixelsBeyond(coarse, full, bound), 0);
      int coarseAroundHoles = 0;
      for (int t = 0; t < scene.grid->m_tiles->getLength(); ++t) {
        const OivHFTile& tile = *static_cast<OivHFTile*>((*scene.grid->m_tiles)[t]);
        coarseAroundHoles += tile.m_numValid < tile.m_sizeI * tile.m_sizeJ && tile.m_step > 1;
      }
      // At 3 pixels the cells around the holes on the far slopes are within the bound.
      if (holes && bound >= 3.0f) {
        EXPECT_GT(coarseAroundHoles, 0);
      }

      // The check has teeth: a picture drawn to ten times the bound moves beyond it.
      scene.grid->setMaxScreenError(10.0f * bound);
      scene.context.render(scene.root);
      EXPECT_GT(pixelsBeyond(full, readEyeDepths(), bound), 0);
    }
}

} // namespace
