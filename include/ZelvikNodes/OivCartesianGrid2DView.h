#ifndef ZELVIKNODES_OIVCARTESIANGRID2DVIEW_H
#define ZELVIKNODES_OIVCARTESIANGRID2DVIEW_H

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/ZelvikNodesApi.h>

// Regular lattice view, point (i, j) at x = i * incI, y = j * incJ, z = the value that a
// host's subclass supplies. Caches normals from construction. It does not scan values: the
// subclass calls findGridMinMax() once its data is reachable, or the host sets the range.
class ZELVIK_API OivCartesianGrid2DView : public OivGrid2DView {
public:
  OivCartesianGrid2DView(int numI, int numJ, float incI, float incJ);
  OivCartesianGrid2DView(const OivCartesianGrid2DView& other);
  OivCartesianGrid2DView& operator=(const OivCartesianGrid2DView& other);
  ~OivCartesianGrid2DView() override;

  bool getVertex(int i, int j, float& x, float& y, float& z) override;

  float getIncI() const { return m_incI; }
  float getIncJ() const { return m_incJ; }

protected:
  float m_incJ;
  float m_incI;
};

#endif
