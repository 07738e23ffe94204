/*
 * Draws, picks and writes out a point cloud divided into buckets. setPointSetView builds the
 * bucket arrays; in the bucket styles every render then selects buckets by culling, order and
 * point budget, and passes the kept points to one shared batch. The selection it leaves behind
 * (visible positions, their count, the steps in the buckets) is read again by generatePrimitives,
 * so that primitives match the picture. Settings used while bucketing, such as the class filter,
 * only take effect through a rebuild, while the others are read at the next frame. reset drops
 * everything built and has to run before new buckets are stored.
 */
#include <ZelvikNodes/ZelvikPointSet.h>

#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/OivPointColorView.h>
#include <ZelvikNodes/OivPointSetView.h>

#include "gl/BoxOutline.h"
#include "gl/PointAttenuation.h"
#include "gl/RenderCaches.h"
#include "gl/TexCoordRule.h"
#include "io/AlternateWrite.h"
#include "pick/PointRayPick.h"
#include "points/BucketAttach.h"
#include "points/FixedShuffle.h"
#include "points/KeptPositions.h"
#include "points/PointDrawPipeline.h"
#include "points/PointGrowth.h"
#include "points/PointSetRep.h"
#include "points/ReadableView.h"
#include "points/UndefinedPoint.h"
#include "registration/NodeRegistration.h"
#include "select/PartSelection.h"
#include "util/DegradedWarnings.h"

#include <Inventor/SbViewVolume.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/elements/SoGLLazyElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoPointSizeElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/lists/SbPList.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/misc/SoState.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

// The path, the data key, the file and the used flag all come from the base; this type only gives
// them a name inside the node's class.
struct ZelvikPointSet::KeptIndex : ZelvikPoints::KeptIndex {};

// The drawing arrays, named in the node's header without their internal type.
class ZelvikPointSet::DrawingArrays : public ZelvikPoints::PointDrawPipeline {};

ZELVIK_NODE_REGISTRATION_SOURCE(ZelvikPointSet)

ZelvikPointSet::ZelvikPointSet()
  : m_renderingStyle(BUCKET_POINT_SET)
  , m_sendTexCoords(false)
  , m_maxPoint(500000)
  , m_hackPickRadius(5.0f)
  , m_subSampling(false)
  , m_renderCulling(true)
  , m_renderSorting(false)
  , m_pointColorView(nullptr)
  , m_pointReferenceDistance(5000.0f)
  , m_largestPointSize(300.0f)
  , m_randomState(ZelvikPoints::kOrderSeed)
  , m_inMemoryLimit(ZelvikPoints::defaultInMemoryLimit())
{
  ZelvikRegistration::constructInstance(registrationStatics());
  isBuiltIn = FALSE;
}

// Delegating first gives the members their defaults and registers the instance. The configuration
// is copied before the view because setPointSetView builds the buckets at once, with the filter,
// memory limit and thinning mode set by then. The copy builds its own buckets and shares none with
// the source.
ZelvikPointSet::ZelvikPointSet(const ZelvikPointSet& other)
  : ZelvikPointSet()
{
  m_creationType = other.m_creationType;
  copyConfiguration(other);
  setPointSetView(other.m_pointSetView);
}

ZelvikPointSet& ZelvikPointSet::operator=(const ZelvikPointSet& other)
{
  // Self-assignment would otherwise throw away the buckets and build them again.
  if (this == &other)
    return *this;
  copyConfiguration(other);
  if (other.m_pointSetView != nullptr) {
    setPointSetView(other.m_pointSetView);
  } else {
    // setPointSetView returns early for a null view and leaves the buckets alone, so an assignment
    // from a node without a view drops them here.
    reset();
    m_pointSetView = nullptr;
    startNotify();
  }
  return *this;
}

