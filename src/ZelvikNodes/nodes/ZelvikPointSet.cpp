#include <ZelvikNodes/ZelvikPointSet.h>

#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/OivPointColorView.h>
#include <ZelvikNodes/OivPointSetView.h>

#include "gl/BoxOutline.h"
#include "gl/RenderCaches.h"
#include "util/DegradedWarnings.h"
#include "pick/PointRayPick.h"
#include "registration/NodeRegistration.h"
#include "util/ParallelFor.h"
#include "select/PartSelection.h"
#include "gl/PointAttenuation.h"
#include "points/PointDrawPipeline.h"
#include "points/PointBucketing.h"
#include "points/UndefinedPoint.h"
#include "gl/TexCoordRule.h"

#include <Inventor/SbViewVolume.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/elements/SoGLTextureEnabledElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoPointSizeElement.h>
#include <Inventor/elements/SoTextureCoordinateElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewingMatrixElement.h>
#include <Inventor/lists/SbPList.h>
#include <Inventor/misc/SoState.h>

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

namespace {

const int MAX_CELLS_PER_AXIS = 26;
const uint64_t RANDOM_SEED = 0x9E3779B97F4A7C15ull;
// Points a drawing batch holds at most (three batches of 3.5 MB of arrays each): OpenGL
// draws one while the next is gathered and the positions of the one after are drawn, and a
// batch of this size is drawn as fast a point as a larger one, also when each batch is
// rasterised on its own (PointDrawPipeline).
const int MAX_BATCH_POINTS = 131072;

// Cell count of an axis from extent × c + 1; NaN (every point on one spot) gives 1.
int cellCount(float scaled)
{
  if (!(scaled >= 1.0f))
    return 1;
  if (scaled >= float(MAX_CELLS_PER_AXIS))
    return MAX_CELLS_PER_AXIS;
  return int(scaled);
}

// Points are coloured by z on the ramp over the view's z bounds.
ZelvikGL::ValueRamp rampOfZ(const OivPointSetView* view)
{
  float x0, y0, z0, x1, y1, z1;
  view->getBounds(x0, y0, z0, x1, y1, z1);
  return ZelvikGL::ValueRamp::ofRange(z0, z1 - z0);
}

// Whether the node has a view that can be read now; the first time it cannot, says so once.
bool readable(OivPointSetView* view, unsigned& warningsPosted)
{
  if (view == nullptr)
    return false;
  if (view->isReadable())
    return true;
  if (ZelvikUtil::firstTime(warningsPosted, ZelvikUtil::UNREADABLE_VIEW))
    SoDebugError::postWarning("ZelvikPointSet", "the point-set view cannot be read; nothing is "
                                                "drawn or picked");
  return false;
}

} // namespace

ZELVIK_NODE_REGISTRATION_SOURCE(ZelvikPointSet)

ZelvikPointSet::ZelvikPointSet()
  : m_pointSetView(nullptr)
  , m_samplingStep(1)
  , m_numBucketsX(0)
  , m_numBucketsY(0)
  , m_numBucketsZ(0)
  , m_buckets(nullptr)
  , m_renderingStyle(BUCKET_POINT_SET)
  , m_sendTexCoords(false)
  , m_maxPoint(500000)
  , m_hackPickRadius(5.0f)
  , m_subSampling(false)
  , m_renderCulling(true)
  , m_renderSorting(false)
  , m_bucketDistances(nullptr)
  , m_sortedOrder(nullptr)
  , m_visibleBuckets(nullptr)
  , m_reorderBuffer(nullptr)
  , m_numVisibleBuckets(0)
  , m_pointColorView(nullptr)
  , m_pointReferenceDistance(5000.0f)
  , m_largestPointSize(300.0f)
  , m_creationType(SoType::badType())
  , m_randomState(RANDOM_SEED)
  , m_frameStatisticsPrinted(true)
  , m_stableThinning(false)
  , m_pointBatch(nullptr)
  , m_chosenPositions(nullptr)
  , m_warningsPosted(0)
  , m_selectionRendered(false)
{
  ZelvikRegistration::constructInstance(registrationStatics());
  isBuiltIn = FALSE;
}

ZelvikPointSet::ZelvikPointSet(const ZelvikPointSet& other)
  : ZelvikPointSet()
{
  m_creationType = other.m_creationType;
  copyConfiguration(other);
  setPointSetView(other.m_pointSetView);
}

