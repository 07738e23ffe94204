#include "grid/StripBuffers.h"

#include <algorithm>
#include <new>

namespace ZelvikGrid {

void StripBuffers::allocate(int numI, int numJ, int tileColumns, int64_t batchVertices)
{
  release();
  const int64_t columnVertices = 2 * int64_t(std::max(numI, 0));
  const int64_t gridVertices = columnVertices * int64_t(std::max(numJ, 0));
  m_capacity = std::max(columnVertices, std::min(gridVertices, batchVertices));
  const size_t vertices = size_t(m_capacity);
  m_vertices = new (std::nothrow) float[vertices * 3];
  m_normals = new (std::nothrow) float[vertices * 3];
  m_texCoords = new (std::nothrow) float[vertices * 2];
  m_colors = new (std::nothrow) float[vertices * 4];
  // A strip keeps at least three vertices, a polyline two.
  m_firsts = new (std::nothrow) GLint[vertices / 2 + 1];
  m_counts = new (std::nothrow) GLsizei[vertices / 2 + 1];
  // A tile's walk visits its columns, its neighbour's first and at most one more.
  m_row = new (std::nothrow) StripPoint[size_t(tileColumns) + 4];
  m_rowCapacity = m_row != nullptr ? int64_t(tileColumns) + 4 : 0;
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
  return m_vertices != nullptr && m_normals != nullptr && m_texCoords != nullptr &&
         m_colors != nullptr && m_firsts != nullptr && m_counts != nullptr;
}

} // namespace ZelvikGrid
