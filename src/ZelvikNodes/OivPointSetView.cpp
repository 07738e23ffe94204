#include <ZelvikNodes/OivPointSetView.h>

#include <limits>

OivPointSetView::OivPointSetView(int num)
  : m_num(num)
  , m_bounds{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}
{
  m_bbox.makeEmpty();
}

OivPointSetView::OivPointSetView(const OivPointSetView& other)
  : m_num(other.m_num)
  , m_bbox(other.m_bbox)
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
  return *this;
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
  float lo0 = inf, lo1 = inf, lo2 = inf;
  float hi0 = -inf, hi1 = -inf, hi2 = -inf;
  const int num = m_num;
  for (int p = 0; p < num; ++p) {
    const float* q = getPoint(p);
    const float x = q[0], y = q[1], z = q[2];
    if (x < lo0) lo0 = x;
    if (x > hi0) hi0 = x;
    if (y < lo1) lo1 = y;
    if (y > hi1) hi1 = y;
    if (z < lo2) lo2 = z;
    if (z > hi2) hi2 = z;
  }
  float lo[3] = {lo0, lo1, lo2};
  float hi[3] = {hi0, hi1, hi2};
  for (int a = 0; a < 3; ++a) {
    // An axis on which every coordinate is NaN has no extent to report.
    if (lo[a] > hi[a])
      lo[a] = hi[a] = 0.0f;
    m_bounds[a] = lo[a];
    m_bounds[a + 3] = hi[a];
  }
  m_bbox.setBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}
