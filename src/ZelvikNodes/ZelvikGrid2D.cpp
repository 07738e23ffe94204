#include <ZelvikNodes/ZelvikGrid2D.h>

#include "NodeRegistration.h"

#include <new>

SoType ZelvikGrid2D::classTypeId = SoType::badType();
SoFieldData* ZelvikGrid2D::fieldData = nullptr;
const SoFieldData** ZelvikGrid2D::parentFieldData = nullptr;
int ZelvikGrid2D::firstInstance = 1;
bool ZelvikGrid2D::m_Initialized = false;
SbRWMutex* ZelvikGrid2D::classMutex = nullptr;
int ZelvikGrid2D::MT_Id = 0;

ZelvikRegistration::ClassStatics ZelvikGrid2D::registrationStatics()
{
  return {classTypeId, fieldData, parentFieldData, firstInstance, m_Initialized, classMutex};
}

void ZelvikGrid2D::initClass()
{
  ZelvikRegistration::initClass(registrationStatics(), "ZelvikGrid2D", &ZelvikGrid2D::createDefaultInstance,
                                SoShape::getFieldDataPtr(),
                                {&SoNode::getNextActionMethodIndex,
                                 &SoNode::incNextActionMethodIndex});
}

void* ZelvikGrid2D::createInstance(SoType* type)
{
  ZelvikGrid2D* node = new (std::nothrow) ZelvikGrid2D;
  if (node != nullptr && type != nullptr)
    node->m_creationType = *type;
  return node;
}

// The toolkit's factories take no argument.
void* ZelvikGrid2D::createDefaultInstance()
{
  return createInstance(nullptr);
}

SoType ZelvikGrid2D::getClassTypeId()
{
  return classTypeId;
}

SoType ZelvikGrid2D::getTypeId() const
{
  return m_creationType != SoType::badType() ? m_creationType : classTypeId;
}

const SoFieldData* ZelvikGrid2D::getFieldData() const
{
  return ZelvikRegistration::readFieldData(registrationStatics());
}

const SoFieldData** ZelvikGrid2D::getFieldDataPtr()
{
  return ZelvikRegistration::fieldDataAddress(registrationStatics());
}

ZelvikGrid2D::ZelvikGrid2D()
  : m_creationType(SoType::badType())
{
  ZelvikRegistration::constructInstance(registrationStatics());
  isBuiltIn = FALSE;
}

ZelvikGrid2D::~ZelvikGrid2D()
{
}

void ZelvikGrid2D::computeBBox(SoAction*, SbBox3f&, SbVec3f&)
{
}

void ZelvikGrid2D::generatePrimitives(SoAction*)
{
}
