// The grid node's triangle strips, through real renders: the triangles OpenGL received
// (feedback mode), the last strip left in the vertex-array buffers, lit colours in
// colour-table mode, covered pixels, and the triangles a ray pick meets.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>

#include <Inventor/SbColor.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace zelvik_test;

typedef std::pair<int, int> Point; // (i, j)
typedef std::vector<Point> Triangle;

// An array view whose cells and triangle types a test chooses.
class ShapedView : public OivArrayToGrid2DAdaptor {
public:
  using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;

  bool isCellValidAt(int i, int j) override { return invalidCells.count(Point(i, j)) == 0; }
  bool isTriangleTypeCounterClock(int i, int j) override
  {
    ++orientationQueries;
    return counterClock(i, j);
  }

  std::set<Point> invalidCells;
  std::function<bool(int, int)> counterClock = [](int, int) { return true; };
  int orientationQueries = 0;
};

// Records the corners of every triangle a ray pick hits.
class PickedGrid : public TestGrid {
public:
  std::vector<Triangle> hits;

protected:
  SoDetail* createTriangleDetail(SoRayPickAction*, const SoPrimitiveVertex* v1,
                                 const SoPrimitiveVertex* v2, const SoPrimitiveVertex* v3,
                                 SoPickedPoint*) override
  {
    Triangle t;
    for (const SoPrimitiveVertex* v : {v1, v2, v3})
      t.push_back(Point(int(std::lround(v->getPoint()[0])), int(std::lround(v->getPoint()[1]))));
    hits.push_back(t);
    return nullptr;
  }
};