ZelvikPointSet& ZelvikPointSet::operator=(const ZelvikPointSet& other)
{
  if (this == &other)
    return *this;
  copyConfiguration(other);
  if (other.m_pointSetView != nullptr) {
    setPointSetView(other.m_pointSetView);
  } else {
    reset();
    m_pointSetView = nullptr;
    startNotify();
  }
  return *this;
}

void ZelvikPointSet::copyContents(const SoFieldContainer* from, SbBool copyConnections)
{
  inherited::copyContents(from, copyConnections);
  *this = *static_cast<const ZelvikPointSet*>(from);
}

ZelvikPointSet::~ZelvikPointSet()
{
  reset();
  delete m_pointBatch;
}

void ZelvikPointSet::copyConfiguration(const ZelvikPointSet& other)
{
  m_renderingStyle = other.m_renderingStyle;
  m_maxPoint = other.m_maxPoint;
  m_hackPickRadius = other.m_hackPickRadius;
  m_subSampling = other.m_subSampling;
  m_renderCulling = other.m_renderCulling;
  m_renderSorting = other.m_renderSorting;
  m_pointColorView = other.m_pointColorView;
  m_pointReferenceDistance = other.m_pointReferenceDistance;
  m_largestPointSize = other.m_largestPointSize;
  m_frameStatisticsPrinted = other.m_frameStatisticsPrinted;
  m_stableThinning = other.m_stableThinning;
}

void ZelvikPointSet::setPointColorView(const OivPointColorView* colors)
{
  m_pointColorView = colors;
  startNotify();
}

void ZelvikPointSet::setPointSizeAttenuation(float referenceDistance, float largestSize)
{
  if (std::isfinite(referenceDistance) && referenceDistance > 0.0f)
    m_pointReferenceDistance = referenceDistance;
  if (std::isfinite(largestSize) && largestSize > 0.0f)
    m_largestPointSize = largestSize;
  startNotify();
}

const OivPointColorView* ZelvikPointSet::drawnColors() const
{
  if (m_pointColorView == nullptr || m_pointSetView == nullptr ||
      m_pointColorView->getNum() < m_pointSetView->getNum())
    return nullptr;
  return m_pointColorView;
}

