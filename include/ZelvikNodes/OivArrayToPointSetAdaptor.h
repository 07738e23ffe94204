#ifndef ZELVIKNODES_OIVARRAYTOPOINTSETADAPTOR_H
#define ZELVIKNODES_OIVARRAYTOPOINTSETADAPTOR_H

#include <ZelvikNodes/ZelvikNodesApi.h>
#include <ZelvikNodes/OivPointSetView.h>

#include <cstddef>

// Point-set view over a host array of 3 × num floats, interleaved x0, y0, z0, x1, ...
// The array stays the host's and must outlive the view; bounds are scanned once here.
// getPoint only reads the array, so the adaptor allows concurrent reads (OivPointSetView).
class ZELVIK_API OivArrayToPointSetAdaptor : public OivPointSetView {
public:
  OivArrayToPointSetAdaptor(float* values, int num);
  OivArrayToPointSetAdaptor(const OivArrayToPointSetAdaptor& other);
  OivArrayToPointSetAdaptor& operator=(const OivArrayToPointSetAdaptor& other);

  virtual const float* getPoint(int index) const
  {
    return m_values + 3 * static_cast<std::size_t>(index);
  }
  virtual float* getValues() { return m_values; }

  virtual ~OivArrayToPointSetAdaptor();

protected:
  float* m_values;
};

#endif
