// The grid node's pick, a search of the cells under the ray, against the toolkit's handling
// of whole tiles: for the same rays it gives the same picked points, from the same triangles
// handed over in the same vertex order, as generating every tile's full-resolution strips, on
// grids with absent points, undrawable cells and changing triangle types.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoPickStyle.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoTransform.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace zelvik_test;

using Triangle = std::array<float, 9>;

// Records the triangles whose hits the toolkit kept, vertices in the order it got them.
class RecordingGrid : public TestGrid {
public:
  std::vector<Triangle> triangles;

protected:
  SoDetail* createTriangleDetail(SoRayPickAction*, const SoPrimitiveVertex* a,
                                 const SoPrimitiveVertex* b, const SoPrimitiveVertex* c,
                                 SoPickedPoint*) override
  {
    Triangle t;
    const SoPrimitiveVertex* v[3] = {a, b, c};
    for (int k = 0; k < 3; ++k)
      for (int n = 0; n < 3; ++n)
        t[3 * k + n] = v[k]->getPoint()[n];
    triangles.push_back(t);
    return nullptr;
  }
};

// The reference: every tile with a valid point, its strips generated whole at step 1, or
// every present point of the grid.
class WholeTileGrid : public RecordingGrid {
protected:
  void rayPick(SoRayPickAction* action) override
  {
    if (!shouldRayPick(action))
      return;
    action->computeWorldSpaceRay();
    computeObjectSpaceRay(action);
    if (getRenderingStyle() == TILE_POINT_SET) {
      SoPrimitiveVertex vertex;
      for (int j = 0; j < m_gridView->getNumJ(); ++j) {
        for (int i = 0; i < m_gridView->getNumI(); ++i) {
          float x, y, z;
          if (!m_gridView->getVertex(i, j, x, y, z))
            continue;
          vertex.setPoint(SbVec3f(x, y, z));
          SbVec3f n;
          m_gridView->getNormal(i, j, n[0], n[1], n[2], 1);
          vertex.setNormal(n);
          invokePointCallbacks(action, &vertex);
        }
      }
      return;
    }
    for (int k = 0; k < tileCount(); ++k) {
      OivHFTile* t = tile(k);
      if (t->m_numValid == 0)
        continue;
      const int step = t->m_step;
      t->m_step = 1;
      generateTileTriangleStripSet(action, t);
      t->m_step = step;
    }
  }
};

// Checkerboard triangle types, some cells not drawn, every point present.
class PatternedView : public OivArrayToGrid2DAdaptor {
public:
  using OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor;
  bool isTriangleTypeCounterClock(int i, int j) override { return (i + j / 3) % 2 == 0; }
  bool isCellValidAt(int i, int j) override { return (i * 7 + j * 3) % 23 != 0; }
};

float hills(int i, int j)
{
  return 3.f * std::sin(float(i) * 0.11f) * std::cos(float(j) * 0.09f);
}

// Hills with a scatter of absent points and an absent run along one row.
float hillsWithHoles(int i, int j)
{
  if ((i * 31 + j * 17) % 37 == 0 || (j == 70 && i > 20 && i < 60))
    return absentValue();
  return hills(i, j);
}

struct Picked {
  SbVec3f point;
  SbVec3f normal;
  bool hasDetail;
};

bool sameBits(const SbVec3f& a, const SbVec3f& b)
{
  return std::memcmp(a.getValue(), b.getValue(), sizeof(float) * 3) == 0;
}

// One root per node: a transform, the node, under optional hints and pick style.
struct Scene {
  SoSeparator* root;
  SoTransform* transform;
  SoShapeHints* hints;
  SoPickStyle* style;
  explicit Scene(SoNode* grid)
    : root(new SoSeparator), transform(new SoTransform), hints(new SoShapeHints),
      style(new SoPickStyle)
  {
    root->ref();
    root->addChild(hints);
    root->addChild(style);
    root->addChild(transform);
    root->addChild(grid);
  }
  ~Scene() { root->unref(); }
};

struct Ray {
  SbVec3f from, direction;
};

std::vector<Picked> pick(SoNode* root, const Ray& ray, bool all)
{
  SoRayPickAction action(SbViewportRegion(200, 200));
  action.setRay(ray.from, ray.direction);
  action.setPickAll(all);
  action.apply(root);
  std::vector<Picked> out;
  const SoPickedPointList& list = action.getPickedPointList();
  for (int k = 0; k < list.getLength(); ++k)
    out.push_back({list[k]->getPoint(), list[k]->getNormal(), list[k]->getDetail() != nullptr});
  return out;
}

