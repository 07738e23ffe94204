// Whether the nodes send their own texture coordinates: one rule for both, read from the
// toolkit's state of a real render, and what OpenGL receives under each kind of coordinate
// node above them.

#include "GLTestContext.h"
#include "GridScenes.h"
#include "GridTestAccess.h"
#include "PointSetTestAccess.h"

#include "gl/TexCoordRule.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>

#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoTextureCoordinateElement.h>
#include <Inventor/nodes/SoCallback.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTexture2.h>
#include <Inventor/nodes/SoTextureCoordinate2.h>
#include <Inventor/nodes/SoTextureCoordinateDefault.h>
#include <Inventor/nodes/SoTextureCoordinatePlane.h>
#include <Inventor/nodes/SoTextureCoordinateSphere.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zelvik_test;

SoTexture2* rampTexture()
{
  SoTexture2* texture = new SoTexture2;
  const unsigned char texels[4 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  texture->image.setValue(SbVec2s(4, 1), 3, texels);
  return texture;
}

// What the rule answers at a shape's place in a render.
struct Probe {
  bool reached = false;
  bool sends = false;
};

SoCallback* probeNode(Probe* probe)
{
  SoCallback* node = new SoCallback;
  node->setCallback(
    [](void* data, SoAction* action) {
      if (!action->isOfType(SoGLRenderAction::getClassTypeId()))
        return;
      Probe* p = static_cast<Probe*>(data);
      p->reached = true;
      p->sends = ZelvikGL::sendsTexCoords(action->getState());
    },
    probe);
  return node;
}

struct RuleCase {
  const char* name;
  bool textured;
  SoNode* (*coordinates)();
  bool sends;
};

// A plane's coordinates reach a render as OpenGL's generation of all four coordinates, which
// replaces whatever a shape sends; a sphere's as a function to evaluate per vertex, which
// the nodes do not do. Only where no node makes coordinates do the nodes send their own.
TEST(TexCoordRule, nodesSendTheirOwnCoordinatesOnlyWhereNoCoordinateNodeMakesThem)
{
  OffscreenContext context(32, 32);
  const RuleCase cases[] = {
    {"untextured", false, nullptr, false},
    {"textureAlone", true, nullptr, true},
    {"defaultCoordinates", true, [] { return (SoNode*)new SoTextureCoordinateDefault; }, true},
    {"explicitCoordinates", true, [] { return (SoNode*)new SoTextureCoordinate2; }, true},
    {"planeIsGeneratedByOpenGL", true, [] { return (SoNode*)new SoTextureCoordinatePlane; },
     false},
    {"sphereIsAFunction", true, [] { return (SoNode*)new SoTextureCoordinateSphere; }, false},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    SoSeparator* root = new SoSeparator;
    root->ref();
    root->addChild(makeTopDownCamera(0.f, 1.f, 0.f, 1.f));
    if (c.textured)
      root->addChild(rampTexture());
    if (c.coordinates != nullptr)
      root->addChild(c.coordinates());
    root->addChild(probeNode(&probe));
    context.render(root);
    ASSERT_TRUE(probe.reached);
    EXPECT_EQ(probe.sends, c.sends);
    root->unref();
  }
}

// The case the nodes once answered differently: under generated coordinates the point set
// sent its own as well. Neither node sends any now, and what OpenGL receives is the plane's
// mapping of each vertex, s = x and t = y, as before.
TEST(TexCoordRule, bothNodesUnderAPlaneSendNoneAndReceiveThePlanesCoordinates)
{
  OffscreenContext context(64, 64);
  GeneratedGrid data(4, 4, [](int i, int j) { return 0.25f * float(i + j); }, 0.25f, 0.25f);
  TestGrid* grid = new TestGrid;
  grid->ref();
  grid->setGridView(data.view());
  grid->setRenderingStyle(ZelvikGrid2D::TILE_POINT_SET);
  std::vector<float> cloud = {0.1f, 0.2f, 0.f, 0.5f, 0.25f, 0.1f, 0.7f, 0.6f, 0.2f};
  OivArrayToPointSetAdaptor cloudView(cloud.data(), 3);
  PointSetProbe* points = new PointSetProbe;
  points->ref();
  points->setPointSetView(&cloudView);
  points->setRenderingStyle(ZelvikPointSet::FULL_POINT_SET);

  for (SoNode* shape : {static_cast<SoNode*>(grid), static_cast<SoNode*>(points)}) {
    SCOPED_TRACE(shape->getTypeId().getName().getString());
    SoSeparator* root = new SoSeparator;
    root->ref();
    root->addChild(makeTopDownCamera(-0.5f, 1.5f, -0.5f, 1.5f));
    root->addChild(rampTexture());
    root->addChild(new SoTextureCoordinatePlane);
    root->addChild(shape);
    int received = 0;
    const std::vector<FeedbackPrimitive> drawn = captureFeedback([&] { context.render(root); });
    for (const FeedbackPrimitive& p : drawn) {
      if (p.kind != FeedbackPrimitive::POINT)
        continue;
      const FeedbackVertex& v = p.vertices[0];
      // Back from window coordinates (64 pixels over 2 units from -0.5) to the plane's s, t.
      EXPECT_NEAR(v.s, v.x / 32.f - 0.5f, 0.02f);
      EXPECT_NEAR(v.t, v.y / 32.f - 0.5f, 0.02f);
      EXPECT_FLOAT_EQ(v.q, 1.f);
      ++received;
    }
    EXPECT_EQ(received, shape == grid ? 16 : 3);
    root->unref();
  }
  EXPECT_FALSE(grid->m_sendTexCoords);
  EXPECT_FALSE(points->m_sendTexCoords) << "the point set once sent coordinates OpenGL replaced";
  points->unref();
  grid->unref();
}

} // namespace
