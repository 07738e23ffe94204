#ifndef ZELVIKNODES_BOXOUTLINE_H
#define ZELVIKNODES_BOXOUTLINE_H

#include <Inventor/SbBox3f.h>

#include <GL/gl.h>

namespace ZelvikGL {

// The ten corners of the outline of a tile or bucket box, in drawing order: the bottom
// rectangle, the vertical edge at (x0, y0) and the top rectangle.
inline void boxOutlineCorners(const SbBox3f& box, SbVec3f corners[10])
{
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2];
  const float x1 = hi[0], y1 = hi[1], z1 = hi[2];
  corners[0].setValue(x0, y0, z0);
  corners[1].setValue(x0, y1, z0);
  corners[2].setValue(x1, y1, z0);
  corners[3].setValue(x1, y0, z0);
  corners[4].setValue(x0, y0, z0);
  corners[5].setValue(x0, y0, z1);
  corners[6].setValue(x0, y1, z1);
  corners[7].setValue(x1, y1, z1);
  corners[8].setValue(x1, y0, z1);
  corners[9].setValue(x0, y0, z1);
}

// Hands the nine segments of the outline, in drawing order, to `segment(from, to)`: what
// an action that collects primitives receives for an outline.
template <class Segment>
inline void forEachOutlineSegment(const SbBox3f& box, Segment segment)
{
  SbVec3f corners[10];
  boxOutlineCorners(box, corners);
  for (int k = 1; k < 10; ++k)
    segment(corners[k - 1], corners[k]);
}

// The outline as one light-blue line strip. The colour is left set.
inline void drawBoxOutline(const SbBox3f& box)
{
  SbVec3f corners[10];
  boxOutlineCorners(box, corners);
  glColor3f(0.5f, 0.5f, 1.0f);
  glBegin(GL_LINE_STRIP);
  for (const SbVec3f& c : corners)
    glVertex3f(c[0], c[1], c[2]);
  glEnd();
}

} // namespace ZelvikGL

#endif