// The base copies fields and connections, but the settings and the view are plain members that it
// knows nothing of, so the assignment operator carries them over. The cast relies on the source
// being a node of this class.
void ZelvikPointSet::copyContents(const SoFieldContainer* from, SbBool copyConnections)
{
  inherited::copyContents(from, copyConnections);
  *this = *static_cast<const ZelvikPointSet*>(from);
}

ZelvikPointSet::~ZelvikPointSet()
{
  // Comes first because it still reaches through the batch and the kept index, which are deleted
  // next.
  reset();
  delete m_keptIndex;
  delete m_pointBatch;
  if (m_alternateRep != nullptr)
    m_alternateRep->unref();
}

// Copies settings only. The view, the buckets, the random state and the index file remain the
// target's own, and nothing is rebuilt or notified: the callers do that by setting the view
// afterwards.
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
  m_classFilter = other.m_classFilter;
  m_inMemoryLimit = other.m_inMemoryLimit;
}

// Needs no rebuild, because colours are looked up while drawing. drawnColors decides at each use
// whether the view has enough of them.
void ZelvikPointSet::setPointColorView(const OivPointColorView* colors)
{
  m_pointColorView = colors;
  startNotify();
}

// Each argument is judged alone, and one that is not finite or not positive leaves the earlier
// value in place: (NaN, 50) keeps the reference distance and sets the largest size to 50.
void ZelvikPointSet::setPointSizeAttenuation(float referenceDistance, float largestSize)
{
  if (std::isfinite(referenceDistance) && referenceDistance > 0.0f)
    m_pointReferenceDistance = referenceDistance;
  if (std::isfinite(largestSize) && largestSize > 0.0f)
    m_largestPointSize = largestSize;
  startNotify();
}

// Passing the view that is already set is a valid way to force a rebuild, and setClassFilter uses
// it.
void ZelvikPointSet::setPointSetView(OivPointSetView* view)
{
  m_pointSetView = view;
  if (view == nullptr)
    return;
  reset();
  // An unreadable view stays set but gets no buckets, so the bucket styles draw nothing until the
  // view is set again.
  if (!ZelvikPoints::readable(view, m_warningsPosted)) {
    startNotify();
    return;
  }
  if (m_pointBatch == nullptr)
    m_pointBatch = new (std::nothrow) DrawingArrays;
  if (m_pointBatch == nullptr || !buildBuckets(*view)) {
    // Clears what a refused build may have left in the batch, so that the node ends in the same
    // state as one without buckets.
    reset();
    warnAllocationRefused(view->getNum());
  }
  m_frameStatistics.buckets = numBuckets();
  startNotify();
}

// Only records where the index is kept. It is handed over when buckets are next built, so it has
// to be set before the view for that view to use it.
void ZelvikPointSet::setIndexFile(const char* path, uint64_t dataKey)
{
  if (m_keptIndex == nullptr)
    m_keptIndex = new (std::nothrow) KeptIndex;
  if (m_keptIndex == nullptr)
    return;
  m_keptIndex->path = path != nullptr ? path : "";
  m_keptIndex->dataKey = dataKey;
}

bool ZelvikPointSet::isIndexUsed() const
{
  return m_keptIndex != nullptr && m_keptIndex->used;
}

bool ZelvikPointSet::buildBuckets(OivPointSetView& view)
{
  const ZelvikPoints::ClassFilter shown(m_classFilter.classes, m_classFilter.mask);
  // A kept index holds the buckets of every point, not of those a filter shows; a cloud
  // bucketed into an index needs one even when the host names no file.
  if (m_keptIndex == nullptr)
    m_keptIndex = new (std::nothrow) KeptIndex;
  // The index is withheld when a class array is set, since its buckets would then hold only part
  // of the cloud.
  ZelvikPoints::BucketAttach attach(view, shown.classes == nullptr ? m_keptIndex : nullptr, shown,
                                    m_inMemoryLimit);
  m_numBucketsX = attach.cellCount(0);
  m_numBucketsY = attach.cellCount(1);
  m_numBucketsZ = attach.cellCount(2);
  if (!attach.run(*m_pointBatch))
    return false;
  // The arrays pass to the node only after a successful run. On failure the array members are
  // still null from the caller's reset, so nothing is released twice. From here on reset is what
  // frees them.
  const ZelvikPoints::BuiltBuckets built = attach.take();
  m_buckets = built.list;
  m_bucketDistances = built.distances;
  m_sortedOrder = built.sortedOrder;
  m_visibleBuckets = built.visible;
  m_reorderBuffer = built.reorder;
  m_chosenPositions = built.chosenPositions;
  m_keptKeys = built.keptKeys;
  if (m_stableThinning)
    makeDrawOrders();
  attach.keepIndex(*m_buckets);
  return true;
}

