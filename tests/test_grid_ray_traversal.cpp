// The search of a grid pick, without GL: which cells and points a line reaches through the
// tiles' boxes and the halves of each tile, in what order, and where it stops.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include "pick/GridRayTraversal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace zelvik_test;
using ZelvikPick::GridItems;
using ZelvikPick::ObjectRay;

const double kInf = std::numeric_limits<double>::infinity();
const GridItems kCells{1, 1};
const GridItems kPoints{0, 0};

ObjectRay line(SbVec3d from, SbVec3d direction, double radius = 0.0, double growth = 0.0)
{
  direction.normalize();
  return ObjectRay{{from[0], from[1], from[2]},
                 {direction[0], direction[1], direction[2]},
                 -kInf,
                 kInf,
                 radius,
                 growth};
}

// Records the visits; answers the entry of the visit at which it was told to stop.
struct Recorder : ZelvikPick::GridItemVisitor {
  std::vector<std::pair<int, int>> items;
  std::vector<double> entries;
  int stopAfter = -1;
  double visit(int i, int j, double tEnter) override
  {
    items.emplace_back(i, j);
    entries.push_back(tEnter);
    return int(items.size()) == stopAfter ? tEnter : kInf;
  }
};

// A grid node over `data`, for its tiles; never rendered.
struct Tiled {
  explicit Tiled(GeneratedGrid& data) : grid((initToolkit(), new TestGrid))
  {
    grid->ref();
    grid->setGridView(data.view());
  }
  ~Tiled() { grid->unref(); }
  TestGrid* grid;
};

// The items of the grid whose box the widened line meets, each tested alone: boxed by the
// heights of the item's own points (the items a search must reach), or by the heights of
// the whole grid (the most it may reach).
enum class Heights { OWN, WHOLE_GRID };
std::set<std::pair<int, int>> itemsMet(const ObjectRay& ray, OivGrid2DView* view, GridItems items,
                                       Heights heights)
{
  std::set<std::pair<int, int>> met;
  for (int j = 0; j + items.spanJ < view->getNumJ(); ++j) {
    for (int i = 0; i + items.spanI < view->getNumI(); ++i) {
      double lo[3] = {kInf, kInf, view->getMinValue()};
      double hi[3] = {-kInf, -kInf, view->getMaxValue()};
      if (heights == Heights::OWN) {
        lo[2] = kInf;
        hi[2] = -kInf;
      }
      for (int c = 0; c < 4; ++c) {
        float x, y, z;
        if (!view->getVertex(i + (c & 1) * items.spanI, j + (c >> 1) * items.spanJ, x, y, z))
          continue;
        lo[0] = std::min(lo[0], double(x));
        hi[0] = std::max(hi[0], double(x));
        lo[1] = std::min(lo[1], double(y));
        hi[1] = std::max(hi[1], double(y));
        if (heights == Heights::OWN) {
          lo[2] = std::min(lo[2], double(z));
          hi[2] = std::max(hi[2], double(z));
        }
      }
      double t0, t1;
      if (lo[0] <= hi[0] && ZelvikPick::enterBox(ray, lo, hi, t0, t1))
        met.emplace(i, j);
    }
  }
  return met;
}

// The search reaches every item the line meets, each once, and none beyond its footprint.
void expectReached(const ObjectRay& ray, OivGrid2DView* view, GridItems items,
                   const Recorder& visits)
{
  const std::set<std::pair<int, int>> got(visits.items.begin(), visits.items.end());
  EXPECT_EQ(got.size(), visits.items.size()) << "an item visited twice";
  const std::set<std::pair<int, int>> must = itemsMet(ray, view, items, Heights::OWN);
  const std::set<std::pair<int, int>> may = itemsMet(ray, view, items, Heights::WHOLE_GRID);
  for (const auto& item : must)
    EXPECT_EQ(got.count(item), 1u) << "missed " << item.first << ", " << item.second;
  for (const auto& item : got)
    EXPECT_EQ(may.count(item), 1u) << "stray " << item.first << ", " << item.second;
}

