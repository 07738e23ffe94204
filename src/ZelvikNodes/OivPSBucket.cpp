/*
 * Keeps one box's share of a point cloud as a list of indices into the view, which holds the
 * coordinates. The list grows through addPoint or is sized at once by allocatePoints; both use the
 * malloc family, matching the free in the destructor.
 */
#include <ZelvikNodes/OivPSBucket.h>

#include <ZelvikNodes/OivPointSetView.h>

#include "BoxOutline.h"

#include <cstdlib>

OivPSBucket::OivPSBucket(OivPointSetView* view, float xMin, float yMin, float zMin,
                         float xMax, float yMax, float zMax)
  : m_pointIndices(nullptr)
  , m_bbox(xMin, yMin, zMin, xMax, yMax, zMax)
  , m_view(view)
  , m_numPoints(0)
  , m_visible(false)
  , m_step(1)
  , m_numKept(0)
  , m_capacity(0)
{
}

OivPSBucket::~OivPSBucket()
{
  std::free(m_pointIndices);
}

bool OivPSBucket::addPoint(int index)
{
  if (std::size_t(m_numPoints) == m_capacity) {
    const std::size_t capacity = m_capacity < 16 ? 16 : m_capacity + m_capacity / 2;
    // On failure realloc leaves the old block alone, so the points already added survive.
    void* grown = std::realloc(m_pointIndices, capacity * sizeof(int32_t));
    if (grown == nullptr)
      return false;
    m_pointIndices = static_cast<int32_t*>(grown);
    m_capacity = capacity;
  }
  m_pointIndices[m_numPoints] = index;
  ++m_numPoints;
  return true;
}

int32_t* OivPSBucket::allocatePoints(int count)
{
  // At least one entry, so null can only mean failure. The caller must fill the entries, as they
  // already count as points.
  const std::size_t capacity = count > 0 ? std::size_t(count) : 1;
  int32_t* list = static_cast<int32_t*>(std::malloc(capacity * sizeof(int32_t)));
  if (list == nullptr)
    return nullptr;
  std::free(m_pointIndices);
  m_pointIndices = list;
  m_capacity = capacity;
  m_numPoints = count > 0 ? count : 0;
  return list;
}

const float* OivPSBucket::getPoint(int k) const
{
  return m_view->getPoint(m_pointIndices[k]);
}

void OivPSBucket::GLRenderBBox() const
{
  ZelvikGL::drawBoxOutline(m_bbox);
}