void ZelvikPointSet::setRenderingStyle(RenderingStyle style)
{
  // The style only changes how existing buckets are drawn, so they are kept.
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
  // Stored as given; selectBuckets turns a negative value into a budget of 0. It counts only while
  // sub-sampling is on.
  m_maxPoint = maxPoint;
  startNotify();
}

// The mask has 8 words of 32 bits, 256 bits in all, as many as a class byte has values. It is
// copied, and becomes all zero when either argument is null. The class array is kept by pointer,
// so the host has to keep it alive while the filter is set.
void ZelvikPointSet::setClassFilter(const uint8_t* classes, const uint32_t classMask[8])
{
  m_classFilter.classes = classes;
  for (int w = 0; w < 8; ++w)
    m_classFilter.mask[w] = classes != nullptr && classMask != nullptr ? classMask[w] : 0u;
  // The filter is applied while points are put into buckets, so a new one needs new buckets and
  // not just another frame.
  if (m_pointSetView != nullptr)
    setPointSetView(m_pointSetView);
}

// Before a view is set only the flag changes, and buildBuckets makes the orders later. With
// buckets present they are made or released at once, without bucketing the cloud again.
void ZelvikPointSet::setStableThinning(bool on)
{
  if (on == m_stableThinning)
    return;
  m_stableThinning = on;
  if (on)
    makeDrawOrders();
  else if (m_buckets != nullptr)
    ZelvikPoints::releaseDrawOrders(*m_buckets);
  startNotify();
}

void ZelvikPointSet::setHackPickRadius(float radius)
{
  // No notification, because the radius changes picking and nothing that is drawn.
  m_hackPickRadius = radius;
}

// Drops what was built and keeps the view and the settings. It may run repeatedly, as every
// pointer is set to null once released. Clearing m_selectionRendered matters as much as freeing:
// without it generatePrimitives would go by a selection whose arrays are gone.
void ZelvikPointSet::reset()
{
  m_numVisibleBuckets = 0;
  m_selectionRendered = false;
  m_frameStatistics = FrameStatistics();
  ZelvikPoints::releaseBuckets({m_buckets, m_bucketDistances, m_sortedOrder, m_visibleBuckets,
                                m_reorderBuffer, m_chosenPositions, m_keptKeys});
  m_buckets = nullptr;
  m_bucketDistances = nullptr;
  m_sortedOrder = m_visibleBuckets = m_reorderBuffer = nullptr;
  m_chosenPositions = m_keptKeys = nullptr;
  if (m_pointBatch != nullptr)
    m_pointBatch->release();
  // After the buckets, which may borrow from it.
  if (m_keptIndex != nullptr)
    m_keptIndex->file.reset();
}

