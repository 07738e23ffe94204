/*
 * Ties the point cloud node to the toolkit's run-time type and field system. registrationStatics()
 * bundles the class-wide statics for the ZelvikRegistration helpers, which handle class setup,
 * instance construction and field data lookup. A node reports its own creation type when it was
 * given one, else the class type.
 */
#include <ZelvikNodes/ZelvikPointSet.h>

#include "NodeRegistration.h"

#include <new>

SoType ZelvikPointSet::classTypeId = SoType::badType();
SoFieldData* ZelvikPointSet::fieldData = nullptr;
const SoFieldData** ZelvikPointSet::parentFieldData = nullptr;
int ZelvikPointSet::firstInstance = 1;
bool ZelvikPointSet::m_Initialized = false;
SbRWMutex* ZelvikPointSet::classMutex = nullptr;
int ZelvikPointSet::MT_Id = 0;

ZelvikRegistration::ClassStatics ZelvikPointSet::registrationStatics()
{
  return {classTypeId, fieldData, parentFieldData, firstInstance, m_Initialized, classMutex};
}

void ZelvikPointSet::initClass()
{
  ZelvikRegistration::initClass(registrationStatics(), "ZelvikPointSet", &ZelvikPointSet::createDefaultInstance,
                                SoShape::getFieldDataPtr(),
                                {&SoNode::getNextActionMethodIndex,
                                 &SoNode::incNextActionMethodIndex});
}

void* ZelvikPointSet::createInstance(SoType* type)
{
  // If memory for the node is refused, the result is null rather than an exception. With a null
  // type the node keeps badType().
  ZelvikPointSet* node = new (std::nothrow) ZelvikPointSet;
  if (node != nullptr && type != nullptr)
    node->m_creationType = *type;
  return node;
}

// The toolkit's factories take no argument.
void* ZelvikPointSet::createDefaultInstance()
{
  return createInstance(nullptr);
}

SoType ZelvikPointSet::getClassTypeId()
{
  return classTypeId;
}

SoType ZelvikPointSet::getTypeId() const
{
  // Nodes from createDefaultInstance() or plain construction hold badType(), so they report the
  // class type.
  return m_creationType != SoType::badType() ? m_creationType : classTypeId;
}

const SoFieldData* ZelvikPointSet::getFieldData() const
{
  return ZelvikRegistration::readFieldData(registrationStatics());
}

const SoFieldData** ZelvikPointSet::getFieldDataPtr()
{
  return ZelvikRegistration::fieldDataAddress(registrationStatics());
}

ZelvikPointSet::ZelvikPointSet()
  : m_creationType(SoType::badType())
{
  ZelvikRegistration::constructInstance(registrationStatics());
  // Marks an extension node, so that written files describe its fields.
  isBuiltIn = FALSE;
}

ZelvikPointSet::~ZelvikPointSet()
{
}

void ZelvikPointSet::computeBBox(SoAction*, SbBox3f&, SbVec3f&)
{
}

void ZelvikPointSet::generatePrimitives(SoAction*)
{
}
