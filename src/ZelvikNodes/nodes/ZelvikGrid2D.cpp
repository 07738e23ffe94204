#include <ZelvikNodes/ZelvikGrid2D.h>

#include "gl/BoxOutline.h"
#include "io/AlternateWrite.h"
#include "gl/RenderCaches.h"
#include "util/DegradedWarnings.h"
#include "pick/GridRayPick.h"
#include "grid/GridValues.h"
#include "gl/MultiDrawArrays.h"
#include "registration/NodeRegistration.h"
#include "util/ParallelFor.h"
#include "select/PartSelection.h"
#include "pick/BandPreTest.h"
#include "gl/PointAttenuation.h"
#include "grid/StripPipeline.h"
#include "grid/SurfaceBands.h"
#include "grid/SurfaceOutputs.h"
#include "grid/SurfaceSkirts.h"
#include "gl/TexCoordRule.h"
#include "grid/SurfaceWriter.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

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
#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/elements/SoGLMultiTextureImageElement.h>
#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoTextureCoordinateElement.h>
#include <Inventor/elements/SoTextureImageElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>
#include <Inventor/errors/SoDebugError.h>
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
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>

namespace {

const float LOW_COMPLEXITY = 0.15f;
const int POINT_BUDGET_FACTOR = 3;
// Grid points the tiles of one chunk of a tile update hold at least.
const int64_t POINTS_PER_TILE_CHUNK = 1 << 15;
const int LOW_COMPLEXITY_COARSENING = 4;
// Smallest size of attenuated points while the grid draws.
const GLfloat MIN_POINT_SIZE = 2.0f;
const float MAX_PIXELS_PER_CELL = 10.0f;
const float PIXELS_PER_CELL_WITHOUT_VIEW = 1000.0f;
const int MIN_TILE_SIZE = 64;
const int MAX_FULL_TILES = 30;
// Vertices of the strip buffers where the grid has as many (2 MB of arrays).
const int64_t STRIP_BATCH_VERTICES = 65536;
// Threads that walk strips ahead of the drawing: the walk takes a fraction of the time
// OpenGL takes to draw what it walked, so a few hide it.
const int MAX_STRIP_WALKERS = 2;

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
  if (size[1] != 0)
    return size[1];
  SoMultiTextureImageElement::Model model;
  SbColor blendColor;
  const SoGLImage* glImage = SoGLMultiTextureImageElement::get(state, 0, model, blendColor);
  if (glImage == nullptr || glImage->getImage() == nullptr)
    return 0;
  return glImage->getImage()->getSize()[1];
}

// Number of tiles, the tile size and the size of the last tile along one direction; the
// size doubles until at most MAX_FULL_TILES full tiles fit. A remainder above one point gets
// a tile of its own, one point joins the last full tile, and a direction of a single point
// has one tile of that point, so that a grid one point wide still has tiles to draw.
void tileCount(int numPoints, int& tileSize, int& numTiles, int& lastSize)
{
  numTiles = numPoints / tileSize;
  while (numTiles > MAX_FULL_TILES) {
    tileSize *= 2;
    numTiles = numPoints / tileSize;
  }
  const int remainder = numPoints % tileSize;
  lastSize = tileSize;
  if (remainder > 1 || (remainder == 1 && numTiles == 0)) {
    ++numTiles;
    lastSize = remainder;
  } else if (remainder == 1) {
    lastSize = tileSize + 1;
  }
}

// Tile column (or row) that owns grid point p.
int64_t owningTile(int64_t p, int tileSize, int numTiles)
{
  return std::min<int64_t>(p / tileSize, numTiles - 1);
}

// The strips wind both ways and their normals follow the winding, which lights them from
// the viewer's side only with both sides lit, no face culled and counter-clockwise front
// faces. This scope sets that while the strips are drawn, whatever the host's shape hints,
// and gives OpenGL back the state the toolkit had sent, so that its record stays true.
class StripFaces {
public:
  explicit StripFaces(bool active)
    : m_active(active)
  {
    if (!m_active)
      return;
    glGetBooleanv(GL_LIGHT_MODEL_TWO_SIDE, &m_twoSide);
    m_culling = glIsEnabled(GL_CULL_FACE);
    glGetIntegerv(GL_FRONT_FACE, &m_frontFace);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
  }
  ~StripFaces()
  {
    if (!m_active)
      return;
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, m_twoSide);
    if (m_culling)
      glEnable(GL_CULL_FACE);
    glFrontFace(GLenum(m_frontFace));
  }
  StripFaces(const StripFaces&) = delete;
  StripFaces& operator=(const StripFaces&) = delete;

private:
  bool m_active;
  GLboolean m_twoSide = GL_FALSE;
  GLboolean m_culling = GL_FALSE;
  GLint m_frontFace = GL_CCW;
};