void expectSame(const std::vector<Picked>& whole, const std::vector<Picked>& search)
{
  ASSERT_EQ(whole.size(), search.size());
  // Equal distances may come in either order: match each point to one of the other list.
  std::vector<bool> used(search.size(), false);
  for (const Picked& p : whole) {
    bool found = false;
    for (size_t k = 0; k < search.size() && !found; ++k) {
      if (used[k] || !sameBits(p.point, search[k].point))
        continue;
      EXPECT_TRUE(sameBits(p.normal, search[k].normal));
      EXPECT_EQ(p.hasDetail, search[k].hasDetail);
      used[k] = true;
      found = true;
    }
    EXPECT_TRUE(found) << "(" << p.point[0] << ", " << p.point[1] << ", " << p.point[2] << ")";
  }
}

struct Grids {
  GeneratedGrid data;
  std::unique_ptr<OivArrayToGrid2DAdaptor> patterned;
  WholeTileGrid* whole;
  RecordingGrid* search; // the node itself, whose pick is the search
  Grids(int numI, int numJ, float (*value)(int, int), bool pattern)
    : data((initToolkit(), numI), numJ, value), whole(new WholeTileGrid), search(new RecordingGrid)
  {
    OivGrid2DView* view = data.view();
    if (pattern) {
      patterned.reset(new PatternedView(data.values(), numI, numJ, 1.f, 1.f, false));
      view = patterned.get();
    }
    for (RecordingGrid* g : {static_cast<RecordingGrid*>(whole), search}) {
      g->ref();
      g->setGridView(view);
      g->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
    }
  }
  ~Grids()
  {
    whole->unref();
    search->unref();
  }
};

std::vector<Ray> randomRays(int count, float sizeI, float sizeJ, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  std::vector<Ray> rays;
  for (int n = 0; n < count; ++n) {
    const SbVec3f target(sizeI * unit(random), sizeJ * unit(random), 0.f);
    SbVec3f from;
    switch (n % 4) {
    case 0: // from high above, nearly straight down
      from = target + SbVec3f(unit(random) - 0.5f, unit(random) - 0.5f, 50.f);
      break;
    case 1: // oblique
      from = target + SbVec3f(40.f * (unit(random) - 0.5f), 40.f * (unit(random) - 0.5f), 15.f);
      break;
    case 2: // grazing, from beside the grid
      from = SbVec3f(-20.f, sizeJ * unit(random), 3.5f);
      break;
    default: // from inside the grid's box
      from = SbVec3f(sizeI * unit(random), sizeJ * unit(random), 2.f * unit(random) - 1.f);
      break;
    }
    rays.push_back({from, target - from});
  }
  return rays;
}

