// The memory-mapped raw float32 grid view over files the tests write: positions from the
// host's origin and spacing, refused files, normals never cached, and a grid node over it
// rendering, picking and writing exactly as over an array adaptor of the same values.

#include "GLTestContext.h"
#include "ResidentMemory.h"
#include "GridScenes.h"
#include "WarningCapture.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>
#include <ZelvikNodes/OivMappedGrid2DView.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace zelvik_test;

namespace {

std::string tempPath(const std::string& name)
{
  return ::testing::TempDir() + "zelvik_mapped_" + std::to_string(long(getpid())) + "_" + name;
}

// Writes `header` bytes of 0xAB, then the floats.
std::string writeRaw(const std::string& name, const std::vector<float>& values, size_t header = 0)
{
  const std::string path = tempPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr)
    return path;
  const std::vector<unsigned char> pad(header, 0xAB);
  if (header > 0) {
    EXPECT_EQ(std::fwrite(pad.data(), 1, header, f), header);
  }
  if (!values.empty()) {
    EXPECT_EQ(std::fwrite(values.data(), sizeof(float), values.size(), f), values.size());
  }
  std::fclose(f);
  return path;
}

// Rolling hills with a hole of absent points; under 100 x 50 points, so that the array
// adaptor's own triangle types (blocks of 50) agree with the mapped view's.
const int NUM_I = 97;
const int NUM_J = 49;

std::vector<float> hills()
{
  std::vector<float> v(size_t(NUM_I) * NUM_J);
  for (int j = 0; j < NUM_J; ++j)
    for (int i = 0; i < NUM_I; ++i) {
      const bool hole = i > 60 && i < 66 && j > 20 && j < 25;
      v[size_t(i + j * NUM_I)] =
        hole ? std::nanf("") : 4.0f * std::sin(0.15f * float(i)) * std::cos(0.2f * float(j));
    }
  return v;
}

TEST(MappedGrid, valuesPositionsAndRangeComeFromTheFileAndTheHost)
{
  const std::vector<float> values = hills();
  const std::string path = writeRaw("hills_offset.raw", values, 12);
  std::string error;
  std::unique_ptr<OivMappedGrid2DView> view(OivMappedGrid2DView::open(
    path.c_str(), NUM_I, NUM_J, 0.5f, -2.0f, 1000.0f, 2000.0f, error, 12));
  ASSERT_NE(view, nullptr) << error;
  OivArrayToGrid2DAdaptor array(const_cast<float*>(values.data()), NUM_I, NUM_J, 0.5f, -2.0f,
                                false);
  EXPECT_EQ(view->getMinValue(), array.getMinValue());
  EXPECT_EQ(view->getMaxValue(), array.getMaxValue());
  EXPECT_EQ(view->getNumAbsentValues(), 20);
  EXPECT_EQ(view->getNumAbsentValues(), array.getNumAbsentValues());

  float x, y, z;
  EXPECT_TRUE(view->getVertex(10, 3, x, y, z));
  EXPECT_EQ(x, 1005.0f);
  EXPECT_EQ(y, 1994.0f);
  EXPECT_EQ(z, values[10 + 3 * NUM_I]);
  EXPECT_FALSE(view->getVertex(62, 22, x, y, z));
  EXPECT_TRUE(std::isnan(view->getValue(62, 22)));
  EXPECT_FALSE(view->isValidAt(62, 22));
  float xMin, xMax, yMin, yMax;
  EXPECT_TRUE(view->getLimit2(2, 8, 1, 5, xMin, xMax, yMin, yMax));
  EXPECT_EQ(xMin, 1001.0f);
  EXPECT_EQ(xMax, 1004.0f);
  EXPECT_EQ(yMin, 1990.0f);
  EXPECT_EQ(yMax, 1998.0f);

  // Normals are computed: a cache would hold 12 bytes for each point of the file.
  view->setNormalsCaching(true);
  EXPECT_FALSE(view->getNormalsCaching());
  EXPECT_TRUE(view->areNormalsUpdated());
  // The file fixes the dimensions.
  view->reset(5, 5);
  EXPECT_EQ(view->getNumI(), NUM_I);
  EXPECT_EQ(view->getNumJ(), NUM_J);

  // Without the range scan the host's range stands until a node's tile scan widens it.
  std::unique_ptr<OivMappedGrid2DView> unscanned(OivMappedGrid2DView::open(
    path.c_str(), NUM_I, NUM_J, 0.5f, -2.0f, 0.0f, 0.0f, error, 12, false));
  ASSERT_NE(unscanned, nullptr) << error;
  EXPECT_EQ(unscanned->getValuesRead(), 0u);
  std::remove(path.c_str());
}

