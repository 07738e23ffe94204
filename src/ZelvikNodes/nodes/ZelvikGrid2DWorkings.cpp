#include "nodes/ZelvikGrid2DWorkings.h"

#include "gl/BoxOutline.h"
#include "gl/ColorMaterialScope.h"
#include "gl/LightWeights.h"
#include "gl/TextureImage.h"
#include "grid/GridLineOutputs.h"
#include "grid/GridLines.h"
#include "grid/SurfaceOutputs.h"
#include "grid/SurfaceSkirts.h"
#include "pick/BandPreTest.h"
#include "pick/GridRayPick.h"
#include "select/PartSelection.h"
#include "util/DegradedWarnings.h"
#include "util/ParallelFor.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/elements/SoComplexityElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/errors/SoDebugError.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace {

// Vertices of the strip buffers where the grid has as many (2 MB of arrays).
const int64_t STRIP_BATCH_VERTICES = 65536;
// Threads that walk strips ahead of the drawing: the walk takes a fraction of the time
// OpenGL takes to draw what it walked, so a few hide it.
const int MAX_STRIP_WALKERS = 2;
const int POINT_BUDGET_FACTOR = 3;
const int LOW_COMPLEXITY_COARSENING = 4;
const float LOW_COMPLEXITY = 0.15f;
// Under a screen-space error: a slope error of 0.04 (2.3 degrees) turns a lit face by no
// more than about 8 of 255 levels; where a step's is larger, its cells stay within the bound
// on screen. Twice the bound drew plains coarser than one step over the grid of as many
// points draws them, which a light from the side shows (bench_screen_error --light
// programs measures the trade).
const float SHADING_SLOPE = 0.04f;
const float SHADING_CELL_FACTOR = 1.0f;
// Where the lights are known, the change of lit colour (0 to 1) a step may make for each
// pixel of the bound: at 0.1, 1.1 pixels leave as many lit pixels changed as pixel
// sub-sampling does (bench_screen_error).
const float SHADE_PER_PIXEL = 0.1f;

} // namespace

// The node's toolkit primitives, for the emitters' primitive outputs and the pick.
struct ZelvikGrid2D::Workings::Shape : ZelvikPick::GridPickTarget {
  ZelvikGrid2D* node;
  SoAction* action;

  Shape(ZelvikGrid2D* n, SoAction* a)
    : node(n)
    , action(a)
  {
  }
  void begin() { node->beginShape(action, SoShape::TRIANGLE_STRIP); }
  void vertex(const SoPrimitiveVertex* v) { node->shapeVertex(v); }
  void end() { node->endShape(); }
  // The emitters' segments reach the line-segment callbacks; a pick's pass through the
  // toolkit's primitive machinery, as its triangles do.
  void line(const SoPrimitiveVertex* a, const SoPrimitiveVertex* b)
  {
    node->invokeLineSegmentCallbacks(action, a, b);
  }
  void triangle(const SoPrimitiveVertex* a, const SoPrimitiveVertex* b,
                const SoPrimitiveVertex* c) override
  {
    node->beginShape(action, TRIANGLES);
    node->shapeVertex(a);
    node->shapeVertex(b);
    node->shapeVertex(c);
    node->endShape();
  }
  void segment(const SoPrimitiveVertex* a, const SoPrimitiveVertex* b) override
  {
    node->beginShape(action, LINES);
    node->shapeVertex(a);
    node->shapeVertex(b);
    node->endShape();
  }
  void point(const SoPrimitiveVertex* v) override { node->invokePointCallbacks(action, v); }
};

