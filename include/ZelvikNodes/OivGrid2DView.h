#ifndef ZELVIKNODES_OIVGRID2DVIEW_H
#define ZELVIKNODES_OIVGRID2DVIEW_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/SbColor.h>

#include <cmath>
#include <cstdint>

class SoMFColor;

// Abstract access to a host's two-dimensional grid of numI x numJ values, point (i, j) at
// linear index i + j * numI. The host owns the data and the view; the view owns its
// normals cache and its colour table, and a copy of a view owns its own colour table and
// starts without a normals cache. One thread at a time per view, with one exception: a view
// that allows concurrent reads (setConcurrentReads) has its range scan and its normals
// cache computed on several threads at once, which then call isValidAt, getValue and
// getVertex of the view at the same time; and a grid node's render walks its strips on
// several threads, which call getVertex, getValue, getNormal, isCellValidAt,
// isTriangleTypeCounterClock and, in colour-table mode, getColor and getColorOfValue at the
// same time. A negative dimension makes an empty view,
// 0 x 0.
class ZELVIK_API OivGrid2DView {
public:
  OivGrid2DView(int numI, int numJ, bool normalsCaching);
  OivGrid2DView(const OivGrid2DView& other);
  OivGrid2DView& operator=(const OivGrid2DView& other);

  // Whether the data can be read now; called before every pass over the data.
  virtual bool resetGridReference();
  // New dimensions; drops the normals cache and the colour table, keeps the range.
  virtual void reset(int numI, int numJ);
  virtual bool isValidAt(int i, int j) = 0;
  virtual bool isCellValidAt(int i, int j) = 0;
  virtual bool getValue(int i, int j, float& value) = 0;
  virtual bool getVertex(int i, int j, float& x, float& y, float& z) = 0;
  virtual void getVertex2(int i, int j, float& x, float& y) = 0;
  // Horizontal extent of the sub-grid with corner points (i0, j0) and (i1, j1), both included.
  virtual bool getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax, float& yMin,
                         float& yMax) = 0;
  virtual bool isTriangleTypeCounterClock(int i, int j);
  virtual void setNormalsCaching(bool on);
  virtual bool getNormalsCaching();
  virtual void generateDefaultNormals();
  // Fills the cache over [i0, i1) x [j0, j1), allocating the whole cache first if needed.
  virtual void updateNormals(int i0, int i1, int j0, int j1);
  // Cached step-1 normal when caching with a cache, else computed `step` points apart.
  virtual void getNormal(int i, int j, float& nx, float& ny, float& nz, int step);
  virtual void getColor(int i, int j, float& r, float& g, float& b);
  virtual void getTextureCoordinates(int i, int j, float& s, float& t);

protected:
  virtual bool computeNormal(int i, int j, float& nx, float& ny, float& nz, int step);

public:
  // Last in the virtual table, after the operations above, so that their order is kept.
  virtual ~OivGrid2DView();

  // Position and value of (i, j) as a render draws them at a sampling step of `step` along
  // both directions: getVertex and getValue, unless the view reads coarser levels of its
  // data (getCoarseReads) and the step is above 1, when the level that matches the step
  // answers.
  bool getVertexAtStep(int i, int j, int step, float& x, float& y, float& z)
  {
    return step > 1 && m_coarseReads ? getCoarseVertex(i, j, step, x, y, z)
                                     : getVertex(i, j, x, y, z);
  }
  bool getValueAtStep(int i, int j, int step, float& value)
  {
    return step > 1 && m_coarseReads ? getCoarseValue(i, j, step, value) : getValue(i, j, value);
  }
  // Whether reads at a step above 1 come from coarser levels of the data. Off unless a view
  // that has such levels turns it on.
  bool getCoarseReads() const { return m_coarseReads; }

  // False for a NaN and for the process-wide absent value.
  static bool isValid(float value) { return !std::isnan(value) && value != m_AbsentValue; }
  static void setAbsentValue(float value);

  int getNumI() const { return m_numI; }
  int getNumJ() const { return m_numJ; }
  float getMinValue() const { return m_minValue; }
  float getMaxValue() const { return m_maxValue; }
  void setGridMinMax(float min, float max);
  // Whole-grid scan into the view's range and absent count.
  void findGridMinMax();
  // Scan of [i0, i1) x [j0, j1), clamped to the grid; only ever widens the view's range.
  void findGridMinMax(int i0, int i1, int j0, int j1, float& min, float& max, int& numAbsent);
  bool areNormalsUpdated() const { return !m_normalsCaching || m_normalsX != nullptr; }
  // Whether several threads may read the view at once (isValidAt, isCellValidAt, getValue,
  // getVertex, getNormal, isTriangleTypeCounterClock and the normal computation), so that
  // the whole-grid passes and a render's strip walking run on the library's threads
  // (ZelvikNodes::setMaxThreads). Off for a view of the host's own; the array adaptor and
  // the mapped view turn it on. A view whose reads change shared state keeps it off.
  void setConcurrentReads(bool on) { m_concurrentReads = on; }
  bool getConcurrentReads() const { return m_concurrentReads; }
  // Whether the view reads fastest along long runs of whole rows, as a file read in place
  // does: a grid node's tile scan then gives each thread whole rows across the grid.
  // Otherwise it reads a tile row and a few tiles at a time, which keeps a view that reads
  // through a cache of blocks to a few blocks per thread. Off unless a view turns it on; the
  // mapped view does.
  void setRowOrderScans(bool on) { m_rowOrderScans = on; }
  bool getRowOrderScans() const { return m_rowOrderScans; }
  // A normals cache (12 bytes a grid point) larger than `bytes` is not built: the view
  // switches caching off, warns once and computes normals when asked. A negative value
  // removes the host's limit, which is the default. Whatever the host sets, a cache larger
  // than a quarter of the machine's physical memory is not built. For every view of the
  // process.
  static void setNormalsCacheLimit(int64_t bytes);
  // The limit in force in bytes: the host's, or a quarter of physical memory if lower.
  static int64_t getNormalsCacheLimit();
  // Copies `numColors` entries of `colors`; value offset + k takes colour k.
  void setColorTable(int numColors, const SbColor* colors, int offset);
  void resetColorTable();
  bool isColorTableMode() const { return m_colorTableMode; }
  void setDefaultColor(float r, float g, float b);
  // The colour getColor gives a point of `value`: its colour-table entry, else the default.
  void getColorOfValue(float value, float& r, float& g, float& b) const;
  void setTexture1D(bool on);
  int getNumAbsentValues() const { return m_numAbsentValues; }

  // Shared by every grid view of the process; initially the largest finite float.
  static float m_AbsentValue;

