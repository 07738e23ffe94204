/*
 * Keeps a list of view indices for one box, either in malloc'd memory of its own or borrowed from
 * the caller, and optionally an order of positions into that list. One flag per array records who
 * owns it and so decides what is freed. Borrowed arrays are never written: addPoint first takes a
 * copy through ownIndices. Changing or replacing the list drops the order, so makeDrawOrder has to
 * run after the last change.
 */
#include <ZelvikNodes/OivPSBucket.h>

#include <ZelvikNodes/OivPointSetView.h>

#include "gl/BoxOutline.h"
#include "points/FixedShuffle.h"

#include <algorithm>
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
  , m_drawOrder(nullptr)
  , m_capacity(0)
  , m_indicesBorrowed(false)
  , m_orderBorrowed(false)
  , m_listInDrawOrder(false)
{
}

OivPSBucket::~OivPSBucket()
{
  if (!m_indicesBorrowed)
    std::free(m_pointIndices);
  releaseDrawOrder();
}

// Only the pointers are kept, so both arrays must outlive their use here. With a null order,
// makeDrawOrder can still build one.
void OivPSBucket::borrowPoints(const int32_t* indices, int count, const int32_t* order)
{
  releaseDrawOrder();
  if (!m_indicesBorrowed)
    std::free(m_pointIndices);
  // Read only: every change of the list copies it first.
  m_pointIndices = const_cast<int32_t*>(indices);
  m_numPoints = count > 0 ? count : 0;
  m_capacity = 0;
  m_indicesBorrowed = true;
  m_drawOrder = const_cast<int32_t*>(order);
  m_orderBorrowed = order != nullptr;
  m_listInDrawOrder = false;
}

void OivPSBucket::borrowDrawnPoints(const int32_t* indices, int count)
{
  borrowPoints(indices, count, nullptr);
  // Set after borrowPoints, which clears it.
  m_listInDrawOrder = true;
}

bool OivPSBucket::ownIndices()
{
  if (!m_indicesBorrowed)
    return true;
  const std::size_t capacity = m_numPoints > 0 ? std::size_t(m_numPoints) : 1;
  int32_t* copy = static_cast<int32_t*>(std::malloc(capacity * sizeof(int32_t)));
  if (copy == nullptr)
    return false;
  for (int k = 0; k < m_numPoints; ++k)
    copy[k] = m_pointIndices[k];
  // Back to increasing indices, so the copy no longer serves as its own draw order. Any other list
  // is copied position for position, which keeps a borrowed order valid.
  if (m_listInDrawOrder)
    std::sort(copy, copy + m_numPoints);
  m_pointIndices = copy;
  m_capacity = capacity;
  m_indicesBorrowed = false;
  m_listInDrawOrder = false;
  return true;
}

bool OivPSBucket::makeDrawOrder(uint64_t seed)
{
  // A list in draw order is its own order.
  if (m_orderBorrowed || m_listInDrawOrder)
    return true;
  releaseDrawOrder();
  const int n = m_numPoints;
  int32_t* order =
    static_cast<int32_t*>(std::malloc((n > 0 ? std::size_t(n) : 1) * sizeof(int32_t)));
  if (order == nullptr)
    return false;
  // The order holds positions 0 to n - 1 in the list, not view indices.
  for (int k = 0; k < n; ++k)
    order[k] = k;
  ZelvikPoints::shuffleFixed(order, n, seed);
  m_drawOrder = order;
  return true;
}

void OivPSBucket::releaseDrawOrder()
{
  if (!m_orderBorrowed)
    std::free(m_drawOrder);
  m_drawOrder = nullptr;
  m_orderBorrowed = false;
}

bool OivPSBucket::addPoint(int index)
{
  if (!ownIndices())
    return false;
  releaseDrawOrder();
  if (std::size_t(m_numPoints) == m_capacity) {
    // Grows by half: 16, 24, 36. A copy of 5 borrowed points is exactly full and goes to 16 on the
    // first addition. If realloc fails, the old block and its points remain.
    const std::size_t capacity = m_capacity < 16 ? 16 : m_capacity + m_capacity / 2;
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

// The new block is obtained before the old one is freed, so a null return leaves the bucket
// unchanged. The count is set at once but the entries are uninitialised: the caller must fill all
// of them before they are read.
int32_t* OivPSBucket::allocatePoints(int count)
{
  const std::size_t capacity = count > 0 ? std::size_t(count) : 1;
  int32_t* list = static_cast<int32_t*>(std::malloc(capacity * sizeof(int32_t)));
  if (list == nullptr)
    return nullptr;
  if (!m_indicesBorrowed)
    std::free(m_pointIndices);
  m_indicesBorrowed = false;
  m_listInDrawOrder = false;
  releaseDrawOrder();
  m_pointIndices = list;
  m_capacity = capacity;
  m_numPoints = count > 0 ? count : 0;
  return list;
}

const float* OivPSBucket::getPoint(int k) const
{
  // k is a position in the list, unchecked, and must lie in [0, m_numPoints).
  return m_view->getPoint(m_pointIndices[k]);
}

void OivPSBucket::GLRenderBBox() const
{
  ZelvikGL::drawBoxOutline(m_bbox);
}