float hills(int i, int j)
{
  return 4.f * std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.07f) + float(i % 3) * 0.25f;
}

TEST(GridRayTraversal, reachesEveryItemTheLineMeetsOnce)
{
  // 300 x 200 points: tiles of 64 with a remainder tile of 44 x 8 points.
  GeneratedGrid data(300, 200, hills);
  Tiled t(data);
  struct Case {
    const char* name;
    SbVec3d from, direction;
    double radius, growth;
  };
  const Case cases[] = {
    {"straight down", {150.3, 100.6, 50.0}, {0.0, 0.0, -1.0}, 0.0, 0.0},
    {"steep", {20.2, 30.7, 40.0}, {0.3, 0.2, -1.0}, 0.0, 0.0},
    {"grazing across the grid", {-10.0, 3.3, 4.5}, {1.0, 0.6, -0.004}, 0.0, 0.0},
    {"nearly parallel to the grid", {-5.0, 190.1, 2.0}, {1.0, -0.0001, -0.00001}, 0.0, 0.0},
    {"from the side, level", {320.0, 50.5, 1.0}, {-1.0, 0.0, 0.0}, 0.0, 0.0},
    {"starting inside the box", {150.5, 100.5, 0.5}, {0.7, -0.7, 0.1}, 0.0, 0.0},
    {"widened, a cone", {100.0, 100.0, 300.0}, {0.1, -0.05, -1.0}, 0.2, 0.01},
    {"along a column of points", {40.0, -20.0, 3.0}, {0.0, 1.0, 0.0}, 0.0, 0.0},
    {"misses everything", {150.0, 100.0, 50.0}, {0.0, 0.0, 1.0}, 0.0, 0.0},
  };
  for (const GridItems items : {kCells, kPoints}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (items.spanI == 1 ? ", cells" : ", points"));
      // Points have no extent: a line reaches them only widened.
      const double radius = items.spanI == 0 ? std::max(c.radius, 0.6) : c.radius;
      ObjectRay ray = line(c.from, c.direction, radius, c.growth);
      if (std::string(c.name) == "misses everything")
        ray.tMin = 0.0;
      Recorder visits;
      ZelvikPick::traverseTiles(ray, data.view(), *t.grid->m_tiles, items, visits);
      expectReached(ray, data.view(), items, visits);
      EXPECT_EQ(visits.items.empty(), std::string(c.name) == "misses everything");
    }
  }
}

TEST(GridRayTraversal, randomLinesReachTheSameItemsAsATestOfEveryItem)
{
  GeneratedGrid data(130, 70, hills);
  Tiled t(data);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int n = 0; n < 40; ++n) {
    const SbVec3d from(65.0 + 90.0 * unit(random), 35.0 + 60.0 * unit(random),
                       2.0 + 8.0 * unit(random));
    const SbVec3d to(65.0 + 60.0 * unit(random), 35.0 + 30.0 * unit(random), 3.0 * unit(random));
    const ObjectRay ray = line(from, to - from, n % 2 == 0 ? 0.0 : 0.3, n % 4 == 1 ? 0.02 : 0.0);
    Recorder visits;
    ZelvikPick::traverseTiles(ray, data.view(), *t.grid->m_tiles, kCells, visits);
    SCOPED_TRACE("line " + std::to_string(n));
    expectReached(ray, data.view(), kCells, visits);
  }
}

TEST(GridRayTraversal, tilesAreEnteredNearestFirst)
{
  // 256 x 64 points in four tiles along i; a level line crosses all of them from +i.
  GeneratedGrid data(256, 64, flatValue);
  Tiled t(data);
  ASSERT_EQ(t.grid->tileCount(), 4);
  const ObjectRay ray = line({300.0, 30.5, 0.0}, {-1.0, 0.0, 0.0});
  Recorder visits;
  ZelvikPick::traverseTiles(ray, data.view(), *t.grid->m_tiles, kCells, visits);
  ASSERT_FALSE(visits.items.empty());
  // Tile by tile from the far end of i: the tile index of the visits never grows.
  int lastTile = 4;
  for (const auto& item : visits.items) {
    const int tile = item.first / 64;
    EXPECT_LE(tile, lastTile);
    lastTile = tile;
  }
  EXPECT_EQ(visits.items.front().first / 64, 3);
  EXPECT_EQ(visits.items.back().first / 64, 0);
}

