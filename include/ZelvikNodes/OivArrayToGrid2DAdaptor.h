#ifndef ZELVIKNODES_OIVARRAYTOGRID2DADAPTOR_H
#define ZELVIKNODES_OIVARRAYTOGRID2DADAPTOR_H

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/ZelvikNodesApi.h>

// Grid view over a caller's float array of numI x numJ values in the grid's linear order,
// point (i, j) at x = i * incI, y = j * incJ, z = its value. The caller owns the array and
// keeps it alive while the adaptor, its copies or a node use it; copies share the array.
// Its reads only read the array, so it allows concurrent reads (OivGrid2DView); a subclass
// whose overrides of the reads are not safe on several threads at once turns them off in
// its constructor.
class ZELVIK_API OivArrayToGrid2DAdaptor : public OivGrid2DView {
public:
  // Scans the whole array for its range and absent count.
  OivArrayToGrid2DAdaptor(float* values, int numI, int numJ, float incI, float incJ,
                          bool normalsCaching);
  OivArrayToGrid2DAdaptor(const OivArrayToGrid2DAdaptor& other);
  OivArrayToGrid2DAdaptor& operator=(const OivArrayToGrid2DAdaptor& other);
  ~OivArrayToGrid2DAdaptor() override;

  bool isValidAt(int i, int j) override;
  // Every cell may be drawn.
  bool isCellValidAt(int i, int j) override;
  bool getValue(int i, int j, float& value) override;
  bool getVertex(int i, int j, float& x, float& y, float& z) override;
  void getVertex2(int i, int j, float& x, float& y) override;
  bool getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax, float& yMin,
                 float& yMax) override;
  // Blocks of 50 x 50 cells; those in an odd block column and odd block row answer false.
  bool isTriangleTypeCounterClock(int i, int j) override;
  // Straight from the array; a subclass's view reads through its getValue instead.
  void scanGridRange(int i0, int i1, int j0, int j1, float& min, float& max,
                     int64_t& numAbsent) override;
  void readRow(int i0, int i1, int j, float* values) override;

  virtual float* getValues();
  // The raw value, absent or not.
  virtual float getValue(int i, int j);
  // Writes into the caller's array; range, normals and nodes are not refreshed.
  virtual void setValue(int i, int j, double value);

  float getIncI() const { return m_incI; }
  float getIncJ() const { return m_incJ; }

protected:
  float* m_values;
  float m_incJ;
  float m_incI;
};

#endif