// Updates the tiles of columns [ti0, ti1) and rows [tj0, tj1) as OivHFTile::update does:
// every tile's own scan in list order, then every tile's neighbour points, so that each pass
// over the view is one tile's. On a view that allows concurrent reads the scans of the
// tiles' values run at once, between the steps that ask and widen the view in list order.
void updateTiles(const SbPList& tiles, int numTilesI, int ti0, int ti1, int tj0, int tj1,
                 const OivGrid2DView& view, int64_t pointsPerTile)
{
  const int columns = ti1 - ti0;
  const int count = columns > 0 && tj1 > tj0 ? columns * (tj1 - tj0) : 0;
  auto tileAt = [&](int k) {
    return static_cast<OivHFTile*>(tiles[ti0 + k % columns + (tj0 + k / columns) * numTilesI]);
  };
  const int64_t grain =
    std::max<int64_t>(POINTS_PER_TILE_CHUNK / std::max<int64_t>(pointsPerTile, 1), 1);
  const int numChunks = ZelvikUtil::chunkCount(count, grain, view.getConcurrentReads());
  bool* scanned = numChunks > 1 ? new (std::nothrow) bool[size_t(count)] : nullptr;
  if (scanned == nullptr) {
    for (int k = 0; k < count; ++k)
      tileAt(k)->scanOwnPoints();
  } else {
    for (int k = 0; k < count; ++k)
      scanned[k] = tileAt(k)->beginScan();
    ZelvikUtil::forEachChunk(count, numChunks, [&](int, int64_t begin, int64_t end) {
      for (int k = int(begin); k < int(end); ++k)
        if (scanned[k])
          tileAt(k)->scanValues();
    });
    for (int k = 0; k < count; ++k)
      tileAt(k)->endScan(scanned[k]);
    delete[] scanned;
  }
  for (int k = 0; k < count; ++k)
    tileAt(k)->includeNeighbourPoints();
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
  , m_pointReferenceDistance(5000.0f)
  , m_largestPointSize(150.0f)
  , m_stripVertices(nullptr)
  , m_stripNormals(nullptr)
  , m_stripTexCoords(nullptr)
  , m_stripFirsts(nullptr)
  , m_stripCounts(nullptr)
  , m_stripCapacity(0)
  , m_texture1D(true)
  , m_colorTableMode(false)
  , m_tiledNumJ(0)
  , m_tiledNumI(0)
  , m_multiDrawArrays(nullptr)
  , m_crackFree(false)
  , m_stripRow(nullptr)
  , m_stripRowCapacity(0)
  , m_creationType(SoType::badType())
  , m_pendingWrites(0)
  , m_warningsPosted(0)
  , m_stripArraysHeld(false)
  , m_selectionRendered(false)
  , m_stripPipeline(nullptr)
{
  ZelvikRegistration::constructInstance(registrationStatics());
  isBuiltIn = FALSE;
}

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
  copyConfiguration(other);
  if (other.m_gridView != nullptr) {
    setGridView(other.m_gridView);
  } else {
    reset();
    m_gridView = nullptr;
  }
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
  reset();
  if (m_alternateRep != nullptr) {
    m_alternateRep->unref();
    m_alternateRep = nullptr;
  }
}

void ZelvikGrid2D::copyConfiguration(const ZelvikGrid2D& other)
{
  m_renderingStyle = other.m_renderingStyle;
  m_renderCulling = other.m_renderCulling;
  m_pixelSubSampling = other.m_pixelSubSampling;
  m_subSampling = other.m_subSampling;
  m_renderSorting = other.m_renderSorting;
  m_crackFree = other.m_crackFree;
  m_pixelsPerTriangle = other.m_pixelsPerTriangle;
  m_drawingTarget = other.m_drawingTarget;
  m_hasDefaultPropertyValue = other.m_hasDefaultPropertyValue;
  m_defaultPropertyValue = other.m_defaultPropertyValue;
  m_defaultColor = other.m_defaultColor;
  m_pointReferenceDistance = other.m_pointReferenceDistance;
  m_largestPointSize = other.m_largestPointSize;
}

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

void ZelvikGrid2D::setDefaultPropertyValue(float value)
{
  m_defaultPropertyValue = value;
  m_hasDefaultPropertyValue = true;
  startNotify();
}

float ZelvikGrid2D::getDefaultPropertyValue() const
{
  return m_defaultPropertyValue;
}

void ZelvikGrid2D::setDefaultColor(const SbColor& color)
{
  m_defaultColor = color;
  startNotify();
}

void ZelvikGrid2D::setGridView(OivGrid2DView* view)
{
  const bool hadPropertyView = m_propertyGridView != nullptr;
  if (m_gridView != nullptr && view != nullptr) {
    if (view->getNumI() == m_tiledNumI && view->getNumJ() == m_tiledNumJ) {
      m_gridView = view;
      const int count = numTiles();
      for (int k = 0; k < count; ++k)
        tileAt(k)->m_view = view;
      if (count > 0)
        updateTiles(*m_tiles, m_numTilesI, 0, m_numTilesI, 0, m_numTilesJ, *view,
                    int64_t(m_tileSizeI) * m_tileSizeJ);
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
  releaseTiles();
  // A dimension below 0, which a view can set itself, is taken as 0: no tile, nothing drawn.
  const int numI = std::max(view->getNumI(), 0);
  const int numJ = std::max(view->getNumJ(), 0);
  // A property view sized for other dimensions cannot colour this grid, even when the old
  // grid view was detached before this one came.
  if ((numI != m_tiledNumI || numJ != m_tiledNumJ) && hadPropertyView) {
    m_propertyGridView = nullptr;
    if (ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::PROPERTY_VIEW_SIZE))
      SoDebugError::postWarning("ZelvikGrid2D::setGridView",
                                "the property view was sized for another grid and is dropped");
  }
  m_tiledNumI = numI;
  m_tiledNumJ = numJ;
  int lastSizeI = 0, lastSizeJ = 0;
  tileCount(numI, m_tileSizeI, m_numTilesI, lastSizeI);
  tileCount(numJ, m_tileSizeJ, m_numTilesJ, lastSizeJ);
  m_tiles = new SbPList(m_numTilesI * m_numTilesJ);
  for (int tj = 0; tj < m_numTilesJ; ++tj) {
    const int sizeJ = tj == m_numTilesJ - 1 ? lastSizeJ : m_tileSizeJ;
    for (int ti = 0; ti < m_numTilesI; ++ti) {
      const int sizeI = ti == m_numTilesI - 1 ? lastSizeI : m_tileSizeI;
      OivHFTile* tile = new OivHFTile(view, ti, tj, sizeI, sizeJ, m_tileSizeI, m_tileSizeJ);
      m_tiles->append(tile);
      tile->setLastI(ti == m_numTilesI - 1);
      tile->setLastJ(tj == m_numTilesJ - 1);
    }
  }
  updateTiles(*m_tiles, m_numTilesI, 0, m_numTilesI, 0, m_numTilesJ, *view,
              int64_t(m_tileSizeI) * m_tileSizeJ);
  const size_t count = size_t(m_numTilesI) * size_t(m_numTilesJ);
  m_tileDistances = new float[count];
  m_sortedOrder = new int[count];
  m_visibleTiles = new int[count];
  m_reorderBuffer = new int[count];
  // Two vertices per column of the grid at the least, so that one strip across the grid
  // fits; batches of up to STRIP_BATCH_VERTICES where the grid has that many.
  const int64_t columnVertices = 2 * int64_t(numI > 0 ? numI : 0);
  const int64_t gridVertices = columnVertices * int64_t(numJ > 0 ? numJ : 0);
  m_stripCapacity = std::max(columnVertices, std::min(gridVertices, STRIP_BATCH_VERTICES));
  const size_t stripVertices = size_t(m_stripCapacity);
  m_stripVertices = new (std::nothrow) float[stripVertices * 3];
  m_stripNormals = new (std::nothrow) float[stripVertices * 3];
  m_stripTexCoords = new (std::nothrow) float[stripVertices * 2];
  m_stripFirsts = new (std::nothrow) int[stripVertices / 3 + 1];
  m_stripCounts = new (std::nothrow) int[stripVertices / 3 + 1];
  // A tile's walk visits its columns, its neighbour's first and at most one more.
  m_stripRow = new (std::nothrow) ZelvikGrid::StripPoint[size_t(m_tileSizeI) + 4];
  m_stripRowCapacity = m_stripRow != nullptr ? int64_t(m_tileSizeI) + 4 : 0;
  m_frameStatistics = FrameStatistics();
  m_frameStatistics.tiles = numTiles();
  if ((m_stripVertices == nullptr || m_stripNormals == nullptr || m_stripTexCoords == nullptr ||
       m_stripFirsts == nullptr || m_stripCounts == nullptr) &&
      ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::ALLOCATION_REFUSED))
    SoDebugError::postWarning("ZelvikGrid2D::setGridView",
                              "memory for strip buffers of %lld vertices was refused; the surface "
                              "is drawn only in colour-table mode",
                              static_cast<long long>(stripVertices));
  startNotify();
}

