/*
 * Shows a grid surface cut into tiles, each with its own sampling step, and offers the same
 * geometry to picking, primitive callbacks and file writing. setGridView() has the tiles built;
 * GLRender() prepares the views, has tiles and steps selected, and draws them. dispatchTile()
 * leads through the generateTile and generateSub methods to the emitters in m_workings, and the
 * Chosen object alive at that time decides whether those draw or hand primitives to the action.
 * The selection outlives the frame, and generatePrimitives() repeats it until the tiles are
 * released. The grid views are held as plain pointers and have to outlive their use here.
 */
#include <ZelvikNodes/ZelvikGrid2D.h>

#include "gl/MultiDrawArrays.h"
#include "gl/PointAttenuation.h"
#include "gl/RenderCaches.h"
#include "gl/StripFaces.h"
#include "gl/SurfaceColorScope.h"
#include "grid/PixelsPerCell.h"
#include "grid/SurfaceWriter.h"
#include "grid/TileExtent.h"
#include "io/AlternateWrite.h"
#include "nodes/ZelvikGrid2DWorkings.h"
#include "registration/NodeRegistration.h"
#include "select/PartSelection.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/elements/SoDrawStyleElement.h>
#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoSeparator.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Smallest size of attenuated points while the grid draws.
const GLfloat MIN_POINT_SIZE = 2.0f;
const float PIXELS_PER_CELL_WITHOUT_VIEW = 1000.0f;

} // namespace

ZELVIK_NODE_REGISTRATION_SOURCE(ZelvikGrid2D)

ZelvikGrid2D::ZelvikGrid2D()
  : m_gridView(nullptr)
  , m_propertyGridView(nullptr)
  , m_samplingStep(1)
  , m_tileSizeI(ZelvikGrid::MIN_TILE_SIZE)
  , m_tileSizeJ(ZelvikGrid::MIN_TILE_SIZE)
  , m_numTilesI(0)
  , m_numTilesJ(0)
  , m_tiles(nullptr)
  , m_renderingStyle(TILE_POINT_SET)
  , m_effectiveStyle(TILE_POINT_SET)
  , m_sendTexCoords(false)
  , m_sendNormals(false)
  , m_pointsDrawStyle(false)
  , m_drawingTarget(160000)
  , m_alternateRep(nullptr)
  , m_renderCulling(true)
  , m_pixelSubSampling(true)
  , m_subSampling(false)
  , m_renderSorting(false)
  , m_pixelsPerTriangle(2)
  , m_lowComplexity(false)
  , m_numVisibleTiles(0)
  , m_hasDefaultPropertyValue(false)
  , m_defaultPropertyValue(0.0f)
  , m_defaultColor(1.0f, 1.0f, 1.0f)
  , m_pointReferenceDistance(5000.0f)
  , m_largestPointSize(150.0f)
  , m_texture1D(true)
  , m_colorTableMode(false)
  , m_tiledNumJ(0)
  , m_tiledNumI(0)
  , m_workings(new Workings(*this))
{
  ZelvikRegistration::constructInstance(registrationStatics());
  isBuiltIn = FALSE;
}

// Starts from the default constructor, so the copy gets its own m_workings and, through
// setGridView(), its own tiles; only the views are shared.
ZelvikGrid2D::ZelvikGrid2D(const ZelvikGrid2D& other)
  : ZelvikGrid2D()
{
  m_creationType = other.m_creationType;
  copyConfiguration(other);
  if (other.m_gridView != nullptr)
    setGridView(other.m_gridView);
  m_propertyGridView = other.m_propertyGridView;
}

ZelvikGrid2D& ZelvikGrid2D::operator=(const ZelvikGrid2D& other)
{
  if (this == &other)
    return *this;
  // Copied before setGridView() is called, whose rescan reads m_maxScreenError.
  copyConfiguration(other);
  if (other.m_gridView != nullptr) {
    setGridView(other.m_gridView);
  } else {
    // reset() returns early when there are no tiles, so the view is cleared here as well.
    reset();
    m_gridView = nullptr;
  }
  // Comes after the view, because setGridView() and reset() can clear m_propertyGridView.
  m_propertyGridView = other.m_propertyGridView;
  startNotify();
  return *this;
}