void ZelvikGrid2D::Workings::build(OivGrid2DView* view, bool hadPropertyView)
{
  // A dimension below 0, which a view can set itself, is taken as 0: no tile, nothing drawn.
  const int numI = std::max(view->getNumI(), 0);
  const int numJ = std::max(view->getNumJ(), 0);
  // A property view sized for other dimensions cannot colour this grid, even when the old
  // grid view was detached before this one came.
  if ((numI != node.m_tiledNumI || numJ != node.m_tiledNumJ) && hadPropertyView) {
    node.m_propertyGridView = nullptr;
    if (ZelvikUtil::firstTime(node.m_warningsPosted, ZelvikUtil::PROPERTY_VIEW_SIZE))
      SoDebugError::postWarning("ZelvikGrid2D::setGridView",
                                "the property view was sized for another grid and is dropped");
  }
  node.m_tiledNumI = numI;
  node.m_tiledNumJ = numJ;
  tiles.build(view, numI, numJ, node.m_tileSizeI, node.m_tileSizeJ, &keeping,
              tileScan(node.m_maxScreenError > 0.0f));
  node.m_tiles = tiles.list();
  node.m_tileSizeI = tiles.runI().tileSize;
  node.m_tileSizeJ = tiles.runJ().tileSize;
  node.m_numTilesI = tiles.runI().numTiles;
  node.m_numTilesJ = tiles.runJ().numTiles;
  node.m_tileDistances = tiles.distances();
  node.m_sortedOrder = tiles.sortedOrder();
  node.m_visibleTiles = tiles.visible();
  node.m_reorderBuffer = tiles.reorder();
  // Refused storage draws every tile whole, without skirts.
  leaves.reserve(tiles.count());
  ZelvikGrid::StripBuffers& buffers = strips.buffers();
  buffers.allocate(numI, numJ, node.m_tileSizeI, STRIP_BATCH_VERTICES);
  node.m_stripVertices = buffers.vertices();
  node.m_stripNormals = buffers.normals();
  node.m_stripTexCoords = buffers.texCoords();
  if (!buffers.ready() &&
      ZelvikUtil::firstTime(node.m_warningsPosted, ZelvikUtil::ALLOCATION_REFUSED))
    SoDebugError::postWarning("ZelvikGrid2D::setGridView",
                              "memory for strip buffers of %lld vertices was refused; the surface "
                              "is drawn only in colour-table mode",
                              static_cast<long long>(buffers.capacity()));
}

ZelvikGrid::TileScan ZelvikGrid2D::Workings::tileScan(bool stepErrors) const
{
  ZelvikGrid::TileScan scan = scanProgress;
  scan.stepErrors = stepErrors;
  return scan;
}

void ZelvikGrid2D::Workings::recordStepErrors()
{
  OivGrid2DView* view = node.m_gridView;
  if (node.m_maxScreenError <= 0.0f || tiles.hasStepErrors() || tiles.count() == 0 ||
      view == nullptr || !fitsTiles(view))
    return;
  tiles.rescan(view, tileScan(true));
  ZelvikGrid::keepTiles(*tiles.list(), tiles.runI(), tiles.runJ(), *view, keeping, true);
}

void ZelvikGrid2D::Workings::release()
{
  tiles.release();
  strips.release();
  leaves.release();
  node.m_tiles = nullptr;
  node.m_tileDistances = nullptr;
  node.m_sortedOrder = nullptr;
  node.m_visibleTiles = nullptr;
  node.m_reorderBuffer = nullptr;
  node.m_stripVertices = nullptr;
  node.m_stripNormals = nullptr;
  node.m_stripTexCoords = nullptr;
}