void ZelvikGrid2D::updateBoundingBoxes(int i0, int i1, int j0, int j1)
{
  if (m_gridView == nullptr || !m_gridView->resetGridReference())
    return;
  float min = m_gridView->getMinValue();
  float max = m_gridView->getMaxValue();
  i0 = std::max(i0, 0);
  j0 = std::max(j0, 0);
  if (i1 > i0 && j1 > j0 && m_numTilesI > 0 && m_numTilesJ > 0) {
    // A tile also draws the first column and row of its neighbours: the tiles before the
    // range may hold some of its points in their boxes.
    const int64_t ti0 = owningTile(std::max(i0 - 1, 0), m_tileSizeI, m_numTilesI);
    const int64_t ti1 = owningTile(int64_t(i1) - 1, m_tileSizeI, m_numTilesI);
    const int64_t tj0 = owningTile(std::max(j0 - 1, 0), m_tileSizeJ, m_numTilesJ);
    const int64_t tj1 = owningTile(int64_t(j1) - 1, m_tileSizeJ, m_numTilesJ);
    updateTiles(*m_tiles, m_numTilesI, int(ti0), int(ti1) + 1, int(tj0), int(tj1) + 1,
                *m_gridView, int64_t(m_tileSizeI) * m_tileSizeJ);
    for (int64_t tj = tj0; tj <= tj1; ++tj) {
      for (int64_t ti = ti0; ti <= ti1; ++ti) {
        OivHFTile* tile = tileAt(int(ti + tj * m_numTilesI));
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

int64_t ZelvikGrid2D::getNumAbsentPoints() const
{
  // The tiles own the points of the grid without overlap.
  int64_t absent = 0;
  const int count = numTiles();
  for (int k = 0; k < count; ++k) {
    const OivHFTile* tile = tileAt(k);
    absent += int64_t(tile->m_sizeI) * tile->m_sizeJ - tile->m_numValid;
  }
  return absent;
}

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
  if (m_alternateRep != nullptr) {
    m_alternateRep->unref();
    m_alternateRep = nullptr;
  }
}

void ZelvikGrid2D::releaseTiles()
{
  if (m_tiles != nullptr) {
    const int count = m_tiles->getLength();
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
  delete[] m_stripFirsts;
  delete[] m_stripCounts;
  delete[] m_stripRow;
  delete m_stripPipeline;
  m_stripPipeline = nullptr;
  m_tileDistances = nullptr;
  m_sortedOrder = nullptr;
  m_visibleTiles = nullptr;
  m_reorderBuffer = nullptr;
  m_stripVertices = nullptr;
  m_stripNormals = nullptr;
  m_stripTexCoords = nullptr;
  m_stripFirsts = nullptr;
  m_stripCounts = nullptr;
  m_stripCapacity = 0;
  m_stripRow = nullptr;
  m_stripRowCapacity = 0;
  m_numVisibleTiles = 0;
  m_selectionRendered = false;
}

OivHFTile* ZelvikGrid2D::tileAt(int position) const
{
  assert(m_tiles != nullptr && position >= 0 && position < m_tiles->getLength());
  return static_cast<OivHFTile*>((*m_tiles)[position]);
}

int ZelvikGrid2D::numTiles() const
{
  return m_tiles != nullptr ? m_tiles->getLength() : 0;
}

ZelvikGL::PlanarMap ZelvikGrid2D::planarMap() const
{
  float x0, y0, xN, yN;
  m_gridView->getVertex2(0, 0, x0, y0);
  m_gridView->getVertex2(m_gridView->getNumI() - 1, m_gridView->getNumJ() - 1, xN, yN);
  return ZelvikGL::PlanarMap::ofExtent(std::fabs(xN - x0), std::fabs(yN - y0));
}

ZelvikGL::ValueRamp ZelvikGrid2D::valueRamp()
{
  return ZelvikGL::ValueRamp::ofRange(getMinPropertyValue(), getPropertyValuesRange());
}

ZelvikGrid::GridValues ZelvikGrid2D::gridValues() const
{
  return ZelvikGrid::GridValues{m_gridView, fittingPropertyView(), m_hasDefaultPropertyValue,
                                   m_defaultPropertyValue};
}

bool ZelvikGrid2D::prepareViews()
{
  if (m_gridView == nullptr)
    return false;
  // A grid view given other dimensions is drawn again once the host attaches it again.
  if (!fitsTiles(m_gridView)) {
    if (ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::GRID_VIEW_SIZE))
      SoDebugError::postWarning("ZelvikGrid2D",
                                "the grid view has other dimensions than its tiles; nothing is "
                                "drawn until it is attached again");
    return false;
  }
  if (!m_gridView->resetGridReference()) {
    if (ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::UNREADABLE_VIEW))
      SoDebugError::postWarning("ZelvikGrid2D", "the grid view cannot be read; nothing is drawn");
    return false;
  }
  if (m_propertyGridView != nullptr && !m_propertyGridView->resetGridReference()) {
    m_propertyGridView = nullptr;
    startNotify();
    if (ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::UNREADABLE_VIEW))
      SoDebugError::postWarning("ZelvikGrid2D", "the property view cannot be read; it is dropped");
  }
  if (m_propertyGridView != nullptr && fittingPropertyView() == nullptr &&
      ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::PROPERTY_VIEW_SIZE))
    SoDebugError::postWarning("ZelvikGrid2D",
                              "the property view has other dimensions than the grid view; it "
                              "is not read");
  return true;
}

