// The grid node's units on their own: how a grid is cut into tiles, the tiles' ownership of
// the grid's points, the strip buffers' sizes and what a strip too long for them draws, and
// the on-screen size of a cell.

#include "GLTestContext.h"
#include "GridScenes.h"

#include "grid/GridLineOutputs.h"
#include "grid/GridTiling.h"
#include "grid/PixelsPerCell.h"
#include "grid/StripBuffers.h"
#include "grid/SurfaceOutputs.h"

#include <ZelvikNodes/OivHFTile.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace zelvik_test;

// One row of the tiling table: a number of points and a wished tile size, with the run expected
// from them. The three numbers of a run are the tile size, the number of tiles and the size of the
// last one.
struct RunCase {
  const char* name;
  int numPoints, tileSize;
  ZelvikGrid::TileRun run;
};

TEST(GridTiling, tileRunsDoubleTheSizeAndKeepRemaindersAboveOnePointApart)
{
  // 130 points are 64 + 64 + 2, and two points still span a cell, so they get a third tile; with
  // 129 the single point left over would span none and joins the second tile, making it 65. 31 *
  // 64 = 1984 points go to tiles of 128: fifteen full ones take 1920 and the sixteenth the last
  // 64.
  const RunCase cases[] = {
    {"exactTiles", 128, 64, {64, 2, 64}},
    {"remainderOfTwoGetsATile", 130, 64, {64, 3, 2}},
    {"remainderOfOneJoinsTheLastTile", 129, 64, {64, 2, 65}},
    {"singlePointIsOneTile", 1, 64, {64, 1, 1}},
    {"fewerPointsThanATile", 10, 64, {64, 1, 10}},
    {"thirtyOneFullTilesDoubleTheSize", 31 * 64, 64, {128, 16, 64}},
    {"noPointNoTile", 0, 64, {64, 0, 64}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ZelvikGrid::TileRun run = ZelvikGrid::tileRun(c.numPoints, c.tileSize);
    EXPECT_EQ(run.tileSize, c.run.tileSize);
    EXPECT_EQ(run.numTiles, c.run.numTiles);
    EXPECT_EQ(run.lastSize, c.run.lastSize);
  }
  // Plain division puts point 128 in tile 2, one past the end of a run of two, so the result has
  // to be held to the last tile.
  EXPECT_EQ(ZelvikGrid::owningTile(64 * 2, 64, 2), 1) << "the joined point is the last tile's";
}

TEST(GridTiling, tilesCoverTheGridOnceAndCountItsAbsentPoints)
{
  // The one absent point is the grid's far corner, inside the narrow third tile, so the count of 1
  // below also shows that this tile was scanned.
  GeneratedGrid data(130, 3, [](int i, int j) { return i == 129 && j == 2 ? absentValue() : 1.f; });
  ZelvikGrid::GridTiles tiles;
  tiles.build(data.view(), 130, 3, ZelvikGrid::MIN_TILE_SIZE, ZelvikGrid::MIN_TILE_SIZE);
  ASSERT_EQ(tiles.count(), 3);
  EXPECT_EQ(tiles.at(2)->m_sizeI, 2);
  EXPECT_TRUE(tiles.at(2)->m_lastI);
  EXPECT_TRUE(tiles.cover(130, 3));
  EXPECT_FALSE(tiles.cover(131, 3));
  EXPECT_EQ(tiles.absentPoints(), 1);
  const SbBox3f box = tiles.box();
  EXPECT_FLOAT_EQ(box.getMax()[0], 129.f);
  EXPECT_FLOAT_EQ(box.getMax()[1], 2.f);
  tiles.release();
  EXPECT_EQ(tiles.count(), 0);
  EXPECT_EQ(tiles.list(), nullptr);
}

struct CapacityCase {
  const char* name;
  int numI, numJ;
  int64_t batch, capacity;
};

TEST(StripBuffers, holdABatchOrOneStripAcrossTheGridWhicheverIsLonger)
{
  // The expected capacity is the smaller of the whole grid, 2 * numI * numJ, and the longer of the
  // batch and one strip, 2 * numI. For 100 x 2 that is 400 against max(64, 200), so 200.
  const CapacityCase cases[] = {
    {"smallGridWhole", 3, 2, 64, 12},
    {"batchLimited", 10, 100, 64, 64},
    {"wideGridOneStrip", 100, 2, 64, 200},
    {"emptyGrid", 0, 0, 64, 0},
  };
  for (const CapacityCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvikGrid::StripBuffers buffers;
    buffers.allocate(c.numI, c.numJ, 64, c.batch);
    EXPECT_EQ(buffers.capacity(), c.capacity);
    // An empty grid, with capacity 0, must count as ready too.
    EXPECT_TRUE(buffers.ready());
    EXPECT_EQ(buffers.rowCapacity(), 68);
    buffers.release();
    EXPECT_FALSE(buffers.ready());
    EXPECT_EQ(buffers.vertices(), nullptr);
  }
}

// Three vertices of one strip into buffers of `capacity` vertices, drawn in feedback mode.
std::vector<FeedbackPrimitive> drawOneTriangle(int64_t capacity, bool& truncated)
{
  ZelvikGrid::StripBuffers buffers;
  // A grid of capacity / 2 by 1 points needs exactly `capacity` vertices, so neither the batch nor
  // the strip rule changes the size asked for.
  buffers.allocate(int(capacity / 2), 1, 4, capacity);
  ZelvikGrid::ArrayOutput out(buffers.store(false, false), nullptr);
  return captureFeedback([&] {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Feedback returns primitives after clipping, so the corners must lie inside this volume.
    glOrtho(0.0, 10.0, 0.0, 10.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    bool held = false;
    const ZelvikGrid::ClientArrays arrays(held, buffers.vertices(), buffers.normals(),
                                          buffers.texCoords(), false, false);
    const ZelvikGrid::StripPoint corners[3] = {
      {1, 1, 0, 0, true, 0, 0, 1, {}, 0, 0},
      {5, 1, 0, 0, true, 0, 0, 1, {}, 0, 0},
      {1, 5, 0, 0, true, 0, 0, 1, {}, 0, 0}};
    out.open();
    for (const ZelvikGrid::StripPoint& p : corners)
      out.vertex(p, 1.f);
    out.close();
    out.finish();
    truncated = out.truncated;
  });
}

TEST(StripBuffers, aStripLongerThanTheBuffersIsCutToNothingDrawable)
{
  OffscreenContext context(16, 16);
  bool truncated = false;
  // The third vertex finds no room, and two vertices of a triangle strip draw nothing.
  EXPECT_TRUE(drawOneTriangle(2, truncated).empty());
  EXPECT_TRUE(truncated);
  EXPECT_EQ(drawOneTriangle(6, truncated).size(), 1u);
  EXPECT_FALSE(truncated);
}

// Polylines of three vertices each into buffers of `capacity` vertices, in feedback mode:
// the segments OpenGL receives, as pairs of window x.
std::vector<std::pair<int, int>> drawPolylines(int64_t capacity, int numLines)
{
  std::vector<float> vertices(size_t(capacity) * 3), texCoords(size_t(capacity) * 2);
  // A drawable polyline has at least two vertices, which bounds the number of polylines in one
  // batch.
  std::vector<GLint> firsts(size_t(capacity / 2 + 1));
  std::vector<GLsizei> counts(firsts.size());
  ZelvikGrid::ArrayPolylines out({vertices.data(), texCoords.data(), firsts.data(), counts.data(),
                                  capacity, false, ZelvikGL::ValueRamp::ofRange(0.f, 1.f), 0.f},
                                 GL_LINE_STRIP, nullptr);
  const std::vector<FeedbackPrimitive> drawn = captureFeedback([&] {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // In a window 16 pixels wide one unit is one pixel, so a vertex at x = 4.5 comes back as 4
    // once truncated.
    glOrtho(0.0, 16.0, 0.0, 16.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    bool held = false;
    const ZelvikGrid::ClientArrays arrays(held, vertices.data(), nullptr, texCoords.data(), false,
                                          false);
    // Polyline l covers x from 4l to 4l + 2 and leaves 4l + 3 unused, so a segment wrongly joining
    // two polylines would show up as a pair such as {2, 4}.
    for (int l = 0; l < numLines; ++l) {
      out.begin();
      for (int k = 0; k < 3; ++k)
        out.vertex(4 * l + k, 0, float(4 * l + k) + 0.5f, 1.5f, 0.f, 0.f);
      out.end();
    }
    out.finish();
  });
  std::vector<std::pair<int, int>> segments;
  for (const FeedbackPrimitive& p : drawn)
    segments.push_back({int(p.vertices[0].x), int(p.vertices[1].x)});
  return segments;
}

TEST(GridLineOutputs, polylinesOverABatchBoundaryArriveWholeAndInOrder)
{
  OffscreenContext context(16, 16);
  const std::vector<std::pair<int, int>> whole = {{0, 1}, {1, 2}, {4, 5}, {5, 6}, {8, 9}, {9, 10}};
  EXPECT_EQ(drawPolylines(64, 3), whole);
  // Three vertices fill all but one of the four slots, so the next polyline cannot fit behind
  // them.
  EXPECT_EQ(drawPolylines(4, 3), whole) << "each polyline moved to the front of a new batch";
  EXPECT_EQ(drawPolylines(2, 1), (std::vector<std::pair<int, int>>{{0, 1}}))
    << "a polyline longer than the buffers is cut";
}

TEST(PixelsPerCell, theLargerWindowSideOverTheSmallerGridDimensionAtMostTen)
{
  // The identity maps the box [-1, 1]^3 onto the whole window.
  SbMatrix identity;
  identity.makeIdentity();
  const SbBox3f box(-1.f, -1.f, -1.f, 1.f, 1.f, 1.f);
  // 100 pixels over 20 points give 5; over 5 points they would give 20, which the maximum cuts.
  EXPECT_FLOAT_EQ(ZelvikGrid::pixelsPerCell(identity, box, 100, 50, 20, 40), 5.f);
  EXPECT_FLOAT_EQ(ZelvikGrid::pixelsPerCell(identity, box, 100, 50, 5, 5),
                  ZelvikGrid::MAX_PIXELS_PER_CELL);
  // This box covers 25 by 50 pixels of the window, and the larger side over 50 points gives 1.
  const SbBox3f quarter(-1.f, -1.f, -1.f, -0.5f, 0.f, 1.f);
  EXPECT_FLOAT_EQ(ZelvikGrid::pixelsPerCell(identity, quarter, 100, 100, 50, 50), 1.f);
}

} // namespace
