#ifndef ZELVIKNODES_GRIDVALUES_H
#define ZELVIKNODES_GRIDVALUES_H

#include <ZelvikNodes/OivGrid2DView.h>

#include <cmath>

namespace ZelvikGrid {

// How the grid node reads a point: presence and position from the geometry view, the value
// that colours it from the property view when there is one. An absent property value never
// hides a point; the default property value, or else the property view's minimum, stands in.
struct GridValues {
  OivGrid2DView* geometry;
  OivGrid2DView* property;
  bool hasDefaultValue;
  float defaultValue;
  // The sampling step the points are drawn at, for views that read coarser levels there.
  int step = 1;

  // Position and value of (i, j); false, and `value` untouched, when the point is absent.
  bool at(int i, int j, float& x, float& y, float& z, float& value) const
  {
    if (!geometry->getVertexAtStep(i, j, step, x, y, z))
      return false;
    if (property == nullptr) {
      value = z;
      return true;
    }
    if (property->getValueAtStep(i, j, step, value))
      return true;
    value = hasDefaultValue ? defaultValue : property->getMinValue();
    return true;
  }

  // Colour of a present point (i, j) from the colouring view (the property view when there
  // is one). A property value that is absent takes the colour of the default property value
  // when the host set one, as it takes that value; else the view's own colour for it.
  void color(int i, int j, float& r, float& g, float& b) const
  {
    OivGrid2DView* const view = property != nullptr ? property : geometry;
    // A view that reads coarse levels colours a point by the value drawn there; an absent
    // one takes the default property value, else (as a NaN) the view's default colour.
    if (step > 1 && view->getCoarseReads()) {
      float value;
      if (!view->getValueAtStep(i, j, step, value))
        value = property != nullptr && hasDefaultValue ? defaultValue : std::nanf("");
      view->getColorOfValue(value, r, g, b);
      return;
    }
    if (property == nullptr) {
      geometry->getColor(i, j, r, g, b);
      return;
    }
    float value;
    if (hasDefaultValue && !property->getValue(i, j, value)) {
      property->getColorOfValue(defaultValue, r, g, b);
      return;
    }
    property->getColor(i, j, r, g, b);
  }
};

// Builds the geometry view's normals where it caches them and has none up to date, before
// anything reads them.
inline void prepareNormals(OivGrid2DView& view)
{
  if (!view.areNormalsUpdated())
    view.generateDefaultNormals();
}

} // namespace ZelvikGrid

#endif
