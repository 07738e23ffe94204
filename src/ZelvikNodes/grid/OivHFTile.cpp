/*
 * Keeps one grid tile's bounding box, count of valid points, step errors and optional quadtree up
 * to date with its view. update() makes two passes: scanOwnPoints() measures the points the tile
 * owns, then includeNeighbourPoints() widens the box in z by the bordering points it also draws.
 * The second pass starts from the z range and count the first one leaves, so their order matters.
 * Within the scan, x and y limits come first, then the heights, then the view's overall range. The
 * destructor frees the quadtree but not the view.
 */
#include <ZelvikNodes/OivHFTile.h>

#include <ZelvikNodes/OivGrid2DView.h>

#include "gl/BoxOutline.h"
#include "grid/StepErrors.h"
#include "grid/TileExtent.h"
#include "grid/TileQuadtree.h"
#include "util/ValueRange.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <limits>
#include <new>

OivHFTile::OivHFTile(OivGrid2DView* view, int tileI, int tileJ, int sizeI, int sizeJ,
                     int tileSizeI, int tileSizeJ)
  : m_startI(tileI * tileSizeI)
  , m_startJ(tileJ * tileSizeJ)
  , m_sizeI(sizeI)
  , m_sizeJ(sizeJ)
  , m_view(view)
  , m_numValid(0)
  , m_visible(false)
  , m_lastI(true)
  , m_lastJ(true)
  , m_step(1)
  , m_quadtree(nullptr)
{
  std::fill(m_stepErrors, m_stepErrors + NUM_STEP_LEVELS, std::numeric_limits<float>::infinity());
  m_bbox.makeEmpty();
  updateLimits();
}

OivHFTile::~OivHFTile()
{
  delete m_quadtree;
}

void OivHFTile::updateLimits()
{
  if (m_view == nullptr)
    return;
  const int iLast = ZelvikGrid::lastDrawnI(*this);
  const int jLast = ZelvikGrid::lastDrawnJ(*this);
  float xMin, xMax, yMin, yMax;
  if (!m_view->getLimit2(m_startI, iLast, m_startJ, jLast, xMin, xMax, yMin, yMax)) {
    m_bbox.makeEmpty();
    return;
  }
  // Only x and y are written, in place, so the z range of an earlier scan survives a call from
  // setLastI() or setLastJ().
  SbVec3f& lo = m_bbox.getMin();
  SbVec3f& hi = m_bbox.getMax();
  lo[0] = xMin;
  hi[0] = xMax;
  lo[1] = yMin;
  hi[1] = yMax;
}

void OivHFTile::update()
{
  scanOwnPoints();
  includeNeighbourPoints();
}

void OivHFTile::scanOwnPoints()
{
  if (m_view == nullptr)
    return;
  const bool scanned = beginScan();
  if (scanned)
    scanValues();
  endScan(scanned);
}

bool OivHFTile::beginScan()
{
  updateLimits();
  // A tile without a box, or on a view that cannot be read now, has no valid point.
  m_numValid = 0;
  if (m_bbox.getMax()[0] < m_bbox.getMin()[0])
    return false;
  return m_view->resetGridReference();
}

void OivHFTile::drawnSize(int& numI, int& numJ) const
{
  numI = numJ = 0;
  if (m_view == nullptr)
    return;
  // Clipped to the view: from start column 64, a last drawn column of 128 in a view of 100 columns
  // gives min(128, 99) - 64 + 1 = 36. A tile starting past the end gets 0.
  numI = std::max(std::min(ZelvikGrid::lastDrawnI(*this), m_view->getNumI() - 1) - m_startI + 1, 0);
  numJ = std::max(std::min(ZelvikGrid::lastDrawnJ(*this), m_view->getNumJ() - 1) - m_startJ + 1, 0);
}

int64_t OivHFTile::drawnPoints() const
{
  int numI, numJ;
  drawnSize(numI, numJ);
  return int64_t(numI) * int64_t(numJ);
}

// `heights` needs room for drawnPoints() values, packed in rows of numI. When it is null or
// nothing is drawn, only the range and count are taken; the errors stay infinite and the quadtree
// null.
void OivHFTile::scanValues(float* heights)
{
  int numI, numJ;
  drawnSize(numI, numJ);
  if (heights == nullptr || numI == 0 || numJ == 0) {
    float min, max;
    int64_t absent;
    m_view->scanGridRange(m_startI, m_startI + m_sizeI, m_startJ, m_startJ + m_sizeJ, min, max,
                          absent);
    takeRange(min, max, absent);
    return;
  }
  for (int j = 0; j < numJ; ++j)
    m_view->readRow(m_startI, m_startI + numI, m_startJ + j, heights + int64_t(j) * numI);
  takeHeights(heights);
}