bool ZelvikGrid2D::Workings::prepareViews()
{
  if (node.m_gridView == nullptr)
    return false;
  // A grid view given other dimensions is drawn again once the host attaches it again.
  if (!fitsTiles(node.m_gridView)) {
    if (ZelvikUtil::firstTime(node.m_warningsPosted, ZelvikUtil::GRID_VIEW_SIZE))
      SoDebugError::postWarning("ZelvikGrid2D",
                                "the grid view has other dimensions than its tiles; nothing is "
                                "drawn until it is attached again");
    return false;
  }
  if (!node.m_gridView->resetGridReference()) {
    if (ZelvikUtil::firstTime(node.m_warningsPosted, ZelvikUtil::UNREADABLE_VIEW))
      SoDebugError::postWarning("ZelvikGrid2D", "the grid view cannot be read; nothing is drawn");
    return false;
  }
  if (node.m_propertyGridView != nullptr && !node.m_propertyGridView->resetGridReference()) {
    node.m_propertyGridView = nullptr;
    node.startNotify();
    if (ZelvikUtil::firstTime(node.m_warningsPosted, ZelvikUtil::UNREADABLE_VIEW))
      SoDebugError::postWarning("ZelvikGrid2D", "the property view cannot be read; it is dropped");
  }
  if (node.m_propertyGridView != nullptr && fittingPropertyView() == nullptr &&
      ZelvikUtil::firstTime(node.m_warningsPosted, ZelvikUtil::PROPERTY_VIEW_SIZE))
    SoDebugError::postWarning("ZelvikGrid2D",
                              "the property view has other dimensions than the grid view; it "
                              "is not read");
  return true;
}

// The tiles read the points of the grid they were built for, the last tile reaching its last
// point; a view of other dimensions would be read beyond the host's array.
bool ZelvikGrid2D::Workings::fitsTiles(const OivGrid2DView* view) const
{
  if (tiles.count() == 0)
    return view->getNumI() == node.m_tiledNumI && view->getNumJ() == node.m_tiledNumJ;
  return tiles.cover(view->getNumI(), view->getNumJ());
}

OivGrid2DView* ZelvikGrid2D::Workings::fittingPropertyView() const
{
  OivGrid2DView* property = node.m_propertyGridView;
  if (property == nullptr || node.m_gridView == nullptr || !fitsTiles(node.m_gridView) ||
      property->getNumI() != node.m_gridView->getNumI() || property->getNumJ() != node.m_gridView->getNumJ())
    return nullptr;
  return property;
}

void ZelvikGrid2D::Workings::selectTiles(SoGLRenderAction* action, const SbMatrix& mvp,
                                         const SbBox3f& nodeBox)
{
  if (node.m_tiles == nullptr)
    return;
  SoState* state = action->getState();
  ZelvikSelect::Rules rules;
  rules.culling = node.m_renderCulling;
  rules.maxError = node.m_maxScreenError;
  rules.shadingSlope = SHADING_SLOPE;
  rules.shadingCellPixels = SHADING_CELL_FACTOR * rules.maxError;
  rules.normalWeights = ZelvikGL::lightWeights(state, rules.weightH, rules.weightV);
  rules.shadeLimit = SHADE_PER_PIXEL * rules.maxError;
  rules.pixelStep = node.m_pixelSubSampling && rules.maxError <= 0.0f;
  if (rules.pixelStep)
    rules.pixelsPerCell = node.getNumMaxOfPixelPerTriangle(action, nodeBox);
  rules.pixelsPerTriangle = node.m_pixelsPerTriangle;
  rules.budgetStep = node.m_subSampling || node.m_lowComplexity;
  // A negative budget counts as none; 64 bits since the budget is tripled for points.
  rules.budget = std::max(node.m_drawingTarget, 0);
  if (node.m_renderingStyle == ZelvikGrid2D::TILE_POINT_SET)
    rules.budget *= POINT_BUDGET_FACTOR;
  rules.coarsening = node.m_lowComplexity ? LOW_COMPLEXITY_COARSENING : 1;
  rules.nearFirst = node.m_renderSorting && !node.m_lowComplexity;
  rules.thinning = 2;
  rules.stepLimitI = node.m_tileSizeI;
  rules.stepLimitJ = node.m_tileSizeJ;

  ZelvikSelect::Camera camera;
  camera.cull = mvp;
  camera.centreTransform = &SoModelMatrixElement::get(state);
  const SbViewVolume& volume = SoViewVolumeElement::get(state);
  camera.eye = volume.getProjectionPoint();
  camera.viewDirection = volume.getProjectionDirection();
  camera.viewDirection.normalize();
  camera.perspective = volume.getProjectionType() == SbViewVolume::PERSPECTIVE;
  camera.nearDistance = std::max(volume.getNearDist(), 1e-6f);
  // The volume's height is at the near plane: at depth 1 it is that over the near distance.
  const float height = camera.perspective ? volume.getHeight() / camera.nearDistance
                                          : volume.getHeight();
  const float pixels = float(SoViewportRegionElement::get(state).getViewportSizePixels()[1]);
  camera.pixelsPerUnit = height > 0.0f ? pixels / height : 0.0f;

  int64_t pointsKept = 0;
  const ZelvikSelect::Outcome outcome = selectInParts(rules, camera, pointsKept);
  node.m_numVisibleTiles = outcome.numSelected;
  node.m_samplingStep = outcome.samplingStep;
  node.m_selectionRendered = true;

  FrameStatistics& stats = node.m_frameStatistics;
  stats.tilesDrawn = outcome.numSelected;
  stats.samplingStep = outcome.samplingStep;
  stats.pointsKept = pointsKept;
  stats.budgetForced = outcome.budgetForced;
  stats.tilesInParts = 0;
  for (int v = 0; v < node.m_numVisibleTiles; ++v) {
    const OivHFTile& tile = *tiles.at(node.m_visibleTiles[v]);
    const int count = leafCount(tile);
    stats.tilesInParts += count > 0 ? 1 : 0;
    for (int l = 0; l < std::max(count, 1); ++l) {
      const int step = count > 0 ? leavesOf(tile)[l].step : tile.m_step;
      stats.minStep = v == 0 && l == 0 ? step : std::min(stats.minStep, step);
      stats.maxStep = v == 0 && l == 0 ? step : std::max(stats.maxStep, step);
    }
  }
}

