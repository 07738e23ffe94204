#ifndef ZELVIKNODES_POINTATTENUATION_H
#define ZELVIKNODES_POINTATTENUATION_H

#include "gl/PointParameters.h"

#include <GL/gl.h>

namespace ZelvikGL {

// Point sizes that fall with the distance from the eye, size x referenceDistance /
// distance, clamped to [minSize, maxSize], for the lifetime of the scope
// (PointParameters::attenuate). On leaving, the attenuation goes back to none, (1, 0, 0),
// and the size limits to what they were: the limits clamp every later point of the scene
// too, attenuated or not. Without the extension, or when not `needed` (no point drawn in
// the scope comes nearer than the reference distance, so each would get minSize anyway),
// nothing changes.
class PointAttenuation {
public:
  PointAttenuation(GLfloat referenceDistance, GLfloat minSize, GLfloat maxSize,
                   bool needed = true);
  ~PointAttenuation();

  PointAttenuation(const PointAttenuation&) = delete;
  PointAttenuation& operator=(const PointAttenuation&) = delete;

private:
  PointParameters m_entryPoints;
  GLfloat m_savedMinSize = 0.0f;
  GLfloat m_savedMaxSize = 0.0f;
};

} // namespace ZelvikGL

#endif
