#ifndef ZELVIKNODES_OBJECTRAY_H
#define ZELVIKNODES_OBJECTRAY_H

// Internal: a ray pick's line in a shape's object space, the boxes it meets and, for a pick
// that keeps only the nearest point, how far along it a nearer point can still lie. Both
// nodes' picks search with it.

class SoRayPickAction;

namespace ZelvikPick {

// The pick line in a shape's object space, point(t) = origin + t * direction, searched over
// [tMin, tMax]. The pick volume reaches `radius` from the line where t <= 0 and
// radius + radiusGrowth * t beyond (a cone for a perspective camera).
struct ObjectRay {
  double origin[3];
  double direction[3];
  double tMin;
  double tMax;
  double radius;
  double radiusGrowth;
};

// The pick line in a shape's object space, after its computeObjectSpaceRay, with the reach of
// the pick volume when `widened` (points and segments; triangles are hit by the line
// itself), and the search range cut behind the near plane. `size` bounds the coordinates
// of what the shape holds. False when the line or its reach is not finite (a model matrix
// without an inverse), where no search can be bounded.
bool objectSpaceRay(SoRayPickAction* action, double size, bool widened, ObjectRay& ray);

// Parameters [tEnter, tExit] of the search range over which the widened line is within the
// box [lo, hi] on every axis; false when there are none.
bool enterBox(const ObjectRay& ray, const double lo[3], const double hi[3], double& tEnter,
              double& tExit);

// For a pick that keeps only the nearest point: whether a part of the shape that the widened
// line enters at a given parameter could still hold a point nearer than the one the action
// holds (this shape's or an earlier shape's). The toolkit's distance grows along the line at
// least as fast as the pick volume widens, so a part entered far enough beyond the held
// point cannot win.
class NearestPick {
public:
  NearestPick(SoRayPickAction* action, const ObjectRay& ray);
  bool mayImprove(double tEnter) const;
  // The parameter beyond which nothing entered can win, or +infinity.
  double cutoff() const;

private:
  SoRayPickAction* m_action;
  const ObjectRay& m_ray;
  bool m_prunes;
  // Lower bound of the toolkit's distance gained per unit of the line parameter.
  double m_along;
  // Upper bound of how much the model matrix stretches an object-space length.
  double m_stretch;
  double m_toObject[4][4];
};

} // namespace ZelvikPick

#endif
