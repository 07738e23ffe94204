// The headless component as a host uses it: a scene drawn into its image, the image written
// as a PNG and read back, write failures that leave nothing behind, sizes it refuses, and
// runs that keep the toolkit's warning about the missing GLX context out of the output.
#include "GLTestContext.h"
#include "PngRead.h"

#include <ZelvikHeadless/ZelvikHeadlessRenderer.h>

#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

#include <gtest/gtest.h>


#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace zelvik_test;

// A red slab over the upper half of a 10 × 10 top-down view, in unlit base colour so that
// its pixels are exactly (255, 0, 0).
SoSeparator* upperHalfSlab()
{
  SoSeparator* root = new SoSeparator;
  root->ref();
  root->addChild(makeTopDownCamera(0.f, 10.f, 0.f, 10.f));
  SoLightModel* model = new SoLightModel;
  model->model = SoLightModel::BASE_COLOR;
  root->addChild(model);
  SoMaterial* material = new SoMaterial;
  material->diffuseColor.setValue(1.f, 0.f, 0.f);
  root->addChild(material);
  SoTranslation* move = new SoTranslation;
  move->translation.setValue(5.f, 7.5f, 0.f);
  root->addChild(move);
  SoCube* slab = new SoCube;
  slab->width = 10.f;
  slab->height = 5.f;
  slab->depth = 1.f;
  root->addChild(slab);
  return root;
}

std::string tempPath(const char* name)
{
  return ::testing::TempDir() + "zelvik_headless_" + std::to_string(long(getpid())) + "_" + name;
}

bool exists(const std::string& path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

const unsigned char* rgbaAt(const unsigned char* image, int width, int x, int y)
{
  return image + 4 * (size_t(y) * size_t(width) + size_t(x));
}

TEST(HeadlessRenderer, drawsIntoItsImageBottomRowFirstAndWritesItTopRowFirst)
{
  initToolkit();
  ZelvikHeadlessRenderer renderer(40, 40);
  ASSERT_TRUE(renderer.isValid()) << renderer.getErrorMessage();
  EXPECT_TRUE(renderer.getErrorMessage().empty());
  renderer.setBackgroundColor(SbColor(0.f, 0.f, 1.f));
  SoSeparator* root = upperHalfSlab();
  ASSERT_TRUE(renderer.render(root));
  root->unref();

  const unsigned char* image = renderer.getBuffer();
  const unsigned char* top = rgbaAt(image, 40, 20, 35);
  const unsigned char* bottom = rgbaAt(image, 40, 20, 5);
  EXPECT_EQ(std::vector<int>(top, top + 4), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<int>(bottom, bottom + 4), (std::vector<int>{0, 0, 255, 255}));

  const std::string path = tempPath("slab.png");
  std::string error;
  ASSERT_TRUE(renderer.writePng(path, error)) << error;
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  ASSERT_TRUE(readPngFile(path, 4, width, height, pixels));
  const unsigned char* png = pixels.data();
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 40);
  // The PNG's first row is the top of the picture: the slab.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(std::vector<int>(rgbaAt(png, 40, x, y), rgbaAt(png, 40, x, y) + 4),
                std::vector<int>(rgbaAt(image, 40, x, 39 - y), rgbaAt(image, 40, x, 39 - y) + 4))
        << "pixel " << x << ", " << y;
  EXPECT_EQ(rgbaAt(png, 40, 20, 4)[0], 255);
  std::remove(path.c_str());
}

// Depth testing is on: a slab drawn first but nearer the camera hides the one drawn after it.
TEST(HeadlessRenderer, nearerShapeDrawnFirstHidesTheFartherOne)
{
  initToolkit();
  ZelvikHeadlessRenderer renderer(16, 16);
  ASSERT_TRUE(renderer.isValid());
  SoSeparator* root = upperHalfSlab(); // red, z from -0.5 to 0.5
  SoMaterial* blue = new SoMaterial;
  blue->diffuseColor.setValue(0.f, 0.f, 1.f);
  root->addChild(blue);
  SoTranslation* below = new SoTranslation;
  below->translation.setValue(0.f, 0.f, -5.f);
  root->addChild(below);
  root->addChild(new SoCube);
  renderer.render(root);
  root->unref();
  const unsigned char* centre = rgbaAt(renderer.getBuffer(), 16, 8, 12);
  EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{255, 0, 0, 255}));
}

TEST(HeadlessRenderer, failedPngWritesSayWhyAndLeaveNoFile)
{
  initToolkit();
  ZelvikHeadlessRenderer renderer(16, 16);
  ASSERT_TRUE(renderer.isValid());
  SoSeparator* root = upperHalfSlab();
  renderer.render(root);
  root->unref();

  struct Case {
    std::string path;
    const char* cause;
  };
  const Case cases[] = {
    {tempPath("missing-directory") + "/out.png", "No such file or directory"},
    {"/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(renderer.writePng(c.path, error)) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
  }
  EXPECT_FALSE(exists(cases[0].path));
  // A device is never removed, only a partial regular file.
  struct stat info;
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(HeadlessRenderer, impossibleSizesGiveAnInvalidRendererThatDrawsNothing)
{
  initToolkit();
  const int sizes[][2] = {{0, 10}, {10, 0}, {-4, 10}, {20000, 10}};
  for (const auto& size : sizes) {
    ZelvikHeadlessRenderer renderer(size[0], size[1]);
    EXPECT_FALSE(renderer.isValid());
    EXPECT_NE(renderer.getErrorMessage().find("cannot be drawn"), std::string::npos)
      << renderer.getErrorMessage();
    SoSeparator* root = upperHalfSlab();
    EXPECT_FALSE(renderer.render(root));
    root->unref();
    std::string error;
    EXPECT_FALSE(renderer.writePng(tempPath("never.png"), error));
    EXPECT_FALSE(exists(tempPath("never.png")));
  }
}

// Toolkit warnings posted while it is installed, as text.
std::vector<std::string> g_warnings;
void recordWarning(const SoError* error, void*)
{
  g_warnings.push_back(error->getDebugString().getString());
}

int countMissingGlxWarnings()
{
  int count = 0;
  for (const std::string& text : g_warnings)
    count += text.find("Couldn't get current GLX context") != std::string::npos ? 1 : 0;
  return count;
}

TEST(HeadlessRenderer, rendersPostNoWarningAboutTheMissingGlxContext)
{
  initToolkit();
  SoErrorCB* previous = SoDebugError::getHandlerCallback();
  void* previousData = SoDebugError::getHandlerData();
  SoDebugError::setHandlerCallback(recordWarning, nullptr);
  g_warnings.clear();
  {
    ZelvikHeadlessRenderer renderer(16, 16);
    ASSERT_TRUE(renderer.isValid());
    SoSeparator* root = upperHalfSlab();
    renderer.render(root);
    renderer.render(root);
    EXPECT_EQ(countMissingGlxWarnings(), 0);

    // The same context under a cache context of its own: the toolkit makes its glue during
    // this render and posts the warning, which the handler does see.
    SoGLRenderAction plain(renderer.getViewportRegion());
    plain.setCacheContext(SoGLCacheContextElement::getUniqueCacheContext());
    renderer.makeCurrent();
    plain.apply(root);
    EXPECT_EQ(countMissingGlxWarnings(), 1);
    root->unref();
  }
  SoDebugError::setHandlerCallback(previous, previousData);
  // The renderer put the host's handler back, which then saw that warning and nothing else.
  EXPECT_EQ(g_warnings.size(), 1u);
}

} // namespace
