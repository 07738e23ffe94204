/*
 * Collects points in client arrays and draws them with one glDrawArrays per batch. reserve must
 * succeed before begin, which points OpenGL at the arrays; they must then stay in place until end
 * draws the remainder and restores the client state.
 */
#include "PointBatch.h"

#include <ZelvikNodes/OivPointColorView.h>

#include <new>

namespace ZelvikGL {

PointBatch::~PointBatch()
{
  release();
}

bool PointBatch::reserve(int capacity)
{
  release();
  const int n = capacity > 0 ? capacity : 1;
  m_positions = new (std::nothrow) float[3 * size_t(n)];
  m_texCoords = new (std::nothrow) float[2 * size_t(n)];
  m_rgb = new (std::nothrow) unsigned char[3 * size_t(n)];
  if (m_positions == nullptr || m_texCoords == nullptr || m_rgb == nullptr) {
    // Frees whichever arrays were obtained; delete[] ignores the null ones.
    release();
    return false;
  }
  m_capacity = n;
  return true;
}

void PointBatch::release()
{
  delete[] m_positions;
  delete[] m_texCoords;
  delete[] m_rgb;
  m_positions = nullptr;
  m_texCoords = nullptr;
  m_rgb = nullptr;
  m_capacity = 0;
  m_count = 0;
}

void PointBatch::begin(const ZelvikTexCoords::ValueRamp* ramp, const OivPointColorView* colors)
{
  m_count = 0;
  m_sendTexCoords = ramp != nullptr;
  if (ramp != nullptr)
    m_ramp = *ramp;
  m_colors = colors;
  // The toolkit's shapes point their own arrays before each draw; the state is given back
  // as found, whatever a host left enabled.
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_INDEX_ARRAY);
  glDisableClientState(GL_EDGE_FLAG_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, m_positions);
  if (m_sendTexCoords) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, m_texCoords);
  } else {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  if (m_colors != nullptr) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, m_rgb);
  } else {
    glDisableClientState(GL_COLOR_ARRAY);
  }
}

void PointBatch::end()
{
  // Must come before the pop, which takes away the array pointers this draw reads.
  flush();
  glPopClientAttrib();
  m_colors = nullptr;
}

void PointBatch::flush()
{
  if (m_count > 0)
    glDrawArrays(GL_POINTS, 0, m_count);
  // glDrawArrays has read the client arrays by the time it returns, so they can be refilled at
  // once.
  m_count = 0;
}

void PointBatch::copyColor(int index)
{
  const unsigned char* c = m_colors->getColor(index);
  // Writes at m_count without advancing it, so the colour must be copied before the point is
  // counted.
  unsigned char* rgb = m_rgb + 3 * m_count;
  rgb[0] = c[0];
  rgb[1] = c[1];
  rgb[2] = c[2];
}

} // namespace ZelvikGL