TEST(MappedGrid, rowReadsAndRangeScansAnswerAsTheValuesDo)
{
  std::vector<float> values = hills();
  for (size_t k = 7; k < values.size(); k += 131)
    values[k] = FLT_MAX;
  // After 2 bytes, so that the values lie off their alignment.
  for (size_t header : {size_t(0), size_t(2)}) {
    SCOPED_TRACE(header);
    const std::string path = writeRaw("rows.raw", values, header);
    std::string error;
    std::unique_ptr<OivMappedGrid2DView> view(OivMappedGrid2DView::open(
      path.c_str(), NUM_I, NUM_J, 1.0f, 1.0f, 0.0f, 0.0f, error, header));
    ASSERT_NE(view, nullptr) << error;
    expectRowReadsMatchValues(*view);
    EXPECT_GT(view->getNumAbsentValues(), 20);
    std::remove(path.c_str());
  }
}

TEST(MappedGrid, refusedFilesNameTheFileAndTheCause)
{
  const std::string good = writeRaw("six.raw", {1, 2, 3, 4, 5, 6});
  const std::string empty = writeRaw("empty.raw", {});
  const std::string missing = tempPath("missing.raw");
  struct Case {
    const char* name;
    const std::string& path;
    int numI, numJ;
    uint64_t byteOffset;
    float inc;
    const char* expected;
  } cases[] = {
    {"file too small", good, 3, 3, 0, 1.0f, "holds 24 bytes, but a 3 x 3 grid of 32-bit floats needs 36"},
    {"file too large", good, 5, 1, 0, 1.0f, "needs 20"},
    {"offset beyond", good, 3, 2, 4, 1.0f, "after 4 bytes needs 28"},
    {"offset past the end", good, 1, 1, 1000, 1.0f, "holds 24 bytes"},
    {"empty file", empty, 1, 1, 0, 1.0f, "holds 0 bytes"},
    {"zero dimension", good, 0, 6, 0, 1.0f, "are not positive"},
    {"spacing not finite", good, 3, 2, 0, INFINITY, "must be finite"},
    {"missing file", missing, 3, 2, 0, 1.0f, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(OivMappedGrid2DView::open(c.path.c_str(), c.numI, c.numJ, c.inc, 1.0f, 0.0f, 0.0f,
                                        error, c.byteOffset),
              nullptr);
    EXPECT_EQ(error.find(c.path + ": "), 0u) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  std::remove(good.c_str());
  std::remove(empty.c_str());
}

void recordShare(double done, void* data)
{
  static_cast<std::vector<double>*>(data)->push_back(done);
}

TEST(MappedGrid, tileScanGivesItsPagesBackPastTheResidentLimit)
{
  // 64 MiB of zeros that take no disk.
  const int numI = 8192, numJ = 2048;
  const std::string path = tempPath("sparse.raw");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), off_t(numI) * numJ * 4), 0);
  std::fclose(f);
  initToolkit();
  double growth[2];
  const size_t limits[2] = {size_t(4) << 20, size_t(1) << 30};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(limits[k]);
    std::string error;
    std::unique_ptr<OivMappedGrid2DView> view(OivMappedGrid2DView::open(
      path.c_str(), numI, numJ, 1.0f, 1.0f, 0.0f, 0.0f, error, 0, false));
    ASSERT_NE(view, nullptr) << error;
    view->setResidentLimit(limits[k]);
    const double before = residentFileMB();
    ZelvikGrid2D* node = new ZelvikGrid2D;
    node->ref();
    node->setGridView(view.get());
    growth[k] = residentFileMB() - before;
    EXPECT_EQ(view->getMaxValue(), 0.0f);
    node->unref();
  }
  // Every value was read: without a release the whole file would stay mapped.
  EXPECT_GT(growth[1], 48.0);
  EXPECT_LT(growth[0], 24.0);
  std::remove(path.c_str());
}

