#ifndef ZELVIKNODES_ZELVIKPOINTSET_H
#define ZELVIKNODES_ZELVIKPOINTSET_H

#include <ZelvikNodes/ZelvikNodesApi.h>

#include <Inventor/nodes/SoShape.h>

class SbRWMutex;
namespace ZelvikRegistration {
struct ClassStatics;
}

// Shape node that shows a large point cloud, read through an OivPointSetView that the
// host owns, within a point budget.
class ZELVIK_API ZelvikPointSet : public SoShape {
  typedef SoShape inherited;

public:
  enum RenderingStyle {
    BUCKET_BBOX = 1,
    BUCKET_POINT_SET = 2,
    FULL_POINT_SET = 3
  };

  static void initClass();
  static SoType getClassTypeId();
  virtual SoType getTypeId() const;

  ZelvikPointSet();

protected:
  virtual ~ZelvikPointSet();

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
