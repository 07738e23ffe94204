/*
 * Draws a height grid cut into tiles, as boxes, points, lines or triangle strips. setGridView
 * builds the tiles and the work buffers; GLRender then picks the visible tiles and a sampling step
 * for each, and GLRenderTiles passes them to the generator of the effective style. Picking and
 * primitive generation reuse the tile list and style left by the last render, so they find nothing
 * before one has run. Point, line and strip generators read through getValuesAt, which takes the
 * colouring value from the property view if there is one and from the height otherwise. Writing
 * puts a scene graph of indexed strips in the node's place, kept from reference counting to the
 * last write.
 */
#include <ZelvikNodes/ZelvikGrid2D.h>

#include "NodeRegistration.h"
#include "PointParameters.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/sortIndicesByKey.h>

#include <Inventor/SbBox2f.h>
#include <Inventor/SbImage.h>
#include <Inventor/SbViewVolume.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoOutput.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/elements/SoComplexityElement.h>
#include <Inventor/elements/SoDrawStyleElement.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/elements/SoGLMultiTextureImageElement.h>
#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoTextureCoordinateElement.h>
#include <Inventor/elements/SoTextureImageElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/fields/SoMFInt32.h>
#include <Inventor/fields/SoMFVec2f.h>
#include <Inventor/fields/SoMFVec3f.h>
#include <Inventor/lists/SbPList.h>
#include <Inventor/misc/SoGLImage.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

const float LOW_COMPLEXITY = 0.15f;
const int POINT_BUDGET_FACTOR = 3;
const float PIXEL_FACTOR = 0.5f;
const float MAX_PIXELS_PER_CELL = 10.0f;
const float PIXELS_PER_CELL_WITHOUT_VIEW = 1000.0f;
// One bit for each pair of clip planes. SbBox3f::outside() clears bits as it settles them, so
// callers copy this value into a fresh variable before each box they test.
const int CULL_MASK = 7;
// A power of two. Tile sizes only grow by doubling from here, so half a tile size is always a
// power of two as well and can serve as the largest sampling step.
const int MIN_TILE_SIZE = 64;
const int MAX_FULL_TILES = 30;

// Takes object space to clip space: the toolkit multiplies row vectors from the left, so the view
// matrix has to be appended on the right of the model matrix.
SbMatrix modelViewProjection(SoState* state)
{
  SbMatrix mvp = SoModelMatrixElement::get(state);
  mvp.multRight(SoViewVolumeElement::get(state).getMatrix());
  return mvp;
}

// Coordinates computed by a function arrive as TEXGEN during a render.
bool sendsTexCoords(SoState* state)
{
  if (!SoGLTextureEnabledElement::get(state))
    return false;
  const SoTextureCoordinateElement::CoordType type = SoTextureCoordinateElement::getType(state);
  return type != SoTextureCoordinateElement::FUNCTION && type != SoTextureCoordinateElement::TEXGEN;
}

// Height in texels of the current texture image of unit 0; a texture node's image reaches
// a render as a GL image rather than as raw bytes.
int textureImageHeight(SoState* state)
{
  SbVec2s size(0, 0);
  int numComponents = 0;
  SoTextureImageElement::getImage(state, size, numComponents);
  // A height of zero means the element holds no raw bytes, and the GL image is asked instead. If
  // that is missing too the result is 0, which GLRender treats as a texture that is not
  // one-dimensional.
  if (size[1] != 0)
    return size[1];
  SoMultiTextureImageElement::Model model;
  SbColor blendColor;
  const SoGLImage* glImage = SoGLMultiTextureImageElement::get(state, 0, model, blendColor);
  if (glImage == nullptr || glImage->getImage() == nullptr)
    return 0;
  return glImage->getImage()->getSize()[1];
}

// Keeps divisors usable. For a flat surface the maximum equals the minimum, the range becomes 1
// and (value - min) / range gives 0 rather than a division by zero.
float nonZero(float v)
{
  return v == 0.0f ? 1.0f : v;
}

// Number of tiles and the tile size along one direction; the size doubles until at most
// MAX_FULL_TILES full tiles fit, and a remainder above one point gets a tile of its own.
void tileCount(int numPoints, int& tileSize, int& numTiles, int& remainder)
{
  // With size 64, 100 points give one full tile and a remainder of 36, hence 2 tiles. 129 points
  // leave a remainder of 1 and stay at 2 tiles. 2000 points would need 31 full tiles, so the size
  // becomes 128, with 15 full tiles and one of 80. A single point gives no tile.
  numTiles = numPoints / tileSize;
  while (numTiles > MAX_FULL_TILES) {
    tileSize *= 2;
    numTiles = numPoints / tileSize;
  }
  remainder = numPoints % tileSize;
  if (remainder > 1)
    ++numTiles;
}

// Size of the last tile, matching the choice made in tileCount: no remainder means a full tile, a
// remainder of one is absorbed, and a larger one is the tile itself. For 129 points and size 64
// the last tile has 65 points; for 130 it has 2.
int lastTileSize(int tileSize, int remainder)
{
  if (remainder == 0)
    return tileSize;
  return remainder == 1 ? tileSize + 1 : remainder;
}

// Tile column (or row) that owns grid point p.
int64_t owningTile(int64_t p, int tileSize, int numTiles)
{
  // The clamp covers the leftover point absorbed by the last tile: with 129 points and size 64,
  // point 128 divides to 2 but belongs to tile 1. Points beyond the grid also land in the last
  // tile.
  return std::min<int64_t>(p / tileSize, numTiles - 1);
}

} // namespace

ZELVIK_NODE_REGISTRATION_SOURCE(ZelvikGrid2D)

ZelvikGrid2D::ZelvikGrid2D()
  : m_gridView(nullptr)
  , m_propertyGridView(nullptr)
  , m_samplingStep(1)
  , m_tileSizeI(MIN_TILE_SIZE)
  , m_tileSizeJ(MIN_TILE_SIZE)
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
  , m_tileDistances(nullptr)
  , m_sortedOrder(nullptr)
  , m_visibleTiles(nullptr)
  , m_reorderBuffer(nullptr)
  , m_numVisibleTiles(0)
  , m_hasDefaultPropertyValue(false)
  , m_defaultPropertyValue(0.0f)
  , m_defaultColor(1.0f, 1.0f, 1.0f)
  , m_stripVertices(nullptr)
  , m_stripNormals(nullptr)
  , m_stripTexCoords(nullptr)
  , m_texture1D(true)
  , m_colorTableMode(false)
  , m_tiledNumJ(0)
  , m_tiledNumI(0)
  , m_creationType(SoType::badType())
  , m_pendingWrites(0)
{
  ZelvikRegistration::constructInstance(registrationStatics());
  isBuiltIn = FALSE;
}

// Delegates to the default constructor so that all pointers are null before setGridView runs. The
// copy builds tiles and buffers of its own and shares only the view pointers. The property view
// must be assigned last, because setGridView clears it when the grid size differs from the
// remembered one.
ZelvikGrid2D::ZelvikGrid2D(const ZelvikGrid2D& other)
  : ZelvikGrid2D()
{
  m_creationType = other.m_creationType;
  copyConfiguration(other);
  if (other.m_gridView != nullptr)
    setGridView(other.m_gridView);
  m_propertyGridView = other.m_propertyGridView;
}

// Settings first, then the grid view, then the property view, which setGridView may have cleared.
// Unlike the copy constructor, this leaves the creation type of the target as it was.
ZelvikGrid2D& ZelvikGrid2D::operator=(const ZelvikGrid2D& other)
{
  if (this == &other)
    return *this;
  copyConfiguration(other);
  if (other.m_gridView != nullptr) {
    setGridView(other.m_gridView);
  } else {
    // reset() returns at once when there are no tiles, so the view pointer has to be cleared
    // separately.
    reset();
    m_gridView = nullptr;
  }
  m_propertyGridView = other.m_propertyGridView;
  startNotify();
  return *this;
}