void ZelvikGrid2D::copyContents(const SoFieldContainer* from, SbBool copyConnections)
{
  inherited::copyContents(from, copyConnections);
  *this = *static_cast<const ZelvikGrid2D*>(from);
}

ZelvikGrid2D::~ZelvikGrid2D()
{
  // reset() does nothing without tiles, so the alternate representation is released separately;
  // after a full reset() the second release finds a null pointer.
  reset();
  releaseAlternateRep();
}

void ZelvikGrid2D::releaseAlternateRep()
{
  if (m_alternateRep != nullptr)
    m_alternateRep->unref();
  m_alternateRep = nullptr;
}

// Takes the rendering settings only. Views, tiles, sampling step and the last selection stay with
// the object they belong to; a new setting has to be added here or copies lose it.
void ZelvikGrid2D::copyConfiguration(const ZelvikGrid2D& other)
{
  m_renderingStyle = other.m_renderingStyle;
  m_renderCulling = other.m_renderCulling;
  m_pixelSubSampling = other.m_pixelSubSampling;
  m_subSampling = other.m_subSampling;
  m_renderSorting = other.m_renderSorting;
  m_crackFree = other.m_crackFree;
  m_maxScreenError = other.m_maxScreenError;
  m_pixelsPerTriangle = other.m_pixelsPerTriangle;
  m_drawingTarget = other.m_drawingTarget;
  m_hasDefaultPropertyValue = other.m_hasDefaultPropertyValue;
  m_defaultPropertyValue = other.m_defaultPropertyValue;
  m_defaultColor = other.m_defaultColor;
  m_pointReferenceDistance = other.m_pointReferenceDistance;
  m_largestPointSize = other.m_largestPointSize;
}

// Each argument is judged alone: one that is not finite and positive leaves its old value. A
// largest size under MIN_POINT_SIZE is stored as given and raised in GLRenderTiles().
void ZelvikGrid2D::setPointSizeAttenuation(float referenceDistance, float largestSize)
{
  if (std::isfinite(referenceDistance) && referenceDistance > 0.0f)
    m_pointReferenceDistance = referenceDistance;
  if (std::isfinite(largestSize) && largestSize > 0.0f)
    m_largestPointSize = largestSize;
  startNotify();
}

void ZelvikGrid2D::setRenderCulling(bool on)
{
  m_renderCulling = on;
  startNotify();
}

void ZelvikGrid2D::setPixelSubSampling(bool on, int pixelsPerTriangle)
{
  m_pixelSubSampling = on;
  m_pixelsPerTriangle = pixelsPerTriangle;
  startNotify();
}

void ZelvikGrid2D::setSubSampling(bool on)
{
  m_subSampling = on;
  startNotify();
}

void ZelvikGrid2D::setRenderSorting(bool on)
{
  m_renderSorting = on;
  startNotify();
}

void ZelvikGrid2D::setCrackFree(bool on)
{
  m_crackFree = on;
  startNotify();
}

void ZelvikGrid2D::setMaxScreenError(float pixels)
{
  // NaN, infinities and values not above zero are stored as 0, with which setGridView() asks its
  // rescan for no step errors.
  m_maxScreenError = std::isfinite(pixels) && pixels > 0.0f ? pixels : 0.0f;
  m_workings->recordStepErrors();
  startNotify();
}

void ZelvikGrid2D::setRenderingStyle(RenderingStyle style)
{
  m_renderingStyle = style;
  startNotify();
}

void ZelvikGrid2D::setPropertyGridView(OivGrid2DView* view)
{
  m_propertyGridView = view;
  startNotify();
}

void ZelvikGrid2D::setDrawingTarget(int target)
{
  m_drawingTarget = target;
  startNotify();
}

// The flag is separate so that any value, 0 included, can be the default; no other setter clears
// it.
void ZelvikGrid2D::setDefaultPropertyValue(float value)
{
  m_defaultPropertyValue = value;
  m_hasDefaultPropertyValue = true;
  startNotify();
}

void ZelvikGrid2D::setDefaultColor(const SbColor& color)
{
  m_defaultColor = color;
  startNotify();
}