void ZelvikPointSet::setPointSetView(OivPointSetView* view)
{
  m_pointSetView = view;
  if (view == nullptr)
    return;
  reset();
  if (!readable(view, m_warningsPosted)) {
    startNotify();
    return;
  }

  float lo[3], hi[3];
  view->getBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  float extent[3];
  float longest = 0.0f;
  for (int a = 0; a < 3; ++a) {
    extent[a] = hi[a] - lo[a];
    if (extent[a] > longest)
      longest = extent[a];
  }
  const float c = 1.0f / (longest * 0.04f);
  int count[3];
  float cellSize[3];
  float reciprocal[3];
  for (int a = 0; a < 3; ++a) {
    count[a] = cellCount(extent[a] * c + 1.0f);
    cellSize[a] = extent[a] / float(count[a]);
    reciprocal[a] = cellSize[a] > 0.0f ? 1.0f / cellSize[a] : 0.0f;
  }
  m_numBucketsX = count[0];
  m_numBucketsY = count[1];
  m_numBucketsZ = count[2];
  const int numCells = count[0] * count[1] * count[2];

  // A bucket for each cell that holds points, made in cell order with room for exactly its
  // points: the same list as making all and dropping the empty ones afterwards.
  struct Filing {
    OivPointSetView* view;
    const float* lo;
    const int* count;
    const float* cellSize;
    OivPSBucket** cells;
  };
  OivPSBucket** cells = new (std::nothrow) OivPSBucket*[numCells]();
  if (cells == nullptr) {
    warnAllocationRefused(view->getNum());
    startNotify();
    return;
  }
  Filing filing = {view, lo, count, cellSize, cells};
  const ZelvikPoints::MakeList makeBucket = [](void* context, int cell, int numPoints) {
    const Filing& f = *static_cast<const Filing*>(context);
    const int i = cell % f.count[0];
    const int j = cell / f.count[0] % f.count[1];
    const int k = cell / f.count[0] / f.count[1];
    // The first cell starts at the bound itself, also when a cell is infinitely long.
    const float bx = i == 0 ? f.lo[0] : f.lo[0] + float(i) * f.cellSize[0];
    const float by = j == 0 ? f.lo[1] : f.lo[1] + float(j) * f.cellSize[1];
    const float bz = k == 0 ? f.lo[2] : f.lo[2] + float(k) * f.cellSize[2];
    OivPSBucket* bucket = new (std::nothrow) OivPSBucket(
      f.view, bx, by, bz, bx + f.cellSize[0], by + f.cellSize[1], bz + f.cellSize[2]);
    if (bucket == nullptr)
      return static_cast<int32_t*>(nullptr);
    f.cells[cell] = bucket;
    return bucket->allocatePoints(numPoints);
  };
  const ZelvikPoints::CellGrid grid = {{lo[0], lo[1], lo[2]},
                                           {reciprocal[0], reciprocal[1], reciprocal[2]},
                                           {count[0], count[1], count[2]}};
  const bool complete = ZelvikPoints::fileIntoCells(*view, grid, makeBucket, &filing);

  int numFilled = 0;
  for (int cell = 0; cell < numCells; ++cell)
    if (cells[cell] != nullptr)
      ++numFilled;
  const int entries = numFilled > 0 ? numFilled : 1;
  if (complete) {
    m_buckets = new (std::nothrow) SbPList(entries);
    m_bucketDistances = new (std::nothrow) float[entries];
    m_sortedOrder = new (std::nothrow) int[entries];
    m_visibleBuckets = new (std::nothrow) int[entries];
    m_reorderBuffer = new (std::nothrow) int[entries];
  }
  if (!complete || m_buckets == nullptr || m_bucketDistances == nullptr ||
      m_sortedOrder == nullptr || m_visibleBuckets == nullptr || m_reorderBuffer == nullptr) {
    for (int cell = 0; cell < numCells; ++cell)
      delete cells[cell];
    delete[] cells;
    delete m_buckets;
    m_buckets = nullptr;
    reset();
    warnAllocationRefused(view->getNum());
    startNotify();
    return;
  }
  for (int cell = 0; cell < numCells; ++cell)
    if (cells[cell] != nullptr)
      m_buckets->append(cells[cell]);
  delete[] cells;
  if (m_pointBatch == nullptr)
    m_pointBatch = new (std::nothrow) ZelvikPoints::PointDrawPipeline;
  const int numPoints = std::max(view->getNum(), 1);
  int largest = 1;
  for (int b = 0; b < m_buckets->getLength(); ++b)
    largest = std::max(largest, bucketAt(b)->m_numPoints);
  m_chosenPositions = new (std::nothrow) uint64_t[size_t(largest + 63) / 64]();
  if (m_pointBatch == nullptr || m_chosenPositions == nullptr ||
      !m_pointBatch->reserve(std::min(numPoints, MAX_BATCH_POINTS),
                             std::max(numBuckets(), 1))) {
    reset();
    warnAllocationRefused(view->getNum());
    startNotify();
    return;
  }
  if (m_stableThinning)
    makeDrawOrders();
  m_numVisibleBuckets = 0;
  m_selectionRendered = false;
  m_frameStatistics = FrameStatistics();
  m_frameStatistics.buckets = numBuckets();
  startNotify();
}

void ZelvikPointSet::setRenderingStyle(RenderingStyle style)
{
  m_renderingStyle = style;
  startNotify();
}

void ZelvikPointSet::setRenderCulling(bool on)
{
  m_renderCulling = on;
  startNotify();
}

void ZelvikPointSet::setRenderSorting(bool on)
{
  m_renderSorting = on;
  startNotify();
}

void ZelvikPointSet::setSubSampling(bool on)
{
  m_subSampling = on;
  startNotify();
}

void ZelvikPointSet::setMaxPoint(int maxPoint)
{
  m_maxPoint = maxPoint;
  startNotify();
}

void ZelvikPointSet::setStableThinning(bool on)
{
  if (on == m_stableThinning)
    return;
  m_stableThinning = on;
  if (on) {
    makeDrawOrders();
  } else {
    for (int b = 0; b < numBuckets(); ++b)
      bucketAt(b)->releaseDrawOrder();
  }
  startNotify();
}

