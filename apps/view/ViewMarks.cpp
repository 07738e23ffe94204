/*
 * Builds a small Inventor subgraph once, in the constructor, and afterwards only edits its fields:
 * setPicks rewrites the pick coordinates, the point count and the segment's switch, toggleBox the
 * corners and the switch of the box. Child order carries meaning, since a property node acts on
 * the siblings after it: the pick style and light model cover everything, while the depth setting,
 * yellow and draw style reach only the picks. The box sits in a separator of its own, so its grey
 * and its coordinates do not leak into them.
 */
#include "ViewMarks.h"

#include "common/Scene.h"

#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoDepthBuffer.h>
#include <Inventor/nodes/SoDrawStyle.h>
#include <Inventor/nodes/SoIndexedLineSet.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoLineSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPickStyle.h>
#include <Inventor/nodes/SoPointSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSwitch.h>

#include <cstdio>

namespace zelvik_apps {

ViewMarks::ViewMarks()
{
  // This one reference keeps the whole subgraph alive, even when root() is taken out of a scene;
  // the other node pointers are not counted and are valid only as long as it is held.
  m_root = new SoSeparator;
  m_root->ref();
  SoPickStyle* unpickable = new SoPickStyle;
  unpickable->style = SoPickStyle::UNPICKABLE;
  m_root->addChild(unpickable);
  SoLightModel* unlit = new SoLightModel;
  unlit->model = SoLightModel::BASE_COLOR;
  m_root->addChild(unlit);

  m_box = new SoSwitch;
  m_box->whichChild = SO_SWITCH_NONE;
  SoSeparator* box = new SoSeparator;
  SoMaterial* grey = new SoMaterial;
  grey->diffuseColor.setValue(0.7f, 0.7f, 0.75f);
  box->addChild(grey);
  m_boxCoords = new SoCoordinate3;
  box->addChild(m_boxCoords);
  SoIndexedLineSet* edges = new SoIndexedLineSet;
  // Corner numbers are those toggleBox assigns: bit 0 is high x, bit 1 high y, bit 2 high z. So 0
  // 1 3 2 0 walks round the low-z face, 4 5 7 6 4 the high-z face, and four pairs join them; -1
  // ends each line.
  const int32_t corners[] = {0, 1, 3, 2, 0, -1, 4, 5, 7, 6, 4, -1, 0, 4, -1, 1, 5, -1, 2, 6, -1, 3, 7, -1};
  edges->coordIndex.setValues(0, int(sizeof(corners) / sizeof(corners[0])), corners);
  box->addChild(edges);
  m_box->addChild(box);
  m_root->addChild(m_box);

  // Picks stay visible through the data they lie on.
  SoDepthBuffer* always = new SoDepthBuffer;
  always->test = FALSE;
  m_root->addChild(always);
  SoMaterial* yellow = new SoMaterial;
  yellow->diffuseColor.setValue(1.f, 0.85f, 0.1f);
  m_root->addChild(yellow);
  SoDrawStyle* style = new SoDrawStyle;
  style->pointSize = 9.f;
  style->lineWidth = 2.f;
  m_root->addChild(style);
  m_pickCoords = new SoCoordinate3;
  m_pickCoords->point.setNum(0);
  m_root->addChild(m_pickCoords);
  m_pickPoints = new SoPointSet;
  m_pickPoints->numPoints = 0;
  m_root->addChild(m_pickPoints);
  m_segment = new SoSwitch;
  m_segment->whichChild = SO_SWITCH_NONE;
  SoLineSet* line = new SoLineSet;
  // The line takes the first two pick coordinates, so its switch must stay off until two exist.
  line->numVertices.setValue(2);
  m_segment->addChild(line);
  m_root->addChild(m_segment);
}

ViewMarks::~ViewMarks()
{
  m_root->unref();
}

void ViewMarks::setPicks(const SbVec3f* points, int count)
{
  // setValues overwrites and grows but never shrinks the field, so going from two picks to one
  // would leave the old second point behind. With a count of 0 the pointer is not read.
  m_pickCoords->point.setNum(0);
  if (count > 0)
    m_pickCoords->point.setValues(0, count, points);
  m_pickPoints->numPoints = count;
  m_segment->whichChild = count == 2 ? 0 : SO_SWITCH_NONE;
}

std::string ViewMarks::toggleBox(const Scene& scene)
{
  // The switch itself holds the on/off state. The box is measured only when it is turned on and
  // does not follow later changes of the content.
  if (m_box->whichChild.getValue() == 0) {
    m_box->whichChild = SO_SWITCH_NONE;
    return "bounding box off";
  }
  SoGetBoundingBoxAction bounds(SbViewportRegion(512, 512));
  bounds.apply(scene.content());
  const SbBox3f box = bounds.getBoundingBox();
  if (box.isEmpty())
    return "bounding box: the scene is empty";
  const SbVec3f& lo = box.getMin();
  const SbVec3f& hi = box.getMax();
  // For example k = 5, binary 101, takes high x, low y and high z.
  for (int k = 0; k < 8; ++k)
    m_boxCoords->point.set1Value(k, SbVec3f(k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1],
                                            k & 4 ? hi[2] : lo[2]));
  m_box->whichChild = 0;
  const LocalOrigin& o = scene.origin();
  const float zScale = scene.options().zScale;
  char text[256];
  // Turns local scene coordinates back into the input's: x and y are divided by the metres per
  // unit, z by the vertical scale, then the origin is added. With o.z = 100 and zScale = 2, a
  // local z of 50 reads 125. The sums are in double because a large origin would swallow a float's
  // decimals.
  std::snprintf(text, sizeof(text), "bounding box: x %.3f to %.3f, y %.3f to %.3f, z %.3f to %.3f",
                o.x + double(lo[0]) / o.metresPerUnitX, o.x + double(hi[0]) / o.metresPerUnitX,
                o.y + double(lo[1]) / o.metresPerUnitY, o.y + double(hi[1]) / o.metresPerUnitY,
                o.z + double(lo[2]) / double(zScale), o.z + double(hi[2]) / double(zScale));
  return text;
}

} // namespace zelvik_apps
