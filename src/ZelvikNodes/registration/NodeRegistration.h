/*
 * Registers a node class with the toolkit and builds the field description its instances share.
 * The macros define each class's statics and accessors, which pass references to those statics to
 * the functions here, so the functions hold no state of their own. Control runs from initClass,
 * which creates the class lock and the type and stores where the parent's field description is
 * found, to constructInstance, which copies that description when the first instance is built.
 * initClass has to run before the first construction, or the description starts out empty instead
 * of inheriting the parent's fields. An instance reports the type passed to createInstance if
 * there was one, and otherwise the class's own type.
 */
#ifndef ZELVIKNODES_NODEREGISTRATION_H
#define ZELVIKNODES_NODEREGISTRATION_H

// Registration steps shared by the library's node classes. Each class keeps its own
// statics (type, field data, lock, flags) and hands them to these functions.

#include <Inventor/SoDB.h>
#include <Inventor/SoType.h>
#include <Inventor/fields/SoFieldData.h>
#include <Inventor/nodes/SoNode.h>
#include <Inventor/threads/SbRWMutex.h>

#include <new>

namespace ZelvikRegistration {

// Holds references, so a temporary built for one call still writes through to the class's own
// statics. The order of the members must match the braced list in the macro's registrationStatics.
struct ClassStatics {
  // Stays badType until initClass has created the type.
  SoType& classTypeId;
  // Null until the first instance is constructed; registering the class does not fill it.
  SoFieldData*& fieldData;
  // The address of the parent's pointer, not the parent's description itself, so the description
  // is looked up only when the first instance copies it.
  const SoFieldData**& parentFieldData;
  // Starts at 1, is still 1 after the first constructInstance, and becomes 0 from the second:
  // instances 1, 2, 3 leave it at 1, 0, 0.
  int& firstInstance;
  bool& initialized;
  // Null until initClass creates it, so the accessors have to test it before locking.
  SbRWMutex*& classMutex;
};

// The toolkit's action-method index counter, reachable only from node classes.
struct ActionMethodIndex {
  // Reads the current index without advancing it, which is why increment is a separate step.
  int (*next)();
  void (*increment)();
};

// Registers `name` under the toolkit's type `parentName` with `factory`, once. The global
// database lock is held only while the class lock is created; the class lock then guards
// the type creation.
inline void initClass(const ClassStatics& statics, const char* name, const char* parentName,
                      SoType::instantiationMethod factory,
                      const SoFieldData** parentFieldDataPtr, ActionMethodIndex index)
{
  // A repeated call leaves here, so it neither creates the type again nor uses up another method
  // index.
  if (statics.initialized)
    return;
  SoDB::writelock();
  // The test sits inside the database lock, so a lock that already exists is kept rather than
  // replaced.
  if (statics.classMutex == nullptr)
    statics.classMutex = new SbRWMutex(SbRWMutex::READ_PRECEDENCE);
  // Released before the class lock is taken, so this function never holds both at once.
  SoDB::writeunlock();

  statics.classMutex->writeLock();
  const int methodIndex = index.next();
  // The parent is looked up by its registered name, so it must already be registered with the
  // toolkit.
  const SoType parent = SoType::fromName(parentName);
  statics.classTypeId =
    SoType::createType(parent, name, factory, static_cast<uint16_t>(methodIndex));
  // Advances the counter only after this type has taken its index; without this step the next type
  // registered would be given the same one.
  index.increment();
  statics.parentFieldData = parentFieldDataPtr;
  statics.classMutex->writeUnlock();
  // Set last, once the type and the parent's address are both stored, because the early return
  // above relies on them.
  statics.initialized = true;
}

// The registration part of a default constructor: the first instance ever built creates
// the class's field description, a copy of the parent's; later ones clear firstInstance.
inline void constructInstance(const ClassStatics& statics)
{
  // The null description itself marks the first instance. That branch leaves firstInstance
  // untouched, so the constructor can still see that it is the first.
  if (statics.fieldData == nullptr)
    statics.fieldData = statics.parentFieldData != nullptr
                          ? new SoFieldData(*statics.parentFieldData)
                          : new SoFieldData;
  else
    statics.firstInstance = 0;
}

inline SoFieldData* readFieldData(const ClassStatics& statics)
{
  // Before initClass there is no lock to take, so the pointer is read directly; it is null if no
  // instance has been built.
  if (statics.classMutex == nullptr)
    return statics.fieldData;
  statics.classMutex->writeLock();
  // Copied to a local so that the value returned is the one read under the lock.
  SoFieldData* value = statics.fieldData;
  statics.classMutex->writeUnlock();
  return value;
}

// Returns the address of the static pointer, so a subclass can store it before this class has a
// description and still find the one created later.
inline const SoFieldData** fieldDataAddress(const ClassStatics& statics)
{
  if (statics.classMutex != nullptr) {
    // Taking and releasing the lock waits for a registration in progress to finish. Nothing is
    // read in between, since the address of a static does not change.
    statics.classMutex->writeLock();
    statics.classMutex->writeUnlock();
  }
  // The cast is needed because C++ does not implicitly convert a pointer to SoFieldData* into a
  // pointer to const SoFieldData*.
  return const_cast<const SoFieldData**>(&statics.fieldData);
}

} // namespace ZelvikRegistration

