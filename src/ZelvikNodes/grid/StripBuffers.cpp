/*
 * Allocates and frees the arrays that hold a batch of strips and the row of points passed between
 * bands. allocate() turns grid dimensions into sizes and reserve() obtains the memory, dropping
 * what was held before. A refused allocation throws nothing, so ready() has to be asked before the
 * strip arrays are used.
 */
#include "grid/StripBuffers.h"

#include <algorithm>
#include <new>

namespace ZelvikGrid {

void StripBuffers::allocate(int numI, int numJ, int tileColumns, int64_t batchVertices)
{
  release();
  const int64_t columnVertices = 2 * int64_t(std::max(numI, 0));
  const int64_t gridVertices = columnVertices * int64_t(std::max(numJ, 0));
  // For 1000 x 500 points and batches of 65536, one strip needs 2000 vertices and the grid
  // 1000000, so the capacity is 65536, with 32769 strips.
  const int64_t capacity = std::max(columnVertices, std::min(gridVertices, batchVertices));
  // A strip keeps at least three vertices, a polyline two; a tile's walk visits its columns,
  // its neighbour's first and at most one more.
  reserve(capacity, capacity / 2 + 1, int64_t(tileColumns) + 4);
}

void StripBuffers::reserve(int64_t vertices, int64_t strips, int64_t rowPoints)
{
  release();
  m_capacity = vertices;
  const size_t n = size_t(vertices);
  m_vertices = new (std::nothrow) float[n * 3];
  m_normals = new (std::nothrow) float[n * 3];
  m_texCoords = new (std::nothrow) float[n * 2];
  m_colors = new (std::nothrow) float[n * 4];
  m_firsts = new (std::nothrow) GLint[size_t(strips)];
  m_counts = new (std::nothrow) GLsizei[size_t(strips)];
  m_row = new (std::nothrow) StripPoint[size_t(rowPoints)];
  // Unlike m_capacity, this falls to 0 when the memory is refused.
  m_rowCapacity = m_row != nullptr ? rowPoints : 0;
}

void StripBuffers::release()
{
  delete[] m_vertices;
  delete[] m_normals;
  delete[] m_texCoords;
  delete[] m_colors;
  delete[] m_firsts;
  delete[] m_counts;
  delete[] m_row;
  // Nulling the pointers lets release() run again, as it does from allocate(), reserve() and the
  // destructor, without a double delete.
  m_vertices = nullptr;
  m_normals = nullptr;
  m_texCoords = nullptr;
  m_colors = nullptr;
  m_firsts = nullptr;
  m_counts = nullptr;
  m_capacity = 0;
  m_row = nullptr;
  m_rowCapacity = 0;
}

bool StripBuffers::ready() const
{
  // m_row is not tested: a missing row does not make the strip arrays unready.
  return m_vertices != nullptr && m_normals != nullptr && m_texCoords != nullptr &&
         m_colors != nullptr && m_firsts != nullptr && m_counts != nullptr;
}

} // namespace ZelvikGrid
