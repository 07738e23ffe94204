// Writing the point-set node with a real SoWriteAction: the file holds standard nodes only
// (a point set over a vertex property, with colours where the node draws them), reads back
// with SoDB::readAll and draws, through the toolkit alone, the points the node draws; an
// independent reader (SGI Open Inventor 2.1's ivcat) accepts it.

#include "GLTestContext.h"
#include "SceneFiles.h"

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>
#include <ZelvikNodes/OivPointColorView.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoPointSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace zelvik_test;

// The toolkit's own point set draws through vertex arrays, which draw nothing under OSMesa;
// in immediate mode it draws. Set before the toolkit starts.
const bool kImmediateMode = setenv("COIN_VERTEX_ARRAYS", "0", 1) == 0 &&
                            setenv("COIN_VBO", "0", 1) == 0;

const int kSize = 96;

std::string tempPath(const char* name)
{
  return ::testing::TempDir() + "zelvik_points_" + std::to_string(long(getpid())) + "_" + name +
         ".iv";
}

using DrawnPoint = std::array<float, 6>;

// The points a render draws, as window positions and colour bytes, in a fixed order.
std::vector<DrawnPoint> drawnPoints(OffscreenContext& ctx, SoNode* root)
{
  std::vector<DrawnPoint> points;
  for (const FeedbackPrimitive& prim : captureFeedback([&] { ctx.render(root); })) {
    if (prim.kind != FeedbackPrimitive::POINT)
      continue;
    const FeedbackVertex& v = prim.vertices[0];
    // Colours as the bytes they were given in: the two paths may round them apart by an ulp.
    points.push_back({v.x, v.y, v.z, std::round(v.r * 255.f), std::round(v.g * 255.f),
                      std::round(v.b * 255.f)});
  }
  std::sort(points.begin(), points.end());
  return points;
}

struct WriteCase {
  const char* name;
  bool colors;
};

TEST(PointWrite, fileReadBackDrawsTheNodesPointsThroughTheToolkitAlone)
{
  ASSERT_TRUE(kImmediateMode);
  OffscreenContext ctx(kSize, kSize);
  ASSERT_TRUE(ctx.valid());
  // A 30 x 30 patch of a survey at one-metre spacing; one undefined point and one
  // with a NaN coordinate, which the node never draws.
  std::vector<float> xyz;
  std::vector<unsigned char> rgb;
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 30; ++i) {
      xyz.insert(xyz.end(), {float(i), float(j), 0.25f * std::sin(0.4f * float(i + j))});
      rgb.insert(rgb.end(), {(unsigned char)(8 * i), (unsigned char)(8 * j), 160});
    }
  xyz[3 * 45] = -100.f;
  xyz[3 * 77 + 2] = std::nanf("");
  OivArrayToPointSetAdaptor view(xyz.data(), int(xyz.size() / 3));
  OivPointColorView colours(rgb.data(), int(rgb.size() / 3));

  const WriteCase cases[] = {{"plain", false}, {"colours", true}};
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    SoSeparator* root = new SoSeparator;
    root->ref();
    root->addChild(makeTopDownCamera(-1.f, 30.f, -1.f, 30.f));
    ZelvikPointSet* cloud = new ZelvikPointSet;
    cloud->setFrameStatisticsPrinted(false);
    // One pixel a point, as the toolkit draws them.
    cloud->setPointSizeAttenuation(1.f, 1.f);
    cloud->setPointSetView(&view);
    cloud->setPointColorView(c.colors ? &colours : nullptr);
    root->addChild(cloud);

    const std::string path = tempPath(c.name);
    ASSERT_TRUE(writeScene(root, path));
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().find("ZelvikPointSet"), std::string::npos);
    EXPECT_NE(text.str().find("PointSet"), std::string::npos);

    SoInput in;
    ASSERT_TRUE(in.openFile(path.c_str()));
    SoSeparator* back = SoDB::readAll(&in);
    ASSERT_NE(back, nullptr);
    back->ref();
    SoSearchAction search;
    search.setType(SoPointSet::getClassTypeId());
    search.apply(back);
    ASSERT_NE(search.getPath(), nullptr);
    const SoPointSet* written = static_cast<SoPointSet*>(search.getPath()->getTail());
    const SoVertexProperty* property =
      static_cast<const SoVertexProperty*>(written->vertexProperty.getValue());
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->vertex.getNum(), 900 - 2);
    EXPECT_EQ(property->orderedRGBA.getNum(), c.colors ? 900 - 2 : 0);

    const std::vector<DrawnPoint> drawn = drawnPoints(ctx, root);
    EXPECT_EQ(drawn.size(), 900u - 2u);
    EXPECT_TRUE(drawnPoints(ctx, back) == drawn);
    ctx.render(root);
    const std::vector<unsigned char> original(ctx.getBuffer(), ctx.getBuffer() + kSize * kSize * 4);
    ctx.render(back);
    EXPECT_GT(ctx.countPixelsNot(), 800);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), ctx.getBuffer()));

    if (haveIvcat()) {
      std::string output;
      EXPECT_EQ(runIvcat(path, output), 0) << output;
      EXPECT_NE(output.find("PointSet"), std::string::npos) << output;
      EXPECT_NE(output.find("VertexProperty"), std::string::npos) << output;
    }
    back->unref();
    root->unref();
    std::remove(path.c_str());
  }
}

} // namespace