void ZelvikPointSet::GLRender(SoGLRenderAction* action)
{
  if (!shouldGLRender(action))
    return;
  SoState* state = action->getState();
  // The selection depends on the camera, so a cache kept above this node would replay the buckets
  // and steps of an older view.
  ZelvikGL::refuseRenderCaches(state);
  m_frameStatistics = FrameStatistics();
  m_frameStatistics.buckets = numBuckets();
  if (!ZelvikPoints::readable(m_pointSetView, m_warningsPosted, m_keptIndex))
    return;
  // This style makes no selection, so m_visibleBuckets may still hold that of an earlier frame in
  // another style. generatePrimitives therefore ignores the list in this style.
  if (m_renderingStyle == FULL_POINT_SET) {
    m_frameStatistics.fullCloud = true;
    m_frameStatistics.pointsSelected = m_frameStatistics.pointsKept =
      std::max(m_pointSetView->getNum(), 0);
    GLRenderBuckets(action);
    return;
  }
  if (m_buckets == nullptr)
    return;

  selectBuckets(state);
  if (m_frameStatisticsPrinted)
    printf("# Drawn %6d/%-6d SS %d RC %d RS %d Def Values %d   SAMPLING %d\n",
           m_numVisibleBuckets, m_buckets->getLength(), m_subSampling ? 1 : 0,
           m_renderCulling ? 1 : 0, m_renderSorting ? 1 : 0,
           int(m_frameStatistics.pointsSelected), m_samplingStep);

  GLRenderBuckets(action);
}

void ZelvikPointSet::rayPick(SoRayPickAction* action)
{
  if (m_buckets == nullptr || !shouldRayPick(action) ||
      !ZelvikPoints::readable(m_pointSetView, m_warningsPosted, m_keptIndex))
    return;
  // The larger of the host's radius and the node's own, for this node's line only: the
  // action keeps the host's radius for the shapes after this one.
  const float hostRadius = action->getRadius();
  action->setRadius(std::max(hostRadius, m_hackPickRadius));
  // The world-space ray was computed with the host's radius. Both rays are made again here, world
  // first, since the object-space one is derived from it.
  action->computeWorldSpaceRay();
  computeObjectSpaceRay(action);
  ZelvikPick::ObjectRay ray;
  const bool bounded =
    ZelvikPick::objectSpaceRay(action, ZelvikPick::pointSetSize(*m_pointSetView), true, ray);
  // The toolkit keeps the cone it computed for this line; later shapes compute their own.
  action->setRadius(hostRadius);
  if (!bounded)
    return;

  ZelvikPick::PointOffer offer(*this, action, &offerPoint);
  // The picker receives the whole bucket list, not the last frame's selection.
  ZelvikPick::pickPoints(action, ray, *m_buckets, offer);
}

// Early returns leave the box as the toolkit passed it, so the node adds nothing to a view-all.
// The bounds come from the view, which knows no class filter, so hidden classes still count
// towards the box.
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
  if (m_buckets == nullptr ||
      !ZelvikPoints::readable(m_pointSetView, m_warningsPosted, m_keptIndex))
    return;
  SoState* state = action->getState();
  state->push();
  void** buckets = m_buckets->getArrayPtr();
  const bool everyBucket = m_renderingStyle == FULL_POINT_SET || !m_selectionRendered;
  const int count = everyBucket ? m_buckets->getLength() : m_numVisibleBuckets;
  for (int v = 0; v < count; ++v) {
    // For every bucket v is the position itself; otherwise it goes through the selection. With
    // visible positions 7 and 2, v = 0 gives bucket 7.
    OivPSBucket* bucket = static_cast<OivPSBucket*>(buckets[everyBucket ? v : m_visibleBuckets[v]]);
    if (bucket->m_numPoints <= 0)
      continue;
    // The step belongs to the last selection. It is set to 1 only while a bucket is emitted at
    // full resolution, then put back, so that later reads of the selection still find it. Empty
    // buckets are skipped before this, so no step is left changed.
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

void ZelvikPointSet::addWriteReference(SoOutput* out, SbBool isFromField)
{
  inherited::addWriteReference(out, isFromField);
  if (!isFromField)
    ZelvikIO::countAlternateWrite(m_alternateRep, m_pendingWrites, out,
                                  [this] { return getAlternateRep(); });
}

void ZelvikPointSet::write(SoWriteAction* action)
{
  ZelvikIO::writeAlternate(this, m_alternateRep, m_pendingWrites, action,
                           [this] { return getAlternateRep(); });
}

// Never returns null: an unreadable view or refused memory gives an empty separator, which keeps
// the written scene valid. That separator is new and unreferenced, so the caller has to take the
// reference.
SoNode* ZelvikPointSet::getAlternateRep()
{
  SoSeparator* rep = nullptr;
  if (ZelvikPoints::readable(m_pointSetView, m_warningsPosted)) {
    rep = ZelvikPoints::makePointSetRep(*m_pointSetView, drawnColors());
    if (rep == nullptr && ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::ALLOCATION_REFUSED))
      SoDebugError::postWarning("ZelvikPointSet::write",
                                "memory for writing %d points was refused; the cloud is written "
                                "as an empty separator",
                                m_pointSetView->getNum());
  }
  return rep != nullptr ? rep : new SoSeparator;
}