// The tiles read the points of the grid they were built for, the last tile reaching its last
// point; a view of other dimensions would be read beyond the host's array.
bool ZelvikGrid2D::fitsTiles(const OivGrid2DView* view) const
{
  const int count = numTiles();
  if (count == 0)
    return view->getNumI() == m_tiledNumI && view->getNumJ() == m_tiledNumJ;
  const OivHFTile* last = tileAt(count - 1);
  return view->getNumI() == last->m_startI + last->m_sizeI &&
         view->getNumJ() == last->m_startJ + last->m_sizeJ;
}

OivGrid2DView* ZelvikGrid2D::fittingPropertyView() const
{
  OivGrid2DView* property = m_propertyGridView;
  if (property == nullptr || m_gridView == nullptr || !fitsTiles(m_gridView) ||
      property->getNumI() != m_gridView->getNumI() || property->getNumJ() != m_gridView->getNumJ())
    return nullptr;
  return property;
}

OivGrid2DView* ZelvikGrid2D::colorView() const
{
  OivGrid2DView* property = fittingPropertyView();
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
  return gridValues().at(i, j, x, y, z, value);
}

void ZelvikGrid2D::getNormalAt(int i, int j, float& nx, float& ny, float& nz, int step)
{
  m_gridView->getNormal(i, j, nx, ny, nz, step);
}

void ZelvikGrid2D::getColorAt(int i, int j, float& r, float& g, float& b)
{
  gridValues().color(i, j, r, g, b);
}

void ZelvikGrid2D::GLRender(SoGLRenderAction* action)
{
  if (!shouldGLRender(action))
    return;
  m_frameStatistics = FrameStatistics();
  m_frameStatistics.tiles = numTiles();
  if (!prepareViews())
    return;
  if (m_renderingStyle == TILE_TRIANGLE_STRIP_SET && !m_gridView->areNormalsUpdated())
    m_gridView->generateDefaultNormals();

  SoState* state = action->getState();
  ZelvikGL::refuseRenderCaches(state);
  decideRenderFlags(state);

  // A node wholly outside the view keeps the last render's selection for picking.
  const SbMatrix mvp = modelViewProjection(state);
  SbBox3f nodeBox;
  SbVec3f nodeCenter;
  nodeBox.makeEmpty();
  computeBBox(action, nodeBox, nodeCenter);
  if (nodeBox.isEmpty() || ZelvikSelect::outside(nodeBox, mvp))
    return;

  selectTiles(action, mvp, nodeBox);
  GLRenderTiles(action);
}

void ZelvikGrid2D::decideRenderFlags(SoState* state)
{
  m_lowComplexity = false;
  m_texture1D = textureImageHeight(state) == 1;
  m_sendTexCoords = sendsTexCoords(state);
  if (!m_sendTexCoords && SoComplexityElement::get(state) <= LOW_COMPLEXITY)
    m_lowComplexity = true;
  m_effectiveStyle = m_renderingStyle;
  if (m_effectiveStyle == TILE_TRIANGLE_STRIP_SET && m_lowComplexity)
    m_effectiveStyle = TILE_LINE_SET;
  m_sendNormals = m_effectiveStyle == TILE_TRIANGLE_STRIP_SET;
}

void ZelvikGrid2D::selectTiles(SoGLRenderAction* action, const SbMatrix& mvp,
                               const SbBox3f& nodeBox)
{
  if (m_tiles == nullptr)
    return;
  SoState* state = action->getState();
  ZelvikSelect::Rules rules;
  rules.culling = m_renderCulling;
  rules.pixelStep = m_pixelSubSampling;
  if (rules.pixelStep)
    rules.pixelsPerCell = getNumMaxOfPixelPerTriangle(action, nodeBox);
  rules.pixelsPerTriangle = m_pixelsPerTriangle;
  rules.budgetStep = m_subSampling || m_lowComplexity;
  // A negative budget counts as none; 64 bits since the budget is tripled for points.
  rules.budget = std::max(m_drawingTarget, 0);
  if (m_renderingStyle == TILE_POINT_SET)
    rules.budget *= POINT_BUDGET_FACTOR;
  rules.coarsening = m_lowComplexity ? LOW_COMPLEXITY_COARSENING : 1;
  rules.nearFirst = m_renderSorting && !m_lowComplexity;
  rules.thinning = 2;
  rules.stepLimitI = m_tileSizeI;
  rules.stepLimitJ = m_tileSizeJ;

  ZelvikSelect::Camera camera;
  camera.cull = mvp;
  camera.centreTransform = &SoModelMatrixElement::get(state);
  camera.eye = SoViewVolumeElement::get(state).getProjectionPoint();

  const ZelvikSelect::Outcome outcome = ZelvikSelect::select<OivHFTile>(
    rules, camera, *m_tiles, m_visibleTiles, {m_tileDistances, m_sortedOrder, m_reorderBuffer});
  m_numVisibleTiles = outcome.numSelected;
  m_samplingStep = outcome.samplingStep;
  m_selectionRendered = true;

  FrameStatistics& stats = m_frameStatistics;
  stats.tilesDrawn = outcome.numSelected;
  stats.samplingStep = outcome.samplingStep;
  stats.pointsKept = outcome.pointsKept;
  stats.budgetForced = outcome.budgetForced;
  for (int v = 0; v < m_numVisibleTiles; ++v) {
    const int step = tileAt(m_visibleTiles[v])->m_step;
    stats.minStep = v == 0 ? step : std::min(stats.minStep, step);
    stats.maxStep = v == 0 ? step : std::max(stats.maxStep, step);
  }
}