// Takes one of three ways. A view with the size of the present tiling keeps the tiles and has them
// scanned again; one of another size drops the old tiles and builds anew; null clears the tile
// counts and statistics. With a tiling of 1000 x 500 points, a second 1000 x 500 view is
// rescanned, while one of 500 x 1000 is rebuilt.
void ZelvikGrid2D::setGridView(OivGrid2DView* view)
{
  // Noted before reset(), which clears the property view; build() is still told there was one.
  const bool hadPropertyView = m_propertyGridView != nullptr;
  if (m_gridView != nullptr && view != nullptr) {
    if (view->getNumI() == m_tiledNumI && view->getNumJ() == m_tiledNumJ) {
      m_gridView = view;
      m_workings->tiles.rescan(view, m_workings->tileScan(m_maxScreenError > 0.0f));
      return;
    }
    reset();
  }
  m_gridView = view;
  if (view == nullptr) {
    m_numTilesI = 0;
    m_numTilesJ = 0;
    m_frameStatistics = FrameStatistics();
    startNotify();
    return;
  }
  // Clears tiles left over after a call with null, which does not run reset().
  releaseTiles();
  m_workings->build(view, hadPropertyView);
  m_frameStatistics = FrameStatistics();
  m_frameStatistics.tiles = m_workings->tiles.count();
  startNotify();
}

// Hands the index region to the tile update together with the view's value range, then stores the
// range back in the view. Step errors are asked for only if the tiles already hold them, whatever
// m_maxScreenError says.
void ZelvikGrid2D::updateBoundingBoxes(int i0, int i1, int j0, int j1)
{
  if (m_gridView == nullptr || !m_gridView->resetGridReference())
    return;
  float min = m_gridView->getMinValue();
  float max = m_gridView->getMaxValue();
  if (m_tiles != nullptr)
    ZelvikGrid::updateTileRegion(*m_tiles, m_workings->tiles.runI(), m_workings->tiles.runJ(), i0,
                                 i1, j0, j1, *m_gridView, min, max,
                                 m_workings->tileScan(m_workings->tiles.hasStepErrors()));
  m_gridView->setGridMinMax(min, max);
  startNotify();
}

void ZelvikGrid2D::setIndexFile(const char* path, uint64_t dataKey)
{
  m_workings->keeping.path = path != nullptr ? path : "";
  m_workings->keeping.dataKey = dataKey;
}

void ZelvikGrid2D::setScanProgress(void (*progress)(double done, void* userData), void* userData)
{
  m_workings->scanProgress.progress = progress;
  m_workings->scanProgress.progressData = userData;
}

bool ZelvikGrid2D::isIndexUsed() const
{
  return m_workings->keeping.used;
}

int64_t ZelvikGrid2D::getNumAbsentPoints() const
{
  return m_workings->tiles.absentPoints();
}

// Returns a node with tiles to the state before a grid was set, apart from the rendering settings.
// Both views are dropped, so a caller that keeps one sets it again afterwards.
void ZelvikGrid2D::reset()
{
  if (m_tiles == nullptr)
    return;
  releaseTiles();
  m_gridView = nullptr;
  m_propertyGridView = nullptr;
  m_samplingStep = 1;
  m_tileSizeI = ZelvikGrid::MIN_TILE_SIZE;
  m_tileSizeJ = ZelvikGrid::MIN_TILE_SIZE;
  m_numTilesI = 0;
  m_numTilesJ = 0;
  m_numVisibleTiles = 0;
  m_texture1D = true;
  releaseAlternateRep();
}

void ZelvikGrid2D::releaseTiles()
{
  m_workings->release();
  m_numVisibleTiles = 0;
  // The kept tile numbers no longer mean anything; without this generatePrimitives() would look
  // them up among new tiles.
  m_selectionRendered = false;
}

// The grid that colours come from: the property grid if it fits, else the grid itself, or null
// when there is neither. Colour-table mode and value range are both asked of it, so they describe
// the same values.
OivGrid2DView* ZelvikGrid2D::colorView() const
{
  OivGrid2DView* property = m_workings->fittingPropertyView();
  return property != nullptr ? property : m_gridView;
}

bool ZelvikGrid2D::isValidAt(int i, int j)
{
  return m_gridView->isValidAt(i, j);
}

bool ZelvikGrid2D::isColorTableMode()
{
  return colorView()->isColorTableMode();
}

float ZelvikGrid2D::getMinPropertyValue()
{
  return colorView()->getMinValue();
}