ZelvikSelect::Outcome ZelvikGrid2D::Workings::selectInParts(const ZelvikSelect::Rules& rules,
                                                           const ZelvikSelect::Camera& camera,
                                                           int64_t& pointsKept)
{
  const ZelvikSelect::Scratch scratch{node.m_tileDistances, node.m_sortedOrder,
                                      node.m_reorderBuffer};
  ZelvikSelect::Outcome outcome = ZelvikSelect::select<OivHFTile>(
    rules, camera, *node.m_tiles, node.m_visibleTiles, scratch);
  pointsKept = outcome.pointsKept;
  if (!leaves.ready())
    return outcome;
  const bool error = rules.maxError > 0.0f;
  // The parts may fit a budget that the tiles drawn whole at their error steps do not: the
  // budget then does not bind.
  if (error && outcome.budgetForced) {
    ZelvikSelect::Rules uncapped = rules;
    uncapped.budgetStep = false;
    const ZelvikSelect::Outcome free = ZelvikSelect::select<OivHFTile>(
      uncapped, camera, *node.m_tiles, node.m_visibleTiles, scratch);
    const int64_t parts =
      leaves.choose(rules, camera, *node.m_tiles, node.m_visibleTiles, free.numSelected, true);
    if (leaves.active() && parts <= rules.budget) {
      pointsKept = parts;
      return free;
    }
    outcome = ZelvikSelect::select<OivHFTile>(rules, camera, *node.m_tiles, node.m_visibleTiles,
                                              scratch);
  }
  pointsKept = leaves.choose(rules, camera, *node.m_tiles, node.m_visibleTiles,
                             outcome.numSelected, error && !outcome.budgetForced);
  return outcome;
}