TEST(GridRayTraversal, answerStopsTheSearchAtTheNearRidge)
{
  // Two ridges across a flat grid of 512 x 64 points (8 tiles along i), at i = 400 and
  // i = 100; a line coming low from +i meets the near one first.
  GeneratedGrid data(512, 64, [](int i, int) { return i == 400 || i == 100 ? 10.f : 0.f; });
  Tiled t(data);
  const ObjectRay ray = line({600.0, 30.5, 5.0}, {-1.0, 0.0, 0.0});
  Recorder all;
  ZelvikPick::traverseTiles(ray, data.view(), *t.grid->m_tiles, kCells, all);
  Recorder nearest;
  nearest.stopAfter = 1;
  ZelvikPick::traverseTiles(ray, data.view(), *t.grid->m_tiles, kCells, nearest);
  ASSERT_FALSE(nearest.items.empty());
  // The line at z = 5 passes above the tiles that reach no ridge: only tiles 6 and 1 hold
  // one, and tiles 5 and 0 reach their first columns.
  ASSERT_FALSE(all.items.empty());
  for (const auto& item : all.items) {
    const int tile = item.first / 64;
    EXPECT_TRUE(tile == 0 || tile == 1 || tile == 5 || tile == 6) << item.first;
  }
  EXPECT_GE(nearest.items.front().first, 320);
  for (size_t k = 0; k < nearest.items.size(); ++k)
    EXPECT_LE(nearest.entries[k], nearest.entries.front()) << "visited past the answer";
  for (const auto& item : nearest.items)
    EXPECT_GE(item.first, 320) << "the far ridge's tiles are not reached";
}

TEST(GridRayTraversal, searchRangeBoundsTheLine)
{
  GeneratedGrid data(64, 64, flatValue);
  Tiled t(data);
  ObjectRay ray = line({-10.0, 10.5, 0.0}, {1.0, 0.0, 0.0}, 0.6);
  ray.tMin = 20.0; // x from 10
  ray.tMax = 30.0; // to 20
  Recorder visits;
  ZelvikPick::traverseTiles(ray, data.view(), *t.grid->m_tiles, kPoints, visits);
  ASSERT_FALSE(visits.items.empty());
  for (const auto& item : visits.items) {
    EXPECT_GE(item.first, 10);
    EXPECT_LE(item.first, 20);
  }
}

TEST(GridRayTraversal, gridOneRowHighHasSegmentItems)
{
  // 1 x 100 points, walked as the 99 segments along j.
  GeneratedGrid data(1, 100, [](int, int j) { return float(j % 5); });
  const ObjectRay ray = line({0.0, 42.3, 50.0}, {0.0, 0.0, -1.0}, 0.05);
  Recorder visits;
  ZelvikPick::traverseItems(ray, data.view(), GridItems{0, 1}, 0, 1, 0, 99, 0.0, 4.0, visits);
  ASSERT_EQ(visits.items.size(), 1u);
  EXPECT_EQ(visits.items[0], std::make_pair(0, 42));
}

TEST(GridRayTraversal, boxesWithInfiniteHeightsAreMetByALineThroughThem)
{
  const ObjectRay ray = line({0.5, 0.5, 1.0}, {0.0, 0.0, -1.0});
  const double lo[3] = {0.0, 0.0, -kInf};
  const double hi[3] = {1.0, 1.0, 3.0e38};
  double t0, t1;
  EXPECT_TRUE(ZelvikPick::enterBox(ray, lo, hi, t0, t1));
  const double empty[2][3] = {{3.4e38, 3.4e38, 3.4e38}, {-3.4e38, -3.4e38, -3.4e38}};
  EXPECT_FALSE(ZelvikPick::enterBox(ray, empty[0], empty[1], t0, t1));
}

} // namespace
