// Linked with libGL before OSMesa, as a host that gets the order wrong: the process's gl*
// calls then go to libGL, which has no context and answers nothing. The headless renderer
// must say so and draw nothing, rather than hand the toolkit a GL that crashes it.
#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>
#include <ZelvikNodes/ZelvikNodes.h>

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>

#include <GL/gl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HeadlessLinkOrder, libGLBeforeOSMesaIsRefusedWithAClearMessage)
{
  // The premise: this program's glClearColor is libGL's.
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&glClearColor), &info), 0);
  ASSERT_NE(std::string(info.dli_fname).find("libGL."), std::string::npos) << info.dli_fname;

  SoDB::init();
  ZelvikNodes::init();
  ZelvikHeadlessRenderer renderer(32, 32);
  EXPECT_FALSE(renderer.isValid());
  const std::string& message = renderer.getErrorMessage();
  EXPECT_NE(message.find("link OSMesa before libGL"), std::string::npos) << message;
  EXPECT_NE(message.find("libGL."), std::string::npos) << message;

  SoSeparator* root = new SoSeparator;
  root->ref();
  root->addChild(new SoCube);
  EXPECT_FALSE(renderer.render(root));
  root->unref();
  std::string error;
  EXPECT_FALSE(renderer.writePng(::testing::TempDir() + "never.png", error));
  EXPECT_NE(error.find("link OSMesa before libGL"), std::string::npos) << error;
}

} // namespace
