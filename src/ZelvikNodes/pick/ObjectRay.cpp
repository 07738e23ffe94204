#include "pick/ObjectRay.h"

#include <Inventor/SbLine.h>
#include <Inventor/SbMatrix.h>
#include <Inventor/SbViewVolume.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoViewVolumeElement.h>
#include <Inventor/elements/SoViewportRegionElement.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ZelvikPick {

namespace {

const double INF = std::numeric_limits<double>::infinity();

// The object-space line the search follows is the toolkit's single-precision copy of the
// line it tests in double precision: boxes are widened by this much of the scene's size so
// that rounding never loses a cell the toolkit would hit.
const double LINE_TOLERANCE = 4.0e-6;

// A bound on how much a matrix's linear part stretches a length: the lesser of its
// Frobenius norm and the root of its largest column and row sums (1 for the identity).
double linearScale(const SbMatrix& m)
{
  double sum = 0.0, column = 0.0, row = 0.0;
  for (int r = 0; r < 3; ++r) {
    double rowSum = 0.0, columnSum = 0.0;
    for (int c = 0; c < 3; ++c) {
      sum += double(m[r][c]) * double(m[r][c]);
      rowSum += std::fabs(double(m[r][c]));
      columnSum += std::fabs(double(m[c][r]));
    }
    row = std::max(row, rowSum);
    column = std::max(column, columnSum);
  }
  return std::min(std::sqrt(sum), std::sqrt(row * column));
}

// No object-space distance is longer than the world-space one times this.
double inverseScale(const SbMatrix& model)
{
  return linearScale(model.inverse());
}

// Narrows [t0, t1] to where a * t >= b.
void clip(double a, double b, double& t0, double& t1)
{
  if (a > 0.0)
    t0 = std::max(t0, b / a);
  else if (a < 0.0)
    t1 = std::min(t1, b / a);
  else if (b > 0.0)
    t1 = -INF;
}

// Where over [t0, t1] the line, widened by radius + growth * t, is within [lo, hi] per axis.
bool slab(const ObjectRay& ray, const double lo[3], const double hi[3], double growth, double t0,
          double t1, double& tEnter, double& tExit)
{
  for (int k = 0; k < 3 && t0 <= t1; ++k) {
    const double o = ray.origin[k];
    const double d = ray.direction[k];
    // o + d t >= lo - r - g t, and o + d t <= hi + r + g t.
    clip(d + growth, lo[k] - ray.radius - o, t0, t1);
    clip(growth - d, o - hi[k] - ray.radius, t0, t1);
  }
  if (!(t0 <= t1))
    return false;
  tEnter = t0;
  tExit = t1;
  return true;
}

} // namespace

bool objectSpaceRay(SoRayPickAction* action, double size, bool widened, ObjectRay& ray)
{
  const SbLine& line = action->getLine();
  const SbVec3f& origin = line.getPosition();
  const SbVec3f& direction = line.getDirection();
  for (int k = 0; k < 3; ++k) {
    ray.origin[k] = origin[k];
    ray.direction[k] = direction[k];
  }
  for (int k = 0; k < 3; ++k)
    size = std::max(size, std::fabs(double(origin[k])));
  const double tolerance = LINE_TOLERANCE * size;
  ray.radius = tolerance;
  ray.radiusGrowth = 0.0;
  ray.tMin = -INF;
  ray.tMax = INF;

  if (widened) {
    // The toolkit's pick cone: the pick radius in pixels at the near plane, growing with
    // the distance from it under a perspective camera; bounded here in object space.
    SoState* state = action->getState();
    const SbViewVolume& volume = SoViewVolumeElement::get(state);
    const SbVec2s viewport = SoViewportRegionElement::get(state).getViewportSizePixels();
    const double pixels = std::max(0.0f, action->getRadius());
    const double height = std::max<int>(viewport[1], 1);
    const double start = double(volume.getHeight()) / height * pixels;
    double growth = 0.0;
    if (volume.getProjectionType() == SbViewVolume::PERSPECTIVE && volume.getNearDist() > 0.0f)
      growth = double(volume.getHeight()) / double(volume.getNearDist()) / height * pixels;
    const SbMatrix& model = SoModelMatrixElement::get(state);
    SbVec3f worldDirection;
    model.multDirMatrix(direction, worldDirection);
    const double toObject = inverseScale(model);
    // A little more than the bound, for the toolkit's own rounding.
    ray.radius += 1.01 * start * toObject;
    ray.radiusGrowth = 1.01 * growth * double(worldDirection.length()) * toObject;
  }

  // Where the toolkit clips at the near plane, nothing behind it can be picked: the points
  // it accepts along the line form one interval, so a refused point just behind the origin
  // and an accepted one just ahead of it put the whole line behind out of reach.
  const SbVec3f behind = origin - direction * float(tolerance);
  const SbVec3f ahead = origin + direction * float(tolerance);
  if (!action->isBetweenPlanes(behind) && action->isBetweenPlanes(ahead))
    ray.tMin = -tolerance;

  bool finite = std::isfinite(ray.radius) && std::isfinite(ray.radiusGrowth);
  for (int k = 0; k < 3; ++k)
    finite = finite && std::isfinite(ray.origin[k]) && std::isfinite(ray.direction[k]);
  return finite;
}

