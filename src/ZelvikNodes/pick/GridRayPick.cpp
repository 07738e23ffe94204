#include "pick/GridRayPick.h"

#include "pick/GridRayTraversal.h"
#include "grid/SurfaceBands.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/SbLine.h>
#include <Inventor/SbMatrix.h>
#include <Inventor/SbViewVolume.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoPickStyleElement.h>
#include <Inventor/elements/SoShapeHintsElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ZelvikPick {

namespace {

const double INF = std::numeric_limits<double>::infinity();

double finiteOr(double value, double fallback)
{
  return std::isfinite(value) ? value : fallback;
}

// Whether the toolkit drops a back-facing triangle hit under the current pick style and
// shape hints, and whether it reads a triangle's winding the other way round.
void backFaceRules(SoState* state, bool& cull, bool& flipped)
{
  const SoShapeHintsElement::VertexOrdering ordering =
    SoShapeHintsElement::getVertexOrdering(state);
  cull = SoPickStyleElement::get(state) == SoPickStyleElement::SHAPE_FRONTFACES &&
         SoShapeHintsElement::getShapeType(state) == SoShapeHintsElement::SOLID &&
         ordering != SoShapeHintsElement::UNKNOWN_ORDERING;
  flipped = ordering == SoShapeHintsElement::CLOCKWISE;
}

// Hands the toolkit a strip's triangles as its strip decomposition does: each vertex from
// the third on closes a triangle with the two before it, every other one in swapped order.
struct StripTriangles {
  SoPrimitiveVertex slot[3];
  int count = 0;

  void begin() { count = 0; }
  // True when `v` closes a triangle, then slot[0..2] in the toolkit's order.
  bool vertex(const SoPrimitiveVertex& v)
  {
    if (count >= 3)
      slot[(count & 1) ? 0 : 1] = slot[2];
    slot[std::min(count, 2)] = v;
    ++count;
    return count >= 3;
  }
};

// The triangles that the node's strips make in cell (q, j) of a tile's band at full
// resolution. The band walker carries its state from column to column; it is run from the
// nearest column before q after which its state is known from that column alone, so the
// cell's triangles, their diagonal and their vertex order are those of the walk of the whole
// band, and only cell q's reach the toolkit.
class StripCells {
public:
  StripCells(OivGrid2DView* view, SoRayPickAction* action, GridPickTarget& target,
             const ObjectRay& ray)
    : m_view(view), m_action(action), m_target(target), m_ray(ray), m_tolerance(ray.radius)
  {
    backFaceRules(action->getState(), m_cull, m_flipped);
    const SbLine& line = action->getLine();
    m_origin = line.getPosition();
    m_direction = line.getDirection();
    m_reader.values = ZelvikGrid::GridValues{view, nullptr, false, 0.0f};
    // The toolkit gives a picked point the normal of the vertices' normals where it hits.
    m_reader.normalStep = 1;
    m_reader.normals = true;
    m_reader.colors = false;
    m_reader.texCoords = ZelvikGrid::TexCoords::NONE;
    m_reader.ramp = ZelvikGL::ValueRamp::ofRange(0.0f, 1.0f);
    m_reader.planar = ZelvikGL::PlanarMap::ofExtent(1.0f, 1.0f);
  }

  void setTile(const OivHFTile& tile, bool complete)
  {
    m_iStart = tile.m_startI;
    m_complete = complete;
  }

  // Offers the triangles of cell (q, j); answers the line parameter of the nearest accepted
  // hit plus the tolerance, or +infinity.
  double cell(int q, int j)
  {
    if (!mayHit(q, j))
      return INF;
    const int start = replayStart(q, j);
    // The walk up to column q makes the triangles of the cells before q, the same as the
    // first ones of the walk up to q + 1; the rest of that walk is cell q's.
    CellOutput output{this};
    if (start < q) {
      walk(start, q, output);
      output.skip = output.triangles;
      output.triangles = 0;
    }
    output.offering = true;
    m_best = INF;
    walk(start, q + 1, output, j);
    return m_best;
  }

private:
  // Counts the triangles a walk makes and offers those past `skip`, as the toolkit's strip
  // decomposition forms them.
  struct CellOutput {
    StripCells* cells;
    int skip = 0;
    int triangles = 0;
    bool offering = false;
    StripTriangles strip = {};
    SoPrimitiveVertex point = {};