void ZelvikPointSet::makeDrawOrders()
{
  const int count = numBuckets();
  if (count == 0)
    return;
  // Each bucket's order comes from a seed of its own position, so that the orders are the
  // same however the buckets are shared out among the threads.
  std::atomic<bool> refused(false);
  const int numChunks = ZelvikUtil::chunkCount(count, 1);
  ZelvikUtil::forEachChunk(count, numChunks, [&](int, int64_t begin, int64_t end) {
    for (int64_t b = begin; b < end; ++b)
      if (!bucketAt(int(b))->makeDrawOrder(RANDOM_SEED ^ (uint64_t(b) * 0xD1B54A32D192ED03ull)))
        refused = true;
  });
  if (refused) {
    // Thinning then draws fresh positions, as without the orders.
    for (int b = 0; b < count; ++b)
      bucketAt(b)->releaseDrawOrder();
    if (ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::ALLOCATION_REFUSED))
      SoDebugError::postWarning("ZelvikPointSet::setStableThinning",
                                "memory for the buckets' fixed orders was refused; thinned "
                                "buckets draw fresh points every frame");
  }
}

void ZelvikPointSet::setHackPickRadius(float radius)
{
  m_hackPickRadius = radius;
}

void ZelvikPointSet::reset()
{
  m_numVisibleBuckets = 0;
  m_selectionRendered = false;
  m_frameStatistics = FrameStatistics();
  if (m_buckets != nullptr) {
    const int n = m_buckets->getLength();
    for (int b = 0; b < n; ++b)
      delete static_cast<OivPSBucket*>((*m_buckets)[b]);
    delete m_buckets;
    m_buckets = nullptr;
  }
  delete[] m_bucketDistances;
  delete[] m_sortedOrder;
  delete[] m_visibleBuckets;
  delete[] m_reorderBuffer;
  if (m_pointBatch != nullptr)
    m_pointBatch->release();
  delete[] m_chosenPositions;
  m_chosenPositions = nullptr;
  m_bucketDistances = nullptr;
  m_sortedOrder = nullptr;
  m_visibleBuckets = nullptr;
  m_reorderBuffer = nullptr;
}

int ZelvikPointSet::numBuckets() const
{
  return m_buckets != nullptr ? m_buckets->getLength() : 0;
}

OivPSBucket* ZelvikPointSet::bucketAt(int position) const
{
  return static_cast<OivPSBucket*>((*m_buckets)[position]);
}

void ZelvikPointSet::GLRender(SoGLRenderAction* action)
{
  if (!shouldGLRender(action))
    return;
  SoState* state = action->getState();
  ZelvikGL::refuseRenderCaches(state);
  m_frameStatistics = FrameStatistics();
  m_frameStatistics.buckets = numBuckets();
  if (!readable(m_pointSetView, m_warningsPosted))
    return;
  if (m_renderingStyle == FULL_POINT_SET) {
    m_frameStatistics.fullCloud = true;
    m_frameStatistics.pointsSelected = m_frameStatistics.pointsKept =
      std::max(m_pointSetView->getNum(), 0);
    GLRenderBuckets(action);
    return;
  }
  if (m_buckets == nullptr)
    return;

  const ZelvikSelect::Outcome outcome = selectBuckets(state);
  m_frameStatistics.bucketsDrawn = outcome.numSelected;
  m_frameStatistics.samplingStep = outcome.samplingStep;
  m_frameStatistics.pointsSelected = outcome.selectedPoints;
  m_frameStatistics.pointsKept = outcome.pointsKept;
  m_frameStatistics.budgetForced = outcome.budgetForced;
  if (m_frameStatisticsPrinted)
    printf("# Drawn %6d/%-6d SS %d RC %d RS %d Def Values %d   SAMPLING %d\n", outcome.numSelected,
           m_buckets->getLength(), m_subSampling ? 1 : 0, m_renderCulling ? 1 : 0,
           m_renderSorting ? 1 : 0, int(outcome.selectedPoints), m_samplingStep);

  GLRenderBuckets(action);
}

void ZelvikPointSet::warnAllocationRefused(int numPoints)
{
  if (ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::ALLOCATION_REFUSED))
    SoDebugError::postWarning("ZelvikPointSet::setPointSetView",
                              "memory for the buckets of %d points was refused; the node draws "
                              "nothing",
                              numPoints);
}

