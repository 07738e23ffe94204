#ifndef ZELVIKNODES_STRIPBUFFERS_H
#define ZELVIKNODES_STRIPBUFFERS_H

// The grid node's strip buffers, sized when a view is attached and never during a render:
// the vertices, normals, texture coordinates and colours of a batch of strips with each strip's first
// vertex and count (what ArrayOutput draws from), and the row of points a band walk hands to
// the next band.

#include "grid/SurfaceOutputs.h"

#include <cstdint>

namespace ZelvikGrid {

class StripBuffers {
public:
  StripBuffers() = default;
  ~StripBuffers() { release(); }
  StripBuffers(const StripBuffers&) = delete;
  StripBuffers& operator=(const StripBuffers&) = delete;

  // Room for the strips of a grid of numI x numJ points: two vertices per column at the
  // least, so that one strip across the grid fits, and batches of up to batchVertices where
  // the grid has that many; a row of tileColumns + 4 points. Whatever memory is refused
  // stays null; ready() tells whether the strip buffers are all there.
  void allocate(int numI, int numJ, int tileColumns, int64_t batchVertices);
  // Room for `vertices` vertices, `strips` firsts and counts and a row of `rowPoints` points,
  // with what is refused left null as allocate() leaves it.
  void reserve(int64_t vertices, int64_t strips, int64_t rowPoints);
  void release();
  bool ready() const;

  float* vertices() const { return m_vertices; }
  float* normals() const { return m_normals; }
  float* texCoords() const { return m_texCoords; }
  // Four floats per vertex.
  float* colors() const { return m_colors; }
  // First vertex and count of each strip or polyline of a batch; capacity() / 2 + 1 after
  // allocate().
  GLint* firsts() const { return m_firsts; }
  GLsizei* counts() const { return m_counts; }
  // Vertices each buffer holds (what allocate asked for, also when it was refused).
  int64_t capacity() const { return m_capacity; }
  // The buffers as a store of strips; only when ready().
  StripStore store(bool sendTexCoords, bool sendNormals, bool sendColors = false) const
  {
    StripStore strips{m_vertices, m_normals, m_texCoords, m_firsts, m_counts, m_capacity,
                      sendTexCoords, sendNormals};
    strips.colors = m_colors;
    strips.sendColors = sendColors;
    return strips;
  }
  // Room for the upper points of a band, or null; rowCapacity() points.
  StripPoint* row() const { return m_row; }
  int64_t rowCapacity() const { return m_rowCapacity; }

private:
  float* m_vertices = nullptr;
  float* m_normals = nullptr;
  float* m_texCoords = nullptr;
  float* m_colors = nullptr;
  GLint* m_firsts = nullptr;
  GLsizei* m_counts = nullptr;
  int64_t m_capacity = 0;
  StripPoint* m_row = nullptr;
  int64_t m_rowCapacity = 0;
};

} // namespace ZelvikGrid

#endif