SoDetail* ZelvikPointSet::createPointDetail(SoRayPickAction*, const SoPrimitiveVertex* v,
                                            SoPickedPoint*)
{
  return ZelvikPick::copyPointDetail(v);
}

void ZelvikPointSet::GLRenderBuckets(SoGLRenderAction* action)
{
  SoState* state = action->getState();
  // Points are never drawn smaller than the toolkit's point size. Attenuation costs
  // OpenGL a size per point; a frame whose points all lie beyond the reference distance
  // would draw each at the toolkit's size anyway, which OpenGL then holds.
  const float pointSize = SoPointSizeElement::get(state);
  // Sizes below 1 are raised to 1. With a toolkit size of 0.5 the points are drawn at 1, which
  // differs from the size OpenGL holds, so mayGrow is then true without looking at distances.
  const float size = std::max(pointSize, 1.0f);
  const bool points = m_renderingStyle == FULL_POINT_SET || m_renderingStyle == BUCKET_POINT_SET;
  const bool mayGrow =
    !points || pointSize < 1.0f ||
    ZelvikPoints::mayGrow(state, m_renderingStyle != FULL_POINT_SET ? m_buckets : nullptr,
                          m_visibleBuckets, m_numVisibleBuckets, *m_pointSetView,
                          double(m_pointReferenceDistance));
  // The upper limit is never below the lower one: with a toolkit size of 400 and a largest size of
  // 300, both become 400.
  const ZelvikGL::PointAttenuation attenuation(m_pointReferenceDistance, size,
                                               std::max(size, m_largestPointSize), mayGrow);

  state->push();
  m_sendTexCoords = ZelvikGL::sendsTexCoords(state);
  // Points and outlines are sent without normals, so lighting is switched off; the push before
  // this confines the change to the node.
  SoLazyElement::setLightModel(state, SoLazyElement::BASE_COLOR);
  // The drawing below calls OpenGL directly, so state the toolkit has put off sending must reach
  // it first.
  SoGLLazyElement::getInstance(state)->send(state, SoLazyElement::ALL_MASK);

  // Without reserved memory the point styles draw nothing, while bucket boxes do not need the
  // batch and are still drawn.
  const bool drawable = m_pointBatch != nullptr && m_pointBatch->reserved();
  ZelvikPoints::KeptPositions positions(m_randomState, m_chosenPositions, m_keptKeys,
                                        m_stableThinning);
  if (points && drawable) {
    const ZelvikGL::ValueRamp ramp = ZelvikPoints::rampOfZ(*m_pointSetView);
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
    // Follows the order of the selection, which is near first when sorting is on.
    for (int v = 0; v < m_numVisibleBuckets; ++v) {
      OivPSBucket* bucket = static_cast<OivPSBucket*>(buckets[m_visibleBuckets[v]]);
      if (boxes)
        GLRenderBucketBBox(action, bucket);
      else
        GLRenderBucketPointSet(action, bucket);
    }
  }
  // Has the same condition as begin, so the two stay paired even when no bucket was visible.
  if (points && drawable)
    m_pointBatch->end();

  // The colour OpenGL holds is no longer the one the toolkit last sent.
  if (drawnColors() != nullptr)
    SoGLLazyElement::getInstance(state)->reset(state, SoLazyElement::DIFFUSE_MASK);
  state->pop();
}