void ZelvikGrid2D::GLRenderTiles(SoGLRenderAction* action)
{
  const ZelvikGL::PointAttenuation attenuation(m_pointReferenceDistance, MIN_POINT_SIZE,
                                               std::max(MIN_POINT_SIZE, m_largestPointSize));
  m_multiDrawArrays = reinterpret_cast<void*>(ZelvikGL::MultiDrawArrays::lookUp().draw);
  SoState* state = action->getState();
  state->push();
  m_pointsDrawStyle = SoDrawStyleElement::get(state) == SoDrawStyleElement::POINTS;
  m_sendTexCoords = sendsTexCoords(state);
  if (m_effectiveStyle != TILE_TRIANGLE_STRIP_SET)
    SoLazyElement::setLightModel(state, SoLazyElement::BASE_COLOR);
  // Strips need the lighting and material of this traversal too, not those of the last shape.
  SoGLLazyElement::getInstance(state)->send(state, SoLazyElement::ALL_MASK);
  const SbColor diffuse = SoLazyElement::getDiffuse(state, 0);
  if (m_lowComplexity)
    glColor3f(m_defaultColor[0], m_defaultColor[1], m_defaultColor[2]);

  OivGrid2DView* coloring = colorView();
  m_colorTableMode = coloring->isColorTableMode();
  SbBool colorMaterial = FALSE;
  SbBool textureEnabled = FALSE;
  if (m_colorTableMode) {
    colorMaterial = SoLazyElement::getColorMaterial(state);
    if (!colorMaterial)
      SoLazyElement::setColorMaterial(state, TRUE);
    textureEnabled = SoGLTextureEnabledElement::get(state);
    if (textureEnabled)
      SoGLTextureEnabledElement::set(state, nullptr, FALSE);
  }

  const StripFaces faces(m_effectiveStyle == TILE_TRIANGLE_STRIP_SET);
  // The strips of every tile share one enabling of the client arrays.
  std::optional<ZelvikGrid::ClientArrays> stripArrays;
  if (m_effectiveStyle == TILE_TRIANGLE_STRIP_SET && !m_colorTableMode &&
      m_stripVertices != nullptr && m_stripNormals != nullptr && m_stripTexCoords != nullptr)
    stripArrays.emplace(m_stripArraysHeld, m_stripVertices, m_stripNormals, m_stripTexCoords,
                        m_sendTexCoords, m_sendNormals);
  if (stripArrays.has_value())
    startStripPipeline();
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
  if (m_stripPipeline != nullptr)
    m_stripPipeline->finish();
  // After every tile's strips: the skirts close the seams between tiles of different steps.
  if (m_crackFree && m_effectiveStyle == TILE_TRIANGLE_STRIP_SET &&
      (m_colorTableMode || stripArrays.has_value())) {
    glEnable(GL_CULL_FACE);
    for (int v = 0; v < m_numVisibleTiles; ++v)
      drawTileSkirts(tileAt(m_visibleTiles[v]));
    glDisable(GL_CULL_FACE);
  }
  stripArrays.reset();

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
  state->pop();
}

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

void ZelvikGrid2D::rayPick(SoRayPickAction* action)
{
  if (!shouldRayPick(action))
    return;
  if (!prepareViews())
    return;
  // The pick finds what its own line meets at full resolution, whatever the last render
  // kept; the lines style and strips drawn as lines pick the surface they outline.
  ZelvikPick::GridPickItems items = ZelvikPick::GridPickItems::SURFACE;
  switch (m_renderingStyle) {
  case TILE_POINT_SET:
    items = ZelvikPick::GridPickItems::POINTS;
    break;
  case TILE_LINE_SET:
    items = ZelvikPick::GridPickItems::SURFACE_OR_SEGMENTS;
    break;
  case TILE_TRIANGLE_STRIP_SET:
    if (!m_gridView->areNormalsUpdated())
      m_gridView->generateDefaultNormals();
    break;
  default:
    return;
  }
  action->computeWorldSpaceRay();
  computeObjectSpaceRay(action);

  // Triangles and segments pass through the toolkit's primitive machinery, as strips did.
  struct Target : ZelvikPick::GridPickTarget {
    ZelvikGrid2D* node;
    SoRayPickAction* action;
    Target(ZelvikGrid2D* n, SoRayPickAction* a) : node(n), action(a) {}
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
  } target(this, action);
  ZelvikPick::pickGrid(action, m_gridView, m_tiles, items, target);
}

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
  if (m_gridView == nullptr || !m_gridView->resetGridReference())
    return;
  box.makeEmpty();
  const int count = numTiles();
  for (int k = 0; k < count; ++k) {
    const OivHFTile* tile = tileAt(k);
    if (tile->m_numValid != 0)
      box.extendBy(tile->m_bbox);
  }
  // Halves first: the sum of two values near the float limit overflows.
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  center.setValue(lo[0] * 0.5f + hi[0] * 0.5f, lo[1] * 0.5f + hi[1] * 0.5f,
                  lo[2] * 0.5f + hi[2] * 0.5f);
}

