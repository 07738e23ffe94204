#ifndef ZELVIKNODES_POINTRAYPICK_H
#define ZELVIKNODES_POINTRAYPICK_H

// Internal: a point-set node's ray pick. Every bucket that the pick's widened line meets is
// searched at full resolution, whatever the last render kept or thinned, buckets by entry
// along the line. The toolkit tests each point offered against its own cone; a point farther
// from the line than the cone reaches where the line leaves the bucket cannot pass and is
// not offered.

#include "pick/ObjectRay.h"

#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/details/SoPointDetail.h>

class OivPointSetView;
class SbPList;
class SoAction;
class SoDetail;
class SoShape;

namespace ZelvikPick {

// Where the points of a pick go: the node hands them to its shape's point callbacks.
class PointPickTarget {
public:
  // The defined point `p`, the view's point `index`, may lie under the pick.
  virtual void point(int index, const float* p) = 0;

protected:
  ~PointPickTarget() = default;
};

// Hands points to a shape's point callbacks as vertices with a point detail whose coordinate
// index is the point's index in the view: the toolkit tests them against a pick, or gives
// them to a callback action. `invoke` reaches the shape's protected invokePointCallbacks.
class PointOffer final : public PointPickTarget {
public:
  typedef void (*Invoke)(SoShape& shape, SoAction* action, SoPrimitiveVertex* vertex);

  PointOffer(SoShape& shape, SoAction* action, Invoke invoke);
  PointOffer(const PointOffer&) = delete;
  PointOffer& operator=(const PointOffer&) = delete;
  void point(int index, const float* p) override;

private:
  SoShape& m_shape;
  SoAction* m_action;
  Invoke m_invoke;
  SoPrimitiveVertex m_vertex;
  SoPointDetail m_detail;
};

// A bound on the coordinates of a point-set view's points, from its bounds.
double pointSetSize(const OivPointSetView& view);

// Offers `target` the defined points of `buckets` (OivPSBucket pointers) within the reach of
// `ray`, the object-space line of `action`, bucket by bucket in index order. A pick for the
// nearest point stops at the first bucket that can hold nothing nearer than what it has.
void pickPoints(SoRayPickAction* action, const ObjectRay& ray, const SbPList& buckets,
                PointPickTarget& target);

// A new point detail with the four indices of the point detail of `vertex` (those of a
// new detail where it carries none), for the toolkit to own; null when memory runs out.
SoDetail* copyPointDetail(const SoPrimitiveVertex* vertex);

} // namespace ZelvikPick

#endif