TEST(GridPickSearch, sameHitsAsWholeTilesOnGridsWithHolesAndTriangleTypes)
{
  struct Case {
    const char* name;
    int numI, numJ;
    float (*value)(int, int);
    bool pattern;
  };
  // 150 x 120 points: tiles of 64 with remainders; the adaptor turns the triangles of the
  // cells in [50, 100)^2 the other way.
  const Case cases[] = {
    {"holes", 150, 120, hillsWithHoles, false},
    {"every point present", 150, 120, hills, false},
    {"checkerboard triangle types and undrawn cells", 150, 120, hills, true},
    {"checkerboard with holes", 130, 70, hillsWithHoles, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grids g(c.numI, c.numJ, c.value, c.pattern);
    Scene whole(g.whole), search(g.search);
    int hits = 0;
    for (const Ray& ray : randomRays(120, float(c.numI - 1), float(c.numJ - 1), 11)) {
      for (const bool all : {true, false}) {
        g.whole->triangles.clear();
        g.search->triangles.clear();
        const std::vector<Picked> a = pick(whole.root, ray, all);
        const std::vector<Picked> b = pick(search.root, ray, all);
        expectSame(a, b);
        hits += int(a.size());
        if (all) {
          std::vector<Triangle> ta = g.whole->triangles, tb = g.search->triangles;
          std::sort(ta.begin(), ta.end());
          std::sort(tb.begin(), tb.end());
          EXPECT_EQ(ta, tb) << "the triangles hit, in the toolkit's vertex order";
        } else if (!a.empty()) {
          ASSERT_FALSE(g.search->triangles.empty());
          EXPECT_EQ(g.whole->triangles.back(), g.search->triangles.back());
        }
      }
    }
    EXPECT_GT(hits, 100);
  }
}

TEST(GridPickSearch, sameHitsUnderATransformAndFrontFacePicking)
{
  Grids g(150, 120, hillsWithHoles, false);
  Scene whole(g.whole), search(g.search);
  for (Scene* s : {&whole, &search}) {
    s->transform->translation.setValue(1000.f, -500.f, 30.f);
    s->transform->rotation.setValue(SbVec3f(0.3f, 0.2f, 1.f), 0.7f);
    s->transform->scaleFactor.setValue(2.f, 0.5f, 3.f);
    // The toolkit then drops hits on back faces, which depends on each triangle's winding.
    s->hints->shapeType = SoShapeHints::SOLID;
    s->hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
    s->style->style = SoPickStyle::SHAPE_FRONTFACES;
  }
  SbMatrix toWorld;
  toWorld.setTransform(whole.transform->translation.getValue(),
                       whole.transform->rotation.getValue(),
                       whole.transform->scaleFactor.getValue());
  int hits = 0;
  for (const Ray& ray : randomRays(120, 149.f, 119.f, 5)) {
    Ray world;
    toWorld.multVecMatrix(ray.from, world.from);
    toWorld.multDirMatrix(ray.direction, world.direction);
    for (const bool all : {true, false}) {
      const std::vector<Picked> a = pick(whole.root, world, all);
      expectSame(a, pick(search.root, world, all));
      hits += int(a.size());
    }
  }
  EXPECT_GT(hits, 50);
}

// Picks through cameras, at the pixel of a grid point: the point lies in the pick radius.
TEST(GridPickSearch, samePointsThroughCamerasInThePointsStyle)
{
  Grids g(150, 120, hillsWithHoles, false);
  g.whole->setRenderingStyle(ZelvikGrid2D::TILE_POINT_SET);
  g.search->setRenderingStyle(ZelvikGrid2D::TILE_POINT_SET);
  SoPerspectiveCamera* perspective = new SoPerspectiveCamera;
  perspective->position.setValue(75.f, -60.f, 80.f);
  perspective->pointAt(SbVec3f(75.f, 60.f, 0.f), SbVec3f(0.f, 0.f, 1.f));
  perspective->nearDistance = 1.f;
  perspective->farDistance = 1000.f;
  SoOrthographicCamera* orthographic = new SoOrthographicCamera;
  orthographic->position.setValue(75.f, 60.f, 100.f);
  orthographic->height = 130.f;
  orthographic->nearDistance = 1.f;
  orthographic->farDistance = 1000.f;
  const SbViewportRegion viewport(300, 240);
  for (SoCamera* camera : {static_cast<SoCamera*>(perspective), static_cast<SoCamera*>(orthographic)}) {
    SCOPED_TRACE(camera == perspective ? "perspective" : "orthographic");
    Scene whole(g.whole), search(g.search);
    whole.root->insertChild(camera, 0);
    search.root->insertChild(camera, 0);
    int hits = 0;
    for (int n = 0; n < 60; ++n) {
      const int i = 3 + (n * 37) % 140, j = 5 + (n * 53) % 110;
      float x, y, z;
      if (!g.data.view()->getVertex(i, j, x, y, z))
        continue;
      const SbVec3f pixel = toWindow(camera, viewport, SbVec3f(x, y, z));
      for (const float radius : {1.5f, 6.f}) {
        for (const bool all : {true, false}) {
          std::vector<Picked> results[2];
          for (int k = 0; k < 2; ++k) {
            SoRayPickAction action(viewport);
            action.setPoint(SbVec2s(short(std::lround(pixel[0])), short(std::lround(pixel[1]))));
            action.setRadius(radius);
            action.setPickAll(all);
            action.apply(k == 0 ? whole.root : search.root);
            const SoPickedPointList& list = action.getPickedPointList();
            for (int p = 0; p < list.getLength(); ++p)
              results[k].push_back({list[p]->getPoint(), list[p]->getNormal(), false});
          }
          expectSame(results[0], results[1]);
          hits += int(results[0].size());
        }
      }
    }
    EXPECT_GT(hits, 60);
  }
}

} // namespace
