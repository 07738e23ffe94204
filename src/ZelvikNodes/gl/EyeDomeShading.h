#ifndef ZELVIKNODES_GL_EYEDOMESHADING_H
#define ZELVIKNODES_GL_EYEDOMESHADING_H

// Internal: eye-dome shading of a drawn frame from its depth buffer alone. Each pixel is
// darkened by how much nearer than it its neighbours at a given pixel distance lie, on a
// logarithmic depth scale, so that edges, creases and the slopes of a surface facing away
// from the eye read without normals. Background pixels (depth 1) stay as they are.

#include "util/ParallelFor.h"

#include <cstddef>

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
  // The frame's window depths (0 to 1), bottom row first, width x height floats, filled by
  // the caller between reserve() and shade().
  float* depths() { return m_depth; }
  // The shade of every pixel from depths() (which it overwrites), through the OpenGL
  // projection matrix `projection` (column-major, as glLoadMatrixf takes it): 255 leaves a
  // pixel as it is, 0 turns it black. `strength` scales the darkening; neighbours are taken
  // `radius` pixels away in eight directions. False when no pixel is darkened.
  bool shade(const float projection[16], float strength, float radius);
  const unsigned char* shades() const { return m_shade; }

private:
  void logDistances(const float projection[16]);

  int m_width;
  int m_height;
  size_t m_capacity;
  float* m_depth;
  unsigned char* m_shade;
  ZelvikUtil::Workers m_workers;
};

} // namespace ZelvikGL

#endif
