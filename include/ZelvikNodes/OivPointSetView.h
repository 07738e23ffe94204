#ifndef ZELVIKNODES_OIVPOINTSETVIEW_H
#define ZELVIKNODES_OIVPOINTSETVIEW_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/SbBox3f.h>

// A point cloud as the point-set node reads it: a count, the coordinates of each point
// (three floats x, y, z) and the axis-aligned bounds of all points. The host owns the
// points and the view; a concrete view calls commonConstructor as the last step of its
// constructor, once getPoint serves every index. One thread at a time per view, unless the
// view allows concurrent reads: then the passes over all its points (its bounds, a node's
// bucketing) and a render's gathering of the points it draws call getPoint from several
// threads at once. A point whose x is exactly -100.0 marks an undefined point, which the
// node never draws or picks; the bounds include it.
class ZELVIK_API OivPointSetView {
public:
  explicit OivPointSetView(int num);
  OivPointSetView(const OivPointSetView& other);
  OivPointSetView& operator=(const OivPointSetView& other);

  // The three coordinates of point `index`, 0 <= index < getNum(); not range-checked.
  virtual const float* getPoint(int index) const = 0;

  virtual ~OivPointSetView();

  // Whether the points can be read now. A node asks at the start of every render, pick and
  // primitive generation, and at attachment, and reads nothing of a view that answers
  // false. True unless a view says otherwise.
  virtual bool isReadable();

  int getNum() const { return m_num; }

  // Minima then maxima; a view of no point reports zeros.
  void getBounds(float& xMin, float& yMin, float& zMin, float& xMax, float& yMax,
                 float& zMax) const;

  // The minimum and the maximum corner, three floats each, alive as long as the view.
  const float* getMinValue() const { return m_bounds; }
  const float* getMaxValue() const { return m_bounds + 3; }

  // Whether several threads may call getPoint at once, so that the passes over all points
  // run on the library's threads (ZelvikNodes::setMaxThreads). Off for a view of the host's
  // own; the array adaptor turns it on. A view whose getPoint writes shared state, such as a
  // scratch buffer it returns, keeps it off.
  void setConcurrentReads(bool on) { m_concurrentReads = on; }
  bool getConcurrentReads() const { return m_concurrentReads; }

  // A render is about to read point `index`, 0 <= index < getNum(), among a few points it
  // names before reading them: a view over slow storage may start reading it. Called from
  // the threads that read the points. Does nothing unless a view says otherwise.
  virtual void willRead(int index) const;

protected:
  // Scans every point once for the bounds; NaN coordinates never move a bound.
  void commonConstructor();

  int m_num;
  SbBox3f m_bbox;
  float m_bounds[6];

private:
  bool m_concurrentReads;

  // Smallest and largest coordinates of points [begin, end), into lo and hi.
  void scanBounds(int begin, int end, float lo[3], float hi[3]) const;
};

#endif