// The triangles, segments or points of what the last render kept, in its order and at its
// steps; before any render, of every tile at full resolution in the host's style. The
// emitters hand them to the action and draw nothing.
void ZelvikGrid2D::generatePrimitives(SoAction* action)
{
  if (m_tiles == nullptr || !prepareViews())
    return;
  const bool rendered = m_selectionRendered;
  const RenderingStyle style = rendered ? m_effectiveStyle : m_renderingStyle;
  if (style == TILE_TRIANGLE_STRIP_SET && !m_gridView->areNormalsUpdated())
    m_gridView->generateDefaultNormals();
  SoState* state = action->getState();
  state->push();
  const int count = rendered ? m_numVisibleTiles : numTiles();
  for (int v = 0; v < count; ++v) {
    OivHFTile* tile = tileAt(rendered ? m_visibleTiles[v] : v);
    if (!rendered && tile->m_numValid == 0)
      continue;
    const int step = tile->m_step;
    if (!rendered)
      tile->m_step = 1;
    switch (style) {
    case TILE_BBOX:
      generateBoxOutline(action, tile->m_bbox);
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
    tile->m_step = step;
  }
  state->pop();
}

void ZelvikGrid2D::generateBoxOutline(SoAction* action, const SbBox3f& box)
{
  SoPrimitiveVertex from, to;
  ZelvikGL::forEachOutlineSegment(box, [&](const SbVec3f& a, const SbVec3f& b) {
    from.setPoint(a);
    to.setPoint(b);
    invokeLineSegmentCallbacks(action, &from, &to);
  });
}

void ZelvikGrid2D::GLRenderTileBBox(SoGLRenderAction*, OivHFTile* tile)
{
  tile->GLRenderBBox();
}

void ZelvikGrid2D::generateTilePointSet(SoAction* action, OivHFTile* tile)
{
  generateSubPointSet(action, tile->m_startI, tile->m_startI + tile->m_sizeI, tile->m_step,
                      tile->m_startJ, tile->m_startJ + tile->m_sizeJ, tile->m_step);
}

void ZelvikGrid2D::generateTileLineSet(SoAction* action, OivHFTile* tile)
{
  generateSubLineSet(action, tile->m_startI, tile->m_startI + tile->m_sizeI - (tile->m_lastI ? 1 : 0),
                     tile->m_step, tile->m_startJ,
                     tile->m_startJ + tile->m_sizeJ - (tile->m_lastJ ? 1 : 0), tile->m_step);
}

namespace {

// The points a tile's strips span: its own and the first column and row of the next tiles.
ZelvikGrid::SubGrid tileStripGrid(const OivHFTile* tile)
{
  return ZelvikGrid::SubGrid{tile->m_startI,
                                tile->m_startI + tile->m_sizeI - (tile->m_lastI ? 1 : 0),
                                tile->m_step,
                                tile->m_startJ,
                                tile->m_startJ + tile->m_sizeJ - (tile->m_lastJ ? 1 : 0),
                                tile->m_step};
}

} // namespace

void ZelvikGrid2D::generateTileTriangleStripSet(SoAction* action, OivHFTile* tile)
{
  const ZelvikGrid::SubGrid g = tileStripGrid(tile);
  generateSubTriangleStripSet(action, g.iStart, g.iEnd, g.iStep, g.jStart, g.jEnd, g.jStep);
}

void ZelvikGrid2D::startStripPipeline()
{
  if (m_effectiveStyle != TILE_TRIANGLE_STRIP_SET || m_colorTableMode || m_numVisibleTiles < 2 ||
      m_frameStatistics.pointsKept < ZelvikGrid::StripPipeline::MIN_FRAME_POINTS)
    return;
  const OivGrid2DView* property = fittingPropertyView();
  if (!m_gridView->getConcurrentReads() ||
      (property != nullptr && !property->getConcurrentReads()))
    return;
  const int walkers = std::min(ZelvikUtil::threadCount() - 1, MAX_STRIP_WALKERS);
  if (walkers < 1)
    return;
  // Made at the first render that walks ahead, for the tiles' size; without room for it
  // the render walks every tile itself.
  if (m_stripPipeline == nullptr) {
    m_stripPipeline = new (std::nothrow) ZelvikGrid::StripPipeline;
    if (m_stripPipeline != nullptr)
      m_stripPipeline->reserve(m_tileSizeI + 2, m_tileSizeJ + 1, numTiles());
  }
  if (m_stripPipeline == nullptr || !m_stripPipeline->reserved())
    return;
  ZelvikGrid::SubGrid* tiles = m_stripPipeline->tiles();
  for (int v = 0; v < m_numVisibleTiles; ++v)
    tiles[v] = tileStripGrid(tileAt(m_visibleTiles[v]));
  m_stripPipeline->start(arrayReader(1), m_numVisibleTiles, m_sendTexCoords, m_sendNormals,
                         reinterpret_cast<ZelvikGL::MultiDrawArrays::Draw>(m_multiDrawArrays),
                         walkers);
}

ZelvikGrid::BandReader ZelvikGrid2D::arrayReader(int step)
{
  using ZelvikGrid::TexCoords;
  ZelvikGrid::BandReader reader{gridValues(), step,         m_sendNormals,
                                   false,        TexCoords::NONE, valueRamp(),
                                   planarMap()};
  reader.values.step = step;
  if (m_sendTexCoords)
    reader.texCoords = m_texture1D ? TexCoords::RAMP : TexCoords::PLANAR;
  return reader;
}

void ZelvikGrid2D::generateSubPointSet(SoAction* action, int iStart, int iEnd, int iStep, int jStart,
                                       int jEnd, int jStep)
{
  if (m_gridView == nullptr || iStep < 1 || jStep < 1)
    return;
  // Only the render action draws; every other action receives the points.
  const bool primitive = !action->isOfType(SoGLRenderAction::getClassTypeId());
  const bool pick = action->isOfType(SoRayPickAction::getClassTypeId());
  SoPrimitiveVertex vertex;
  ZelvikGrid::GridValues values = gridValues();
  if (!primitive)
    values.step = jStep;
  const ZelvikGL::ValueRamp ramp = valueRamp();
  const bool texCoords = m_sendTexCoords;
  const ZelvikPick::BandPreTest search(pick ? static_cast<SoRayPickAction*>(action) : nullptr,
                                      m_gridView);
  if (!primitive)
    glBegin(GL_POINTS);
  for (int64_t j = jStart; j < jEnd; j += jStep) {
    if (pick && iStart < iEnd && !search.mayHit(iStart, iEnd - 1, int(j), int(j)))
      continue;
    for (int64_t i = iStart; i < iEnd; i += iStep) {
      float x, y, z, value;
      if (!values.at(int(i), int(j), x, y, z, value))
        continue;
      if (primitive) {
        vertex.setPoint(SbVec3f(x, y, z));
        invokePointCallbacks(action, &vertex);
        continue;
      }
      if (texCoords)
        glTexCoord2f(ramp.s(value), ZelvikGL::RAMP_T);
      glVertex3f(x, y, z);
    }
  }
  if (!primitive)
    glEnd();
}

namespace {

// One walk of a polyline along a row or a column: a point starts a polyline only once its
// predecessor was present too, and an absent point ends it. `Out` has begin(), vertex(x, y,
// z, value) and end().
template <class Out>
struct PolylineWalk {
  Out out;
  bool open = false;
  bool previousPresent = false;
  float px = 0.0f, py = 0.0f, pz = 0.0f, pValue = 0.0f;

  void point(bool present, float x, float y, float z, float value)
  {
    if (present) {
      if (open) {
        out.vertex(x, y, z, value);
      } else if (previousPresent) {
        out.begin();
        out.vertex(px, py, pz, pValue);
        out.vertex(x, y, z, value);
        open = true;
      }
    } else if (open) {
      out.end();
      open = false;
    }
    previousPresent = present;
    px = x;
    py = y;
    pz = z;
    pValue = value;
  }
  void finish()
  {
    if (open)
      out.end();
    open = false;
    previousPresent = false;
  }
};

// Polylines drawn in immediate mode.
struct GLPolylines {
  GLenum mode;
  bool texCoords;
  ZelvikGL::ValueRamp ramp;

  void begin() { glBegin(mode); }
  void vertex(float x, float y, float z, float value) const
  {
    if (texCoords)
      glTexCoord2f(ramp.s(value), ZelvikGL::LINE_T);
    glVertex3f(x, y, z);
  }
  void end() { glEnd(); }
};

// Rows walked four times finer along than across, so that coarse lines stay smooth; then
// the columns through every row.
template <class Out>
void walkGridLines(const ZelvikGrid::GridValues& values, PolylineWalk<Out>& walk, int iStart,
                   int iEnd, int iStep, int jStart, int jEnd, int jStep)
{
  const int rowStep = jStep >= 4 ? jStep / 4 : jStep;
  float x = 0.0f, y = 0.0f, z = 0.0f, value = 0.0f;
  for (int64_t j = jStart; j <= jEnd; j += jStep) {
    for (int64_t i = iStart; i <= iEnd; i += rowStep) {
      const bool present = values.at(int(i), int(j), x, y, z, value);
      walk.point(present, x, y, z, value);
    }
    walk.finish();
  }
  for (int64_t i = iStart; i <= iEnd; i += iStep) {
    for (int64_t j = jStart; j <= jEnd; ++j) {
      const bool present = values.at(int(i), int(j), x, y, z, value);
      walk.point(present, x, y, z, value);
    }
    walk.finish();
  }
}

} // namespace

void ZelvikGrid2D::generateSubLineSet(SoAction* action, int iStart, int iEnd, int iStep,
                                      int jStart, int jEnd, int jStep)
{
  if (m_gridView == nullptr || iStep < 1 || jStep < 1)
    return;
  const ZelvikGrid::GridValues values = gridValues();
  if (action->isOfType(SoGLRenderAction::getClassTypeId())) {
    PolylineWalk<GLPolylines> walk{{m_pointsDrawStyle ? GLenum(GL_POINTS) : GLenum(GL_LINE_STRIP),
                                    m_sendTexCoords, valueRamp()}};
    walkGridLines(values, walk, iStart, iEnd, iStep, jStart, jEnd, jStep);
    return;
  }
  // Every other action receives the segments, or the points where the last render drew
  // its lines as points.
  struct Primitives {
    ZelvikGrid2D* node;
    SoAction* action;
    bool points;
    SoPrimitiveVertex ends[2];
    int count;

    void begin() { count = 0; }
    void vertex(float x, float y, float z, float)
    {
      SoPrimitiveVertex& v = ends[count % 2];
      v.setPoint(SbVec3f(x, y, z));
      if (points)
        node->invokePointCallbacks(action, &v);
      else if (count > 0)
        node->invokeLineSegmentCallbacks(action, &ends[(count + 1) % 2], &v);
      ++count;
    }
    void end() {}
  };
  PolylineWalk<Primitives> walk{{this, action, m_pointsDrawStyle, {}, 0}};
  walkGridLines(values, walk, iStart, iEnd, iStep, jStart, jEnd, jStep);
}

void ZelvikGrid2D::generateSubTriangleStripSet(SoAction* action, int iStart, int iEnd, int iStep,
                                               int jStart, int jEnd, int jStep)
{
  if (m_gridView == nullptr || iStep < 1 || jStep < 1)
    return;
  using namespace ZelvikGrid;
  const SubGrid grid{iStart, iEnd, iStep, jStart, jEnd, jStep};
  BandReader reader{gridValues(), jStep, false, false, TexCoords::NONE, valueRamp(),
                    planarMap()};

  // The output, chosen once: toolkit primitives for every action but the render (a pick's
  // with the surface's normals, which its picked points take), immediate mode with a colour
  // per vertex in colour-table mode, vertex arrays otherwise.
  if (!action->isOfType(SoGLRenderAction::getClassTypeId())) {
    struct Shape {
      ZelvikGrid2D* node;
      SoAction* action;
      void begin() { node->beginShape(action, SoShape::TRIANGLE_STRIP); }
      void vertex(SoPrimitiveVertex* v) { node->shapeVertex(v); }
      void end() { node->endShape(); }
    };
    const bool pick = action->isOfType(SoRayPickAction::getClassTypeId());
    reader.normals = true;
    PrimitiveOutput<Shape> out(Shape{this, action}, !pick);
    if (pick) {
      const ZelvikPick::BandPreTest search(static_cast<SoRayPickAction*>(action), m_gridView);
      walkBands(reader, grid, out, &search, m_stripRow, m_stripRowCapacity);
    } else {
      walkBands(reader, grid, out, nullptr, m_stripRow, m_stripRowCapacity);
    }
  } else if (m_colorTableMode) {
    reader.normals = true;
    reader.colors = true;
    reader.values.step = jStep;
    ImmediateOutput out;
    walkBands(reader, grid, out, nullptr, m_stripRow, m_stripRowCapacity);
  } else {
    if (m_stripVertices == nullptr || m_stripNormals == nullptr || m_stripTexCoords == nullptr ||
        m_stripFirsts == nullptr || m_stripCounts == nullptr)
      return;
    reader = arrayReader(jStep);
    ArrayOutput out(StripStore{m_stripVertices, m_stripNormals, m_stripTexCoords, m_stripFirsts,
                               m_stripCounts, m_stripCapacity, m_sendTexCoords, m_sendNormals},
                    reinterpret_cast<ZelvikGL::MultiDrawArrays::Draw>(m_multiDrawArrays));
    const ClientArrays arrays(m_stripArraysHeld, m_stripVertices, m_stripNormals, m_stripTexCoords,
                              m_sendTexCoords, m_sendNormals);
    SubGrid rest = grid;
    if (m_stripPipeline != nullptr && m_stripPipeline->isNextTile(grid)) {
      // The tile walked ahead, drawn from the pipeline's buffers; bands that did not fit
      // there are walked here.
      pointClientArrays(m_stripPipeline->vertices(), m_stripPipeline->normals(),
                        m_stripPipeline->texCoords(), m_sendTexCoords, m_sendNormals);
      const bool whole = m_stripPipeline->drawNextTile(rest.jStart);
      pointClientArrays(m_stripVertices, m_stripNormals, m_stripTexCoords, m_sendTexCoords,
                        m_sendNormals);
      if (whole)
        return;
    }
    walkBands(reader, rest, out, nullptr, m_stripRow, m_stripRowCapacity);
    out.finish();
    // No band of a sub-grid inside the grid is longer than the buffers.
    if (out.truncated &&
        ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::BUFFER_TOO_SMALL))
      SoDebugError::postWarning("ZelvikGrid2D::generateSubTriangleStripSet",
                                "a strip was longer than the strip buffers of %lld vertices and "
                                "was cut",
                                static_cast<long long>(out.capacity));
  }
}

