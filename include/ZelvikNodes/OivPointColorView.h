#ifndef ZELVIKNODES_OIVPOINTCOLORVIEW_H
#define ZELVIKNODES_OIVPOINTCOLORVIEW_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <cstddef>

// One colour per point of a point set, for ZelvikPointSet::setPointColorView: red, green
// and blue bytes of each point in the point-set view's order, over a host array of 3 × num
// bytes. The host owns the array and keeps it alive while the view or a node uses it. A
// render reads the colours on the threads it reads the points on: several at once when the
// point-set view allows concurrent reads, so a getColor that writes shared state goes with
// a point-set view that keeps them off.
class ZELVIK_API OivPointColorView {
public:
  OivPointColorView(const unsigned char* rgb, int num);
  virtual ~OivPointColorView();

  int getNum() const { return m_num; }
  // The three bytes of point `index`, 0 <= index < getNum(); not range-checked.
  virtual const unsigned char* getColor(int index) const
  {
    return m_rgb + 3 * static_cast<std::size_t>(index);
  }

protected:
  const unsigned char* m_rgb;
  int m_num;
};

#endif