ZelvikGrid2D::~ZelvikGrid2D()
{
  reset();
  // reset() drops the representation only when tiles exist; a node that was written without any
  // still holds its reference here.
  if (m_alternateRep != nullptr) {
    m_alternateRep->unref();
    m_alternateRep = nullptr;
  }
}

// Copies the settings a user can change. Views, tiles and per-render state stay out, since they
// depend on each other and have to be rebuilt through setGridView.
void ZelvikGrid2D::copyConfiguration(const ZelvikGrid2D& other)
{
  m_renderingStyle = other.m_renderingStyle;
  m_renderCulling = other.m_renderCulling;
  m_pixelSubSampling = other.m_pixelSubSampling;
  m_subSampling = other.m_subSampling;
  m_renderSorting = other.m_renderSorting;
  m_pixelsPerTriangle = other.m_pixelsPerTriangle;
  m_drawingTarget = other.m_drawingTarget;
  m_hasDefaultPropertyValue = other.m_hasDefaultPropertyValue;
  m_defaultPropertyValue = other.m_defaultPropertyValue;
  m_defaultColor = other.m_defaultColor;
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

// Requests no redraw; the new budget counts from the next render. GLRender takes a negative target
// as zero and triples the target for the point style.
void ZelvikGrid2D::setDrawingTarget(int target)
{
  m_drawingTarget = target;
}

// Used by getValuesAt for grid points that have no property value. Until this has been called,
// such points get the minimum of the property view.
void ZelvikGrid2D::setDefaultPropertyValue(float value)
{
  m_defaultPropertyValue = value;
  m_hasDefaultPropertyValue = true;
}

float ZelvikGrid2D::getDefaultPropertyValue() const
{
  return m_defaultPropertyValue;
}

void ZelvikGrid2D::setDefaultColor(const SbColor& color)
{
  m_defaultColor = color;
}

// Attaches a view, or detaches with null. Detaching leaves the tile list and the remembered grid
// size in place, so the property view survives if a view of the same size follows. Views are never
// deleted here; tiles and buffers are owned by the node.
void ZelvikGrid2D::setGridView(OivGrid2DView* view)
{
  if (m_gridView != nullptr && view != nullptr) {
    // A view of the same size fits the existing tiles and strip buffers, so the tiles are only
    // pointed at it and the property view stays attached.
    if (view->getNumI() == m_tiledNumI && view->getNumJ() == m_tiledNumJ) {
      m_gridView = view;
      const int count = numTiles();
      for (int k = 0; k < count; ++k)
        tileAt(k)->setView(view);
      return;
    }
    // Besides freeing the tiles this puts the tile sizes back to the minimum. tileCount only
    // enlarges them, so a small grid after a large one would otherwise keep the large tiles.
    reset();
  }
  m_gridView = view;
  if (view == nullptr) {
    m_numTilesI = 0;
    m_numTilesJ = 0;
    startNotify();
    return;
  }
  // Needed when the previous view was detached with null: its tiles and buffers are still
  // allocated, and the reset above was not reached.
  releaseTiles();
  const int numI = view->getNumI();
  const int numJ = view->getNumJ();
  // A property view sized for other dimensions cannot colour this grid, even when the old
  // grid view was detached before this one came.
  if (numI != m_tiledNumI || numJ != m_tiledNumJ)
    m_propertyGridView = nullptr;
  // Remembered for two uses: to recognise a later view of the same size, and as the number of
  // columns the strip buffers were sized for.
  m_tiledNumI = numI;
  m_tiledNumJ = numJ;
  int remI = 0, remJ = 0;
  tileCount(numI, m_tileSizeI, m_numTilesI, remI);
  tileCount(numJ, m_tileSizeJ, m_numTilesJ, remJ);
  m_tiles = new SbPList(m_numTilesI * m_numTilesJ);
  // Tiles are appended row by row, so tile (ti, tj) sits at ti + tj * m_numTilesI.
  // updateBoundingBoxes relies on this order.
  for (int tj = 0; tj < m_numTilesJ; ++tj) {
    const int sizeJ = tj == m_numTilesJ - 1 ? lastTileSize(m_tileSizeJ, remJ) : m_tileSizeJ;
    for (int ti = 0; ti < m_numTilesI; ++ti) {
      const int sizeI = ti == m_numTilesI - 1 ? lastTileSize(m_tileSizeI, remI) : m_tileSizeI;
      OivHFTile* tile = new OivHFTile(view, ti, tj, sizeI, sizeJ, m_tileSizeI, m_tileSizeJ);
      m_tiles->append(tile);
      tile->setLastI(ti == m_numTilesI - 1);
      tile->setLastJ(tj == m_numTilesJ - 1);
      tile->update();
    }
  }
  // One slot per tile is enough for each of these arrays, since a render lists a tile at most
  // once.
  const size_t count = size_t(m_numTilesI) * size_t(m_numTilesJ);
  m_tileDistances = new float[count];
  m_sortedOrder = new int[count];
  m_visibleTiles = new int[count];
  m_reorderBuffer = new int[count];
  // A strip runs along one band of two rows and takes at most two vertices per column. If an
  // allocation fails the pointer is null, and generateSubTriangleStripSet then draws nothing from
  // vertex arrays instead of an exception being thrown here.
  const size_t stripVertices = 2 * size_t(numI > 0 ? numI : 0);
  m_stripVertices = new (std::nothrow) float[stripVertices * 3];
  m_stripNormals = new (std::nothrow) float[stripVertices * 3];
  m_stripTexCoords = new (std::nothrow) float[stripVertices * 2];
  startNotify();
}

// Call after heights change in columns i0 to i1 - 1 and rows j0 to j1 - 1. Only the tiles owning
// those points are updated. The merge starts from the current minimum and maximum, so the range of
// the view can widen here but not shrink.
void ZelvikGrid2D::updateBoundingBoxes(int i0, int i1, int j0, int j1)
{
  if (m_gridView == nullptr || !m_gridView->resetGridReference())
    return;
  float min = m_gridView->getMinValue();
  float max = m_gridView->getMaxValue();
  i0 = std::max(i0, 0);
  j0 = std::max(j0, 0);
  if (i1 > i0 && j1 > j0 && m_numTilesI > 0 && m_numTilesJ > 0) {
    // The ends are exclusive, hence the - 1. Columns 60 to 65 with tile size 64 touch points 60 to
    // 64, that is tile columns 0 and 1, if the grid has at least two.
    const int64_t ti0 = owningTile(i0, m_tileSizeI, m_numTilesI);
    const int64_t ti1 = owningTile(int64_t(i1) - 1, m_tileSizeI, m_numTilesI);
    const int64_t tj0 = owningTile(j0, m_tileSizeJ, m_numTilesJ);
    const int64_t tj1 = owningTile(int64_t(j1) - 1, m_tileSizeJ, m_numTilesJ);
    for (int64_t tj = tj0; tj <= tj1; ++tj) {
      for (int64_t ti = ti0; ti <= ti1; ++ti) {
        OivHFTile* tile = tileAt(int(ti + tj * m_numTilesI));
        tile->update();
        // A tile without valid points has no height range to merge into the result.
        if (tile->m_numValid == 0)
          continue;
        float zMin, zMax;
        tile->getZRange(zMin, zMax);
        if (zMin < min)
          min = zMin;
        if (zMax > max)
          max = zMax;
      }
    }
  }
  m_gridView->setGridMinMax(min, max);
  startNotify();
}

// Returns the node to its state without a grid, keeping the user's settings. It does nothing when
// no tiles exist, so callers must not count on it to clear the view or the representation in that
// case.
void ZelvikGrid2D::reset()
{
  if (m_tiles == nullptr)
    return;
  releaseTiles();
  m_gridView = nullptr;
  m_propertyGridView = nullptr;
  m_samplingStep = 1;
  m_tileSizeI = MIN_TILE_SIZE;
  m_tileSizeJ = MIN_TILE_SIZE;
  m_numTilesI = 0;
  m_numTilesJ = 0;
  m_numVisibleTiles = 0;
  m_texture1D = true;
  // The representation describes the tiles just freed, so a later write has to build a new one.
  if (m_alternateRep != nullptr) {
    m_alternateRep->unref();
    m_alternateRep = nullptr;
  }
}

// Frees what setGridView allocated. Pointers are nulled so that a second call does nothing, and
// the visible count goes to zero so that a pick before the next render does not index freed tiles.
void ZelvikGrid2D::releaseTiles()
{
  if (m_tiles != nullptr) {
    const int count = m_tiles->getLength();
    // The list stores untyped pointers and does not delete them, so each tile is deleted here
    // before the list goes.
    for (int k = 0; k < count; ++k)
      delete tileAt(k);
    delete m_tiles;
    m_tiles = nullptr;
  }
  delete[] m_tileDistances;
  delete[] m_sortedOrder;
  delete[] m_visibleTiles;
  delete[] m_reorderBuffer;
  delete[] m_stripVertices;
  delete[] m_stripNormals;
  delete[] m_stripTexCoords;
  m_tileDistances = nullptr;
  m_sortedOrder = nullptr;
  m_visibleTiles = nullptr;
  m_reorderBuffer = nullptr;
  m_stripVertices = nullptr;
  m_stripNormals = nullptr;
  m_stripTexCoords = nullptr;
  m_numVisibleTiles = 0;
}

OivHFTile* ZelvikGrid2D::tileAt(int position) const
{
  return static_cast<OivHFTile*>((*m_tiles)[position]);
}

int ZelvikGrid2D::numTiles() const
{
  return m_tiles != nullptr ? m_tiles->getLength() : 0;
}

// Distances in x and y between opposite corners of the grid, used as divisors for two-dimensional
// texture coordinates. They are absolute, so axes may run downwards, and a zero distance becomes
// 1.
void ZelvikGrid2D::horizontalExtent(float& xExtent, float& yExtent) const
{
  float x0, y0, xN, yN;
  m_gridView->getVertex2(0, 0, x0, y0);
  m_gridView->getVertex2(m_gridView->getNumI() - 1, m_gridView->getNumJ() - 1, xN, yN);
  xExtent = nonZero(std::fabs(xN - x0));
  yExtent = nonZero(std::fabs(yN - y0));
}

// To be called before a traversal reads the views. If the grid view fails, the caller must stop;
// if only the property view fails, it is dropped, colouring falls back to the heights and a redraw
// is requested.
bool ZelvikGrid2D::prepareViews()
{
  if (m_gridView == nullptr || !m_gridView->resetGridReference())
    return false;
  if (m_propertyGridView != nullptr && !m_propertyGridView->resetGridReference()) {
    m_propertyGridView = nullptr;
    startNotify();
  }
  return true;
}

// The one source for colour table, minimum and range, so that the scale always belongs to the same
// view as the values getValuesAt returns.
OivGrid2DView* ZelvikGrid2D::colorView() const
{
  return m_propertyGridView != nullptr ? m_propertyGridView : m_gridView;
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

// False means that the grid has no point here, and value is then left unset. A missing property
// value never hides a point: it is replaced by the default or by the minimum of the property view.
bool ZelvikGrid2D::getValuesAt(int i, int j, float& x, float& y, float& z, float& value)
{
  if (!m_gridView->getVertex(i, j, x, y, z))
    return false;
  if (m_propertyGridView == nullptr) {
    value = z;
    return true;
  }
  if (m_propertyGridView->getValue(i, j, value))
    return true;
  value = m_hasDefaultPropertyValue ? m_defaultPropertyValue : m_propertyGridView->getMinValue();
  return true;
}

void ZelvikGrid2D::getNormalAt(int i, int j, float& nx, float& ny, float& nz, int step)
{
  m_gridView->getNormal(i, j, nx, ny, nz, step);
}

void ZelvikGrid2D::getColorAt(int i, int j, float& r, float& g, float& b)
{
  colorView()->getColor(i, j, r, g, b);
}

// Settles style and steps before drawing. Tiles are culled, then coarsened by their size on
// screen, then by the drawing budget; with sorting on, part of the budget finally goes back to the
// tiles that come first by distance from the eye.
void ZelvikGrid2D::GLRender(SoGLRenderAction* action)
{
  if (!shouldGLRender(action))
    return;
  if (!prepareViews())
    return;
  // Only strips are lit, so the other styles can skip the cost of generating normals.
  if (m_renderingStyle == TILE_TRIANGLE_STRIP_SET && !m_gridView->areNormalsUpdated())
    m_gridView->generateDefaultNormals();

  SoState* state = action->getState();
  m_lowComplexity = false;
  // Culling and steps depend on the camera. A display list cached by a separator above would
  // freeze them at the values of one view.
  SoGLCacheContextElement::shouldAutoCache(state, SoGLCacheContextElement::DONT_AUTO_CACHE);

  m_texture1D = textureImageHeight(state) == 1;
  m_sendTexCoords = sendsTexCoords(state);
  // Low complexity counts only when no texture coordinates are sent. It turns strips into lines,
  // coarsens further once the budget is exceeded and draws in the default colour.
  if (!m_sendTexCoords && SoComplexityElement::get(state) <= LOW_COMPLEXITY)
    m_lowComplexity = true;
  m_effectiveStyle = m_renderingStyle;
  if (m_effectiveStyle == TILE_TRIANGLE_STRIP_SET && m_lowComplexity)
    m_effectiveStyle = TILE_LINE_SET;
  m_sendNormals = m_effectiveStyle == TILE_TRIANGLE_STRIP_SET;

  const SbMatrix mvp = modelViewProjection(state);
  SbBox3f nodeBox;
  SbVec3f nodeCenter;
  nodeBox.makeEmpty();
  computeBBox(action, nodeBox, nodeCenter);
  if (nodeBox.isEmpty())
    return;
  int cullBits = CULL_MASK;
  if (nodeBox.outside(mvp, cullBits))
    return;

  // A negative budget counts as none; 64 bits since the budget is tripled for points.
  int64_t budget = std::max(m_drawingTarget, 0);
  if (m_renderingStyle == TILE_POINT_SET)
    budget *= POINT_BUDGET_FACTOR;

  const int count = numTiles();
  m_samplingStep = 1;
  m_numVisibleTiles = 0;
  // Every tile with valid points starts as visible with step 1. The step has to be set back here,
  // because the stages below raise it with max() and would otherwise keep the coarser step of an
  // earlier frame.
  for (int k = 0; k < count; ++k) {
    OivHFTile* tile = tileAt(k);
    if (tile->m_numValid == 0)
      continue;
    m_visibleTiles[m_numVisibleTiles++] = k;
    tile->m_visible = true;
    tile->m_step = 1;
  }

  if (m_renderCulling) {
    // Starts the list over and keeps only the tiles whose box meets the view volume.
    m_numVisibleTiles = 0;
    for (int k = 0; k < count; ++k) {
      OivHFTile* tile = tileAt(k);
      if (tile->m_numValid == 0)
        continue;
      cullBits = CULL_MASK;
      tile->m_visible = !tile->m_bbox.outside(mvp, cullBits);
      if (tile->m_visible)
        m_visibleTiles[m_numVisibleTiles++] = k;
    }
  }

  // Steps stay powers of two below the larger tile size, so the doubling always ends.
  const int maxTileSize = std::max(m_tileSizeI, m_tileSizeJ);
  if (m_pixelSubSampling) {
    // Example: 2 pixels wanted per triangle and 0.25 pixels estimated per cell give a ratio of 8
    // and x = 4, so the step goes 1, 2, 4. An estimate of zero gives x = 0.5 and leaves the step
    // at 1.
    const float p = getNumMaxOfPixelPerTriangle(action, nodeBox);
    const float ratio = p == 0.0f ? 1.0f : float(m_pixelsPerTriangle) / p;
    const float x = ratio * PIXEL_FACTOR;
    int step = 1;
    while (step < x && step < maxTileSize)
      step *= 2;
    m_samplingStep = step;
    // The step stays below both tile sizes, so a full tile keeps at least two cells in each
    // direction; with size 64 the largest step is 32.
    if (m_samplingStep >= m_tileSizeI)
      m_samplingStep = m_tileSizeI / 2;
    if (m_samplingStep >= m_tileSizeJ)
      m_samplingStep = m_tileSizeJ / 2;
    for (int v = 0; v < m_numVisibleTiles; ++v) {
      OivHFTile* tile = tileAt(m_visibleTiles[v]);
      tile->m_step = std::max(tile->m_step, m_samplingStep);
    }
  }

  bool budgetCoarsened = false;
  if (m_subSampling || m_lowComplexity) {
    int64_t total = 0;
    for (int v = 0; v < m_numVisibleTiles; ++v) {
      const OivHFTile* tile = tileAt(m_visibleTiles[v]);
      // A step of s keeps about one point in s * s, which is why each doubling below divides the
      // total by four.
      total += tile->m_numValid / tile->m_step / tile->m_step;
    }
    if (total > budget) {
      int64_t step = m_samplingStep;
      // Example: 1,000,000 points against a budget of 160,000 go to 250,000 at step 2 and 62,500
      // at step 4, where the loop ends. It ends for a budget of zero as well, since the integer
      // division reaches zero.
      do {
        total /= 4;
        step *= 2;
      } while (total > budget);
      if (m_lowComplexity)
        step *= 4;
      if (step >= m_tileSizeI)
        step = m_tileSizeI / 2;
      if (step >= m_tileSizeJ)
        step = m_tileSizeJ / 2;
      m_samplingStep = int(step);
      for (int v = 0; v < m_numVisibleTiles; ++v) {
        OivHFTile* tile = tileAt(m_visibleTiles[v]);
        tile->m_step = std::max(tile->m_step, m_samplingStep);
      }
      budgetCoarsened = true;
    }
  }

  if (m_renderSorting && budgetCoarsened && !m_lowComplexity) {
    const SbVec3f eye = SoViewVolumeElement::get(state).getProjectionPoint();
    const SbMatrix& model = SoModelMatrixElement::get(state);
    for (int v = 0; v < m_numVisibleTiles; ++v) {
      SbVec3f center;
      model.multVecMatrix(tileAt(m_visibleTiles[v])->m_bbox.getCenter(), center);
      m_tileDistances[v] = (center - eye).length();
    }
    sortIndicesByKey(m_tileDistances, m_sortedOrder, m_numVisibleTiles);
    // The new order is built in a second array, because permuting in place would overwrite entries
    // that are still to be read.
    for (int v = 0; v < m_numVisibleTiles; ++v)
      m_reorderBuffer[v] = m_visibleTiles[m_sortedOrder[v]];
    for (int v = 0; v < m_numVisibleTiles; ++v)
      m_visibleTiles[v] = m_reorderBuffer[v];

    // Tiles first in the order get half the common step until their points exceed two thirds of
    // the budget; the tile that crosses the limit keeps the fine step and the rest get four times
    // it. From step 8 this gives 4, then 16. The step is assigned outright and replaces the one
    // found from pixels.
    m_samplingStep = std::max(m_samplingStep / 2, 1);
    const int64_t share = (2 * budget) / 3;
    int64_t sum = 0;
    bool refining = true;
    for (int v = 0; v < m_numVisibleTiles; ++v) {
      OivHFTile* tile = tileAt(m_visibleTiles[v]);
      tile->m_step = m_samplingStep;
      if (!refining)
        continue;
      sum += tile->m_numValid / m_samplingStep / m_samplingStep;
      if (sum > share) {
        m_samplingStep *= 4;
        refining = false;
      }
    }
  }

  GLRenderTiles(action);
}

// Draws the visible tiles with the styles and steps GLRender has settled. Some colours go straight
// to OpenGL past the toolkit, so the end of the method must put them back and tell the toolkit;
// the pop only undoes element changes.
void ZelvikGrid2D::GLRenderTiles(SoGLRenderAction* action)
{
  const ZelvikGL::PointParameters pointParameters = ZelvikGL::PointParameters::lookUp();
  if (pointParameters.available()) {
    // OpenGL divides the point size by the square root of this polynomial in the distance d. With
    // only the quadratic term, size s becomes s * 5000 / d: size 3 is drawn as 15 pixels at
    // distance 1000. The two calls below bound the result to between 2 and 150.
    const GLfloat attenuation[3] = {0.0f, 0.0f, 4.0e-8f};
    pointParameters.pointParameterfv(ZelvikGL::DISTANCE_ATTENUATION_EXT, attenuation);
    pointParameters.pointParameterf(ZelvikGL::POINT_SIZE_MIN_EXT, 2.0f);
    pointParameters.pointParameterf(ZelvikGL::POINT_SIZE_MAX_EXT, 150.0f);
  }

  SoState* state = action->getState();
  state->push();
  m_pointsDrawStyle = SoDrawStyleElement::get(state) == SoDrawStyleElement::POINTS;
  m_sendTexCoords = sendsTexCoords(state);
  // Boxes, points and lines are sent without normals, so lighting would give them arbitrary
  // shades.
  if (m_effectiveStyle != TILE_TRIANGLE_STRIP_SET)
    SoLazyElement::setLightModel(state, SoLazyElement::BASE_COLOR);
  // Strips need the lighting and material of this traversal too, not those of the last shape.
  SoGLLazyElement::getInstance(state)->send(state, SoLazyElement::ALL_MASK);
  // Read before any colour is sent by hand, because it is what gets restored after the tiles.
  const SbColor diffuse = SoLazyElement::getDiffuse(state, 0);
  if (m_lowComplexity)
    glColor3f(m_defaultColor[0], m_defaultColor[1], m_defaultColor[2]);

  OivGrid2DView* coloring = colorView();
  m_colorTableMode = coloring->isColorTableMode();
  SbBool colorMaterial = FALSE;
  SbBool textureEnabled = FALSE;
  if (m_colorTableMode) {
    // Colour material makes lit surfaces follow the colour given per vertex, and texturing is
    // switched off so that it does not tint the table colours. The previous settings are kept for
    // the restore below.
    colorMaterial = SoLazyElement::getColorMaterial(state);
    if (!colorMaterial)
      SoLazyElement::setColorMaterial(state, TRUE);
    textureEnabled = SoGLTextureEnabledElement::get(state);
    if (textureEnabled)
      SoGLTextureEnabledElement::set(state, nullptr, FALSE);
  }

  for (int v = 0; v < m_numVisibleTiles; ++v) {
    OivHFTile* tile = tileAt(m_visibleTiles[v]);
    switch (m_effectiveStyle) {
    case TILE_BBOX:
      GLRenderTileBBox(action, tile);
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

  if (m_colorTableMode) {
    const GLfloat material[4] = {diffuse[0], diffuse[1], diffuse[2], 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
    SoLazyElement::setColorMaterial(state, colorMaterial);
    SoGLTextureEnabledElement::set(state, nullptr, textureEnabled);
  }
  if (m_lowComplexity)
    glColor3f(diffuse[0], diffuse[1], diffuse[2]);
  // The colour OpenGL holds is no longer the one the toolkit last sent.
  if (m_colorTableMode || m_lowComplexity)
    SoGLLazyElement::getInstance(state)->reset(state, SoLazyElement::DIFFUSE_MASK);
  if (pointParameters.available()) {
    // Constant attenuation, so that points drawn later by other shapes do not shrink with
    // distance.
    const GLfloat attenuation[3] = {1.0f, 0.0f, 0.0f};
    pointParameters.pointParameterfv(ZelvikGL::DISTANCE_ATTENUATION_EXT, attenuation);
  }
  state->pop();
}

// Estimates how many pixels one grid cell covers on screen. The box is projected and its larger
// side in pixels is divided by the smaller point count of the grid. A box spanning 500 pixels over
// 100 points gives 5. Without a view the large result leads to a step of 1.
float ZelvikGrid2D::getNumMaxOfPixelPerTriangle(SoGLRenderAction* action, SbBox3f box)
{
  if (m_gridView == nullptr)
    return PIXELS_PER_CELL_WITHOUT_VIEW;
  SoState* state = action->getState();
  const SbMatrix mvp = modelViewProjection(state);
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  SbBox2f window;
  for (int c = 0; c < 8; ++c) {
    // The bits of c choose the low or high side on each axis, so 0 to 7 visit all eight corners.
    // Projected positions are then moved from -1..1 to 0..1, the share of the window.
    const SbVec3f corner((c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]);
    SbVec3f projected;
    mvp.multVecMatrix(corner, projected);
    window.extendBy(SbVec2f((projected[0] + 1.0f) * 0.5f, (projected[1] + 1.0f) * 0.5f));
  }
  float su = 0.0f, sv = 0.0f;
  if (!window.isEmpty())
    window.getSize(su, sv);
  const SbVec2s size = SoViewportRegionElement::get(state).getWindowSize();
  const int n = std::max(std::min(m_gridView->getNumI(), m_gridView->getNumJ()), 1);
  const float pixels = std::max(float(size[0]) * su, float(size[1]) * sv) / float(n);
  return std::min(pixels, MAX_PIXELS_PER_CELL);
}

// Tests the tiles of the last render, but with step 1, so a pick can hit points that a coarse
// drawing left out. Tiles drawn as boxes or lines are not picked.
void ZelvikGrid2D::rayPick(SoRayPickAction* action)
{
  if (!shouldRayPick(action))
    return;
  if (!prepareViews())
    return;
  // The object-space ray is derived from the world-space ray, which therefore has to be computed
  // first.
  action->computeWorldSpaceRay();
  computeObjectSpaceRay(action);
  for (int v = 0; v < m_numVisibleTiles; ++v) {
    OivHFTile* tile = tileAt(m_visibleTiles[v]);
    if (!action->intersect(tile->m_bbox, TRUE))
      continue;
    // The step is put back afterwards, since generatePrimitives still reads the one chosen by the
    // render.
    const int savedStep = tile->m_step;
    tile->m_step = 1;
    switch (m_effectiveStyle) {
    case TILE_POINT_SET:
      generateTilePointSet(action, tile);
      break;
    case TILE_TRIANGLE_STRIP_SET:
      // The strip generator reads the normal of each point even in a pick, where it goes unused.
      if (!m_gridView->areNormalsUpdated())
        m_gridView->generateDefaultNormals();
      generateTileTriangleStripSet(action, tile);
      break;
    default:
      break;
    }
    tile->m_step = savedStep;
  }
}

// Runs once per stage. The counting stage only registers references; the writing stage emits the
// representation created then. With two counted uses, the first write leaves one pending and the
// second releases the representation.
void ZelvikGrid2D::write(SoWriteAction* action)
{
  SoOutput* output = action->getOutput();
  if (output->getStage() == SoOutput::COUNT_REFS) {
    addWriteReference(output, FALSE);
    return;
  }
  // Covers a write that no reference count preceded; the representation then lives for this call
  // only.
  if (m_alternateRep == nullptr) {
    m_alternateRep = getAlternateRep();
    m_alternateRep->ref();
  }
  m_alternateRep->write(action);
  // A node used in several places is written as one representation, shared through the file.
  if (m_pendingWrites > 0)
    --m_pendingWrites;
  if (m_pendingWrites == 0) {
    m_alternateRep->unref();
    m_alternateRep = nullptr;
  }
}

// The toolkit counts references on this call rather than through write().
void ZelvikGrid2D::addWriteReference(SoOutput* out, SbBool isFromField)
{
  if (m_alternateRep == nullptr) {
    m_alternateRep = getAlternateRep();
    m_alternateRep->ref();
    m_pendingWrites = 0;
  }
  inherited::addWriteReference(out, isFromField);
  // A reference from a field adds no pending write, and counting it would keep the representation
  // alive after the last write.
  if (isFromField)
    return;
  ++m_pendingWrites;
  m_alternateRep->addWriteReference(out, FALSE);
}

// Joins the boxes of tiles that have valid points. Without a usable view it leaves box and center
// untouched, so a caller has to pass in an empty box to recognise that case.
void ZelvikGrid2D::computeBBox(SoAction*, SbBox3f& box, SbVec3f& center)
{
  if (m_gridView == nullptr || !m_gridView->resetGridReference())
    return;
  box.makeEmpty();
  const int count = numTiles();
  for (int k = 0; k < count; ++k) {
    const OivHFTile* tile = tileAt(k);
    if (tile->m_numValid != 0)
      box.extendBy(tile->m_bbox);
  }
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  center.setValue((lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f);
}

void ZelvikGrid2D::generatePrimitives(SoAction* action)
{
  if (m_gridView == nullptr)
    return;
  SoState* state = action->getState();
  state->push();
  for (int v = 0; v < m_numVisibleTiles; ++v) {
    OivHFTile* tile = tileAt(m_visibleTiles[v]);
    if (m_effectiveStyle == TILE_POINT_SET)
      generateTilePointSet(action, tile);
    else if (m_effectiveStyle == TILE_TRIANGLE_STRIP_SET)
      generateTileTriangleStripSet(action, tile);
  }
  state->pop();
}

void ZelvikGrid2D::GLRenderTileBBox(SoGLRenderAction*, OivHFTile* tile)
{
  tile->GLRenderBBox();
}

// The end is exclusive for points: neighbouring tiles share no point, so none is drawn twice.
void ZelvikGrid2D::generateTilePointSet(SoAction* action, OivHFTile* tile)
{
  generateSubPointSet(action, tile->m_startI, tile->m_startI + tile->m_sizeI, tile->m_step,
                      tile->m_startJ, tile->m_startJ + tile->m_sizeJ, tile->m_step);
}

// The end is inclusive for lines, so a tile reaches the first column and row of its neighbour and
// no gap shows between them. The last tile has no neighbour and stops one earlier. With 129
// columns in two tiles, the first covers 0 to 64 and the second 64 to 128.
void ZelvikGrid2D::generateTileLineSet(SoAction* action, OivHFTile* tile)
{
  generateSubLineSet(action, tile->m_startI, tile->m_startI + tile->m_sizeI - (tile->m_lastI ? 1 : 0),
                     tile->m_step, tile->m_startJ,
                     tile->m_startJ + tile->m_sizeJ - (tile->m_lastJ ? 1 : 0), tile->m_step);
}

void ZelvikGrid2D::generateTileTriangleStripSet(SoAction* action, OivHFTile* tile)
{
  generateSubTriangleStripSet(action, tile->m_startI,
                              tile->m_startI + tile->m_sizeI - (tile->m_lastI ? 1 : 0), tile->m_step,
                              tile->m_startJ,
                              tile->m_startJ + tile->m_sizeJ - (tile->m_lastJ ? 1 : 0), tile->m_step);
}

namespace {

// During a pick, whether the pick volume meets the box of the present points of rows j0 and
// j1 between columns i0 and i1. Reading a band is far cheaper than handing its triangles to
// the toolkit's intersection tests, and a band it misses holds nothing the ray can hit.
bool pickMayHitRows(SoRayPickAction* pick, OivGrid2DView* view, int i0, int i1, int j0, int j1)
{
  SbBox3f box;
  // Visits j0 and then j1, or a single row when both are equal. Every column is read whatever the
  // drawing step, so the box encloses all points of these rows in the range.
  for (int j = j0;; j = j1) {
    for (int i = i0; i <= i1; ++i) {
      float x, y, z;
      if (view->getVertex(i, j, x, y, z))
        box.extendBy(SbVec3f(x, y, z));
    }
    if (j == j1)
      break;
  }
  return !box.isEmpty() && pick->intersect(box, TRUE) != FALSE;
}

} // namespace

void ZelvikGrid2D::generateSubPointSet(SoAction* action, int iStart, int iEnd, int iStep, int jStart,
                                       int jEnd, int jStep)
{
  // A step below one would never advance the loops.
  if (m_gridView == nullptr || iStep < 1 || jStep < 1)
    return;
  const bool primitive = action->isOfType(SoRayPickAction::getClassTypeId());
  SoPrimitiveVertex vertex;
  const float min = getMinPropertyValue();
  const float range = nonZero(getPropertyValuesRange());
  const bool texCoords = m_sendTexCoords;
  if (!primitive)
    glBegin(GL_POINTS);
  SoRayPickAction* const pick = primitive ? static_cast<SoRayPickAction*>(action) : nullptr;
  // 64-bit counters, so that adding the step cannot overflow near the largest int.
  for (int64_t j = jStart; j < jEnd; j += jStep) {
    if (pick != nullptr && iStart < iEnd &&
        !pickMayHitRows(pick, m_gridView, iStart, iEnd - 1, int(j), int(j)))
      continue;
    for (int64_t i = iStart; i < iEnd; i += iStep) {
      float x, y, z, value;
      if (!getValuesAt(int(i), int(j), x, y, z, value))
        continue;
      if (primitive) {
        vertex.setPoint(SbVec3f(x, y, z));
        invokePointCallbacks(action, &vertex);
        continue;
      }
      // The value becomes a position along the texture: with a minimum of 10 and a range of 40,
      // value 30 maps to 0.5.
      if (texCoords)
        glTexCoord2f((value - min) / range, 0.5f);
      glVertex3f(x, y, z);
    }
  }
  if (!primitive)
    glEnd();
}

namespace {

// One walk of a polyline along a row or a column: a point starts a polyline only once its
// predecessor was present too, and an absent point ends it.
struct PolylineWalk {
  GLenum mode;
  bool texCoords;
  float min;
  float range;
  bool open = false;
  bool previousPresent = false;
  // The previous point is kept because glBegin waits for the second present point and then has to
  // send both.
  float px = 0.0f, py = 0.0f, pz = 0.0f, pValue = 0.0f;

  void emit(float x, float y, float z, float value) const
  {
    if (texCoords)
      glTexCoord2f((value - min) / range, 0.1f);
    glVertex3f(x, y, z);
  }
  // For present, present, absent, present: the first point is only remembered, the second begins
  // the polyline with both, the third ends it, and the fourth is remembered again. A point with no
  // present neighbour along the line draws nothing, and no empty glBegin is issued.
  void point(bool present, float x, float y, float z, float value)
  {
    if (present) {
      if (open) {
        emit(x, y, z, value);
      } else if (previousPresent) {
        glBegin(mode);
        emit(px, py, pz, pValue);
        emit(x, y, z, value);
        open = true;
      }
    } else if (open) {
      glEnd();
      open = false;
    }
    previousPresent = present;
    px = x;
    py = y;
    pz = z;
    pValue = value;
  }
  // Required after each row or column. Without it the last point of one line would be joined to
  // the first of the next.
  void finish()
  {
    if (open)
      glEnd();
    open = false;
    previousPresent = false;
  }
};

} // namespace

// Draws the rows first and then the columns; both ends are inclusive.
void ZelvikGrid2D::generateSubLineSet(SoAction*, int iStart, int iEnd, int iStep, int jStart, int jEnd,
                                      int jStep)
{
  if (m_gridView == nullptr || iStep < 1 || jStep < 1)
    return;
  // Rows are sampled more finely than they are spaced, so that they still follow the surface when
  // coarse. With jStep 8 the rows lie 8 apart but take every second column.
  const int rowStep = jStep >= 4 ? jStep / 4 : jStep;
  PolylineWalk walk{m_pointsDrawStyle ? GLenum(GL_POINTS) : GLenum(GL_LINE_STRIP), m_sendTexCoords,
                    getMinPropertyValue(), nonZero(getPropertyValuesRange())};
  float x = 0.0f, y = 0.0f, z = 0.0f, value = 0.0f;
  for (int64_t j = jStart; j <= jEnd; j += jStep) {
    for (int64_t i = iStart; i <= iEnd; i += rowStep) {
      const bool present = getValuesAt(int(i), int(j), x, y, z, value);
      walk.point(present, x, y, z, value);
    }
    walk.finish();
  }
  for (int64_t i = iStart; i <= iEnd; i += iStep) {
    // Column lines read every row, whatever the step between columns.
    for (int64_t j = jStart; j <= jEnd; ++j) {
      const bool present = getValuesAt(int(i), int(j), x, y, z, value);
      walk.point(present, x, y, z, value);
    }
    walk.finish();
  }
}

namespace {

// What the strip walk keeps of one grid point.
struct StripPoint {
  float x, y, z;
  float value;
  bool present;
  float nx, ny, nz;
  float color[4];
  float s, t;
};

enum StripOutput { TO_PRIMITIVES, TO_IMMEDIATE_MODE, TO_VERTEX_ARRAYS };

} // namespace

// Walks the tile in bands of two rows, jStep apart, keeping the current and the previous column. A
// strip opens at a complete pair behind a valid cell, grows by a pair per column, and closes at
// holes and where the triangle orientation changes. The output is chosen once: toolkit primitives
// for a pick, immediate mode for a colour table, vertex arrays otherwise.
void ZelvikGrid2D::generateSubTriangleStripSet(SoAction* action, int iStart, int iEnd, int iStep,
                                               int jStart, int jEnd, int jStep)
{
  if (m_gridView == nullptr || iStep < 1 || jStep < 1)
    return;
  OivGrid2DView* const view = m_gridView;
  OivGrid2DView* const coloring = colorView();
  StripOutput output = TO_VERTEX_ARRAYS;
  if (action->isOfType(SoRayPickAction::getClassTypeId()))
    output = TO_PRIMITIVES;
  else if (m_colorTableMode)
    output = TO_IMMEDIATE_MODE;
  if (output == TO_VERTEX_ARRAYS &&
      (m_stripVertices == nullptr || m_stripNormals == nullptr || m_stripTexCoords == nullptr))
    return;

  const float min = getMinPropertyValue();
  const float range = nonZero(getPropertyValuesRange());
  float xExtent, yExtent;
  horizontalExtent(xExtent, yExtent);
  const bool coarse = iStep != 1 || jStep != 1;
  const bool colorTable = m_colorTableMode;
  const bool texture1D = m_texture1D;
  const bool sendTexCoords = m_sendTexCoords;
  const bool sendNormals = m_sendNormals;
  // The buffers hold two vertices per column of the grid they were sized for.
  const int64_t capacity = 2 * int64_t(std::max(m_tiledNumI, 0));
  float* const vertices = m_stripVertices;
  float* const normals = m_stripNormals;
  float* const texCoords = m_stripTexCoords;

  SoPrimitiveVertex primitiveVertex;
  bool open = false;
  bool negate = false;
  int64_t count = 0;

  auto openStrip = [&]() {
    open = true;
    switch (output) {
    case TO_PRIMITIVES:
      beginShape(action, TRIANGLE_STRIP);
      break;
    case TO_IMMEDIATE_MODE:
      glBegin(GL_TRIANGLE_STRIP);
      break;
    case TO_VERTEX_ARRAYS:
      count = 0;
      if (sendTexCoords)
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      if (sendNormals)
        glEnableClientState(GL_NORMAL_ARRAY);
      glEnableClientState(GL_VERTEX_ARRAY);
      break;
    }
  };
  auto emit = [&](const StripPoint& p) {
    // The normal has to face the side OpenGL takes as front, which follows from the order of the
    // first vertices; negate is therefore settled when a strip opens and holds until it closes.
    const float sign = negate ? -1.0f : 1.0f;
    switch (output) {
    case TO_PRIMITIVES:
      primitiveVertex.setPoint(SbVec3f(p.x, p.y, p.z));
      shapeVertex(&primitiveVertex);
      break;
    case TO_IMMEDIATE_MODE:
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, p.color);
      // The toolkit keeps colour material on, which makes OpenGL ignore the diffuse material.
      glColor4fv(p.color);
      glNormal3f(sign * p.nx, sign * p.ny, sign * p.nz);
      glVertex3f(p.x, p.y, p.z);
      break;
    case TO_VERTEX_ARRAYS:
      // Keeps writes inside the buffers. A strip takes at most two vertices per column, so a tile
      // within the grid the buffers were sized for does not reach this limit.
      if (count >= capacity)
        return;
      if (sendTexCoords) {
        texCoords[2 * count] = p.s;
        texCoords[2 * count + 1] = p.t;
      }
      if (sendNormals) {
        normals[3 * count] = sign * p.nx;
        normals[3 * count + 1] = sign * p.ny;
        normals[3 * count + 2] = sign * p.nz;
      }
      vertices[3 * count] = p.x;
      vertices[3 * count + 1] = p.y;
      vertices[3 * count + 2] = p.z;
      ++count;
      break;
    }
  };
  auto closeStrip = [&]() {
    open = false;
    switch (output) {
    case TO_PRIMITIVES:
      endShape();
      break;
    case TO_IMMEDIATE_MODE:
      glEnd();
      break;
    case TO_VERTEX_ARRAYS:
      // Fewer than three vertices make no triangle. glDrawArrays reads client arrays before it
      // returns, so the next strip may overwrite the same buffers.
      if (count >= 3) {
        if (sendTexCoords)
          glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
        if (sendNormals)
          glNormalPointer(GL_FLOAT, 0, normals);
        glVertexPointer(3, GL_FLOAT, 0, vertices);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(count));
      }
      if (sendTexCoords)
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      if (sendNormals)
        glDisableClientState(GL_NORMAL_ARRAY);
      glDisableClientState(GL_VERTEX_ARRAY);
      break;
    }
  };
  auto read = [&](int i, int j, StripPoint& p) {
    // An absent point keeps stale data from an earlier column in its other fields, so present must
    // be checked before they are used.
    p.present = getValuesAt(i, j, p.x, p.y, p.z, p.value);
    if (!p.present)
      return;
    view->getNormal(i, j, p.nx, p.ny, p.nz, jStep);
    if (colorTable) {
      coloring->getColor(i, j, p.color[0], p.color[1], p.color[2]);
      p.color[3] = 1.0f;
    } else if (texture1D) {
      // A one-dimensional texture is addressed by value, any other by position over the extent of
      // the grid.
      p.s = (p.value - min) / range;
      p.t = 0.5f;
    } else {
      p.s = p.x / xExtent;
      p.t = p.y / yExtent;
    }
  };
  // Lower vertex first for a true orientation, upper first otherwise.
  auto emitPair = [&](const StripPoint& lower, const StripPoint& upper, bool orientation) {
    // The order chooses the diagonal of each cell. Lower first gives lower0, upper0, lower1,
    // upper1, whose triangles share the edge upper0 to lower1; upper first makes them share lower0
    // to upper1.
    emit(orientation ? lower : upper);
    emit(orientation ? upper : lower);
  };

  StripPoint lower[2] = {};
  StripPoint upper[2] = {};
  SoRayPickAction* const pick =
    output == TO_PRIMITIVES ? static_cast<SoRayPickAction*>(action) : nullptr;
  for (int64_t j = jStart; j < jEnd; j += jStep) {
    const int jLow = int(j);
    // The last band is cut at the edge of the tile: rows 64 to 100 with step 16 end with a band
    // from 96 to 100.
    const int jHigh = int(std::min<int64_t>(j + jStep, jEnd));
    // Strips never span two bands, so a band the pick cannot hit is skipped whole.
    if (pick != nullptr && iStart <= iEnd && !pickMayHitRows(pick, view, iStart, iEnd, jLow, jHigh))
      continue;
    int prev = 0;
    int cur = 1;
    // The slots still hold the end of the previous band, which must not start a strip in this one.
    lower[prev].present = false;
    upper[prev].present = false;
    bool prevCellValid = false;
    bool orientation = true;
    for (int64_t i = iStart; i <= iEnd;) {
      const int col = int(i);
      // The last column has no cell to its right within the tile.
      const bool cellValid = col < iEnd ? view->isCellValidAt(col, jLow) : false;
      StripPoint& lo = lower[cur];
      StripPoint& up = upper[cur];
      read(col, jLow, lo);
      read(col, jHigh, up);
      if (!colorTable && !texture1D && up.present)
        up.s = lo.present ? lo.s : up.x / xExtent;
      // Triangle types are defined for single cells; a coarse cell spans several, so one fixed
      // orientation is used.
      const bool o = coarse ? true : view->isTriangleTypeCounterClock(col, jLow);

      if (lo.present && up.present && prevCellValid) {
        if (!open) {
          openStrip();
          orientation = o;
          const StripPoint& pl = lower[prev];
          const StripPoint& pu = upper[prev];
          int emitted = 0;
          if (pl.present && pu.present) {
            emitted = 2;
          } else if (pl.present || pu.present) {
            emitted = 1;
          }
          // With x growing along i and y along j, a pair sent lower first makes the first triangle
          // clockwise seen from above, so normals are negated; upper first makes it
          // counter-clockwise. A single leading vertex reverses both cases, hence the inverted
          // flag.
          negate = emitted == 1 ? !orientation : orientation;
          if (emitted == 2)
            emitPair(pl, pu, orientation);
          else if (emitted == 1)
            emit(pl.present ? pl : pu);
        }
        emitPair(lo, up, orientation);
        // The strip ends after this pair, which stays in the prev slot. The next column opens a
        // new strip starting from the same pair, so the surface has no gap.
        if (o != orientation)
          closeStrip();
      } else if (lo.present) {
        // Also reached when both points are present but the cell before them is not valid; the
        // strip then closes without a further vertex. Otherwise the lone lower point adds one last
        // triangle.
        if (open) {
          if (prevCellValid)
            emit(lo);
          closeStrip();
        }
      } else if (up.present) {
        if (open) {
          emit(up);
          closeStrip();
        }
      } else if (open) {
        closeStrip();
      }

      std::swap(prev, cur);
      prevCellValid = cellValid;
      // Shortens the last step so that the band reaches iEnd exactly: from 0 to 10 with step 4 the
      // columns are 0, 4, 8 and 10. Once i equals iEnd the normal step ends the loop.
      if (iStep > 1 && i != iEnd && i + iStep > iEnd)
        i = iEnd;
      else
        i += iStep;
    }
    if (open)
      closeStrip();
  }
}

// Builds a separator with one strip set per tile at full resolution. For the other rendering
// styles it stays empty. The root is returned without a reference, which the caller has to add.
SoNode* ZelvikGrid2D::getAlternateRep()
{
  SoSeparator* root = new SoSeparator;
  root->ref();
  if (prepareViews()) {
    const int count = numTiles();
    for (int k = 0; k < count; ++k) {
      OivHFTile* tile = tileAt(k);
      tile->m_step = 1;
      if (m_renderingStyle != TILE_TRIANGLE_STRIP_SET)
        continue;
      if (!m_gridView->areNormalsUpdated())
        m_gridView->generateDefaultNormals();
      root->addChild(getTileAlternateRep(tile));
    }
  }
  root->unrefNoDelete();
  return root;
}

SoNode* ZelvikGrid2D::getTileAlternateRep(OivHFTile* tile)
{
  SoIndexedTriangleStripSet* strips = new SoIndexedTriangleStripSet;
  strips->ref();
  SoVertexProperty* property = new SoVertexProperty;
  strips->vertexProperty.setValue(property);

  const int iStart = tile->m_startI;
  const int jStart = tile->m_startJ;
  // A full tile that is not the last takes one more column and row, the first of its neighbour, so
  // that the strips of adjacent tiles meet. A tile of 64 then has 65 columns. The ends are
  // exclusive here.
  const int iEndX = iStart + tile->m_sizeI + (tile->m_sizeI == m_tileSizeI && !tile->m_lastI ? 1 : 0);
  const int jEndX = jStart + tile->m_sizeJ + (tile->m_sizeJ == m_tileSizeJ && !tile->m_lastJ ? 1 : 0);
  const int64_t cols = int64_t(iEndX) - iStart;
  const int64_t rows = int64_t(jEndX) - jStart;
  // Field sizes and strip indices are 32-bit: a tile too large for them is left empty.
  if (m_gridView == nullptr || cols <= 0 || rows <= 0 || cols * rows > INT_MAX) {
    strips->unrefNoDelete();
    return strips;
  }
  const int numPoints = int(cols * rows);
  property->vertex.setNum(numPoints);
  property->normal.setNum(numPoints);
  property->texCoord.setNum(numPoints);

  OivGrid2DView* const view = m_gridView;
  const float min = getMinPropertyValue();
  const float range = nonZero(getPropertyValuesRange());
  float xExtent, yExtent;
  horizontalExtent(xExtent, yExtent);
  const bool texture1D = m_texture1D;

  // The pointers are taken after setNum, which may move the storage, and are valid until
  // finishEditing.
  SbVec3f* vertex = property->vertex.startEditing();
  SbVec3f* normal = property->normal.startEditing();
  SbVec2f* texCoord = property->texCoord.startEditing();
  int n = 0;
  for (int j = jStart; j < jEndX; ++j) {
    for (int i = iStart; i < iEndX; ++i, ++n) {
      float x, y, z, value;
      if (getValuesAt(i, j, x, y, z, value)) {
        vertex[n].setValue(x, y, z);
        float nx, ny, nz;
        view->getNormal(i, j, nx, ny, nz, 1);
        // All strips built below begin with a clockwise triangle, seen from above with x along i
        // and y along j, so a single sign serves every normal.
        normal[n].setValue(-nx, -ny, -nz);
        if (texture1D)
          texCoord[n].setValue((value - min) / range, 0.5f);
        else
          texCoord[n].setValue(x / xExtent, y / yExtent);
      } else {
        // An absent point still takes a slot, so that an index can be computed from row and column
        // alone. The strips below use only points that isValidAt accepts.
        vertex[n].setValue(x, y, -1.0f);
        normal[n].setValue(0.0f, 0.0f, 1.0f);
        if (texture1D)
          texCoord[n].setValue(0.5f, 0.5f);
        else
          texCoord[n].setValue(x / xExtent, y / yExtent);
      }
    }
  }
  property->vertex.finishEditing();
  property->normal.finishEditing();
  property->texCoord.finishEditing();

  // At most one index per point of a band plus the previous point and the ending -1.
  SoMFInt32& indices = strips->coordIndex;
  int64_t numIndices = 0;
  // For 65 columns and 65 rows this is 64 bands of 196 indices, 12544 in all. The field is sized
  // for this bound first and cut to the number used at the end.
  const int64_t maxIndices = rows > 1 ? (rows - 1) * (2 * cols + cols + 1) : 0;
  if (maxIndices > INT_MAX) {
    strips->unrefNoDelete();
    return strips;
  }
  indices.setNum(int(maxIndices));
  int32_t* index = indices.startEditing();
  for (int j = jStart; j + 1 < jEndX; ++j) {
    bool open = false;
    bool upperFirst = false;
    bool prevLowerValid = false;
    bool prevUpperValid = false;
    int32_t prevLower = 0, prevUpper = 0;
    for (int i = iStart; i < iEndX; ++i) {
      // Row times columns plus column, counted from the corner of the tile: with 65 columns, row 2
      // and column 3 give 133, and the point above it is 198.
      const int32_t lowerIndex = int32_t((j - jStart) * cols + (i - iStart));
      const int32_t upperIndex = int32_t(lowerIndex + cols);
      const bool lowerValid = view->isValidAt(i, j);
      const bool upperValid = view->isValidAt(i, j + 1);
      if (lowerValid && upperValid) {
        if (!open) {
          open = true;
          upperFirst = false;
          // If one point of the previous column is valid, it leads the strip and adds a triangle
          // at the edge of the hole. A leading vertex reverses the winding, so the pairs that
          // follow go upper first to keep it. Both cannot be valid here, since the strip would
          // already be open.
          if (prevLowerValid) {
            index[numIndices++] = prevLower;
            upperFirst = true;
          } else if (prevUpperValid) {
            index[numIndices++] = prevUpper;
            upperFirst = true;
          }
        }
        index[numIndices++] = upperFirst ? upperIndex : lowerIndex;
        index[numIndices++] = upperFirst ? lowerIndex : upperIndex;
      } else if (lowerValid || upperValid) {
        // One valid point closes the strip with a last triangle, and -1 separates it from the next
        // strip.
        if (open) {
          index[numIndices++] = lowerValid ? lowerIndex : upperIndex;
          index[numIndices++] = -1;
          open = false;
        }
      } else if (open) {
        index[numIndices++] = -1;
        open = false;
      }
      prevLowerValid = lowerValid;
      prevUpperValid = upperValid;
      prevLower = lowerIndex;
      prevUpper = upperIndex;
    }
    // Strips do not continue into the next band, so one reaching the edge is ended here.
    if (open)
      index[numIndices++] = -1;
  }
  indices.finishEditing();
  indices.setNum(int(numIndices));
  strips->unrefNoDelete();
  return strips;
}