void OivHFTile::takeHeights(const float* heights)
{
  int numI, numJ;
  drawnSize(numI, numJ);
  // The range and count are of the points the tile owns; the next tile's first column and
  // row, which it draws too, only enter the errors.
  float min = FLT_MAX, max = -FLT_MAX;
  int64_t absent = 0;
  // Rows still lie numI apart: with m_sizeI 64 and numI 65, each row gives 64 values and its last
  // is skipped.
  const int ownI = std::min(m_sizeI, numI);
  for (int j = 0; j < std::min(m_sizeJ, numJ); ++j)
    ZelvikUtil::widenByValues(heights + int64_t(j) * numI, ownI, OivGrid2DView::m_AbsentValue,
                              min, max, absent);
  // Has to come first: it deletes the old quadtree and resets the errors that the steps below fill
  // in.
  takeRange(min, max, absent);
  takeQuadtree(heights, numI, numJ);
  if (m_quadtree == nullptr) {
    ZelvikGrid::stepErrors(heights, numI, numJ, m_stepErrors);
    return;
  }
  // The root spans the tile's points: its errors are the tile's.
  const float* root = m_quadtree->rootErrors;
  for (int k = 0; k < NUM_STEP_LEVELS; ++k)
    m_stepErrors[k] = root[std::min(k, ZelvikGrid::QUAD_LEVELS - 1)];
}

void OivHFTile::takeQuadtree(const float* heights, int numI, int numJ)
{
  const SbVec3f& lo = m_bbox.getMin();
  const SbVec3f& hi = m_bbox.getMax();
  // 65 columns make 64 intervals; a single column gets 0 instead of a division by zero.
  const float spacingI = numI > 1 ? (hi[0] - lo[0]) / float(numI - 1) : 0.0f;
  const float spacingJ = numJ > 1 ? (hi[1] - lo[1]) / float(numJ - 1) : 0.0f;
  int cellI, cellJ;
  if (ZelvikGrid::quadDepth(m_sizeI, m_sizeJ, cellI, cellJ) == 0)
    return;
  // Value-initialised: the nodes past numNodes are zeros, as a kept index writes them.
  m_quadtree = new (std::nothrow) ZelvikGrid::TileQuadtree();
  // A refused allocation or a failed recording both end with a null m_quadtree, on which
  // takeHeights() falls back to stepErrors().
  if (m_quadtree != nullptr &&
      !ZelvikGrid::recordQuadtree(heights, numI, numJ, m_sizeI, m_sizeJ, spacingI, spacingJ,
                                  *m_quadtree)) {
    delete m_quadtree;
    m_quadtree = nullptr;
  }
}

void OivHFTile::takeRange(float min, float max, int64_t absent)
{
  delete m_quadtree;
  m_quadtree = nullptr;
  std::fill(m_stepErrors, m_stepErrors + NUM_STEP_LEVELS, std::numeric_limits<float>::infinity());
  const int64_t numPoints = int64_t(m_sizeI) * int64_t(m_sizeJ);
  const int64_t numAbsent = absent > INT_MAX ? INT_MAX : absent;
  const int64_t numValid = numPoints - numAbsent;
  m_numValid = numValid > INT_MAX ? INT_MAX : (numValid < 0 ? 0 : int(numValid));
  // Without a valid point z is left as it was, so m_numValid has to be checked before z is used.
  if (m_numValid != 0) {
    m_bbox.getMin()[2] = min;
    m_bbox.getMax()[2] = max;
  }
}

void OivHFTile::endScan(bool scanned)
{
  if (!scanned)
    return;
  // A scan that found no valid value widens by the empty range, as findGridMinMax does.
  const float min = m_numValid != 0 ? m_bbox.getMin()[2] : FLT_MAX;
  const float max = m_numValid != 0 ? m_bbox.getMax()[2] : -FLT_MAX;
  float viewMin = m_view->getMinValue();
  float viewMax = m_view->getMaxValue();
  // The view's range only grows here: a view at 10..50 and a tile at 5..40 give 5..50.
  if (max > viewMax)
    viewMax = max;
  if (min < viewMin)
    viewMin = min;
  m_view->setGridMinMax(viewMin, viewMax);
}

void OivHFTile::includeNeighbourPoints()
{
  if (m_view == nullptr || m_numValid == 0)
    return;
  const int iEnd = m_startI + m_sizeI;
  const int jEnd = m_startJ + m_sizeJ;
  float min = m_bbox.getMin()[2];
  float max = m_bbox.getMax()[2];
  // The corner point belongs to the column strip alone. For a tile at 0 of size 64 with both
  // neighbours, this reads column 64, rows 0 to 64, and the row strip reads row 64, columns 0 to
  // 63.
  if (!m_lastI)
    widenZ(iEnd, iEnd + 1, m_startJ, jEnd + (m_lastJ ? 0 : 1), min, max);
  if (!m_lastJ)
    widenZ(m_startI, iEnd, jEnd, jEnd + 1, min, max);
  m_bbox.getMin()[2] = min;
  m_bbox.getMax()[2] = max;
}

void OivHFTile::widenZ(int i0, int i1, int j0, int j1, float& min, float& max) const
{
  float lo, hi;
  int64_t absent;
  m_view->scanGridRange(i0, i1, j0, j1, lo, hi, absent);
  min = std::min(min, lo);
  max = std::max(max, hi);
}

void OivHFTile::setLastI(bool last)
{
  m_lastI = last;
  updateLimits();
}

void OivHFTile::setLastJ(bool last)
{
  m_lastJ = last;
  updateLimits();
}

// Rescans at once. With a null view both passes return early and the previous box and count
// remain.
void OivHFTile::setView(OivGrid2DView* view)
{
  m_view = view;
  update();
}

void OivHFTile::getZRange(float& zMin, float& zMax) const
{
  zMin = m_bbox.getMin()[2];
  zMax = m_bbox.getMax()[2];
}

void OivHFTile::GLRenderBBox()
{
  ZelvikGL::drawBoxOutline(m_bbox);
}