float ZelvikGrid2D::getPropertyValuesRange()
{
  const OivGrid2DView* view = colorView();
  return view->getMaxValue() - view->getMinValue();
}

bool ZelvikGrid2D::getValuesAt(int i, int j, float& x, float& y, float& z, float& value)
{
  return m_workings->values().at(i, j, x, y, z, value);
}

void ZelvikGrid2D::getNormalAt(int i, int j, float& nx, float& ny, float& nz, int step)
{
  m_gridView->getNormal(i, j, nx, ny, nz, step);
}

void ZelvikGrid2D::getColorAt(int i, int j, float& r, float& g, float& b)
{
  m_workings->values().color(i, j, r, g, b);
}

void ZelvikGrid2D::GLRender(SoGLRenderAction* action)
{
  if (!shouldGLRender(action))
    return;
  // Cleared before the early returns below, so a frame that draws nothing does not report the last
  // one's numbers.
  m_frameStatistics = FrameStatistics();
  m_frameStatistics.tiles = m_workings->tiles.count();
  if (!m_workings->prepareViews())
    return;
  if (m_renderingStyle == TILE_TRIANGLE_STRIP_SET)
    ZelvikGrid::prepareNormals(*m_gridView);

  SoState* state = action->getState();
  ZelvikGL::refuseRenderCaches(state);
  m_workings->decideRenderFlags(state);

  // A node wholly outside the view keeps the last render's selection for picking.
  const SbMatrix mvp = ZelvikGrid::modelViewProjection(state);
  SbBox3f nodeBox;
  SbVec3f nodeCenter;
  computeBBox(action, nodeBox, nodeCenter);
  if (nodeBox.isEmpty() || ZelvikSelect::outside(nodeBox, mvp))
    return;

  m_workings->selectTiles(action, mvp, nodeBox);
  GLRenderTiles(action);
}

void ZelvikGrid2D::GLRenderTiles(SoGLRenderAction* action)
{
  // The upper bound never falls below the lower: a largest size of 1.5 gives the range 2 to 2.
  const ZelvikGL::PointAttenuation attenuation(m_pointReferenceDistance, MIN_POINT_SIZE,
                                               std::max(MIN_POINT_SIZE, m_largestPointSize));
  SoState* state = action->getState();
  state->push();
  m_pointsDrawStyle = SoDrawStyleElement::get(state) == SoDrawStyleElement::POINTS;
  m_sendTexCoords = ZelvikGL::sendsTexCoords(state);
  m_workings->strips.setMultiDraw(ZelvikGL::MultiDrawArrays::lookUp().draw);
  const bool strips = m_effectiveStyle == TILE_TRIANGLE_STRIP_SET;
  // Points, lines and boxes are drawn in plain base colour, without lighting; the push above keeps
  // this from later shapes.
  if (!strips)
    SoLazyElement::setLightModel(state, SoLazyElement::BASE_COLOR);
  // Strips need the lighting and material of this traversal too, not those of the last shape.
  SoGLLazyElement::getInstance(state)->send(state, SoLazyElement::ALL_MASK);
  m_colorTableMode = colorView()->isColorTableMode();
  {
    // Declared in a block of their own so that their destructors run before state->pop(), while
    // the state the colours were set up with is still in place.
    const ZelvikGL::SurfaceColorScope colors(state, m_colorTableMode, m_lowComplexity,
                                             m_defaultColor, SoLazyElement::getDiffuse(state, 0));
    const ZelvikGL::StripFaces faces(strips);
    const Workings::Chosen drawn(*m_workings, Workings::Emission::DRAW);
    m_workings->renderVisibleTiles(action);
  }
  state->pop();
}

// Estimated on-screen size of one grid cell of `box` (ZelvikGrid::pixelsPerCell).
float ZelvikGrid2D::getNumMaxOfPixelPerTriangle(SoGLRenderAction* action, SbBox3f box)
{
  if (m_gridView == nullptr)
    return PIXELS_PER_CELL_WITHOUT_VIEW;
  return ZelvikGrid::pixelsPerCell(action->getState(), box, m_gridView->getNumI(),
                                   m_gridView->getNumJ());
}

void ZelvikGrid2D::rayPick(SoRayPickAction* action)
{
  if (shouldRayPick(action) && m_workings->prepareViews())
    m_workings->pick(action, m_renderingStyle);
}