// Rotates a triangle so that its smallest corner comes first: the winding is kept.
Triangle canonical(Triangle t)
{
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

// The triangles OpenGL makes of a strip, each in its drawing winding.
std::vector<Triangle> stripTriangles(const std::vector<Point>& strip)
{
  std::vector<Triangle> triangles;
  for (size_t k = 0; k + 2 < strip.size(); ++k) {
    if (k % 2 == 0)
      triangles.push_back(canonical({strip[k], strip[k + 1], strip[k + 2]}));
    else
      triangles.push_back(canonical({strip[k + 1], strip[k], strip[k + 2]}));
  }
  return triangles;
}

std::vector<Triangle> stripsTriangles(const std::vector<std::vector<Point>>& strips)
{
  std::vector<Triangle> all;
  for (const std::vector<Point>& s : strips) {
    const std::vector<Triangle> t = stripTriangles(s);
    all.insert(all.end(), t.begin(), t.end());
  }
  return all;
}

const int VIEWPORT = 120;

// A grid of numI x numJ points at x = i, y = j, z = value, seen from above, drawn as strips
// through real renders.
class StripScene {
public:
  StripScene(int numI, int numJ, const std::function<float(int, int)>& value,
             const std::vector<SoNode*>& extra = {}, bool twoSided = true)
    : context(VIEWPORT, VIEWPORT)
    , values(size_t(numI) * size_t(numJ))
  {
    for (int j = 0; j < numJ; ++j)
      for (int i = 0; i < numI; ++i)
        values[size_t(i + j * numI)] = value(i, j);
    view.reset(new ShapedView(values.data(), numI, numJ, 1.f, 1.f, true));
    grid = new PickedGrid;
    grid->ref();
    grid->setGridView(view.get());
    grid->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    grid->setPixelSubSampling(false, 2);
    const float side = float(std::max(numI, numJ));
    camera = makeTopDownCamera(-1.f, side, -1.f, side);
    if (twoSided) {
      root = makeGridScene(camera, grid, extra);
    } else {
      root = new SoSeparator;
      root->ref();
      root->addChild(camera);
      SoDirectionalLight* light = new SoDirectionalLight;
      light->direction.setValue(0.f, 0.f, -1.f);
      root->addChild(light);
      for (SoNode* node : extra)
        root->addChild(node);
      root->addChild(grid);
    }
  }
  ~StripScene()
  {
    root->unref();
    grid->unref();
  }
  StripScene(const StripScene&) = delete;
  StripScene& operator=(const StripScene&) = delete;

  Point gridPoint(const FeedbackVertex& v) const
  {
    for (int j = 0; j < view->getNumJ(); ++j)
      for (int i = 0; i < view->getNumI(); ++i) {
        const SbVec3f w = toWindow(camera, context.viewport(), SbVec3f(float(i), float(j), 0.f));
        if (std::fabs(w[0] - v.x) < 0.01f && std::fabs(w[1] - v.y) < 0.01f)
          return Point(i, j);
      }
    ADD_FAILURE() << "window point " << v.x << ", " << v.y << " is no grid point";
    return Point(-1, -1);
  }

  // Renders once in feedback mode and answers the triangles received, in order.
  std::vector<Triangle> renderTriangles(std::vector<FeedbackVertex>* vertices = nullptr)
  {
    const std::vector<FeedbackPrimitive> drawn = captureFeedback([&] { context.render(root); });
    std::vector<Triangle> triangles;
    for (const FeedbackPrimitive& p : drawn) {
      if (p.kind != FeedbackPrimitive::POLYGON || p.vertices.size() != 3) {
        ADD_FAILURE() << "unexpected primitive kind " << int(p.kind);
        continue;
      }
      Triangle t;
      for (const FeedbackVertex& v : p.vertices) {
        t.push_back(gridPoint(v));
        if (vertices != nullptr)
          vertices->push_back(v);
      }
      triangles.push_back(canonical(t));
    }
    return triangles;
  }

  // The vertices of the last strip drawn with vertex arrays, and their normals.
  std::vector<Point> lastStrip(int count) const
  {
    std::vector<Point> strip;
    for (int k = 0; k < count; ++k)
      strip.push_back(Point(int(std::lround(grid->m_stripVertices[3 * k])),
                            int(std::lround(grid->m_stripVertices[3 * k + 1]))));
    return strip;
  }
  // +1 when the buffered normal of vertex k is the view's, -1 when it is negated.
  int normalSign(int k, const Point& p)
  {
    float nx, ny, nz;
    view->getNormal(p.first, p.second, nx, ny, nz, 1);
    const float dot = nx * grid->m_stripNormals[3 * k] + ny * grid->m_stripNormals[3 * k + 1] +
                      nz * grid->m_stripNormals[3 * k + 2];
    return dot > 0.f ? 1 : -1;
  }

  OffscreenContext context;
  std::vector<float> values;
  std::unique_ptr<ShapedView> view;
  PickedGrid* grid;
  SoCamera* camera;
  SoSeparator* root;
};

float flat(int, int)
{
  return 0.f;
}

struct StripCase {
  const char* name;
  int numI, numJ;
  std::function<float(int, int)> value;
  std::set<Point> invalidCells;
  std::function<bool(int, int)> counterClock;
  std::vector<std::vector<Point>> strips; // expected, in drawing order
  int lastStripNormalSign;                // of the buffered last strip
};

std::function<bool(int, int)> always(bool answer)
{
  return [answer](int, int) { return answer; };
}

const StripCase STRIP_CASES[] = {
  {"baseViewGivesOneLowerFirstStripWithNegatedNormals",
   3, 2, flat, {}, always(true),
   {{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}}, -1},
  {"clockwiseTypeGivesUpperFirstStripWithViewNormals",
   3, 2, flat, {}, always(false),
   {{{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}}, +1},
  {"invalidCellSplitsTheRow",
   4, 2, flat, {{1, 0}}, always(true),
   {{{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{2, 0}, {2, 1}, {3, 0}, {3, 1}}}, -1},
  {"absentLowerVertexEndsTheStripWithItsUpperVertex",
   4, 2, [](int i, int j) { return i == 2 && j == 0 ? absentValue() : 0.f; }, {}, always(true),
   {{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}}, {{2, 1}, {3, 0}, {3, 1}}}, +1},
  {"triangleTypeChangeRestartsTheStripAtThatColumn",
   4, 2, flat, {}, [](int i, int) { return i < 2; },
   {{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}, {{2, 1}, {2, 0}, {3, 1}, {3, 0}}}, +1},
};

class StripRules : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripRules, drawTheExpectedStrips)
{
  const StripCase& c = GetParam();
  StripScene scene(c.numI, c.numJ, c.value);
  scene.view->invalidCells = c.invalidCells;
  scene.view->counterClock = c.counterClock;

  EXPECT_EQ(scene.renderTriangles(), stripsTriangles(c.strips));
  const std::vector<Point>& last = c.strips.back();
  ASSERT_EQ(scene.lastStrip(int(last.size())), last);
  for (size_t k = 0; k < last.size(); ++k)
    EXPECT_EQ(scene.normalSign(int(k), last[k]), c.lastStripNormalSign) << "vertex " << k;
}

INSTANTIATE_TEST_SUITE_P(Grid, StripRules, ::testing::ValuesIn(STRIP_CASES),
                         [](const ::testing::TestParamInfo<StripCase>& caseInfo) {
                           return caseInfo.param.name;
                         });

TEST(GridStrips, coarseStepTakesLowerFirstWithoutAskingTheTriangleType)
{
  // 5 x 3 points over a budget of 4: one coarsening, step 2.
  StripScene scene(5, 3, flat);
  scene.view->counterClock = always(false);
  scene.grid->setSubSampling(true);
  scene.grid->setDrawingTarget(4);
  scene.view->orientationQueries = 0;
  const std::vector<Triangle> triangles = scene.renderTriangles();
  ASSERT_EQ(scene.grid->tile(0)->m_step, 2);
  EXPECT_EQ(scene.view->orientationQueries, 0);
  const std::vector<Point> strip = {{0, 0}, {0, 2}, {2, 0}, {2, 2}, {4, 0}, {4, 2}};
  EXPECT_EQ(triangles, stripTriangles(strip));
  ASSERT_EQ(scene.lastStrip(6), strip);
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(scene.normalSign(k, strip[size_t(k)]), -1);
}

TEST(GridStrips, bandsAndColumnsEndAtTheLastRowAndColumn)
{
  // 11 x 11 points over a budget of 10: two coarsenings, step 4. Bands (0, 4), (4, 8),
  // (8, 10); columns 0, 4, 8, 10.
  StripScene scene(11, 11, flat);
  scene.grid->setSubSampling(true);
  scene.grid->setDrawingTarget(10);
  const std::vector<Triangle> triangles = scene.renderTriangles();
  ASSERT_EQ(scene.grid->tile(0)->m_step, 4);
  std::vector<std::vector<Point>> strips;
  const int rows[][2] = {{0, 4}, {4, 8}, {8, 10}};
  for (const auto& band : rows) {
    std::vector<Point> strip;
    for (int i : {0, 4, 8, 10}) {
      strip.push_back(Point(i, band[0]));
      strip.push_back(Point(i, band[1]));
    }
    strips.push_back(strip);
  }
  EXPECT_EQ(triangles, stripsTriangles(strips));
  EXPECT_EQ(scene.lastStrip(8), strips.back());
}

TEST(GridStrips, twoVertexStripDrawsNothingAndLeavesNoClientState)
{
  // Column 1 alone has both vertices present; the cell before it is valid.
  StripScene scene(3, 2, [](int i, int) { return i == 1 ? 0.f : absentValue(); });
  EXPECT_TRUE(scene.renderTriangles().empty());
  EXPECT_EQ(scene.lastStrip(2), (std::vector<Point>{{1, 0}, {1, 1}})) << "gathered, not drawn";
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
}

TEST(GridStrips, oneDimensionalTextureMapsTheValueRange)
{
  // A texture one texel high: s = (value - min) / range, t = 0.5.
  initToolkit();
  SoTexture2* texture = new SoTexture2;
  const unsigned char texels[2 * 3] = {255, 255, 255, 255, 255, 255};
  texture->image.setValue(SbVec2s(2, 1), 3, texels);
  StripScene scene(3, 2, [](int i, int j) { return float(i + 3 * j); }, {texture});
  std::vector<FeedbackVertex> vertices;
  const std::vector<Triangle> triangles = scene.renderTriangles(&vertices);
  ASSERT_TRUE(scene.grid->m_sendTexCoords);
  ASSERT_TRUE(scene.grid->m_texture1D);
  ASSERT_EQ(triangles.size(), 4u);
  for (const FeedbackVertex& v : vertices) {
    const Point p = scene.gridPoint(v);
    EXPECT_NEAR(v.s, float(p.first + 3 * p.second) / 5.f, 1e-5f);
    EXPECT_NEAR(v.t, 0.5f, 1e-5f);
  }
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
}

// The vertices of one render of a 3 x 2 scene in colour-table mode: its four triangles.
std::vector<FeedbackVertex> colourTableVertices(StripScene& scene)
{
  std::vector<FeedbackVertex> vertices;
  const std::vector<Triangle> triangles = scene.renderTriangles(&vertices);
  EXPECT_TRUE(scene.grid->m_colorTableMode);
  EXPECT_EQ(triangles.size(), 4u);
  return vertices;
}

// The lit colour of `v` has full channels where the unlit colour `expected` has them, and
// only ambient light in the others.
void expectFullChannels(const FeedbackVertex& v, const SbColor& expected, const Point& p)
{
  EXPECT_EQ(v.r > 0.5f, expected[0] > 0.5f) << p.first << ", " << p.second;
  EXPECT_EQ(v.g > 0.5f, expected[1] > 0.5f) << p.first << ", " << p.second;
  EXPECT_EQ(v.b > 0.5f, expected[2] > 0.5f) << p.first << ", " << p.second;
}

TEST(GridStrips, colourTableSendsADiffuseColourAndANormalWithEveryVertex)
{
  // Under the toolkit's default shape hints, which light one side only, lit from the viewer:
  // every vertex shows its table colour, whichever way its strip winds, since the strips are
  // drawn with both sides lit and the normal sent with each vertex faces the viewer on the
  // side drawn.
  const SbColor table[2] = {SbColor(1.f, 0.f, 0.f), SbColor(0.f, 1.f, 0.f)};
  for (bool counterClock : {false, true}) {
    SCOPED_TRACE(counterClock ? "counter-clockwise type" : "clockwise type");
    StripScene scene(3, 2, [](int i, int) { return i == 1 ? 1.f : 0.f; }, {}, false);
    scene.view->setColorTable(2, table, 0);
    scene.view->counterClock = always(counterClock);
    for (const FeedbackVertex& v : colourTableVertices(scene)) {
      const Point p = scene.gridPoint(v);
      expectFullChannels(v, table[p.first == 1 ? 1 : 0], p);
      EXPECT_FLOAT_EQ(v.a, 1.f);
    }
  }
}

// A property value that is absent stands for the default property value, in colour too:
// it takes that value's table colour, not the property view's colour for absent values.
TEST(GridStrips, absentPropertyValueTakesTheTableColourOfTheDefaultValue)
{
  const SbColor table[2] = {SbColor(1.f, 0.f, 0.f), SbColor(0.f, 1.f, 0.f)};
  for (bool withDefault : {false, true}) {
    SCOPED_TRACE(withDefault ? "default property value 1" : "no default property value");
    StripScene scene(3, 2, flat);
    std::vector<float> properties(6, 0.f);
    properties[1] = absentValue();
    OivArrayToGrid2DAdaptor property(properties.data(), 3, 2, 1.f, 1.f, true);
    property.setColorTable(2, table, 0);
    property.setDefaultColor(0.f, 0.f, 1.f);
    scene.grid->setPropertyGridView(&property);
    if (withDefault)
      scene.grid->setDefaultPropertyValue(1.f);
    for (const FeedbackVertex& v : colourTableVertices(scene)) {
      const Point p = scene.gridPoint(v);
      const bool absent = p == Point(1, 0);
      expectFullChannels(v, !absent ? table[0] : (withDefault ? table[1] : SbColor(0.f, 0.f, 1.f)), p);
    }
  }
}

TEST(GridStrips, coverThePixelsOfTheGridWithAHoleAtAnInvalidCell)
{
  StripScene scene(5, 5, flat);
  scene.view->invalidCells = {{1, 2}};
  scene.context.render(scene.root);
  const Rgba black{0, 0, 0, 255};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const SbVec3f centre = toWindow(scene.camera, scene.context.viewport(),
                                      SbVec3f(float(i) + 0.5f, float(j) + 0.5f, 0.f));
      const bool covered = scene.context.pixel(int(centre[0]), int(centre[1])) != black;
      EXPECT_EQ(covered, !(i == 1 && j == 2)) << "cell " << i << ", " << j;
    }
  // Outside the grid nothing is drawn.
  const SbVec3f outside = toWindow(scene.camera, scene.context.viewport(), SbVec3f(4.5f, 4.5f, 0.f));
  EXPECT_EQ(scene.context.pixel(int(outside[0]), int(outside[1])), black);
}

