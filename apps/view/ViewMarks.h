#ifndef ZELVIK_APPS_VIEW_VIEWMARKS_H
#define ZELVIK_APPS_VIEW_VIEWMARKS_H

#include <Inventor/SbLinear.h>

#include <string>

class SoCoordinate3;
class SoPointSet;
class SoSeparator;
class SoSwitch;

namespace zelvik_apps {

class Scene;

// What the viewer draws into the scene beside the data: the picked points and the segment
// between two of them, always in front, and the data's bounding box. Not pickable.
class ViewMarks {
public:
  ViewMarks();
  ~ViewMarks();
  ViewMarks(const ViewMarks&) = delete;
  ViewMarks& operator=(const ViewMarks&) = delete;

  SoSeparator* root() const { return m_root; }
  // Marks `count` (0 to 2) points of the scene; two are joined by a segment.
  void setPicks(const SbVec3f* points, int count);
  // Shows or hides the box around the scene's content; says what it shows.
  std::string toggleBox(const Scene& scene);

private:
  SoSeparator* m_root;
  SoCoordinate3* m_pickCoords;
  SoPointSet* m_pickPoints;
  SoSwitch* m_segment;
  SoSwitch* m_box;
  SoCoordinate3* m_boxCoords;
};

} // namespace zelvik_apps

#endif
