/*
 * Presents a caller's flat float array as a regular grid whose point (i, j) lies at (i * m_incI, j
 * * m_incJ). The array is neither copied nor freed here: copies of the adaptor point at the same
 * values, so it must outlive them. The constructor scans the value range at once. Range scans and
 * row reads go straight to the array, but only for this exact class; a derived object falls back
 * to the base versions.
 */
#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>

#include "util/ValueRange.h"

#include <limits>
#include <typeinfo>

OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor(float* values, int numI, int numJ, float incI,
                                                 float incJ, bool normalsCaching)
  : OivGrid2DView(numI, numJ, normalsCaching), m_values(values), m_incJ(incJ), m_incI(incI)
{
  // Set before the scan, because findGridMinMax splits its rows among threads only when concurrent
  // reads are allowed.
  setConcurrentReads(true);
  findGridMinMax();
}

OivArrayToGrid2DAdaptor::OivArrayToGrid2DAdaptor(const OivArrayToGrid2DAdaptor& other)
  : OivGrid2DView(other), m_values(other.m_values), m_incJ(other.m_incJ), m_incI(other.m_incI)
{
}

OivArrayToGrid2DAdaptor& OivArrayToGrid2DAdaptor::operator=(const OivArrayToGrid2DAdaptor& other)
{
  OivGrid2DView::operator=(other);
  m_values = other.m_values;
  m_incJ = other.m_incJ;
  m_incI = other.m_incI;
  return *this;
}

OivArrayToGrid2DAdaptor::~OivArrayToGrid2DAdaptor() = default;

bool OivArrayToGrid2DAdaptor::isValidAt(int i, int j)
{
  return isValid(getValue(i, j));
}

bool OivArrayToGrid2DAdaptor::isCellValidAt(int, int)
{
  return true;
}

bool OivArrayToGrid2DAdaptor::getValue(int i, int j, float& value)
{
  value = m_values[getIndex(i, j)];
  return isValid(value);
}

bool OivArrayToGrid2DAdaptor::getVertex(int i, int j, float& x, float& y, float& z)
{
  // The product is formed in double and rounded once: an index above 2^24 would already lose its
  // last digit as a float.
  x = float(double(i) * double(m_incI));
  y = float(double(j) * double(m_incJ));
  return getValue(i, j, z);
}

void OivArrayToGrid2DAdaptor::getVertex2(int i, int j, float& x, float& y)
{
  x = float(double(i) * double(m_incI));
  y = float(double(j) * double(m_incJ));
}

bool OivArrayToGrid2DAdaptor::getLimit2(int i0, int i1, int j0, int j1, float& xMin,
                                        float& xMax, float& yMin, float& yMax)
{
  float x, y;
  getVertex2(i0, j0, x, y);
  xMin = xMax = x;
  yMin = yMax = y;
  // With the first corner above, all four are visited, so negative increments work too: incI = -2
  // over i 0..3 gives x from -6 to 0.
  const int cornerI[3] = {i0, i1, i1};
  const int cornerJ[3] = {j1, j0, j1};
  for (int k = 0; k < 3; ++k) {
    getVertex2(cornerI[k], cornerJ[k], x, y);
    if (x > xMax)
      xMax = x;
    if (x < xMin)
      xMin = x;
    if (y > yMax)
      yMax = y;
    if (y < yMin)
      yMin = y;
  }
  return true;
}

bool OivArrayToGrid2DAdaptor::isTriangleTypeCounterClock(int i, int j)
{
  // False only where both 50-point blocks are odd: (60, 70) gives 1 and 1, so false; (60, 20)
  // gives 1 and 0, so true.
  return !((i / 50) % 2 != 0 && (j / 50) % 2 != 0);
}

void OivArrayToGrid2DAdaptor::scanGridRange(int i0, int i1, int j0, int j1, float& min,
                                            float& max, int64_t& numAbsent)
{
  // A subclass may override getValue, which a direct read of the array would bypass.
  if (typeid(*this) != typeid(OivArrayToGrid2DAdaptor)) {
    OivGrid2DView::scanGridRange(i0, i1, j0, j1, min, max, numAbsent);
    return;
  }
  startRangeScan(i0, i1, j0, j1, min, max, numAbsent);
  for (int j = j0; j < j1 && i0 < i1; ++j)
    ZelvikUtil::widenByValues(m_values + getIndex(i0, j), i1 - i0, m_AbsentValue, min, max,
                              numAbsent);
}

void OivArrayToGrid2DAdaptor::readRow(int i0, int i1, int j, float* values)
{
  if (typeid(*this) != typeid(OivArrayToGrid2DAdaptor)) {
    OivGrid2DView::readRow(i0, i1, j, values);
    return;
  }
  const float* row = m_values + getIndex(i0, j);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < i1 - i0; ++k)
    values[k] = isValid(row[k]) ? row[k] : nan;
}

float* OivArrayToGrid2DAdaptor::getValues()
{
  return m_values;
}

float OivArrayToGrid2DAdaptor::getValue(int i, int j)
{
  return m_values[getIndex(i, j)];
}

void OivArrayToGrid2DAdaptor::setValue(int i, int j, double value)
{
  // Neither the stored value range nor cached normals follow this write; findGridMinMax and
  // updateNormals renew them.
  m_values[getIndex(i, j)] = float(value);
}
