/*
 * Places grid point (i, j) at (i * m_incI, j * m_incJ) and takes both z and the validity result
 * from getValue; normals caching starts on, and the constructor leaves the value range unscanned.
 */
#include <ZelvikNodes/OivCartesianGrid2DView.h>

OivCartesianGrid2DView::OivCartesianGrid2DView(int numI, int numJ, float incI, float incJ)
  : OivGrid2DView(numI, numJ, true), m_incJ(incJ), m_incI(incI)
{
}

OivCartesianGrid2DView::OivCartesianGrid2DView(const OivCartesianGrid2DView& other)
  : OivGrid2DView(other), m_incJ(other.m_incJ), m_incI(other.m_incI)
{
}

OivCartesianGrid2DView& OivCartesianGrid2DView::operator=(const OivCartesianGrid2DView& other)
{
  OivGrid2DView::operator=(other);
  m_incJ = other.m_incJ;
  m_incI = other.m_incI;
  return *this;
}

OivCartesianGrid2DView::~OivCartesianGrid2DView() = default;

bool OivCartesianGrid2DView::getVertex(int i, int j, float& x, float& y, float& z)
{
  x = float(double(i) * double(m_incI));
  y = float(double(j) * double(m_incJ));
  return getValue(i, j, z);
}
