#ifndef ZELVIK_TESTS_POINTSETSCENE_H
#define ZELVIK_TESTS_POINTSETSCENE_H

// A fixture for point-set tests: an OSMesa context and a scene of a camera, optional
// extra nodes and a PointSetProbe over an array the fixture keeps.

#include "GLTestContext.h"
#include "PointSetTestAccess.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>

#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zelvik_test {

template <int Size> class PointSetScene : public ::testing::Test {
protected:
  void SetUp() override
  {
    ctx.reset(new OffscreenContext(Size, Size));
    ASSERT_TRUE(ctx->valid());
    root = new SoSeparator;
    root->ref();
    node = new PointSetProbe;
    node->ref();
  }
  void TearDown() override
  {
    node->unref();
    root->unref();
  }

  // Scene: `sceneCamera`, then any extra nodes, then the point-set node over `points`.
  void build(std::vector<float> points, SoCamera* sceneCamera, std::vector<SoNode*> extra = {})
  {
    values = std::move(points);
    view.reset(new OivArrayToPointSetAdaptor(values.data(), int(values.size() / 3)));
    camera = sceneCamera;
    root->addChild(sceneCamera);
    for (SoNode* n : extra)
      root->addChild(n);
    root->addChild(node);
    node->setPointSetView(view.get());
  }

  // Renders once and returns the statistics line the frame printed.
  std::string renderFrame()
  {
    fflush(stdout);
    testing::internal::CaptureStdout();
    ctx->render(root);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  std::unique_ptr<OffscreenContext> ctx;
  SoSeparator* root = nullptr;
  PointSetProbe* node = nullptr;
  SoCamera* camera = nullptr;
  std::vector<float> values;
  std::unique_ptr<OivArrayToPointSetAdaptor> view;
};

} // namespace zelvik_test

#endif
