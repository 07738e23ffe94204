#ifndef ZELVIKNODES_OIVPSBUCKET_H
#define ZELVIKNODES_OIVPSBUCKET_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/SbBox3f.h>

#include <cstddef>
#include <cstdint>

class OivPointSetView;

// One cell of a point-set node's bucket grid: the cell's box and the view indices of the
// points filed into it, in increasing order (or in the bucket's fixed draw order, for a
// list borrowed so). Owned by the node; the view is not.
class ZELVIK_API OivPSBucket {
public:
  OivPSBucket(OivPointSetView* view, float xMin, float yMin, float zMin, float xMax,
              float yMax, float zMax);
  ~OivPSBucket();

  OivPSBucket(const OivPSBucket&) = delete;
  OivPSBucket& operator=(const OivPSBucket&) = delete;

  // Appends view index `index`, growing the list geometrically; false, and nothing
  // appended, when memory runs out.
  bool addPoint(int index);
  // Replaces the list by room for exactly `count` indices, which the caller fills in
  // increasing order; the bucket then holds `count` points. Null, and the bucket unchanged,
  // when memory runs out.
  int32_t* allocatePoints(int count);

  // Reads the bucket's `count` indices, and its draw order when `order` is not null, from
  // storage the caller keeps alive and unchanged while the bucket uses it (a mapped index):
  // nothing is copied until the list changes. A borrowed order stands for makeDrawOrder's.
  void borrowPoints(const int32_t* indices, int count, const int32_t* order);
  // Borrows, likewise, a list kept in the bucket's fixed draw order instead of increasing
  // order: the list of borrowPoints permuted by that order, so that a thinned frame keeps
  // the first m_numKept entries (read in increasing order) and needs no m_drawOrder.
  void borrowDrawnPoints(const int32_t* indices, int count);
  bool arePointsBorrowed() const { return m_indicesBorrowed; }
  bool isListInDrawOrder() const { return m_listInDrawOrder; }

  // Makes m_drawOrder, a pseudo-random permutation of the positions 0 .. m_numPoints - 1
  // fixed by `seed`; false, and no order, when memory runs out.
  bool makeDrawOrder(uint64_t seed);
  void releaseDrawOrder();

  // Coordinates of the bucket's k-th point, 0 <= k < m_numPoints.
  const float* getPoint(int k) const;
  // View index of the bucket's k-th point.
  int getIndex(int k) const { return m_pointIndices[k]; }

  // The cell outline as one light-blue line strip: bottom rectangle, one vertical edge,
  // top rectangle.
  void GLRenderBBox() const;

  // Own storage rather than a toolkit SoMFInt32, whose 32-bit byte sizes cap a list at
  // 2^28 entries.
  int32_t* m_pointIndices;
  SbBox3f m_bbox;
  OivPointSetView* m_view;
  int m_numPoints;
  bool m_visible;
  int m_step;
  // Points the last frame drew of the bucket: its share of the frame's kept points.
  int m_numKept;
  // Positions into m_pointIndices in a fixed pseudo-random order, for thinning that draws
  // the same points frame after frame: a frame draws the first m_numKept of them. Null
  // unless the node's stable thinning made it.
  int32_t* m_drawOrder;

private:
  std::size_t m_capacity;
  // m_pointIndices, m_drawOrder are the caller's (borrowPoints), not the bucket's to free.
  bool m_indicesBorrowed;
  bool m_orderBorrowed;
  bool m_listInDrawOrder;

  // Copies borrowed indices, in increasing order, before the list changes; false when the
  // copy cannot be made.
  bool ownIndices();
};

#endif
