/*
 * Presents a caller's float array as a point set; copies share the array and the destructor leaves
 * it alone, so it must outlive every adaptor that points at it.
 */
#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>

OivArrayToPointSetAdaptor::OivArrayToPointSetAdaptor(float* values, int num)
  : OivPointSetView(num)
  , m_values(values)
{
  setConcurrentReads(true);
  commonConstructor();
}

OivArrayToPointSetAdaptor::OivArrayToPointSetAdaptor(const OivArrayToPointSetAdaptor& other)
  : OivPointSetView(other)
  , m_values(other.m_values)
{
}

OivArrayToPointSetAdaptor&
OivArrayToPointSetAdaptor::operator=(const OivArrayToPointSetAdaptor& other)
{
  OivPointSetView::operator=(other);
  m_values = other.m_values;
  return *this;
}

OivArrayToPointSetAdaptor::~OivArrayToPointSetAdaptor()
{
}