// Two grid nodes, one over the mapped file and one over an adaptor of the same values
// computing its normals likewise, each in a scene of its own with the same camera.
class MappedGridScene : public ::testing::Test {
protected:
  static const int SIZE = 160;

  void SetUp() override
  {
    ctx.reset(new OffscreenContext(SIZE, SIZE));
    ASSERT_TRUE(ctx->valid());
    values = hills();
    path = writeRaw("hills.raw", values);
    std::string error;
    mapped.reset(
      OivMappedGrid2DView::open(path.c_str(), NUM_I, NUM_J, 1.0f, 1.0f, 0.0f, 0.0f, error));
    ASSERT_NE(mapped, nullptr) << error;
    array.reset(new OivArrayToGrid2DAdaptor(values.data(), NUM_I, NUM_J, 1.0f, 1.0f, false));
    for (int s = 0; s < 2; ++s) {
      nodes[s] = new ZelvikGrid2D;
      nodes[s]->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
      nodes[s]->setGridView(s == 0 ? static_cast<OivGrid2DView*>(mapped.get()) : array.get());
      roots[s] = makeGridScene(makeTopDownCamera(0.0f, NUM_I - 1.0f, 0.0f, NUM_J - 1.0f), nodes[s]);
    }
  }

  void TearDown() override
  {
    for (SoSeparator* root : roots)
      if (root != nullptr)
        root->unref();
    std::remove(path.c_str());
  }

  std::vector<Rgba> render(int s)
  {
    ctx->render(roots[s]);
    std::vector<Rgba> pixels;
    for (int y = 0; y < SIZE; ++y)
      for (int x = 0; x < SIZE; ++x)
        pixels.push_back(ctx->pixel(x, y));
    return pixels;
  }

  std::string written(int s)
  {
    SoOutput out;
    out.setBuffer(malloc(1024), 1024, realloc);
    SoWriteAction write(&out);
    write.apply(roots[s]);
    void* buffer;
    size_t size;
    out.getBuffer(buffer, size);
    std::string text(static_cast<char*>(buffer), size);
    free(buffer);
    return text;
  }

  std::unique_ptr<OffscreenContext> ctx;
  std::vector<float> values;
  std::string path;
  std::unique_ptr<OivMappedGrid2DView> mapped;
  std::unique_ptr<OivArrayToGrid2DAdaptor> array;
  ZelvikGrid2D* nodes[2] = {nullptr, nullptr};
  SoSeparator* roots[2] = {nullptr, nullptr};
};

TEST(MappedGrid, attachReportsTheShareOfValuesItRead)
{
  // 10 x 5 tiles of 64 x 64 points.
  const std::vector<float> values(640 * 320, 1.0f);
  const std::string path = writeRaw("flat.raw", values);
  std::string error;
  std::unique_ptr<OivMappedGrid2DView> view(
    OivMappedGrid2DView::open(path.c_str(), 640, 320, 1.0f, 1.0f, 0.0f, 0.0f, error));
  ASSERT_NE(view, nullptr) << error;
  std::vector<double> shares;
  view->setReadProgress(recordShare, &shares);
  initToolkit();
  ZelvikGrid2D* node = new ZelvikGrid2D;
  node->ref();
  node->setGridView(view.get());
  view->setReadProgress(nullptr, nullptr);
  node->unref();
  std::remove(path.c_str());

  // At each tile's pass and as the scans go on, on this thread only: the scans of the
  // tiles may run at once on the library's threads.
  ASSERT_GE(shares.size(), 2u);
  for (size_t k = 1; k < shares.size(); ++k)
    EXPECT_GE(shares[k], shares[k - 1]);
  EXPECT_GT(shares.back(), 0.5);
}