ZelvikSelect::Outcome ZelvikPointSet::selectBuckets(SoState* state)
{
  const SbViewVolume& viewVolume = SoViewVolumeElement::get(state);
  const SbMatrix& model = SoModelMatrixElement::get(state);
  ZelvikSelect::Rules rules;
  rules.culling = m_renderCulling;
  rules.budgetStep = m_subSampling;
  rules.budget = m_maxPoint > 0 ? m_maxPoint : 0;
  rules.nearFirst = m_renderSorting;
  // A step keeps every step-th point of a bucket's list.
  rules.thinning = 1;

  // Distances are measured in object space, from the eye brought into it.
  ZelvikSelect::Camera camera;
  camera.cull = model;
  camera.cull.multRight(viewVolume.getMatrix());
  model.inverse().multVecMatrix(viewVolume.getProjectionPoint(), camera.eye);

  const ZelvikSelect::Scratch scratch{m_bucketDistances, m_sortedOrder, m_reorderBuffer};
  const ZelvikSelect::Outcome outcome =
    ZelvikSelect::select<OivPSBucket>(rules, camera, *m_buckets, m_visibleBuckets, scratch);
  m_numVisibleBuckets = outcome.numSelected;
  m_samplingStep = outcome.samplingStep;
  m_selectionRendered = true;
  ZelvikSelect::Outcome shared = outcome;
  shared.pointsKept = shareKeptPoints();
  return shared;
}

int64_t ZelvikPointSet::shareKeptPoints()
{
  // Each drawn bucket's exact share is its count over its step. Rounding each share down
  // alone loses up to a point per bucket, all of a frame of many small buckets; rounding
  // the running sum instead gives every bucket the points that bring the drawn total to
  // the exact total so far. Shares are summed in fixed point, 32 bits below the unit,
  // which holds any cloud of int-sized count.
  uint64_t exact = 0;
  int64_t drawn = 0;
  for (int v = 0; v < m_numVisibleBuckets; ++v) {
    OivPSBucket* bucket = bucketAt(m_visibleBuckets[v]);
    exact += (uint64_t(bucket->m_numPoints) << 32) / uint64_t(bucket->m_step);
    const int64_t upTo = int64_t(exact >> 32);
    bucket->m_numKept = int(upTo - drawn);
    drawn = upTo;
  }
  return drawn;
}

void ZelvikPointSet::rayPick(SoRayPickAction* action)
{
  if (m_buckets == nullptr || !shouldRayPick(action) || !readable(m_pointSetView, m_warningsPosted))
    return;
  // The larger of the host's radius and the node's own, for this node's line only: the
  // action keeps the host's radius for the shapes after this one.
  const float hostRadius = action->getRadius();
  action->setRadius(std::max(hostRadius, m_hackPickRadius));
  action->computeWorldSpaceRay();
  computeObjectSpaceRay(action);
  ZelvikPick::ObjectRay ray;
  const bool bounded =
    ZelvikPick::objectSpaceRay(action, ZelvikPick::pointSetSize(*m_pointSetView), true, ray);
  // The toolkit keeps the cone it computed for this line; later shapes compute their own.
  action->setRadius(hostRadius);
  if (!bounded)
    return;

  // Each point offered goes to the toolkit's test against its cone with its view index.
  class Offer : public ZelvikPick::PointPickTarget {
  public:
    Offer(ZelvikPointSet& node, SoRayPickAction* pick)
      : m_node(node), m_action(pick)
    {
      m_vertex.setDetail(&m_detail);
    }
    void point(int index, const float* p) override
    {
      m_vertex.setPoint(SbVec3f(p[0], p[1], p[2]));
      m_detail.setCoordinateIndex(index);
      m_node.invokePointCallbacks(m_action, &m_vertex);
    }

  private:
    ZelvikPointSet& m_node;
    SoRayPickAction* m_action;
    SoPrimitiveVertex m_vertex;
    SoPointDetail m_detail;
  } offer(*this, action);
  ZelvikPick::pickPoints(action, ray, *m_buckets, offer);
}

void ZelvikPointSet::computeBBox(SoAction*, SbBox3f& box, SbVec3f& center)
{
  if (m_pointSetView == nullptr || m_pointSetView->getNum() <= 0)
    return;
  // Buckets hold every point without a NaN coordinate: none means nothing can be drawn,
  // and the view's bounds of such a cloud are zeros that would pull a view-all to the origin.
  if (m_buckets != nullptr && m_buckets->getLength() == 0)
    return;
  float x0, y0, z0, x1, y1, z1;
  m_pointSetView->getBounds(x0, y0, z0, x1, y1, z1);
  box.setBounds(x0, y0, z0, x1, y1, z1);
  // Halves first: the sum of two bounds near the float limit overflows.
  center.setValue(x0 * 0.5f + x1 * 0.5f, y0 * 0.5f + y1 * 0.5f, z0 * 0.5f + z1 * 0.5f);
}

