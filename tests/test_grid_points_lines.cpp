// The grid node's point and line emitters and their tile dispatch, checked on the primitives
// OpenGL received (feedback mode).

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/actions/SoGLRenderAction.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace {

using namespace zelvik_test;

// Compares what the grid's emitters draw with hand-computed lists of grid points and segments. A
// test builds a grid with attach(), which must come before any use of `grid`, then runs an emitter
// inside draw(), whose projection maps one grid unit to one pixel so that window positions turn
// back into (i, j) pairs. Every test but the tile outline one reads its result from the Drawn that
// draw() returns; the outline test captures the raw primitives itself. Comparisons with lattice()
// and addPolyline() lists are order-sensitive, so they fix the order of emission as well as the
// set.
typedef std::pair<int, int> Point; // (i, j)
// The ends keep the order they were received in, so the same line drawn backwards compares
// unequal.
typedef std::pair<Point, Point> Segment;

// Grid points lie at x = i, y = j; a 201 x 201 viewport over [-1, 200]^2 puts point (i, j)
// at window (i + 1, j + 1).
const int VIEWPORT = 201;

// Inverts the projection set in draw(): window x = 4.9999 gives lround(3.9999) = 4. Height is
// dropped, so points differing only in value map to the same pair.
Point gridPoint(const FeedbackVertex& v)
{
  return Point(int(std::lround(v.x - 1.f)), int(std::lround(v.y - 1.f)));
}

struct Drawn {
  std::vector<Point> points;
  std::vector<Segment> segments;
  // Every vertex of every primitive in drawing order, so vertices[k] belongs to points[k] when
  // only points are drawn, while a segment adds two and a shared polyline vertex appears twice.
  std::vector<FeedbackVertex> vertices;
};

class EmitterTest : public ::testing::Test {
protected:
  EmitterTest()
    : context(VIEWPORT, VIEWPORT)
    , action(context.viewport())
  {
  }
  ~EmitterTest() override
  {
    // Still null if the test never called attach(). The release happens before the members are
    // destroyed, so the data behind the grid's view and the GL context still exist at that moment.
    if (grid != nullptr)
      grid->unref();
  }

  // Meant for one call per test, as it overwrites `grid` without releasing an earlier one. The
  // fixture holds one reference, dropped in the destructor.
  void attach(int numI, int numJ, const std::function<float(int, int)>& value)
  {
    data.reset(new GeneratedGrid(numI, numJ, value));
    grid = new TestGrid;
    grid->ref();
    grid->setGridView(data->view());
  }

  Drawn draw(const std::function<void()>& emit)
  {
    const std::vector<FeedbackPrimitive> primitives = captureFeedback([&] {
      glViewport(0, 0, VIEWPORT, VIEWPORT);
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      // 201 units across 201 pixels gives exactly one pixel per grid step; the wide depth range
      // keeps the height values from being clipped.
      glOrtho(-1.0, 200.0, -1.0, 200.0, -1000.0, 1000.0);
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      emit();
    });
    Drawn drawn;
    for (const FeedbackPrimitive& p : primitives) {
      for (const FeedbackVertex& v : p.vertices)
        drawn.vertices.push_back(v);
      // OpenGL reports the first segment of a strip as LINE_RESET, when the stipple restarts, and
      // later ones as LINE, so both count as segments. Any other kind, such as a polygon, fails
      // the test.
      if (p.kind == FeedbackPrimitive::POINT)
        drawn.points.push_back(gridPoint(p.vertices[0]));
      else if (p.kind == FeedbackPrimitive::LINE || p.kind == FeedbackPrimitive::LINE_RESET)
        drawn.segments.push_back(Segment(gridPoint(p.vertices[0]), gridPoint(p.vertices[1])));
      else
        ADD_FAILURE() << "unexpected primitive kind " << int(p.kind);
    }
    return drawn;
  }

  // Must be declared before `action`, which is constructed from its viewport.
  OffscreenContext context;
  SoGLRenderAction action;
  std::unique_ptr<GeneratedGrid> data;
  TestGrid* grid = nullptr;
};

// The product of columns and rows with i running fastest, the order expected of the point emitter.
// Either list being empty gives no points.
std::vector<Point> lattice(const std::vector<int>& is, const std::vector<int>& js)
{
  std::vector<Point> points;
  for (int j : js)
    for (int i : is)
      points.push_back(Point(i, j));
  return points;
}

// Includes `last` only when the steps land on it: range(0, 10, 3) is 0, 3, 6, 9. The step must be
// positive or the loop does not end.
std::vector<int> range(int first, int last, int step)
{
  std::vector<int> values;
  for (int v = first; v <= last; v += step)
    values.push_back(v);
  return values;
}

// The segments of a polyline through `points`, in order.
void addPolyline(std::vector<Segment>& segments, const std::vector<Point>& points)
{
  for (size_t k = 1; k < points.size(); ++k)
    segments.push_back(Segment(points[k - 1], points[k]));
}

// The bounds go to the emitter unchanged; `is` and `js` are the columns and rows expected from
// them.
struct PointCase {
  const char* name;
  int iStart, iEnd, iStep, jStart, jEnd, jStep;
  std::vector<int> is, js;
};

TEST_F(EmitterTest, pointsRunOverExclusiveBoundsAtTheirSteps)
{
  attach(40, 20, [](int i, int j) { return float(i + j); });
  // An end of 17 at step 4 still takes in column 16, while an end of 16 stops at 12.
  const PointCase cases[] = {
    {"step1", 2, 5, 1, 3, 5, 1, {2, 3, 4}, {3, 4}},
    {"step4", 0, 17, 4, 0, 9, 4, {0, 4, 8, 12, 16}, {0, 4, 8}},
    {"endIsExclusive", 0, 16, 4, 0, 8, 4, {0, 4, 8, 12}, {0, 4}},
    {"emptyRange", 5, 5, 1, 0, 3, 1, {}, {}},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn drawn = draw([&] {
      grid->generateSubPointSet(&action, c.iStart, c.iEnd, c.iStep, c.jStart, c.jEnd, c.jStep);
    });
    EXPECT_TRUE(drawn.segments.empty());
    EXPECT_EQ(drawn.points, lattice(c.is, c.js));
  }
}

TEST_F(EmitterTest, pointsSkipAbsentValuesAndCarryTheValueTexCoord)
{
  // Row 1 is fully present but outside the drawn range; its values also run from 0 to 6.
  attach(4, 2, [](int i, int j) { return i == 1 && j == 0 ? absentValue() : float(2 * i); });
  grid->m_sendTexCoords = true;
  const Drawn drawn = draw([&] { grid->generateSubPointSet(&action, 0, 4, 1, 0, 1, 1); });
  const std::vector<Point> expected = {{0, 0}, {2, 0}, {3, 0}};
  ASSERT_EQ(drawn.points, expected);
  // Values 0 to 6: s = value / 6, t = 0.5.
  const float s[] = {0.f, 4.f / 6.f, 1.f};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(drawn.vertices[k].s, s[k], 1e-6f);
    EXPECT_NEAR(drawn.vertices[k].t, 0.5f, 1e-6f);
  }
}

