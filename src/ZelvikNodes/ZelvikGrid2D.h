#ifndef ZELVIKNODES_ZELVIKGRID2D_H
#define ZELVIKNODES_ZELVIKGRID2D_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/nodes/SoShape.h>

class SbRWMutex;
namespace ZelvikRegistration {
struct ClassStatics;
}

// Shape node that shows a two-dimensional grid of values, read through an OivGrid2DView
// that the host owns, as a surface, grid lines, grid points or tile outlines.
class ZELVIK_API ZelvikGrid2D : public SoShape {
  typedef SoShape inherited;

public:
  enum RenderingStyle {
    TILE_BBOX = 3,
    TILE_POINT_SET = 4,
    TILE_LINE_SET = 5,
    TILE_TRIANGLE_STRIP_SET = 6
  };

  static void initClass();
  static SoType getClassTypeId();
  virtual SoType getTypeId() const;

  ZelvikGrid2D();

protected:
  virtual ~ZelvikGrid2D();

  virtual const SoFieldData* getFieldData() const;
  static const SoFieldData** getFieldDataPtr();

  virtual void computeBBox(SoAction* action, SbBox3f& box, SbVec3f& center);
  virtual void generatePrimitives(SoAction* action);

private:
  friend struct ZelvikNodesTestAccess;

  static void* createInstance(SoType* type);
  static void* createDefaultInstance();
  static ZelvikRegistration::ClassStatics registrationStatics();

  static SoType classTypeId;
  static SoFieldData* fieldData;
  static const SoFieldData** parentFieldData;
  static int firstInstance;
  static bool m_Initialized;
  static SbRWMutex* classMutex;
  static int MT_Id;

  // The type this node was created as through the toolkit, if any.
  SoType m_creationType;
};

#endif