// The points or outline segments of what the last render drew: the buckets it kept, thinned
// by their steps; every point where it drew all of them (FULL_POINT_SET) and before any
// render, every bucket at full resolution.
void ZelvikPointSet::generatePrimitives(SoAction* action)
{
  if (m_buckets == nullptr || !readable(m_pointSetView, m_warningsPosted))
    return;
  SoState* state = action->getState();
  state->push();
  void** buckets = m_buckets->getArrayPtr();
  const bool everyBucket = m_renderingStyle == FULL_POINT_SET || !m_selectionRendered;
  const int count = everyBucket ? m_buckets->getLength() : m_numVisibleBuckets;
  for (int v = 0; v < count; ++v) {
    OivPSBucket* bucket = static_cast<OivPSBucket*>(buckets[everyBucket ? v : m_visibleBuckets[v]]);
    if (bucket->m_numPoints <= 0)
      continue;
    const int step = bucket->m_step;
    if (everyBucket)
      bucket->m_step = 1;
    if (m_renderingStyle == BUCKET_BBOX) {
      SoPrimitiveVertex from, to;
      ZelvikGL::forEachOutlineSegment(bucket->m_bbox, [&](const SbVec3f& a, const SbVec3f& b) {
        from.setPoint(a);
        to.setPoint(b);
        invokeLineSegmentCallbacks(action, &from, &to);
      });
    } else if (m_renderingStyle == BUCKET_POINT_SET || m_renderingStyle == FULL_POINT_SET) {
      generateBucketPointSet(action, bucket);
    }
    bucket->m_step = step;
  }
  state->pop();
}

SoDetail* ZelvikPointSet::createPointDetail(SoRayPickAction*, const SoPrimitiveVertex* v,
                                            SoPickedPoint*)
{
  SoPointDetail* detail = new (std::nothrow) SoPointDetail;
  if (detail == nullptr)
    return nullptr;
  const SoDetail* source = v != nullptr ? v->getDetail() : nullptr;
  if (source != nullptr && source->isOfType(SoPointDetail::getClassTypeId())) {
    const SoPointDetail* point = static_cast<const SoPointDetail*>(source);
    detail->setCoordinateIndex(point->getCoordinateIndex());
    detail->setMaterialIndex(point->getMaterialIndex());
    detail->setNormalIndex(point->getNormalIndex());
    detail->setTextureCoordIndex(point->getTextureCoordIndex());
  }
  return detail;
}

namespace {

// The first `kept` entries of a fixed order, handed out in increasing position order, so
// that the index list and the host's points are read forwards: marked in `bits` (all clear
// before), then walked, each mark cleared as it is taken. After exactly `kept` calls of
// next() the bits are all clear again.
class PositionWalk {
public:
  PositionWalk(const int32_t* order, int kept, uint64_t* bits)
    : m_bits(bits)
  {
    for (int k = 0; k < kept; ++k)
      bits[order[k] >> 6] |= uint64_t(1) << (order[k] & 63);
  }
  int next()
  {
    while (m_marks == 0) {
      m_marks = m_bits[++m_word];
      m_bits[m_word] = 0;
    }
    const int position = m_word * 64 + __builtin_ctzll(m_marks);
    m_marks &= m_marks - 1;
    return position;
  }

private:
  uint64_t* m_bits;
  int m_word = -1;
  uint64_t m_marks = 0;
};

} // namespace

// The positions of a frame's thinned buckets, drawn in the order they were laid out: fresh
// ones from the node's generator, or the first ones of a bucket's fixed order in position
// order.
class ZelvikPointSet::FramePositions : public ZelvikPoints::PositionSource {
public:
  explicit FramePositions(ZelvikPointSet& node)
    : m_node(node)
  {
  }
  void draw(const void* source, int* positions, int count) override
  {
    const OivPSBucket* bucket = static_cast<const OivPSBucket*>(source);
    if (bucket->m_drawOrder != nullptr && m_node.m_chosenPositions != nullptr) {
      // A bucket's positions come in one or more runs, one after another.
      if (m_walkLeft == 0) {
        m_walkLeft = std::min(bucket->m_numKept, bucket->m_numPoints);
        m_walk = PositionWalk(bucket->m_drawOrder, m_walkLeft, m_node.m_chosenPositions);
      }
      for (int k = 0; k < count; ++k)
        positions[k] = m_walk.next();
      m_walkLeft -= count;
    } else {
      const int num = bucket->m_numPoints;
      for (int k = 0; k < count; ++k)
        positions[k] = m_node.drawPosition(num);
    }
  }

private:
  ZelvikPointSet& m_node;
  PositionWalk m_walk = PositionWalk(nullptr, 0, nullptr);
  int m_walkLeft = 0;
};

