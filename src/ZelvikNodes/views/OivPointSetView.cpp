#include <ZelvikNodes/OivPointSetView.h>

#include "util/ParallelFor.h"

#include <cstdint>
#include <limits>

namespace {

// Points a chunk of the bounds scan holds at least, so that a chunk outweighs its task.
const int64_t kPointsPerChunk = 1 << 16;

} // namespace

OivPointSetView::OivPointSetView(int num)
  : m_num(num)
  , m_bounds{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}
  , m_concurrentReads(false)
{
  m_bbox.makeEmpty();
}

OivPointSetView::OivPointSetView(const OivPointSetView& other)
  : m_num(other.m_num)
  , m_bbox(other.m_bbox)
  , m_concurrentReads(other.m_concurrentReads)
{
  for (int a = 0; a < 6; ++a)
    m_bounds[a] = other.m_bounds[a];
}

OivPointSetView& OivPointSetView::operator=(const OivPointSetView& other)
{
  m_num = other.m_num;
  m_bbox = other.m_bbox;
  for (int a = 0; a < 6; ++a)
    m_bounds[a] = other.m_bounds[a];
  m_concurrentReads = other.m_concurrentReads;
  return *this;
}

void OivPointSetView::willRead(int) const {}

bool OivPointSetView::isReadable()
{
  return true;
}

OivPointSetView::~OivPointSetView()
{
}

void OivPointSetView::getBounds(float& xMin, float& yMin, float& zMin, float& xMax,
                                float& yMax, float& zMax) const
{
  xMin = m_bounds[0];
  yMin = m_bounds[1];
  zMin = m_bounds[2];
  xMax = m_bounds[3];
  yMax = m_bounds[4];
  zMax = m_bounds[5];
}

void OivPointSetView::commonConstructor()
{
  if (m_num <= 0)
    return;
  // Starting from the empty interval lets a NaN in any point, the first included, be
  // ignored like everywhere else: NaN fails both comparisons.
  const float inf = std::numeric_limits<float>::infinity();
  float lo[3] = {inf, inf, inf};
  float hi[3] = {-inf, -inf, -inf};
  const int numChunks = ZelvikUtil::chunkCount(m_num, kPointsPerChunk, m_concurrentReads);
  if (numChunks == 1) {
    scanBounds(0, m_num, lo, hi);
  } else {
    // Each chunk's bounds are the first of its smallest and largest coordinates; taken in
    // chunk order with the same comparisons, they give what one pass in point order gives.
    float chunkLo[ZelvikUtil::kMaxChunks][3];
    float chunkHi[ZelvikUtil::kMaxChunks][3];
    ZelvikUtil::forEachChunk(m_num, numChunks, [&](int chunk, int64_t begin, int64_t end) {
      for (int a = 0; a < 3; ++a) {
        chunkLo[chunk][a] = inf;
        chunkHi[chunk][a] = -inf;
      }
      scanBounds(int(begin), int(end), chunkLo[chunk], chunkHi[chunk]);
    });
    for (int chunk = 0; chunk < numChunks; ++chunk)
      for (int a = 0; a < 3; ++a) {
        if (chunkLo[chunk][a] < lo[a])
          lo[a] = chunkLo[chunk][a];
        if (chunkHi[chunk][a] > hi[a])
          hi[a] = chunkHi[chunk][a];
      }
  }
  for (int a = 0; a < 3; ++a) {
    // An axis on which every coordinate is NaN has no extent to report.
    if (lo[a] > hi[a])
      lo[a] = hi[a] = 0.0f;
    m_bounds[a] = lo[a];
    m_bounds[a + 3] = hi[a];
  }
  m_bbox.setBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

void OivPointSetView::scanBounds(int begin, int end, float lo[3], float hi[3]) const
{
  float lo0 = lo[0], lo1 = lo[1], lo2 = lo[2];
  float hi0 = hi[0], hi1 = hi[1], hi2 = hi[2];
  for (int p = begin; p < end; ++p) {
    const float* q = getPoint(p);
    const float x = q[0], y = q[1], z = q[2];
    if (x < lo0) lo0 = x;
    if (x > hi0) hi0 = x;
    if (y < lo1) lo1 = y;
    if (y > hi1) hi1 = y;
    if (z < lo2) lo2 = z;
    if (z > hi2) hi2 = z;
  }
  lo[0] = lo0;
  lo[1] = lo1;
  lo[2] = lo2;
  hi[0] = hi0;
  hi[1] = hi1;
  hi[2] = hi2;
}