TEST_F(EmitterTest, tileDispatchPointsStopAtTheTileAndLinesReachTheNeighbour)
{
  attach(129, 2, [](int, int) { return 1.f; }); // two tiles along i, the last owning 65
  ASSERT_EQ(grid->m_numTilesI, 2);
  // Tiles hold 64 columns, so the first owns 0 to 63 and the last takes the remainder, 64 to 128.
  OivHFTile* first = grid->tile(0, 0);
  OivHFTile* last = grid->tile(1, 0);
  // The tile emitters take their step from the tile. With two rows, step 4 reaches row 0 only.
  first->m_step = 4;
  last->m_step = 4;

  Drawn drawn = draw([&] { grid->generateTilePointSet(&action, first); });
  EXPECT_EQ(drawn.points, lattice(range(0, 60, 4), {0}));
  drawn = draw([&] { grid->generateTilePointSet(&action, last); });
  EXPECT_EQ(drawn.points, lattice(range(64, 128, 4), {0}));

  // Lines of the first tile reach column 64; those of the last stop at its own column 128.
  std::vector<int> columns;
  drawn = draw([&] { grid->generateTileLineSet(&action, first); });
  for (const Segment& s : drawn.segments)
    columns.push_back(std::max(s.first.first, s.second.first));
  EXPECT_EQ(*std::max_element(columns.begin(), columns.end()), 64);
  columns.clear();
  drawn = draw([&] { grid->generateTileLineSet(&action, last); });
  for (const Segment& s : drawn.segments)
    columns.push_back(std::max(s.first.first, s.second.first));
  EXPECT_EQ(*std::max_element(columns.begin(), columns.end()), 128);
}

TEST_F(EmitterTest, linesAtStepEightThinTheRowsAndWalkEveryRowOfAColumn)
{
  attach(65, 17, [](int, int) { return 0.f; });
  // Line bounds are inclusive, unlike those for points. The 3 rows get a vertex at every second
  // column, 32 segments each, and the 9 columns one at every row, 16 each: 240 segments, rows
  // before columns.
  const Drawn drawn = draw([&] { grid->generateSubLineSet(&action, 0, 64, 8, 0, 16, 8); });
  std::vector<Segment> expected;
  for (int j : range(0, 16, 8))
    addPolyline(expected, lattice(range(0, 64, 2), {j}));
  for (int i : range(0, 64, 8))
    addPolyline(expected, lattice({i}, range(0, 16, 1)));
  EXPECT_EQ(drawn.segments, expected);
}

