#ifndef ZELVIKNODES_POINTPARAMETERS_H
#define ZELVIKNODES_POINTPARAMETERS_H


#include <GL/gl.h>

namespace ZelvikGL {

// The EXT_point_parameters entry points of the OpenGL context that is current.
struct PointParameters {
  typedef void (*SetFloat)(GLenum pname, GLfloat param);
  typedef void (*SetFloatVector)(GLenum pname, const GLfloat* params);

  SetFloat pointParameterf = nullptr;
  SetFloatVector pointParameterfv = nullptr;

  // Both entry points were found; without them the nodes draw unattenuated points.
  bool available() const { return pointParameterf != nullptr && pointParameterfv != nullptr; }

  // Points of the current size at `referenceDistance` from the eye, grown in proportion as
  // the eye comes nearer and shrunk as it goes away, within `smallest` to `largest` pixels.
  void attenuate(float referenceDistance, float smallest, float largest) const;

  // Looks both entry points up for the current context: through OSMesa's loader when an
  // OSMesa context is current, through GLX's when a GLX context is, else by name in the
  // process's global symbol scope (the GL library the library's own gl calls bind to).
  // Toolkit glue is not used: its pointers come from the GLX dispatch and do not reach an
  // OSMesa context. Cheap enough to repeat on every render.
  static PointParameters lookUp();
};

// Values of EXT_point_parameters, which <GL/gl.h> of OpenGL 1.1 does not define.
enum : GLenum {
  POINT_SIZE_MIN_EXT = 0x8126,
  POINT_SIZE_MAX_EXT = 0x8127,
  DISTANCE_ATTENUATION_EXT = 0x8129
};

} // namespace ZelvikGL

#endif