protected:
  // After the destructor in the virtual table, so that the order above is kept: the reads at
  // a step above 1 of a view with coarse reads on. Here getVertex and getValue.
  virtual bool getCoarseVertex(int i, int j, int step, float& x, float& y, float& z);
  virtual bool getCoarseValue(int i, int j, int step, float& value);
  void setCoarseReads(bool on) { m_coarseReads = on; }

public:
  // Widens [min, max] by every value the coarse levels give a point of [i0, i1] x [j0, j1]
  // (both included) at any step, so that a tile's box holds what it draws there; false, and
  // nothing widened, here and for a view without coarse reads.
  virtual bool widenToCoarseValues(int i0, int i1, int j0, int j1, float& min, float& max);

  // Last in the virtual table, after widenToCoarseValues. The scan of findGridMinMax over
  // [i0, i1) x [j0, j1) on the calling thread, without asking resetGridReference and without
  // touching the view's range: min and max are FLT_MAX and -FLT_MAX when no value is valid.
  // Several ranges may be scanned at once on a view that allows concurrent reads. Here
  // through getValue; a view that reads its data faster overrides it (findGridMinMax and a
  // grid node's tile scan use it).
  virtual void scanGridRange(int i0, int i1, int j0, int j1, float& min, float& max,
                             int64_t& numAbsent);
  // `values` receives the i1 - i0 values of points [i0, i1) of row j, all inside the grid:
  // each value, NaN where the point is absent. Here through getValue; called as getValue is,
  // by a grid node's tile scan when it records step errors.
  virtual void readRow(int i0, int i1, int j, float* values);

protected:
  // scanGridRange through readRow, a part of a row at a time: for a view whose readRow is
  // much faster than a getValue per point.
  void scanGridRangeByRows(int i0, int i1, int j0, int j1, float& min, float& max,
                           int64_t& numAbsent);
  // getLimit2 of a view whose positions are a lattice: the corners (i0, j0) and (i1, j1)
  // from getVertex2 give the extent, whatever the signs of the spacings.
  bool latticeLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax, float& yMin,
                     float& yMax);

  int64_t getIndex(int i, int j) const { return int64_t(i) + int64_t(j) * int64_t(m_numI); }
  // The start of a range scan: the half-open bounds cut to the grid, min and max at FLT_MAX
  // and -FLT_MAX, no point absent yet.
  void startRangeScan(int& i0, int& i1, int& j0, int& j1, float& min, float& max,
                      int64_t& numAbsent) const;

  int m_numJ;
  int m_numI;
  float m_minValue;
  float m_maxValue;
  float* m_normalsX;
  float* m_normalsY;
  float* m_normalsZ;
  bool m_colorTableMode;
  int m_colorTableOffset;
  SoMFColor* m_colorTable;
  float m_defaultColor[3];
  bool m_texture1D;
  int m_numAbsentValues;
  bool m_normalsCaching;

private:
  bool m_concurrentReads;
  bool m_rowOrderScans = false;
  bool m_coarseReads;
  bool m_normalsLimitWarned;

  // The serial scan of [i0, i1) x [j0, j1), inside the grid, into the running range.
  void scanRows(int i0, int i1, int j0, int j1, float& min, float& max, int64_t& absent);
  // Step-1 normals of [i0, i1) x [j0, j1), inside the grid, into the cache.
  void computeNormalRows(int i0, int i1, int j0, int j1);
  // Half-open range bounds cut to the grid.
  void clampToGrid(int& i0, int& i1, int& j0, int& j1) const;
  // The three arrays of `count` entries; false, with caching off, when they do not fit.
  bool allocateNormals(int64_t count);
  void releaseNormals();
  void copyColorTable(const OivGrid2DView& other);
};

#endif