void ZelvikPointSet::GLRenderBucketBBox(SoGLRenderAction*, OivPSBucket* bucket)
{
  bucket->GLRenderBBox();
}

void ZelvikPointSet::GLRenderBucketPointSet(SoGLRenderAction*, OivPSBucket* bucket)
{
  if (bucket->m_numPoints <= 0 || bucket->m_pointIndices == nullptr || m_pointBatch == nullptr)
    return;
  // The whole list in index order, so that the host's points are read forwards; else the
  // thinned bucket's positions, which the frame's KeptPositions draws.
  const int kept = ZelvikPoints::keptPoints(*bucket);
  // A bucket of 1000 points with 250 kept takes the second branch. So does a whole bucket whose
  // list was rearranged into draw order, because its indices no longer ascend.
  if (kept == bucket->m_numPoints && !bucket->isListInDrawOrder())
    m_pointBatch->addWholeRange(bucket->m_pointIndices, 0, kept);
  else
    m_pointBatch->addWholeDrawn(bucket->m_pointIndices, kept, bucket);
}

// invokePointCallbacks is a protected member of SoShape, so the picking helper cannot call it and
// is given this function instead. The cast holds because the node passes itself along with it.
void ZelvikPointSet::offerPoint(SoShape& node, SoAction* action, SoPrimitiveVertex* vertex)
{
  static_cast<ZelvikPointSet&>(node).invokePointCallbacks(action, vertex);
}

void ZelvikPointSet::GLRenderFullPointSet(SoGLRenderAction*)
{
  if (m_pointBatch == nullptr)
    return;
  // Under a class filter, the buckets hold the points shown: every one of them.
  if (m_classFilter.classes != nullptr) {
    // When building was refused numBuckets is 0, so the loop draws nothing and the null list is
    // never touched.
    for (int b = 0; b < numBuckets(); ++b)
      m_pointBatch->addWholeRange(bucketAt(b)->m_pointIndices, 0, bucketAt(b)->m_numPoints);
    return;
  }
  // View indices themselves; points with a NaN coordinate are skipped as undefined ones.
  m_pointBatch->addWholeRange(nullptr, 0, m_pointSetView->getNum());
}

// Works through two levels: kept positions point into the bucket's list, and the list holds
// indices into the view. The index offered with each point is the view's, which is what the host
// knows.
void ZelvikPointSet::generateBucketPointSet(SoAction* action, OivPSBucket* bucket)
{
  if (bucket->m_numPoints <= 0 || bucket->m_pointIndices == nullptr)
    return;
  const OivPointSetView* view = bucket->m_view;
  const int32_t* indices = bucket->m_pointIndices;
  ZelvikPick::PointOffer offer(*this, action, &offerPoint);
  // The points the last frame's thinning keeps, as it drew them.
  ZelvikPoints::KeptPositions kept(m_randomState, m_chosenPositions, m_keptKeys, m_stableThinning);
  // Binds the sequence to this bucket; left and take refer to it from here on.
  kept.start(*bucket);
  int positions[256];
  while (kept.left() > 0) {
    // Goes in portions that fit the stack array, so nothing is allocated: 600 kept points are
    // taken as 256, 256 and 88.
    const int count = std::min(kept.left(), 256);
    kept.take(positions, count);
    for (int k = 0; k < count; ++k) {
      const int index = indices[positions[k]];
      // The unsigned comparison rejects negative and too large indices in one test, as -1 becomes
      // 4294967295. Such points are skipped, as are those with undefined coordinates.
      const float* p = unsigned(index) < unsigned(view->getNum()) ? view->getPoint(index) : nullptr;
      if (p != nullptr && !ZelvikPoints::isUndefinedPoint(p))
        offer.point(index, p);
    }
  }
}

