/*
 * Checks how the node classes enter the toolkit's type table and how their instances get field
 * data and a type id. The toolkit has to be initialised first, then the library's init adds the
 * grid and the eye-dome node, and the point set joins through its own initClass. Two templates run
 * the same instance checks on grid and point set, reading the classes' static state through
 * Access.
 */
#include "NodeTestAccess.h"

#include <ZelvikNodes/ZelvikEyeDomeLighting.h>
#include <ZelvikNodes/ZelvikGrid2D.h>
#include <ZelvikNodes/ZelvikNodes.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

namespace {

using Access = zelvik_test::RegistrationAccess;

// CTest runs every test in a process of its own; each registers what it needs.
void registerBoth()
{
  SoDB::init();
  ZelvikNodes::init();
  ZelvikPointSet::initClass();
}

// Registration is process-wide state, so these steps run in one test, in order.
TEST(Registration, initRegistersGridAndEyeDomeThenPointSetJoinsUnderShape)
{
  SoDB::init();
  // Counted after the toolkit's own start, so the later differences of 2 and 3 are the library's
  // types alone.
  const int typesBefore = SoType::getNumTypes();

  ZelvikNodes::init();
  EXPECT_EQ(SoType::fromName("ZelvikGrid2D"), ZelvikGrid2D::getClassTypeId());
  EXPECT_NE(ZelvikGrid2D::getClassTypeId(), SoType::badType());
  EXPECT_EQ(SoType::fromName("ZelvikPointSet"), SoType::badType());
  const SoType eyeDome = SoType::fromName("ZelvikEyeDomeLighting");
  EXPECT_EQ(eyeDome, ZelvikEyeDomeLighting::getClassTypeId());
  EXPECT_EQ(eyeDome.getParent(), SoType::fromName("Separator"));
  EXPECT_TRUE(eyeDome.canCreateInstance());
  EXPECT_EQ(SoType::getNumTypes(), typesBefore + 2);

  // Registering again, through init or class by class, must leave the type table as it is.
  ZelvikNodes::init();
  ZelvikGrid2D::initClass();
  ZelvikEyeDomeLighting::initClass();
  EXPECT_EQ(SoType::getNumTypes(), typesBefore + 2);

  ZelvikPointSet::initClass();
  ZelvikPointSet::initClass();
  EXPECT_EQ(SoType::getNumTypes(), typesBefore + 3);
  for (const char* name : {"ZelvikGrid2D", "ZelvikPointSet"}) {
    const SoType type = SoType::fromName(name);
    ASSERT_NE(type, SoType::badType()) << name;
    EXPECT_EQ(type.getParent(), SoType::fromName("Shape")) << name;
    EXPECT_TRUE(type.canCreateInstance()) << name;
  }
  EXPECT_EQ(SoType::fromName("ZelvikPointSet"), ZelvikPointSet::getClassTypeId());
}

// Needs a process in which no Node has been created yet: field data is null and the first-instance
// flag is 1 only until construction begins to change them. The state belongs to each class, so
// creating grids leaves the point set's untouched.
template <class Node> void checkInstanceCounting()
{
  EXPECT_EQ(Access::fieldData<Node>(), nullptr);
  EXPECT_EQ(Access::firstInstance<Node>(), 1);

  Node* first = new Node;
  first->ref();
  const SoFieldData* created = Access::fieldData<Node>();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(Access::firstInstance<Node>(), 1);
  EXPECT_EQ(Access::fieldDataOf<Node>(first), created);
  EXPECT_EQ(created->getNumFields(), 0); // the shape base declares no field either

  Node* second = new Node;
  second->ref();
  // The second instance reuses the same field data object, and only now does the flag drop to 0;
  // it was still 1 after the first.
  EXPECT_EQ(Access::fieldData<Node>(), created);
  EXPECT_EQ(Access::firstInstance<Node>(), 0);

  first->unref();
  second->unref();
}

TEST(Registration, firstInstanceCreatesFieldDataOnce)
{
  registerBoth();
  checkInstanceCounting<ZelvikGrid2D>();
  checkInstanceCounting<ZelvikPointSet>();
}

template <class Node> void checkCreationType()
{
  // A type other than the node's own, so that getTypeId returning it proves the creation type was
  // recorded. Null, plain new and the toolkit's createInstance all have to give the class type
  // instead.
  SoType recorded = SoType::fromName("Shape");
  Node* byType = static_cast<Node*>(Access::create<Node>(&recorded));
  Node* byNull = static_cast<Node*>(Access::create<Node>(nullptr));
  Node* byNew = new Node;
  Node* byToolkit = static_cast<Node*>(Node::getClassTypeId().createInstance());
  for (Node* node : {byType, byNull, byNew, byToolkit})
    node->ref();

  EXPECT_EQ(byType->getTypeId(), recorded);
  EXPECT_EQ(byNull->getTypeId(), Node::getClassTypeId());
  EXPECT_EQ(byNew->getTypeId(), Node::getClassTypeId());
  ASSERT_NE(byToolkit, nullptr);
  EXPECT_EQ(byToolkit->getTypeId(), Node::getClassTypeId());
  EXPECT_TRUE(byToolkit->isOfType(SoShape::getClassTypeId()));

  for (Node* node : {byType, byNull, byNew, byToolkit})
    node->unref();
}

TEST(Registration, typeIdFollowsTheCreationType)
{
  registerBoth();
  checkCreationType<ZelvikGrid2D>();
  checkCreationType<ZelvikPointSet>();
}

TEST(Registration, sceneFileCreatesNodesByTypeName)
{
  registerBoth();
  const char scene[] = "#Inventor V2.1 ascii\n"
                       "Separator { ZelvikGrid2D { } ZelvikPointSet { } }\n";
  SoInput in;
  // The length leaves out the string's terminating zero.
  in.setBuffer(scene, sizeof(scene) - 1);
  SoSeparator* root = SoDB::readAll(&in);
  ASSERT_NE(root, nullptr);
  root->ref();
  // readAll hands back a lone top-level separator itself, without wrapping it in another, so the
  // two nodes are direct children of root.
  ASSERT_EQ(root->getNumChildren(), 2);
  EXPECT_EQ(root->getChild(0)->getTypeId(), ZelvikGrid2D::getClassTypeId());
  EXPECT_EQ(root->getChild(1)->getTypeId(), ZelvikPointSet::getClassTypeId());
  root->unref();
}

} // namespace