bool enterBox(const ObjectRay& ray, const double lo[3], const double hi[3], double& tEnter,
              double& tExit)
{
  // Behind the line's origin the pick volume is no wider than at it.
  double e0 = 0.0, x0 = 0.0, e1 = 0.0, x1 = 0.0;
  const bool behind =
    ray.tMin <= 0.0 && slab(ray, lo, hi, 0.0, ray.tMin, std::min(ray.tMax, 0.0), e0, x0);
  const bool ahead =
    ray.tMax >= 0.0 && slab(ray, lo, hi, ray.radiusGrowth, std::max(ray.tMin, 0.0), ray.tMax, e1, x1);
  if (!behind && !ahead)
    return false;
  tEnter = behind ? e0 : e1;
  tExit = ahead ? x1 : x0;
  return true;
}

NearestPick::NearestPick(SoRayPickAction* action, const ObjectRay& ray)
  : m_action(action), m_ray(ray), m_prunes(false), m_along(0.0), m_stretch(0.0), m_toObject{}
{
  if (action->isPickAll())
    return;
  SoState* state = action->getState();
  const SbMatrix& model = SoModelMatrixElement::get(state);
  const SbMatrix inverse = model.inverse();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      m_toObject[r][c] = inverse[r][c];
  // The toolkit measures along the camera's projection direction for a ray through the
  // viewport and along the ray itself for a ray set in world space: the lesser of the two
  // rates holds in both cases.
  SbVec3f along;
  model.multDirMatrix(SbVec3f(float(ray.direction[0]), float(ray.direction[1]),
                              float(ray.direction[2])),
                      along);
  SbVec3f projection = SoViewVolumeElement::get(state).getProjectionDirection();
  projection.normalize();
  m_along = std::min(double(along.length()), double(along.dot(projection)));
  m_stretch = linearScale(model);
  m_prunes = m_along > 1.01 * m_stretch * ray.radiusGrowth;
}

double NearestPick::cutoff() const
{
  if (!m_prunes)
    return INF;
  const SoPickedPointList& picked = m_action->getPickedPointList();
  if (picked.getLength() == 0)
    return INF;
  const SbVec3f& world = picked[0]->getPoint();
  double p[3];
  for (int c = 0; c < 3; ++c)
    p[c] = m_toObject[3][c] + world[0] * m_toObject[0][c] + world[1] * m_toObject[1][c] +
           world[2] * m_toObject[2][c];
  double t = 0.0;
  for (int k = 0; k < 3; ++k)
    t += (p[k] - m_ray.origin[k]) * m_ray.direction[k];
  double offset = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = p[k] - (m_ray.origin[k] + t * m_ray.direction[k]);
    offset += d * d;
  }
  // Entered at u, a point is at least along * (u - t) - stretch * (reach(u) + offset)
  // further than the held one, reach(u) = radius + growth * max(u, 0): the parameter where
  // that turns positive, with a margin for rounding.
  const double fixed = 1.01 * m_stretch * (m_ray.radius + std::sqrt(offset) + 2.0 * m_ray.radius);
  const double behind = t + fixed / m_along;
  const double ahead = (m_along * t + fixed) / (m_along - 1.01 * m_stretch * m_ray.radiusGrowth);
  return std::max(behind, ahead);
}

bool NearestPick::mayImprove(double tEnter) const
{
  return tEnter <= cutoff();
}

} // namespace ZelvikPick
