#ifndef ZELVIKNODES_BOXOUTLINE_H
#define ZELVIKNODES_BOXOUTLINE_H

#include <Inventor/SbBox3f.h>

#include <GL/gl.h>

namespace ZelvikGL {

// The outline of a tile or bucket box as one light-blue line strip: the bottom rectangle,
// the vertical edge at (x0, y0) and the top rectangle. The colour is left set.
inline void drawBoxOutline(const SbBox3f& box)
{
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2];
  const float x1 = hi[0], y1 = hi[1], z1 = hi[2];
  glColor3f(0.5f, 0.5f, 1.0f);
  glBegin(GL_LINE_STRIP);
  glVertex3f(x0, y0, z0);
  glVertex3f(x0, y1, z0);
  glVertex3f(x1, y1, z0);
  glVertex3f(x1, y0, z0);
  glVertex3f(x0, y0, z0);
  glVertex3f(x0, y0, z1);
  glVertex3f(x0, y1, z1);
  glVertex3f(x1, y1, z1);
  glVertex3f(x1, y0, z1);
  glVertex3f(x0, y0, z1);
  glEnd();
}

} // namespace ZelvikGL

#endif
