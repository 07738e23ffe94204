#ifndef ZELVIKNODES_OIVPOINTSETVIEW_H
#define ZELVIKNODES_OIVPOINTSETVIEW_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/SbBox3f.h>

// A point cloud as the point-set node reads it: a count, the coordinates of each point
// (three floats x, y, z) and the axis-aligned bounds of all points. The host owns the
// points and the view; a concrete view calls commonConstructor as the last step of its
// constructor, once getPoint serves every index.
class ZELVIK_API OivPointSetView {
public:
  explicit OivPointSetView(int num);
  OivPointSetView(const OivPointSetView& other);
  OivPointSetView& operator=(const OivPointSetView& other);

  // The three coordinates of point `index`, 0 <= index < getNum(); not range-checked.
  virtual const float* getPoint(int index) const = 0;

  virtual ~OivPointSetView();

  int getNum() const { return m_num; }

  // Minima then maxima; a view of no point reports zeros.
  void getBounds(float& xMin, float& yMin, float& zMin, float& xMax, float& yMax,
                 float& zMax) const;

  // The minimum and the maximum corner, three floats each, alive as long as the view.
  const float* getMinValue() const { return m_bounds; }
  const float* getMaxValue() const { return m_bounds + 3; }

protected:
  // Scans every point once for the bounds; NaN coordinates never move a bound.
  void commonConstructor();

  int m_num;
  SbBox3f m_bbox;
  float m_bounds[6];
};

#endif