void ZelvikPointSet::GLRenderBuckets(SoGLRenderAction* action)
{
  SoState* state = action->getState();
  // Points are never drawn smaller than the toolkit's point size. Attenuation costs
  // OpenGL a size per point; a frame whose points all lie beyond the reference distance
  // would draw each at the toolkit's size anyway, which OpenGL then holds.
  const float pointSize = SoPointSizeElement::get(state);
  const float size = std::max(pointSize, 1.0f);
  const bool points = m_renderingStyle == FULL_POINT_SET || m_renderingStyle == BUCKET_POINT_SET;
  const bool mayGrow = !points || pointSize < 1.0f || pointsMayGrow(state);
  const ZelvikGL::PointAttenuation attenuation(m_pointReferenceDistance, size,
                                               std::max(size, m_largestPointSize), mayGrow);

  state->push();
  m_sendTexCoords = SoGLTextureEnabledElement::get(state, 0) &&
                    SoTextureCoordinateElement::getType(state, 0) !=
                      SoTextureCoordinateElement::FUNCTION;
  SoLazyElement::setLightModel(state, SoLazyElement::BASE_COLOR);
  SoGLLazyElement::getInstance(state)->send(state, SoLazyElement::ALL_MASK);

  const bool drawable = m_pointBatch != nullptr && m_pointBatch->reserved();
  FramePositions positions(*this);
  if (points && drawable) {
    const ZelvikGL::ValueRamp ramp = rampOfZ(m_pointSetView);
    m_pointBatch->begin(*m_pointSetView, m_sendTexCoords ? &ramp : nullptr, drawnColors(),
                        positions);
  }
  if (m_renderingStyle == FULL_POINT_SET) {
    if (drawable)
      GLRenderFullPointSet(action);
  } else if (m_buckets != nullptr &&
             (m_renderingStyle == BUCKET_BBOX || (points && drawable))) {
    void** buckets = m_buckets->getArrayPtr();
    const bool boxes = m_renderingStyle == BUCKET_BBOX;
    for (int v = 0; v < m_numVisibleBuckets; ++v) {
      OivPSBucket* bucket = static_cast<OivPSBucket*>(buckets[m_visibleBuckets[v]]);
      if (boxes)
        GLRenderBucketBBox(action, bucket);
      else
        GLRenderBucketPointSet(action, bucket);
    }
  }
  if (points && drawable)
    m_pointBatch->end();

  // The colour OpenGL holds is no longer the one the toolkit last sent.
  if (drawnColors() != nullptr)
    SoGLLazyElement::getInstance(state)->reset(state, SoLazyElement::DIFFUSE_MASK);
  state->pop();
}

bool ZelvikPointSet::pointsMayGrow(SoState* state) const
{
  // Eye depth |z| is at most the eye distance, and over a box it is least at a corner: a
  // box whose corners all lie deeper than the reference distance holds no point that
  // attenuation would draw larger, whether OpenGL measures the distance or the depth.
  SbMatrix modelView = SoModelMatrixElement::get(state);
  modelView.multRight(SoViewingMatrixElement::get(state));
  const double reference = double(m_pointReferenceDistance);
  auto nearBox = [&](const SbBox3f& box) {
    if (box.isEmpty())
      return false;
    const SbVec3f& lo = box.getMin();
    const SbVec3f& hi = box.getMax();
    double zMin = HUGE_VAL, zMax = -HUGE_VAL;
    for (int c = 0; c < 8; ++c) {
      const double p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
      const double z = p[0] * modelView[0][2] + p[1] * modelView[1][2] + p[2] * modelView[2][2] +
                       modelView[3][2];
      zMin = std::min(zMin, z);
      zMax = std::max(zMax, z);
    }
    // A NaN depth fails both tests and counts as near.
    return !(zMax < -reference || zMin > reference);
  };
  if (m_renderingStyle == FULL_POINT_SET || m_buckets == nullptr) {
    float x0, y0, z0, x1, y1, z1;
    m_pointSetView->getBounds(x0, y0, z0, x1, y1, z1);
    return nearBox(SbBox3f(x0, y0, z0, x1, y1, z1));
  }
  for (int v = 0; v < m_numVisibleBuckets; ++v)
    if (nearBox(bucketAt(m_visibleBuckets[v])->m_bbox))
      return true;
  return false;
}