void ZelvikGrid2D::Workings::decideRenderFlags(SoState* state)
{
  node.m_lowComplexity = false;
  node.m_texture1D = ZelvikGL::textureImageHeight(state) == 1;
  node.m_sendTexCoords = ZelvikGL::sendsTexCoords(state);
  if (!node.m_sendTexCoords && SoComplexityElement::get(state) <= LOW_COMPLEXITY)
    node.m_lowComplexity = true;
  node.m_effectiveStyle = node.m_renderingStyle;
  if (node.m_effectiveStyle == ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET && node.m_lowComplexity)
    node.m_effectiveStyle = ZelvikGrid2D::TILE_LINE_SET;
  node.m_sendNormals = node.m_effectiveStyle == ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET;
}

ZelvikGrid2D::Workings::Emission ZelvikGrid2D::Workings::emissionFor(SoAction* action) const
{
  if (emission != Emission::OF_ACTION)
    return emission;
  if (action->isOfType(SoGLRenderAction::getClassTypeId()))
    return Emission::DRAW;
  return action->isOfType(SoRayPickAction::getClassTypeId()) ? Emission::PICK
                                                             : Emission::PRIMITIVES;
}

ZelvikGrid::GridValues ZelvikGrid2D::Workings::values() const
{
  return ZelvikGrid::GridValues{node.m_gridView, fittingPropertyView(),
                                node.m_hasDefaultPropertyValue, node.m_defaultPropertyValue};
}

ZelvikGL::ValueRamp ZelvikGrid2D::Workings::ramp() const
{
  return ZelvikGL::ValueRamp::ofRange(node.getMinPropertyValue(), node.getPropertyValuesRange());
}

ZelvikGL::PlanarMap ZelvikGrid2D::Workings::planar() const
{
  float x0, y0, xN, yN;
  OivGrid2DView* view = node.m_gridView;
  view->getVertex2(0, 0, x0, y0);
  view->getVertex2(view->getNumI() - 1, view->getNumJ() - 1, xN, yN);
  return ZelvikGL::PlanarMap::ofExtent(std::fabs(xN - x0), std::fabs(yN - y0));
}

// A colour per vertex in colour-table mode, which immediate mode draws with normals; else
// texture coordinates when they are sent.
ZelvikGrid::BandReader ZelvikGrid2D::Workings::reader(int step) const
{
  using ZelvikGrid::TexCoords;
  ZelvikGrid::BandReader r{values(),        step,  node.m_sendNormals || node.m_colorTableMode,
                           false,           TexCoords::NONE, ramp(),
                           planar()};
  r.values.step = step;
  if (node.m_colorTableMode)
    r.colors = true;
  else if (node.m_sendTexCoords)
    r.texCoords = node.m_texture1D ? TexCoords::RAMP : TexCoords::PLANAR;
  return r;
}

void ZelvikGrid2D::Workings::emitPoints(SoAction* action, const ZelvikGrid::SubGrid& g)
{
  using namespace ZelvikGrid;
  GridValues read = values();
  const Emission chosen = emissionFor(action);
  if (chosen == Emission::DRAW && strips.buffers().ready()) {
    read.step = g.jStep;
    ArrayPoints out(vertexBatch(ZelvikGL::RAMP_T, read));
    const ClientArrays arrays = holdVertexArrays();
    walkGridPoints(read, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep, out, nullptr);
    out.finish();
    return;
  }
  if (chosen == Emission::DRAW) {
    read.step = g.jStep;
    GLVertices out{GL_POINTS, node.m_sendTexCoords, ramp(), ZelvikGL::RAMP_T, tableColors(read)};
    walkGridPoints(read, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep, out, nullptr);
    return;
  }
  PrimitivePoints<Shape> out(Shape(&node, action));
  if (chosen == Emission::PICK) {
    const ZelvikPick::BandPreTest search(static_cast<SoRayPickAction*>(action), node.m_gridView);
    walkGridPoints(read, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep, out, &search);
  } else {
    walkGridPoints(read, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep, out, nullptr);
  }
}