struct PickCase {
  const char* name;
  bool counterClock;
  float x, y;
  Triangle hit;
};

TEST(GridStrips, rayPickMeetsTheTrianglesOfTheRendering)
{
  // Lower first splits a cell along (a, 1)-(b, 0), upper first along (a, 0)-(b, 1).
  const PickCase cases[] = {
    {"lowerFirstBelowTheDiagonal", true, 1.25f, 0.25f, {{1, 0}, {1, 1}, {2, 0}}},
    {"lowerFirstAboveTheDiagonal", true, 1.75f, 0.75f, {{1, 1}, {2, 1}, {2, 0}}},
    {"upperFirstAboveTheDiagonal", false, 0.25f, 0.75f, {{0, 0}, {0, 1}, {1, 1}}},
    {"upperFirstBelowTheDiagonal", false, 0.75f, 0.25f, {{0, 0}, {1, 1}, {1, 0}}},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    StripScene scene(3, 2, flat);
    scene.view->counterClock = always(c.counterClock);
    scene.context.render(scene.root);
    SbVec3f hit;
    ASSERT_TRUE(pickAlongRay(scene.root, scene.context.viewport(), SbVec3f(c.x, c.y, 10.f),
                             SbVec3f(0.f, 0.f, -1.f), hit));
    EXPECT_NEAR(hit[0], c.x, 1e-4f);
    EXPECT_NEAR(hit[1], c.y, 1e-4f);
    ASSERT_EQ(scene.grid->hits.size(), 1u);
    Triangle got = scene.grid->hits[0];
    Triangle want = c.hit;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

} // namespace