    void open() { strip.begin(); }
    void vertex(const ZelvikGrid::StripPoint& p, float)
    {
      point.setPoint(SbVec3f(p.x, p.y, p.z));
      point.setNormal(SbVec3f(p.nx, p.ny, p.nz));
      if (!strip.vertex(point))
        return;
      if (offering && triangles >= skip)
        cells->offer(strip.slot[0], strip.slot[1], strip.slot[2]);
      ++triangles;
    }
    void close() {}
  };

  void walk(int first, int last, CellOutput& output, int j = -1)
  {
    if (j >= 0)
      m_j = j;
    const ZelvikGrid::SubGrid band{first, last, 1, m_j, m_j + 1, 1};
    ZelvikGrid::walkBands(m_reader, band, output, nullptr);
  }

  // Whether the line meets the box of the cell's present corners, three of which at least
  // make a triangle: most cells under the line's footprint in a tile are passed above or
  // below.
  bool mayHit(int q, int j)
  {
    m_j = j;
    double lo[3] = {INF, INF, INF};
    double hi[3] = {-INF, -INF, -INF};
    int count = 0;
    for (int c = 0; c < 4; ++c) {
      float p[3];
      if (!m_view->getVertex(q + (c & 1), j + (c >> 1), p[0], p[1], p[2]))
        continue;
      ++count;
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], double(p[k]));
        hi[k] = std::max(hi[k], double(p[k]));
      }
    }
    double tEnter, tExit;
    return count >= 3 && enterBox(m_ray, lo, hi, tEnter, tExit);
  }

  bool present(int i, int j)
  {
    float x, y, z;
    return m_view->getVertex(i, j, x, y, z);
  }

  // Whether the walk takes its first branch at column x: both points there and the cell
  // before it drawable.
  bool pairAfterCell(int x, int j)
  {
    return x > m_iStart && m_view->isCellValidAt(x - 1, j) && present(x, j) && present(x, j + 1);
  }

  // A column from which the walk, started afresh, makes the same triangles in every cell
  // from that column on as the walk of the whole band: one where the band's walk ends any
  // strip, or, where every point is present so that strips never start on a lone point,
  // the first of two columns that continue a strip with one triangle type.
  int replayStart(int q, int j)
  {
    for (int x = q; x > m_iStart; --x) {
      if (!pairAfterCell(x, j))
        return x;
      if (m_complete && pairAfterCell(x - 1, j) &&
          m_view->isTriangleTypeCounterClock(x - 1, j) == m_view->isTriangleTypeCounterClock(x, j))
        return x - 1;
    }
    return m_iStart;
  }

  void offer(const SoPrimitiveVertex& a, const SoPrimitiveVertex& b, const SoPrimitiveVertex& c)
  {
    SbVec3f hit, barycentric;
    SbBool front = FALSE;
    if (!m_action->intersect(a.getPoint(), b.getPoint(), c.getPoint(), hit, barycentric, front))
      return;
    m_target.triangle(&a, &b, &c);
    if (m_action->isPickAll() || !m_action->isBetweenPlanes(hit))
      return;
    if (m_cull && (m_flipped ? front : !front))
      return;
    const double t = double((hit - m_origin).dot(m_direction));
    m_best = std::min(m_best, t + m_tolerance);
  }

  OivGrid2DView* m_view;
  SoRayPickAction* m_action;
  GridPickTarget& m_target;
  const ObjectRay& m_ray;
  double m_tolerance;
  bool m_cull = false;
  bool m_flipped = false;
  SbVec3f m_origin;
  SbVec3f m_direction;
  ZelvikGrid::BandReader m_reader;
  int m_iStart = 0;
  int m_j = 0;
  bool m_complete = false;
  double m_best = INF;
};

class SurfaceVisitor : public GridItemVisitor {
public:
  explicit SurfaceVisitor(StripCells& cells) : m_cells(cells) {}
  void enterTile(const OivHFTile& tile, bool complete) override { m_cells.setTile(tile, complete); }
  double visit(int i, int j, double) override { return m_cells.cell(i, j); }

private:
  StripCells& m_cells;
};