// A colour view shorter than the cloud would be read past its end, so it is ignored as a whole:
// 900 colours for 1000 points give none. Extra colours do no harm.
const OivPointColorView* ZelvikPointSet::drawnColors() const
{
  if (m_pointColorView == nullptr || m_pointSetView == nullptr ||
      m_pointColorView->getNum() < m_pointSetView->getNum())
    return nullptr;
  return m_pointColorView;
}

// The seed is a constant and not m_randomState, so frames drawn in between have no influence on
// the orders.
void ZelvikPointSet::makeDrawOrders()
{
  // Without them thinning draws fresh positions.
  if (m_buckets != nullptr &&
      !ZelvikPoints::makeDrawOrders(*m_buckets, ZelvikPoints::kOrderSeed) &&
      ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::ALLOCATION_REFUSED))
    SoDebugError::postWarning("ZelvikPointSet::setStableThinning",
                              "memory for the buckets' fixed orders was refused; thinned "
                              "buckets draw fresh points every frame");
}

int ZelvikPointSet::numBuckets() const
{
  return m_buckets != nullptr ? m_buckets->getLength() : 0;
}

// Does no checking: the position must be below numBuckets, which also implies that the list
// exists.
OivPSBucket* ZelvikPointSet::bucketAt(int position) const
{
  return static_cast<OivPSBucket*>((*m_buckets)[position]);
}

// The warning flag is shared with the draw orders and the alternate representation, so a refusal
// already reported by one of them keeps this one silent.
void ZelvikPointSet::warnAllocationRefused(int numPoints)
{
  if (ZelvikUtil::firstTime(m_warningsPosted, ZelvikUtil::ALLOCATION_REFUSED))
    SoDebugError::postWarning("ZelvikPointSet::setPointSetView",
                              "memory for the buckets of %d points was refused; the node draws "
                              "nothing",
                              numPoints);
}

// Needs buckets to exist, which GLRender checks first. It fills the visible list and the counts
// that drawing, the statistics and generatePrimitives read afterwards.
void ZelvikPointSet::selectBuckets(SoState* state)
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
  // Inventor multiplies row vectors from the left, so the model matrix comes first and the view
  // volume's after it. The product takes object-space boxes straight to clip space.
  camera.cull = model;
  camera.cull.multRight(viewVolume.getMatrix());
  // Bringing the one eye point into object space avoids transforming every bucket into world
  // space.
  model.inverse().multVecMatrix(viewVolume.getProjectionPoint(), camera.eye);

  // Work arrays made along with the buckets and used again each frame, so that selecting allocates
  // none of them here.
  const ZelvikSelect::Scratch scratch{m_bucketDistances, m_sortedOrder, m_reorderBuffer};
  const ZelvikSelect::Outcome outcome =
    ZelvikSelect::select<OivPSBucket>(rules, camera, *m_buckets, m_visibleBuckets, scratch);
  m_numVisibleBuckets = outcome.numSelected;
  m_samplingStep = outcome.samplingStep;
  // From now on generatePrimitives follows this selection instead of taking every bucket.
  m_selectionRendered = true;
  m_frameStatistics.bucketsDrawn = outcome.numSelected;
  m_frameStatistics.samplingStep = outcome.samplingStep;
  m_frameStatistics.pointsSelected = outcome.selectedPoints;
  // Has to follow the selection, since it goes over the visible list and count just stored.
  m_frameStatistics.pointsKept =
    ZelvikPoints::shareKeptPoints(*m_buckets, m_visibleBuckets, m_numVisibleBuckets);
  m_frameStatistics.budgetForced = outcome.budgetForced;
}
