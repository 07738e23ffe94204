#ifndef ZELVIKNODES_POINTBATCH_H
#define ZELVIKNODES_POINTBATCH_H

// Internal: the point-set node's drawing arrays. A frame gathers the coordinates of the
// points it draws (and their ramp texture coordinate and colour when it sends them) into
// client arrays sized when the view is attached, and draws each full batch with one
// glDrawArrays(GL_POINTS): the points OpenGL receives are those the gathering loop adds, in
// the same order, with no call per point.

#include "TexCoordRule.h"

#include <GL/gl.h>

#include <cstdint>

class OivPointColorView;

namespace ZelvikGL {

class PointBatch {
public:
  PointBatch() = default;
  ~PointBatch();
  PointBatch(const PointBatch&) = delete;
  PointBatch& operator=(const PointBatch&) = delete;

  // Room for `capacity` points a batch (at least 1); false, and no room, when memory runs out.
  bool reserve(int capacity);
  void release();
  bool reserved() const { return m_capacity > 0; }

  // Starts a frame's drawing: saves the client array state, points and enables the arrays.
  // `ramp` null sends no texture coordinate, `colors` null no colour.
  void begin(const ZelvikTexCoords::ValueRamp* ramp, const OivPointColorView* colors);
  // Adds point `index` of the view, whose coordinates are `p`; draws the batch when full.
  void add(int index, const float* p)
  {
    if (m_count == m_capacity)
      flush();
    float* position = m_positions + 3 * m_count;
    position[0] = p[0];
    position[1] = p[1];
    position[2] = p[2];
    if (m_sendTexCoords) {
      m_texCoords[2 * m_count] = m_ramp.s(p[2]);
      m_texCoords[2 * m_count + 1] = ZelvikTexCoords::RAMP_T;
    }
    if (m_colors != nullptr)
      copyColor(index);
    ++m_count;
  }
  // Draws what is left and gives the client array state back.
  void end();

private:
  void flush();
  void copyColor(int index);

  float* m_positions = nullptr;
  float* m_texCoords = nullptr;
  unsigned char* m_rgb = nullptr;
  int m_capacity = 0;
  int m_count = 0;
  bool m_sendTexCoords = false;
  ZelvikTexCoords::ValueRamp m_ramp = {0.0f, 1.0f};
  const OivPointColorView* m_colors = nullptr;
};

} // namespace ZelvikGL

#endif