void ZelvikGrid2D::drawTileSkirts(OivHFTile* tile)
{
  using namespace ZelvikGrid;
  const int step = tile->m_step;
  const int iStart = tile->m_startI;
  const int jStart = tile->m_startJ;
  const int iEnd = iStart + tile->m_sizeI - (tile->m_lastI ? 1 : 0);
  const int jEnd = jStart + tile->m_sizeJ - (tile->m_lastJ ? 1 : 0);
  const int ti = iStart / m_tileSizeI;
  const int tj = jStart / m_tileSizeJ;
  struct Side {
    int di, dj;
    SkirtEdge edge;
  };
  const Side sides[4] = {{-1, 0, {false, iStart, jStart, jEnd, step}},
                         {1, 0, {false, iEnd, jStart, jEnd, step}},
                         {0, -1, {true, jStart, iStart, iEnd, step}},
                         {0, 1, {true, jEnd, iStart, iEnd, step}}};

  BandReader reader{gridValues(), step, true, false, TexCoords::NONE, valueRamp(), planarMap()};
  reader.values.step = step;
  ImmediateOutput immediate;
  ArrayOutput arrays(StripStore{m_stripVertices, m_stripNormals, m_stripTexCoords,
                                m_stripFirsts, m_stripCounts, m_stripCapacity, m_sendTexCoords,
                                m_sendNormals},
                     reinterpret_cast<ZelvikGL::MultiDrawArrays::Draw>(m_multiDrawArrays));
  if (m_colorTableMode)
    reader.colors = true;
  else if (m_sendTexCoords)
    reader.texCoords = m_texture1D ? TexCoords::RAMP : TexCoords::PLANAR;
  for (const Side& side : sides) {
    const int ni = ti + side.di;
    const int nj = tj + side.dj;
    if (ni < 0 || nj < 0 || ni >= m_numTilesI || nj >= m_numTilesJ)
      continue;
    const OivHFTile* neighbour = tileAt(ni + nj * m_numTilesI);
    if (neighbour->m_numValid == 0 || !neighbour->m_visible || neighbour->m_step == step)
      continue;
    const float bottom = std::min(tile->m_bbox.getMin()[2], neighbour->m_bbox.getMin()[2]);
    if (m_colorTableMode)
      walkSkirt(reader, side.edge, bottom, immediate);
    else
      walkSkirt(reader, side.edge, bottom, arrays);
  }
  arrays.finish();
}