TEST_F(MappedGridScene, rendersPicksAndWritesLikeTheArrayAdaptor)
{
  SoGetBoundingBoxAction box(ctx->viewport());
  box.apply(roots[0]);
  const SbBox3f mappedBox = box.getBoundingBox();
  box.apply(roots[1]);
  EXPECT_EQ(mappedBox.getMin(), box.getBoundingBox().getMin());
  EXPECT_EQ(mappedBox.getMax(), box.getBoundingBox().getMax());

  // Full resolution, then coarsened to a budget.
  for (int target : {1 << 20, 600}) {
    SCOPED_TRACE(target);
    for (ZelvikGrid2D* node : nodes) {
      node->setDrawingTarget(target);
      node->setSubSampling(true);
    }
    const std::vector<Rgba> pixels = render(0);
    EXPECT_GT(ctx->countPixelsNot(), SIZE * SIZE / 8);
    EXPECT_TRUE(pixels == render(1));
  }

  for (ZelvikGrid2D* node : nodes)
    node->setDrawingTarget(1 << 20);
  render(0);
  render(1);
  for (const SbVec3f& at : {SbVec3f(20.3f, 10.6f, 0), SbVec3f(63.0f, 22.5f, 0)}) {
    SbVec3f hits[2] = {SbVec3f(0, 0, 0), SbVec3f(0, 0, 0)};
    bool hit[2] = {false, false};
    for (int s = 0; s < 2; ++s)
      hit[s] = pickAlongRay(roots[s], ctx->viewport(), at + SbVec3f(0, 0, 500), SbVec3f(0, 0, -1),
                            hits[s]);
    EXPECT_EQ(hit[0], hit[1]);
    EXPECT_EQ(hits[0], hits[1]);
  }
  // The first lands on the surface, the second in the hole.
  SbVec3f hitPoint;
  EXPECT_TRUE(pickAlongRay(roots[0], ctx->viewport(), SbVec3f(20.3f, 10.6f, 500),
                           SbVec3f(0, 0, -1), hitPoint));
  EXPECT_FALSE(pickAlongRay(roots[0], ctx->viewport(), SbVec3f(63.0f, 22.5f, 500),
                            SbVec3f(0, 0, -1), hitPoint));

  const std::string text = written(0);
  EXPECT_NE(text.find("IndexedTriangleStripSet"), std::string::npos) << text;
  EXPECT_EQ(text, written(1));
}

// A file cut short in place while a node draws it: the next render and pick read nothing of
// it (no SIGBUS), the view warns once, and the node draws nothing of it, also once the file
// is whole again, until a view opened anew is attached.
TEST_F(MappedGridScene, fileCutShortWhileAttachedIsNotReadAgain)
{
  ASSERT_TRUE(render(1) == render(0));
  ASSERT_GT(ctx->countPixelsNot(), 1000);
  SbVec3f hit;
  ASSERT_TRUE(pickAlongRay(roots[0], ctx->viewport(), SbVec3f(20.3f, 10.6f, 500),
                           SbVec3f(0, 0, -1), hit));

  WarningCapture warnings("OivMappedGrid2DView");
  ASSERT_EQ(truncate(path.c_str(), off_t(NUM_I) * 4 * 3), 0);
  for (int frame = 0; frame < 3; ++frame) {
    render(0);
    EXPECT_EQ(ctx->countPixelsNot(), 0) << "frame " << frame;
    EXPECT_FALSE(pickAlongRay(roots[0], ctx->viewport(), SbVec3f(20.3f, 10.6f, 500),
                              SbVec3f(0, 0, -1), hit));
  }
  EXPECT_EQ(warnings.messages.size(), 1u);
  EXPECT_EQ(warnings.count(path), 1);
  EXPECT_FALSE(mapped->resetGridReference());

  // Whole again: this view stays silent; a view opened anew draws as before.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  writeRaw("hills.raw", values);
  render(0);
  EXPECT_EQ(ctx->countPixelsNot(), 0);
  std::string error;
  std::unique_ptr<OivMappedGrid2DView> reopened(
    OivMappedGrid2DView::open(path.c_str(), NUM_I, NUM_J, 1.0f, 1.0f, 0.0f, 0.0f, error));
  ASSERT_NE(reopened, nullptr) << error;
  nodes[0]->setGridView(reopened.get());
  EXPECT_TRUE(render(0) == render(1));
  nodes[0]->setGridView(nullptr);
  EXPECT_EQ(warnings.messages.size(), 1u);
}

} // namespace
