#ifndef ZELVIKNODES_GL_EYEDOMESHADING_H
#define ZELVIKNODES_GL_EYEDOMESHADING_H

// Internal: eye-dome shading of a drawn frame from its depth buffer alone. Each pixel is
// darkened by how much nearer than it its neighbours at a given pixel distance lie, on a
// logarithmic depth scale, so that edges, creases and the slopes of a surface facing away
// from the eye read without normals. Background pixels (depth 1) stay as they are.

#include "util/ParallelFor.h"

#include <cstddef>
#include <cstdint>

namespace ZelvikGL {

class EyeDomeShading {
public:
  EyeDomeShading();
  ~EyeDomeShading();
  EyeDomeShading(const EyeDomeShading&) = delete;
  EyeDomeShading& operator=(const EyeDomeShading&) = delete;

  // Buffers for a frame of width x height pixels. They are kept and only ever grow: a
  // frame no larger than any before asks for no memory, and a larger one asks for room
  // to spare. False when memory was refused (then nothing is shaded).
  bool reserve(int width, int height);
  // Pixels the buffers hold, at least width x height of the last reserve().
  size_t capacity() const { return m_capacity; }
  // The frame's depths as glReadPixels gives them for GL_DEPTH_COMPONENT and
  // GL_UNSIGNED_INT, bottom row first, width x height values, filled by the caller between
  // reserve() and shade().
  uint32_t* depths() { return m_depth; }
  // The shade of every pixel from depths() (which it overwrites) of a depth buffer of
  // `depthBits` bits, through the OpenGL projection matrix `projection` (column-major, as
  // glLoadMatrixf takes it): 255 leaves a pixel as it is, 0 turns it black. `strength`
  // scales the darkening; neighbours are taken `radius` pixels away in eight directions.
  // False when no pixel is darkened.
  bool shade(int depthBits, const float projection[16], float strength, float radius);
  // width x height shades, bottom row first.
  const unsigned char* shades() const { return m_shade; }
  // Columns [x0, x1) and rows [y0, y1): the smallest rectangle that holds every pixel the
  // last shade() darkened (empty when none); the shades outside it are all 255.
  struct Rectangle {
    int x0, y0, x1, y1;
  };
  const Rectangle& darkened() const { return m_darkened; }

private:
  void logDistances(int depthBits, const float projection[16]);

  int m_width;
  int m_height;
  size_t m_capacity;
  uint32_t* m_depth;
  unsigned char* m_shade;
  Rectangle m_darkened;
  ZelvikUtil::Workers m_workers;
};

} // namespace ZelvikGL

#endif