// Every action but the render receives the segments, or the points where the last render
// drew its lines as points.
void ZelvikGrid2D::Workings::emitLines(SoAction* action, const ZelvikGrid::SubGrid& g)
{
  using namespace ZelvikGrid;
  const GridValues read = values();
  const GLenum mode = node.m_pointsDrawStyle ? GLenum(GL_POINTS) : GLenum(GL_LINE_STRIP);
  if (emissionFor(action) == Emission::DRAW && strips.buffers().ready()) {
    ArrayPolylines out(vertexBatch(ZelvikGL::LINE_T, read), mode, strips.multiDraw());
    const ClientArrays arrays = holdVertexArrays();
    walkGridLines(read, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep, out);
    out.finish();
    return;
  }
  if (emissionFor(action) == Emission::DRAW) {
    GLVertices out{mode, node.m_sendTexCoords, ramp(), ZelvikGL::LINE_T, tableColors(read)};
    walkGridLines(read, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep, out);
    return;
  }
  PrimitivePolylines<Shape> out(Shape(&node, action), node.m_pointsDrawStyle);
  walkGridLines(read, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep, out);
}

// Toolkit primitives for every action but the render (a pick's with the surface's normals,
// which its picked points take), else vertex arrays (with a colour per vertex in colour-table
// mode), or immediate mode in colour-table mode where the strip buffers were refused.
void ZelvikGrid2D::Workings::emitStrips(SoAction* action, const ZelvikGrid::SubGrid& asked)
{
  using namespace ZelvikGrid;
  // An override of generateSubTriangleStripSet may ask for other sub-grids than the leaf's.
  SubGrid grid = asked;
  if (stripLeaf != nullptr) {
    const SubGrid leaf = leafGrid(*stripLeaf);
    if (leaf.iStart == asked.iStart && leaf.iEnd == asked.iEnd && leaf.iStep == asked.iStep &&
        leaf.jStart == asked.jStart && leaf.jEnd == asked.jEnd && leaf.jStep == asked.jStep)
      grid.leaf = stripLeaf;
  }
  StripPoint* row = strips.buffers().row();
  const int64_t rowCapacity = strips.buffers().rowCapacity();
  const Emission chosen = emissionFor(action);
  if (chosen != Emission::DRAW) {
    const BandReader primitives{values(), grid.jStep, true, false,
                                TexCoords::NONE, ramp(), planar()};
    PrimitiveOutput<Shape> out(Shape(&node, action), chosen != Emission::PICK);
    if (chosen == Emission::PICK) {
      const ZelvikPick::BandPreTest search(static_cast<SoRayPickAction*>(action),
                                           node.m_gridView);
      walkBands(primitives, grid, out, &search, row, rowCapacity);
    } else {
      walkBands(primitives, grid, out, nullptr, row, rowCapacity);
    }
  } else if (strips.buffers().ready()) {
    drawArrayStrips(grid);
  } else if (node.m_colorTableMode) {
    ImmediateOutput out;
    walkBands(reader(grid.jStep), grid, out, nullptr, row, rowCapacity);
  }
}

void ZelvikGrid2D::Workings::carryStripAttributes()
{
  const bool colorTable = node.m_colorTableMode;
  strips.carry(node.m_sendTexCoords && !colorTable, node.m_sendNormals || colorTable, colorTable);
}

ZelvikGrid::VertexBatch ZelvikGrid2D::Workings::vertexBatch(float t,
                                                            const ZelvikGrid::GridValues& read) const
{
  const ZelvikGrid::StripBuffers& b = strips.buffers();
  ZelvikGrid::VertexBatch batch{b.vertices(), b.texCoords(), b.firsts(), b.counts(),
                                b.capacity(), node.m_sendTexCoords, ramp(), t};
  batch.colors = b.colors();
  batch.colorOf = tableColors(read);
  return batch;
}

const ZelvikGrid::GridValues* ZelvikGrid2D::Workings::tableColors(
  const ZelvikGrid::GridValues& read) const
{
  return node.m_colorTableMode ? &read : nullptr;
}