// Works as a pair with addWriteReference(): both share m_alternateRep and m_pendingWrites, and the
// toolkit counts references before it writes. The lambda leaves building the representation to the
// helper.
void ZelvikGrid2D::write(SoWriteAction* action)
{
  ZelvikIO::writeAlternate(this, m_alternateRep, m_pendingWrites, action,
                           [this] { return getAlternateRep(); });
}

// The toolkit counts references on this call rather than through write().
void ZelvikGrid2D::addWriteReference(SoOutput* out, SbBool isFromField)
{
  inherited::addWriteReference(out, isFromField);
  if (!isFromField)
    ZelvikIO::countAlternateWrite(m_alternateRep, m_pendingWrites, out,
                                  [this] { return getAlternateRep(); });
}

void ZelvikGrid2D::computeBBox(SoAction*, SbBox3f& box, SbVec3f& center)
{
  // On failure the box is left as given; GLRender() passes an empty one and so draws nothing.
  if (m_gridView == nullptr || !m_gridView->resetGridReference())
    return;
  box = m_workings->tiles.box();
  // Halves first: the sum of two values near the float limit overflows.
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  // With ends of 3e38 and 3.2e38 the sum, 6.2e38, exceeds the largest float of about 3.4e38, while
  // the halves add up to 3.1e38.
  center.setValue(lo[0] * 0.5f + hi[0] * 0.5f, lo[1] * 0.5f + hi[1] * 0.5f,
                  lo[2] * 0.5f + hi[2] * 0.5f);
}

// The triangles, segments or points of what the last render kept, in its order and at its
// steps; before any render, of every tile at full resolution in the host's style. The
// emitters hand them to the action and draw nothing.
void ZelvikGrid2D::generatePrimitives(SoAction* action)
{
  if (m_tiles == nullptr || !m_workings->prepareViews())
    return;
  const bool rendered = m_selectionRendered;
  const RenderingStyle style = rendered ? m_effectiveStyle : m_renderingStyle;
  if (style == TILE_TRIANGLE_STRIP_SET)
    ZelvikGrid::prepareNormals(*m_gridView);
  SoState* state = action->getState();
  state->push();
  // Picking and other primitive requests use the same emitters; this choice holds until the method
  // returns.
  const Workings::Chosen emitted(*m_workings, action->isOfType(SoRayPickAction::getClassTypeId())
                                                  ? Workings::Emission::PICK
                                                  : Workings::Emission::PRIMITIVES);
  const int count = rendered ? m_numVisibleTiles : m_workings->tiles.count();
  for (int v = 0; v < count; ++v) {
    OivHFTile* tile = m_workings->tiles.at(rendered ? m_visibleTiles[v] : v);
    // Tiles without valid points are skipped only when nothing was rendered; a kept selection is
    // followed as it stands.
    if (!rendered && tile->m_numValid == 0)
      continue;
    // The step is set aside and put back, so asking for primitives before a render leaves the
    // tiles as they were: a tile at step 4 is emitted at 1 and is back at 4 afterwards.
    const int step = tile->m_step;
    if (!rendered)
      tile->m_step = 1;
    dispatchTile(action, tile, style);
    tile->m_step = step;
  }
  state->pop();
}

// The render draws a tile's box; other actions receive its outline as segments.
void ZelvikGrid2D::dispatchTile(SoAction* action, OivHFTile* tile, RenderingStyle style)
{
  switch (style) {
  case TILE_BBOX:
    // The cast relies on emissionFor() naming DRAW only for a GL render action.
    if (m_workings->emissionFor(action) == Workings::Emission::DRAW)
      GLRenderTileBBox(static_cast<SoGLRenderAction*>(action), tile);
    else
      m_workings->emitBoxOutline(action, tile->m_bbox);
    break;
  case TILE_POINT_SET:
    generateTilePointSet(action, tile);
    break;
  case TILE_LINE_SET:
    generateTileLineSet(action, tile);
    break;
  case TILE_TRIANGLE_STRIP_SET:
    generateTileTriangleStripSet(action, tile);
    break;
  }
}

void ZelvikGrid2D::GLRenderTileBBox(SoGLRenderAction*, OivHFTile* tile)
{
  tile->GLRenderBBox();
}

