#include "pick/PointRayPick.h"

#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/OivPointSetView.h>

#include "points/UndefinedPoint.h"

#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/details/SoPointDetail.h>
#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace ZelvikPick {

namespace {

// Buckets a pick orders by entry along its line; a thin pick cone meets a few dozen, and
// those past this many are offered in list order.
const int MAX_ORDERED_BUCKETS = 2048;

// A bucket that a pick's line meets, from tEnter to tExit.
struct Entry {
  double tEnter;
  double tExit;
  int bucket;
};

// Square of the distance of point p from the line.
double squaredDistance(const ObjectRay& ray, const float* p)
{
  double w[3], t = 0.0;
  for (int c = 0; c < 3; ++c) {
    w[c] = double(p[c]) - ray.origin[c];
    t += w[c] * ray.direction[c];
  }
  double d2 = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double d = w[c] - t * ray.direction[c];
    d2 += d * d;
  }
  return d2;
}

// Every point of a bucket within the reach of the line where it leaves the bucket.
void pickBucket(const ObjectRay& ray, const OivPSBucket& bucket, double tExit,
                PointPickTarget& target)
{
  if (bucket.m_pointIndices == nullptr)
    return;
  // Without growth the reach is the radius, also where the line never leaves the box.
  const double reach =
    ray.radius + (ray.radiusGrowth > 0.0 ? ray.radiusGrowth * std::max(tExit, 0.0) : 0.0);
  const double reach2 = reach * reach;
  const OivPointSetView* view = bucket.m_view;
  const unsigned num = unsigned(view->getNum());
  for (int k = 0; k < bucket.m_numPoints; ++k) {
    const int index = bucket.m_pointIndices[k];
    // An entry beyond the view, of a list kept in draw order that was not checked whole.
    if (unsigned(index) >= num)
      continue;
    const float* p = view->getPoint(index);
    if (ZelvikPoints::isUndefinedPoint(p))
      continue;
    if (squaredDistance(ray, p) <= reach2)
      target.point(index, p);
  }
}

bool enterBucket(const ObjectRay& ray, const OivPSBucket& bucket, Entry& entry)
{
  const SbVec3f& boxMin = bucket.m_bbox.getMin();
  const SbVec3f& boxMax = bucket.m_bbox.getMax();
  const double lo[3] = {boxMin[0], boxMin[1], boxMin[2]};
  const double hi[3] = {boxMax[0], boxMax[1], boxMax[2]};
  return bucket.m_numPoints > 0 && enterBox(ray, lo, hi, entry.tEnter, entry.tExit);
}

} // namespace

double pointSetSize(const OivPointSetView& view)
{
  float x0, y0, z0, x1, y1, z1;
  view.getBounds(x0, y0, z0, x1, y1, z1);
  double size = 1.0;
  for (const float v : {x0, y0, z0, x1, y1, z1})
    if (std::isfinite(v))
      size = std::max(size, double(std::fabs(v)));
  return size;
}

void pickPoints(SoRayPickAction* action, const ObjectRay& ray, const SbPList& buckets,
                PointPickTarget& target)
{
  const int count = buckets.getLength();
  Entry met[MAX_ORDERED_BUCKETS];
  int numMet = 0;
  for (int k = 0; k < count; ++k) {
    const OivPSBucket& bucket = *static_cast<const OivPSBucket*>(buckets[k]);
    Entry entry{0.0, 0.0, k};
    if (!enterBucket(ray, bucket, entry))
      continue;
    if (numMet < MAX_ORDERED_BUCKETS)
      met[numMet++] = entry;
    else
      pickBucket(ray, bucket, entry.tExit, target);
  }
  std::sort(met, met + numMet,
            [](const Entry& a, const Entry& b) { return a.tEnter < b.tEnter; });
  const NearestPick nearest(action, ray);
  for (int e = 0; e < numMet && nearest.mayImprove(met[e].tEnter); ++e)
    pickBucket(ray, *static_cast<const OivPSBucket*>(buckets[met[e].bucket]), met[e].tExit,
               target);
}

SoDetail* copyPointDetail(const SoPrimitiveVertex* vertex)
{
  SoPointDetail* detail = new (std::nothrow) SoPointDetail;
  if (detail == nullptr)
    return nullptr;
  const SoDetail* source = vertex != nullptr ? vertex->getDetail() : nullptr;
  if (source != nullptr && source->isOfType(SoPointDetail::getClassTypeId())) {
    const SoPointDetail* point = static_cast<const SoPointDetail*>(source);
    detail->setCoordinateIndex(point->getCoordinateIndex());
    detail->setMaterialIndex(point->getMaterialIndex());
    detail->setNormalIndex(point->getNormalIndex());
    detail->setTextureCoordIndex(point->getTextureCoordIndex());
  }
  return detail;
}

PointOffer::PointOffer(SoShape& shape, SoAction* action, Invoke invoke)
  : m_shape(shape)
  , m_action(action)
  , m_invoke(invoke)
{
  m_vertex.setDetail(&m_detail);
}

void PointOffer::point(int index, const float* p)
{
  m_vertex.setPoint(SbVec3f(p[0], p[1], p[2]));
  m_detail.setCoordinateIndex(index);
  m_invoke(m_shape, m_action, &m_vertex);
}

} // namespace ZelvikPick