TEST_F(EmitterTest, linesAtStepThreeStopShortOfTheLastColumnAndRow)
{
  attach(11, 11, [](int, int) { return 0.f; });
  // From 9 the next step would be 12, past the end, so no line runs along row or column 10. The
  // column lines still reach row 10, because they walk every row whatever the step.
  const Drawn drawn = draw([&] { grid->generateSubLineSet(&action, 0, 10, 3, 0, 10, 3); });
  std::vector<Segment> expected;
  for (int j : {0, 3, 6, 9})
    addPolyline(expected, lattice({0, 3, 6, 9}, {j}));
  for (int i : {0, 3, 6, 9})
    addPolyline(expected, lattice({i}, range(0, 10, 1)));
  EXPECT_EQ(drawn.segments, expected);
}

TEST_F(EmitterTest, absentPointsBreakPolylines)
{
  // Row 0: absent, present, absent, present, present.
  attach(5, 1, [](int i, int) { return i == 0 || i == 2 ? absentValue() : 3.f; });
  grid->m_sendTexCoords = true;
  // With one row, each column holds a single point, so any segment must come from the row pass.
  const Drawn drawn = draw([&] { grid->generateSubLineSet(&action, 0, 4, 1, 0, 0, 1); });
  const std::vector<Segment> expected = {{{3, 0}, {4, 0}}};
  EXPECT_EQ(drawn.segments, expected) << "a lone present point draws nothing";
  ASSERT_EQ(drawn.vertices.size(), 2u);
  EXPECT_NEAR(drawn.vertices[0].t, 0.1f, 1e-6f);
  EXPECT_NEAR(drawn.vertices[0].s, 0.f, 1e-6f) << "constant range counts as 1";
}

TEST_F(EmitterTest, pointsDrawStyleDrawsThePolylineVerticesAsPoints)
{
  attach(5, 1, [](int i, int) { return i == 0 || i == 2 ? absentValue() : 3.f; });
  grid->m_pointsDrawStyle = true;
  // Column 1 is present between two absent points and is missing from the result: a run needs two
  // points here too, as it does for lines.
  const Drawn drawn = draw([&] { grid->generateSubLineSet(&action, 0, 4, 1, 0, 0, 1); });
  EXPECT_TRUE(drawn.segments.empty());
  const std::vector<Point> expected = {{3, 0}, {4, 0}};
  EXPECT_EQ(drawn.points, expected);
}

TEST_F(EmitterTest, tileOutlineIsOneLineStripThroughTenCornersOfTheBox)
{
  attach(10, 10, [](int i, int j) { return float(i + j); }); // box (0, 0, 0) to (9, 9, 18)
  // The raw primitives are kept because the checks need each segment's kind and the colour and
  // depth at both of its ends.
  const std::vector<FeedbackPrimitive> drawn = captureFeedback([&] {
    glViewport(0, 0, VIEWPORT, VIEWPORT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With this near and far, z = 0 lands at depth 0.5 and the box top, z = 18, at 0.5 - 18 / 2000
    // = 0.491.
    glOrtho(-1.0, 200.0, -1.0, 200.0, -1000.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    grid->tile(0)->GLRenderBBox();
  });
  // Bottom rectangle, the vertical edge at the minimum corner, top rectangle.
  const int corners[10][3] = {{0, 0, 0}, {0, 9, 0}, {9, 9, 0}, {9, 0, 0}, {0, 0, 0},
                              {0, 0, 1}, {0, 9, 1}, {9, 9, 1}, {9, 0, 1}, {0, 0, 1}};
  // Ten vertices in one strip make nine segments, segment k joining corners k and k + 1. The third
  // number of a corner is a flag, 1 for the top of the box, not a height.
  ASSERT_EQ(drawn.size(), 9u);
  for (size_t k = 0; k < 9; ++k) {
    SCOPED_TRACE(::testing::Message() << "segment " << k);
    EXPECT_TRUE(drawn[k].kind == FeedbackPrimitive::LINE ||
                drawn[k].kind == FeedbackPrimitive::LINE_RESET);
    for (size_t e = 0; e < 2; ++e) {
      const FeedbackVertex& v = drawn[k].vertices[e];
      const int* corner = corners[k + e];
      EXPECT_EQ(gridPoint(v), Point(corner[0], corner[1]));
      // Window depth falls as z rises under this projection.
      EXPECT_EQ(v.z < 0.5f, corner[2] == 1);
      EXPECT_FLOAT_EQ(v.r, 0.5f);
      EXPECT_FLOAT_EQ(v.g, 0.5f);
      EXPECT_FLOAT_EQ(v.b, 1.f);
    }
  }
}

TEST_F(EmitterTest, emittersOfADetachedNodeDrawNothing)
{
  attach(5, 5, [](int, int) { return 0.f; });
  // The grid has had a view and tiles before this, so the emitters are called with ranges that
  // were valid a moment ago.
  grid->setGridView(nullptr);
  const Drawn drawn = draw([&] {
    grid->generateSubPointSet(&action, 0, 5, 1, 0, 5, 1);
    grid->generateSubLineSet(&action, 0, 4, 1, 0, 4, 1);
    grid->generateSubTriangleStripSet(&action, 0, 4, 1, 0, 4, 1);
  });
  EXPECT_TRUE(drawn.vertices.empty());
}

} // namespace