// Points, and segments between two present points (spans of 0 and 1), offered as they are:
// the toolkit tests them within the pick radius.
class PointVisitor : public GridItemVisitor {
public:
  PointVisitor(OivGrid2DView* view, GridPickTarget& target, GridItems items,
               const NearestPick& nearest)
    : m_view(view), m_target(target), m_items(items), m_nearest(nearest)
  {
  }
  double visit(int i, int j, double) override
  {
    float x, y, z;
    if (!m_view->getVertex(i, j, x, y, z))
      return INF;
    m_a.setPoint(SbVec3f(x, y, z));
    m_a.setNormal(normalAt(i, j));
    if (m_items.spanI == 0 && m_items.spanJ == 0) {
      m_target.point(&m_a);
      return m_nearest.cutoff();
    }
    if (!m_view->getVertex(i + m_items.spanI, j + m_items.spanJ, x, y, z))
      return INF;
    m_b.setPoint(SbVec3f(x, y, z));
    m_b.setNormal(normalAt(i + m_items.spanI, j + m_items.spanJ));
    m_target.segment(&m_a, &m_b);
    return m_nearest.cutoff();
  }

private:
  SbVec3f normalAt(int i, int j)
  {
    SbVec3f n;
    m_view->getNormal(i, j, n[0], n[1], n[2], 1);
    return n;
  }

  OivGrid2DView* m_view;
  GridPickTarget& m_target;
  GridItems m_items;
  const NearestPick& m_nearest;
  SoPrimitiveVertex m_a;
  SoPrimitiveVertex m_b;
};

} // namespace

double gridSize(OivGrid2DView* view)
{
  double size = 1.0;
  float xMin = 0.0f, xMax = 0.0f, yMin = 0.0f, yMax = 0.0f;
  if (view->getNumI() > 0 && view->getNumJ() > 0 &&
      view->getLimit2(0, view->getNumI() - 1, 0, view->getNumJ() - 1, xMin, xMax, yMin, yMax)) {
    for (const double v : {double(xMin), double(xMax), double(yMin), double(yMax)})
      size = std::max(size, finiteOr(std::fabs(v), 0.0));
  }
  for (const double v : {double(view->getMinValue()), double(view->getMaxValue())})
    size = std::max(size, finiteOr(std::fabs(v), 0.0));
  return size;
}

void pickGrid(SoRayPickAction* action, OivGrid2DView* view, const SbPList* tiles,
              GridPickItems items, GridPickTarget& target)
{
  const int numI = view->getNumI();
  const int numJ = view->getNumJ();
  if (numI < 1 || numJ < 1)
    return;
  // A grid one point wide or high has no cells: its points, or the segments its lines
  // style draws.
  const bool line = numI == 1 || numJ == 1;
  GridItems kind{1, 1};
  if (items == GridPickItems::POINTS)
    kind = GridItems{0, 0};
  else if (line && items == GridPickItems::SURFACE_OR_SEGMENTS && numI + numJ > 2)
    kind = GridItems{numI > 1 ? 1 : 0, numJ > 1 ? 1 : 0};
  else if (line)
    return;

  ObjectRay ray;
  if (!objectSpaceRay(action, gridSize(view), kind.spanI == 0 || kind.spanJ == 0, ray))
    return;

  const NearestPick nearest(action, ray);
  PointVisitor points(view, target, kind, nearest);
  if (line) {
    // No tiles to bound the heights: the view's value range does, or nothing.
    double zMin = view->getMinValue();
    double zMax = view->getMaxValue();
    if (!(zMin <= zMax)) {
      zMin = -INF;
      zMax = INF;
    }
    traverseItems(ray, view, kind, 0, numI - kind.spanI, 0, numJ - kind.spanJ, zMin, zMax,
                  points);
    return;
  }
  if (tiles == nullptr)
    return;
  if (kind.spanI == 0) {
    traverseTiles(ray, view, *tiles, kind, points);
    return;
  }
  StripCells cells(view, action, target, ray);
  SurfaceVisitor surface(cells);
  traverseTiles(ray, view, *tiles, kind, surface);
}

} // namespace ZelvikPick