// Points and lines carry texture coordinates when they are sent, and their colours in
// colour-table mode.
ZelvikGrid::ClientArrays ZelvikGrid2D::Workings::holdVertexArrays(bool active)
{
  strips.carry(node.m_sendTexCoords, false, node.m_colorTableMode);
  return strips.holdArrays(active);
}

void ZelvikGrid2D::Workings::drawArrayStrips(const ZelvikGrid::SubGrid& grid)
{
  carryStripAttributes();
  if (!strips.drawStrips(reader(grid.jStep), grid))
    warnStripCut();
}

// No band of a sub-grid inside the grid is longer than the buffers.
void ZelvikGrid2D::Workings::warnStripCut()
{
  if (ZelvikUtil::firstTime(node.m_warningsPosted, ZelvikUtil::BUFFER_TOO_SMALL))
    SoDebugError::postWarning("ZelvikGrid2D::generateSubTriangleStripSet",
                              "a strip was longer than the strip buffers of %lld vertices and "
                              "was cut",
                              static_cast<long long>(strips.buffers().capacity()));
}

// Only views that allow concurrent reads are walked ahead, and only frames large enough.
bool ZelvikGrid2D::Workings::drawWalkedAhead()
{
  const OivGrid2DView* property = fittingPropertyView();
  // A derived node may draw its tiles its own way through the per-tile emitters, which a
  // frame walked ahead never calls: only the library's own class hands the frame over.
  if (typeid(node) != typeid(ZelvikGrid2D) ||
      node.m_frameStatistics.pointsKept < ZelvikGrid::StripPipeline::MIN_FRAME_POINTS ||
      !node.m_gridView->getConcurrentReads() ||
      (property != nullptr && !property->getConcurrentReads()))
    return false;
  const int walkers = std::min(ZelvikUtil::threadCount() - 1, MAX_STRIP_WALKERS);
  if (!strips.startWalkAhead(reader(1), tileLayout(), node.m_visibleTiles,
                             node.m_numVisibleTiles, node.m_crackFree, walkers))
    return false;
  if (!strips.drawWalkedFrame(reader(1)))
    warnStripCut();
  return true;
}

// The visible tiles through the dispatch of the effective style, and the skirts.
void ZelvikGrid2D::Workings::renderVisibleTiles(SoGLRenderAction* action)
{
  const bool surface = node.m_effectiveStyle == TILE_TRIANGLE_STRIP_SET;
  // The strips, points or lines of every tile share one enabling of the client arrays.
  const bool arrays = node.m_effectiveStyle != TILE_BBOX && strips.buffers().ready();
  if (surface)
    carryStripAttributes();
  else
    strips.carry(node.m_sendTexCoords, false, node.m_colorTableMode);
  const ZelvikGrid::ClientArrays held = strips.holdArrays(arrays);
  const ZelvikGL::ColorMaterialScope material(arrays && surface && node.m_colorTableMode);
  // Decided once a frame: the strips walked ahead, or the dispatch of each tile.
  if (!surface || !arrays || !drawWalkedAhead()) {
    for (int v = 0; v < node.m_numVisibleTiles; ++v)
      node.dispatchTile(action, tiles.at(node.m_visibleTiles[v]), node.m_effectiveStyle);
  }
  // After every tile's strips: the skirts close the seams between tiles of different steps.
  if (node.m_crackFree && surface && (node.m_colorTableMode || arrays))
    drawSkirts();
}

// Each wall is drawn in both windings; with back faces culled one of them shows from any side.
// The walls of every tile gather into one batch, walked ahead with the frame's strips where
// it was, the tiles whose walls did not fit that batch in another.
void ZelvikGrid2D::Workings::drawSkirts()
{
  carryStripAttributes();
  glEnable(GL_CULL_FACE);
  const int walked = strips.drawWalkedSkirts();
  ZelvikGrid::ArrayOutput arrays = strips.output();
  ZelvikGrid::ImmediateOutput immediate;
  for (int v = walked; v < node.m_numVisibleTiles; ++v)
    drawTileSkirts(*tiles.at(node.m_visibleTiles[v]), arrays, immediate);
  arrays.finish();
  glDisable(GL_CULL_FACE);
}