// Defines a node class's registration statics and the operations that read them, the
// same for every node class of the library (the toolkit's own classes use macros alike),
// for a class derived from the toolkit's class Parent, registered as ParentName.
#define ZELVIK_NODE_REGISTRATION_SOURCE_FROM(Class, Parent, ParentName)                     \
  SoType Class::classTypeId = SoType::badType();                                            \
  SoFieldData* Class::fieldData = nullptr;                                                  \
  const SoFieldData** Class::parentFieldData = nullptr;                                     \
  int Class::firstInstance = 1;                                                             \
  bool Class::m_Initialized = false;                                                        \
  SbRWMutex* Class::classMutex = nullptr;                                                   \
  int Class::MT_Id = 0;                                                                     \
                                                                                            \
  ZelvikRegistration::ClassStatics Class::registrationStatics()                             \
  {                                                                                         \
    return {classTypeId, fieldData, parentFieldData, firstInstance, m_Initialized,          \
            classMutex};                                                                    \
  }                                                                                         \
                                                                                            \
  void Class::initClass()                                                                   \
  {                                                                                         \
    ZelvikRegistration::initClass(registrationStatics(), #Class, ParentName,               \
                                  &Class::createDefaultInstance, Parent::getFieldDataPtr(),  \
                                  {&SoNode::getNextActionMethodIndex,                       \
                                   &SoNode::incNextActionMethodIndex});                     \
  }                                                                                         \
                                                                                            \
  void* Class::createInstance(SoType* type)                                                 \
  {                                                                                         \
    Class* node = new (std::nothrow) Class;                                                 \
    if (node != nullptr && type != nullptr)                                                 \
      node->m_creationType = *type;                                                         \
    return node;                                                                            \
  }                                                                                         \
                                                                                            \
  /* The toolkit's factories take no argument. */                                           \
  void* Class::createDefaultInstance()                                                      \
  {                                                                                         \
    return createInstance(nullptr);                                                         \
  }                                                                                         \
                                                                                            \
  SoType Class::getClassTypeId()                                                            \
  {                                                                                         \
    return classTypeId;                                                                     \
  }                                                                                         \
                                                                                            \
  SoType Class::getTypeId() const                                                           \
  {                                                                                         \
    return m_creationType != SoType::badType() ? m_creationType : classTypeId;              \
  }                                                                                         \
                                                                                            \
  const SoFieldData* Class::getFieldData() const                                            \
  {                                                                                         \
    return ZelvikRegistration::readFieldData(registrationStatics());                        \
  }                                                                                         \
                                                                                            \
  const SoFieldData** Class::getFieldDataPtr()                                              \
  {                                                                                         \
    return ZelvikRegistration::fieldDataAddress(registrationStatics());                     \
  }

// For classes derived directly from SoShape. The toolkit registers its own types without the So
// prefix, hence "Shape", while the library's classes are registered under their full C++ name.
#define ZELVIK_NODE_REGISTRATION_SOURCE(Class)                                              \
  ZELVIK_NODE_REGISTRATION_SOURCE_FROM(Class, SoShape, "Shape")

#endif