void ZelvikPointSet::GLRenderBucketBBox(SoGLRenderAction*, OivPSBucket* bucket)
{
  bucket->GLRenderBBox();
}

void ZelvikPointSet::GLRenderBucketPointSet(SoGLRenderAction*, OivPSBucket* bucket)
{
  const int num = bucket->m_numPoints;
  if (num <= 0 || bucket->m_pointIndices == nullptr || m_pointBatch == nullptr)
    return;
  ZelvikPoints::PointDrawPipeline& batch = *m_pointBatch;
  const int32_t* indices = bucket->m_pointIndices;
  const int kept = bucket->m_step > 1 ? std::min(bucket->m_numKept, num) : num;
  // The whole list in index order, so that the host's points are read forwards; else the
  // thinned bucket's positions, which the frame's FramePositions draws.
  const void* source = kept == num ? nullptr : bucket;
  for (int done = 0; done < kept;) {
    const int count = std::min(batch.makeRoom(), kept - done);
    if (source == nullptr)
      batch.addRange(indices, done, count);
    else
      batch.addDrawn(indices, count, source);
    done += count;
  }
}

void ZelvikPointSet::GLRenderFullPointSet(SoGLRenderAction*)
{
  const int num = m_pointSetView->getNum();
  if (m_pointBatch == nullptr)
    return;
  // View indices themselves; points with a NaN coordinate are skipped as undefined ones.
  for (int done = 0; done < num;) {
    const int count = std::min(m_pointBatch->makeRoom(), num - done);
    m_pointBatch->addRange(nullptr, done, count);
    done += count;
  }
}

void ZelvikPointSet::generateBucketPointSet(SoAction* action, OivPSBucket* bucket)
{
  const int num = bucket->m_numPoints;
  if (num <= 0 || bucket->m_pointIndices == nullptr)
    return;
  const OivPointSetView* view = bucket->m_view;
  const int32_t* indices = bucket->m_pointIndices;
  SoPrimitiveVertex vertex;
  SoPointDetail detail;
  vertex.setDetail(&detail);
  // The points the last frame's thinning keeps, as it drew them: all, the fixed order's
  // first in index order, or fresh ones.
  const int kept = bucket->m_step > 1 ? std::min(bucket->m_numKept, num) : num;
  auto emit = [&](int position) {
    const int index = indices[position];
    const float* p = view->getPoint(index);
    if (ZelvikPoints::isUndefinedPoint(p))
      return;
    vertex.setPoint(SbVec3f(p[0], p[1], p[2]));
    detail.setCoordinateIndex(index);
    invokePointCallbacks(action, &vertex);
  };
  if (kept == num) {
    for (int k = 0; k < num; ++k)
      emit(k);
  } else if (bucket->m_drawOrder != nullptr && m_chosenPositions != nullptr) {
    PositionWalk walk(bucket->m_drawOrder, kept, m_chosenPositions);
    for (int k = 0; k < kept; ++k)
      emit(walk.next());
  } else {
    for (int k = 0; k < kept; ++k)
      emit(drawPosition(num));
  }
}

// Inline, as is nextRandom: a thinned frame draws a position per point, and an exported
// class's member is otherwise called through the library's symbol table.
inline int ZelvikPointSet::drawPosition(int count)
{
  // Lemire's multiply-shift with rejection over the node's xorshift64*: uniform over
  // [0, count); the modulo runs only in the rare case that may need a redraw.
  const uint32_t range = uint32_t(count);
  uint64_t product = uint64_t(nextRandom()) * range;
  uint32_t low = uint32_t(product);
  if (low < range) {
    const uint32_t threshold = (0u - range) % range;
    while (low < threshold) {
      product = uint64_t(nextRandom()) * range;
      low = uint32_t(product);
    }
  }
  return int(product >> 32);
}

inline uint32_t ZelvikPointSet::nextRandom()
{
  uint64_t x = m_randomState;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  m_randomState = x;
  return uint32_t((x * 0x2545F4914F6CDD1Dull) >> 32);
}