void ZelvikGrid2D::Workings::drawTileSkirts(const OivHFTile& tile, ZelvikGrid::ArrayOutput& arrays,
                                            ZelvikGrid::ImmediateOutput& immediate)
{
  using namespace ZelvikGrid;
  const bool immediately = !strips.buffers().ready();
  forEachSkirt(tileLayout(), tile, [&](const SkirtEdge& edge, float bottom) {
    if (immediately)
      walkSkirt(reader(edge.step), edge, bottom, immediate);
    else
      walkSkirt(reader(edge.step), edge, bottom, arrays);
  });
}

int ZelvikGrid2D::Workings::leafCount(const OivHFTile& tile) const
{
  if (!leaves.ready())
    return 0;
  return leaves.count(tile.m_startI / node.m_tileSizeI + tile.m_startJ / node.m_tileSizeJ * node.m_numTilesI);
}

const ZelvikSelect::Leaf* ZelvikGrid2D::Workings::leavesOf(const OivHFTile& tile) const
{
  return leaves.leaves(tile.m_startI / node.m_tileSizeI + tile.m_startJ / node.m_tileSizeJ * node.m_numTilesI);
}

ZelvikGrid::SubGrid ZelvikGrid2D::Workings::part(const OivHFTile& tile, int p, bool owned) const
{
  if (leafCount(tile) == 0)
    return owned ? ZelvikGrid::SubGrid{tile.m_startI, tile.m_startI + tile.m_sizeI, tile.m_step,
                                       tile.m_startJ, tile.m_startJ + tile.m_sizeJ, tile.m_step}
                 : ZelvikGrid::drawnGrid(tile);
  const ZelvikSelect::Leaf& leaf = leavesOf(tile)[p];
  return owned ? ZelvikGrid::SubGrid{leaf.iStart, leaf.ownIEnd, leaf.step,
                                     leaf.jStart, leaf.ownJEnd, leaf.step}
               : ZelvikGrid::leafGrid(leaf);
}

ZelvikGrid::TileLayout ZelvikGrid2D::Workings::tileLayout() const
{
  return ZelvikGrid::TileLayout{*node.m_tiles,     node.m_numTilesI, node.m_numTilesJ,
                                node.m_tileSizeI, node.m_tileSizeJ, leaves.ready() ? &leaves : nullptr};
}

void ZelvikGrid2D::Workings::emitBoxOutline(SoAction* action, const SbBox3f& box)
{
  SoPrimitiveVertex from, to;
  ZelvikGL::forEachOutlineSegment(box, [&](const SbVec3f& a, const SbVec3f& b) {
    from.setPoint(a);
    to.setPoint(b);
    node.invokeLineSegmentCallbacks(action, &from, &to);
  });
}

// The pick finds what its own line meets at full resolution, whatever the last render kept;
// the lines style and strips drawn as lines pick the surface they outline.
void ZelvikGrid2D::Workings::pick(SoRayPickAction* action, int style)
{
  ZelvikPick::GridPickItems items = ZelvikPick::GridPickItems::SURFACE;
  switch (style) {
  case TILE_POINT_SET:
    items = ZelvikPick::GridPickItems::POINTS;
    break;
  case TILE_LINE_SET:
    items = ZelvikPick::GridPickItems::SURFACE_OR_SEGMENTS;
    break;
  case TILE_TRIANGLE_STRIP_SET:
    ZelvikGrid::prepareNormals(*node.m_gridView);
    break;
  default:
    return;
  }
  action->computeWorldSpaceRay();
  node.computeObjectSpaceRay(action);
  Shape target(&node, action);
  ZelvikPick::pickGrid(action, node.m_gridView, node.m_tiles, items, target);
}
