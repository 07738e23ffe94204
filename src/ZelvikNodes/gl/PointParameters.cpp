/*
 * Finds the two point-parameter setters and uses them to scale points by distance; attenuate()
 * calls both pointers untested, so available() must hold first.
 */
#include "gl/PointParameters.h"

#include "gl/GLEntryPoints.h"

namespace ZelvikGL {

void PointParameters::attenuate(float referenceDistance, float smallest, float largest) const
{
  // OpenGL scales the size by 1 / sqrt(c d^2), that is by referenceDistance / d.
  const GLfloat coefficients[3] = {0.0f, 0.0f, 1.0f / (referenceDistance * referenceDistance)};
  // A reference distance of 10 gives 0.01, so at distance 20 the size is multiplied by 1 / sqrt(4)
  // = 0.5.
  pointParameterfv(DISTANCE_ATTENUATION_EXT, coefficients);
  pointParameterf(POINT_SIZE_MIN_EXT, smallest);
  pointParameterf(POINT_SIZE_MAX_EXT, largest);
}

PointParameters PointParameters::lookUp()
{
  PointParameters entryPoints;
  entryPoints.pointParameterf = reinterpret_cast<SetFloat>(entryPoint("glPointParameterfEXT"));
  entryPoints.pointParameterfv =
    reinterpret_cast<SetFloatVector>(entryPoint("glPointParameterfvEXT"));
  return entryPoints;
}

} // namespace ZelvikGL
