#ifndef ZELVIKNODES_MULTIDRAWARRAYS_H
#define ZELVIKNODES_MULTIDRAWARRAYS_H


#include <GL/gl.h>

namespace ZelvikGL {

// glMultiDrawArrays (OpenGL 1.4) of the OpenGL context that is current, found as the point
// parameters are (PointParameters::lookUp). Without it the grid node draws each strip of a
// batch with glDrawArrays.
struct MultiDrawArrays {
  typedef void (*Draw)(GLenum mode, const GLint* first, const GLsizei* count, GLsizei drawCount);

  Draw draw = nullptr;

  bool available() const { return draw != nullptr; }

  static MultiDrawArrays lookUp();
};

} // namespace ZelvikGL

#endif