// A tile the last render drew in parts is emitted as its leaves, each at its own step.
void ZelvikGrid2D::generateTilePointSet(SoAction* action, OivHFTile* tile)
{
  for (int p = 0; p < m_workings->partCount(*tile); ++p) {
    const ZelvikGrid::SubGrid g = m_workings->part(*tile, p, true);
    generateSubPointSet(action, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep);
  }
}

void ZelvikGrid2D::generateTileLineSet(SoAction* action, OivHFTile* tile)
{
  for (int p = 0; p < m_workings->partCount(*tile); ++p) {
    const ZelvikGrid::SubGrid g = m_workings->part(*tile, p, false);
    generateSubLineSet(action, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep);
  }
}

void ZelvikGrid2D::generateTileTriangleStripSet(SoAction* action, OivHFTile* tile)
{
  for (int p = 0; p < m_workings->partCount(*tile); ++p) {
    const ZelvikGrid::SubGrid g = m_workings->part(*tile, p, false);
    // generateSubTriangleStripSet() has no parameter for the leaf, so it is passed through this
    // member and must be set before each call.
    m_workings->stripLeaf = g.leaf;
    generateSubTriangleStripSet(action, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep);
  }
  // Cleared so that a later direct call does not take the last leaf for its own.
  m_workings->stripLeaf = nullptr;
}

void ZelvikGrid2D::generateSubPointSet(SoAction* action, int iStart, int iEnd, int iStep, int jStart,
                                       int jEnd, int jStep)
{
  if (m_gridView != nullptr)
    m_workings->emitPoints(action, {iStart, iEnd, iStep, jStart, jEnd, jStep});
}

void ZelvikGrid2D::generateSubLineSet(SoAction* action, int iStart, int iEnd, int iStep,
                                      int jStart, int jEnd, int jStep)
{
  if (m_gridView != nullptr)
    m_workings->emitLines(action, {iStart, iEnd, iStep, jStart, jEnd, jStep});
}

void ZelvikGrid2D::generateSubTriangleStripSet(SoAction* action, int iStart, int iEnd, int iStep,
                                               int jStart, int jEnd, int jStep)
{
  // Steps below 1 are turned away, as a walk over the grid would not move forward with them.
  if (m_gridView != nullptr && iStep >= 1 && jStep >= 1)
    m_workings->emitStrips(action, {iStart, iEnd, iStep, jStart, jEnd, jStep});
}

// Gives a separator in every case, empty when the views are not ready, the style is not the
// triangle surface or the grid has no cell.
SoNode* ZelvikGrid2D::getAlternateRep()
{
  SoSeparator* root = new SoSeparator;
  // Held while it is filled; unrefNoDelete() then gives it back with a count of zero without
  // deleting it, so the caller takes its own reference.
  root->ref();
  if (m_workings->prepareViews()) {
    // A grid one point wide or high has no cell, so no surface to write.
    const bool surface = m_renderingStyle == TILE_TRIANGLE_STRIP_SET &&
                         m_gridView->getNumI() > 1 && m_gridView->getNumJ() > 1;
    const int count = m_workings->tiles.count();
    for (int k = 0; k < count; ++k) {
      OivHFTile* tile = m_workings->tiles.at(k);
      // The file gets full resolution whatever steps the last render used.
      tile->m_step = 1;
      if (!surface)
        continue;
      ZelvikGrid::prepareNormals(*m_gridView);
      root->addChild(getTileAlternateRep(tile));
    }
  }
  root->unrefNoDelete();
  return root;
}

SoNode* ZelvikGrid2D::getTileAlternateRep(OivHFTile* tile)
{
  if (m_gridView == nullptr)
    return ZelvikGrid::writtenTile(nullptr, {}, {}, false, false, {});
  // A surface coloured through a colour table keeps its colours.
  const ZelvikGrid::GridValues values = m_workings->values();
  // Whether colours come through a table is asked of colorView(), so a fitting property grid
  // decides it before the node's own grid does.
  return ZelvikGrid::writtenTile(&values, m_workings->ramp(), m_workings->planar(), m_texture1D,
                                 colorView()->isColorTableMode(),
                                 ZelvikGrid::writtenPoints(*tile, m_tileSizeI, m_tileSizeJ));
}