SoNode* ZelvikGrid2D::getAlternateRep()
{
  SoSeparator* root = new SoSeparator;
  root->ref();
  if (prepareViews()) {
    // A grid one point wide or high has no cell, so no surface to write.
    const bool surface = m_renderingStyle == TILE_TRIANGLE_STRIP_SET &&
                         m_gridView->getNumI() > 1 && m_gridView->getNumJ() > 1;
    const int count = numTiles();
    for (int k = 0; k < count; ++k) {
      OivHFTile* tile = tileAt(k);
      tile->m_step = 1;
      if (!surface)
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
  if (m_gridView != nullptr) {
    // A tile of full size takes in the first column and row of its neighbours, so that the
    // written tiles meet.
    ZelvikGrid::TilePoints points;
    points.iStart = tile->m_startI;
    points.jStart = tile->m_startJ;
    const bool joinsI = tile->m_sizeI == m_tileSizeI && !tile->m_lastI;
    const bool joinsJ = tile->m_sizeJ == m_tileSizeJ && !tile->m_lastJ;
    points.iEnd = points.iStart + tile->m_sizeI + (joinsI ? 1 : 0);
    points.jEnd = points.jStart + tile->m_sizeJ + (joinsJ ? 1 : 0);
    // A surface coloured through a colour table keeps its colours.
    ZelvikGrid::writeTile(strips, property, gridValues(), valueRamp(), planarMap(), m_texture1D,
                           colorView()->isColorTableMode(), points);
  }
  strips->unrefNoDelete();
  return strips;
}
