#ifndef ZELVIK_TESTS_GRIDSCENES_H
#define ZELVIK_TESTS_GRIDSCENES_H

// Grid scenes for the render, pick and write tests: a float array with an adaptor over it,
// and a scene root with a camera, a light from the viewer and two-sided lighting.

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>

#include <Inventor/SbLinear.h>

#include <functional>
#include <memory>
#include <vector>

class SoCamera;
class SoNode;
class SoPickedPoint;
class SoSeparator;
class SbViewportRegion;

namespace zelvik_test {

// A numI x numJ float array filled by value(i, j), and an adaptor over it. The array and
// the adaptor live as long as this object; neither is copied.
class GeneratedGrid {
public:
  GeneratedGrid(int numI, int numJ, const std::function<float(int, int)>& value, float incI = 1.f,
                float incJ = 1.f, bool normalsCaching = true);
  GeneratedGrid(const GeneratedGrid&) = delete;
  GeneratedGrid& operator=(const GeneratedGrid&) = delete;

  OivArrayToGrid2DAdaptor* view() { return m_view.get(); }
  float* values() { return m_values.data(); }

private:
  std::vector<float> m_values;
  std::unique_ptr<OivArrayToGrid2DAdaptor> m_view;
};

// Checks `view`'s readRow and scanGridRange against its getValue and the point-by-point
// range scan: the whole grid, ranges beyond it (scans only), single points, a part of a row
// and the last rows.
void expectRowReadsMatchValues(OivGrid2DView& view);

float flatValue(int i, int j);
// A value that is absent for every grid view.
float absentValue();

// A referenced root: camera, a directional light shining along the view direction,
// two-sided lighting (strips wind both ways), then `extra` nodes in order, then `shape`.
// The caller unrefs the root.
SoSeparator* makeGridScene(SoCamera* camera, SoNode* shape,
                           const std::vector<SoNode*>& extra = {});

// A perspective camera at `position` looking at `target`, with near and far planes that
// keep everything between 1 and 10000 units away.
SoCamera* makePerspectiveCamera(const SbVec3f& position, const SbVec3f& target);

// Applies an SoRayPickAction with a ray from `from` along `direction` (object space of
// `root`) and returns the nearest picked point's position, or false when nothing was hit.
bool pickAlongRay(SoNode* root, const SbViewportRegion& viewport, const SbVec3f& from,
                  const SbVec3f& direction, SbVec3f& hit);

} // namespace zelvik_test

#endif
