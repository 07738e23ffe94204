/*
 * Two independent tests, each with its own 64 x 64 offscreen context, made before the GL calls
 * that need it. One sets point parameters through looked-up entry points and reads them back with
 * glGetFloatv; the other draws a lit cube and checks its pixels, then its feedback primitives.
 */
#include "GLTestContext.h"

#include "gl/PointParameters.h"

#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

namespace {

using namespace zelvik_test;

TEST(PointParameters, lookUpReachesTheCurrentOSMesaContext)
{
  OffscreenContext context(64, 64);
  ASSERT_TRUE(context.valid());

  const ZelvikGL::PointParameters gl = ZelvikGL::PointParameters::lookUp();
  ASSERT_TRUE(gl.available());

  const GLfloat attenuation[3] = {0.f, 0.f, 4.0e-8f};
  gl.pointParameterfv(ZelvikGL::DISTANCE_ATTENUATION_EXT, attenuation);
  gl.pointParameterf(ZelvikGL::POINT_SIZE_MIN_EXT, 2.f);
  // No expected component is -1, so a query that wrote nothing fails the checks below.
  GLfloat readBack[3] = {-1.f, -1.f, -1.f};
  glGetFloatv(ZelvikGL::DISTANCE_ATTENUATION_EXT, readBack);
  EXPECT_FLOAT_EQ(readBack[0], 0.f);
  EXPECT_FLOAT_EQ(readBack[1], 0.f);
  EXPECT_FLOAT_EQ(readBack[2], 4.0e-8f);
  GLfloat minSize = 0.f;
  glGetFloatv(ZelvikGL::POINT_SIZE_MIN_EXT, &minSize);
  EXPECT_FLOAT_EQ(minSize, 2.f);

  // OpenGL's initial attenuation, under which point size does not vary with distance.
  const GLfloat plain[3] = {1.f, 0.f, 0.f};
  gl.pointParameterfv(ZelvikGL::DISTANCE_ATTENUATION_EXT, plain);
  glGetFloatv(ZelvikGL::DISTANCE_ATTENUATION_EXT, readBack);
  EXPECT_FLOAT_EQ(readBack[0], 1.f);
  EXPECT_FLOAT_EQ(readBack[2], 0.f);
}

// The harness itself: a lit cube rendered by the toolkit lands in the OSMesa buffer, and
// feedback mode reports the triangles it drew.
TEST(Harness, rendersAndCapturesAToolkitScene)
{
  initToolkit();
  OffscreenContext context(64, 64);
  SoSeparator* root = new SoSeparator;
  // Without this reference, the first action applied to root would delete the graph when it
  // finished.
  root->ref();
  SoPerspectiveCamera* camera = new SoPerspectiveCamera;
  root->addChild(camera);
  root->addChild(new SoDirectionalLight);
  root->addChild(new SoCube);
  // Framing uses the scene's bounding box, so the cube must already be under root.
  camera->viewAll(root, context.viewport());

  context.render(root);
  // Integer division makes the bound 409 of 4096 pixels.
  EXPECT_GT(context.countPixelsNot(), 64 * 64 / 10);
  EXPECT_NE(context.pixel(32, 32), (Rgba{0, 0, 0, 255}));

  const std::vector<FeedbackPrimitive> prims = captureFeedback([&] { context.render(root); });
  int triangles = 0;
  for (const FeedbackPrimitive& p : prims)
    if (p.kind == FeedbackPrimitive::POLYGON && p.vertices.size() == 3)
      ++triangles;
  EXPECT_GE(triangles, 2); // at least the faces turned towards the camera
  root->unref();
}

} // namespace
