// The grid view over rasters GDAL opens: values, absent points and positions as GDAL reads
// the band (scale, offset, no-data, north-up rows), refused rasters, reads from several
// threads at once, a Cloud-Optimized GeoTIFF drawn through /vsicurl/ from a server on
// 127.0.0.1 exactly as the same file read locally, and the overview reads: unchanged
// pictures at step 1, fewer blocks read and no tile culled at coarser steps.

#include "GLTestContext.h"
#include "GridTestAccess.h"
#include "GridScenes.h"
#include "RangeHttpServer.h"
#include "ThreadCap.h"

#include <ZelvikNodes/OivGdalGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>
#include <ZelvikNodes/ZelvikGrid2D.h>

#include <Inventor/nodes/SoSeparator.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace zelvik_test;

namespace {

// A DEM as a national survey ships it: 16-bit integers with a scale and an offset, a no-data
// value over a lake, UTM coordinates in the millions, north-up, tiled 128 x 128 with overviews.
const int WIDTH = 600;
const int HEIGHT = 400;
const double ORIGIN_X = 512000.0;
const double ORIGIN_Y = 5214000.0;
const double PIXEL = 5.0;
const int16_t NO_DATA = -9999;
const double SCALE = 0.5;
const double OFFSET = 100.0;

int16_t rawAt(int column, int row)
{
  const double dx = column - 420.0, dy = row - 120.0;
  if (dx * dx + dy * dy < 1600.0)
    return NO_DATA;
  return int16_t(std::lround(400.0 * std::sin(0.0225 * column) * std::cos(0.03 * row) +
                             column - 1.5 * row));
}

std::string directory()
{
  static const std::string dir = [] {
    const std::string d = ::testing::TempDir() + "zelvik_gdal_" + std::to_string(long(getpid()));
    ::mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

// Writes the DEM as a COG named `name` in directory() and answers its path.
std::string writeCog(const std::string& name)
{
  GDALAllRegister();
  GDALDatasetH src = GDALCreate(GDALGetDriverByName("MEM"), "", WIDTH, HEIGHT, 1, GDT_Int16,
                                nullptr);
  double transform[6] = {ORIGIN_X, PIXEL, 0.0, ORIGIN_Y, 0.0, -PIXEL};
  GDALSetGeoTransform(src, transform);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (OSRImportFromEPSG(srs, 32633) == OGRERR_NONE) {
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(src, wkt);
    CPLFree(wkt);
  }
  OSRDestroySpatialReference(srs);
  GDALRasterBandH band = GDALGetRasterBand(src, 1);
  GDALSetRasterNoDataValue(band, NO_DATA);
  GDALSetRasterScale(band, SCALE);
  GDALSetRasterOffset(band, OFFSET);
  std::vector<int16_t> row(WIDTH);
  for (int r = 0; r < HEIGHT; ++r) {
    for (int c = 0; c < WIDTH; ++c)
      row[size_t(c)] = rawAt(c, r);
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, r, WIDTH, 1, row.data(), WIDTH, 1, GDT_Int16, 0, 0),
              CE_None);
  }
  const std::string path = directory() + "/" + name;
  const char* options[] = {"BLOCKSIZE=128", "COMPRESS=DEFLATE", nullptr};
  GDALDatasetH cog = GDALCreateCopy(GDALGetDriverByName("COG"), path.c_str(), src, FALSE,
                                    const_cast<char**>(options), nullptr, nullptr);
  EXPECT_NE(cog, nullptr);
  if (cog != nullptr)
    GDALClose(cog);
  GDALClose(src);
  return path;
}

const std::string& cogPath()
{
  static const std::string path = writeCog("dem.tif");
  return path;
}

std::unique_ptr<OivGdalGrid2DView> openView(const std::string& path)
{
  std::string error;
  std::unique_ptr<OivGdalGrid2DView> view(OivGdalGrid2DView::open(path.c_str(), 1, error));
  EXPECT_NE(view, nullptr) << error;
  return view;
}

double valueSum(OivGdalGrid2DView& view, int j0, int j1)
{
  double sum = 0.0;
  for (int j = j0; j < j1; ++j)
    for (int i = 0; i < view.getNumI(); ++i) {
      float value;
      sum += view.getValue(i, j, value) ? double(value) * (1.0 + 1e-3 * i) : -1.0;
    }
  return sum;
}

TEST(GdalGrid, valuesAbsentPointsAndPositionsFollowTheBandNorthUp)
{
  std::unique_ptr<OivGdalGrid2DView> view = openView(cogPath());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->getNumI(), WIDTH);
  EXPECT_EQ(view->getNumJ(), HEIGHT);
  float min = 1e30f, max = -1e30f;
  int absent = 0;
  for (int j = 0; j < HEIGHT; ++j)
    for (int i = 0; i < WIDTH; ++i) {
      // j = 0 is the southernmost row, the raster's last.
      const int16_t raw = rawAt(i, HEIGHT - 1 - j);
      float value;
      const bool present = view->getValue(i, j, value);
      ASSERT_EQ(present, raw != NO_DATA) << i << " " << j;
      if (!present) {
        ++absent;
        continue;
      }
      ASSERT_EQ(value, float(raw * SCALE + OFFSET)) << i << " " << j;
      min = std::fmin(min, value);
      max = std::fmax(max, value);
    }
  EXPECT_GT(absent, 1000);
  EXPECT_EQ(view->getNumAbsentValues(), absent);
  EXPECT_EQ(view->getMinValue(), min);
  EXPECT_EQ(view->getMaxValue(), max);

  // Pixel centres in the raster's own coordinates: the south-west one, then one step each way.
  EXPECT_DOUBLE_EQ(view->getOriginX(), ORIGIN_X + 0.5 * PIXEL);
  EXPECT_DOUBLE_EQ(view->getOriginY(), ORIGIN_Y - (HEIGHT - 0.5) * PIXEL);
  float x, y, z;
  view->getVertex2(WIDTH - 1, HEIGHT - 1, x, y);
  EXPECT_EQ(x, float(ORIGIN_X + (WIDTH - 0.5) * PIXEL));
  EXPECT_EQ(y, float(ORIGIN_Y - 0.5 * PIXEL));
  view->setPlacement(-5.0, 7.0, 2.0, 3.0);
  EXPECT_TRUE(view->getVertex(4, 6, x, y, z));
  EXPECT_EQ(x, 3.0f);
  EXPECT_EQ(y, 25.0f);
  EXPECT_EQ(view->getLargestOverviewFactor(), 8);
  EXPECT_NE(view->getProjection().find("UTM"), std::string::npos);
}

// A float raster whose columns run west and rows north, tiled 64 x 32 or in strips: NaN and
// no-data values among heights.
std::string writeMirroredFloats(bool tiled)
{
  GDALAllRegister();
  const int width = 700, height = 90;
  GDALDatasetH src = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, 1, GDT_Float32,
                                nullptr);
  double transform[6] = {ORIGIN_X + width * PIXEL, -PIXEL, 0.0, ORIGIN_Y, 0.0, PIXEL};
  GDALSetGeoTransform(src, transform);
  GDALRasterBandH band = GDALGetRasterBand(src, 1);
  GDALSetRasterNoDataValue(band, -32768.0);
  std::vector<float> row(width);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c)
      row[size_t(c)] = (c * 7 + r) % 53 == 0   ? std::nanf("")
                       : (c + r * 3) % 41 == 0 ? -32768.0f
                                               : 1200.0f + 0.25f * float(c) - float(r);
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, r, width, 1, row.data(), width, 1, GDT_Float32, 0,
                           0),
              CE_None);
  }
  const std::string path = directory() + (tiled ? "/mirrored.tif" : "/mirrored_strips.tif");
  const char* options[] = {tiled ? "TILED=YES" : "TILED=NO", "BLOCKXSIZE=64", "BLOCKYSIZE=32",
                           nullptr};
  GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName("GTiff"), path.c_str(), src, FALSE,
                                     const_cast<char**>(options), nullptr, nullptr);
  EXPECT_NE(copy, nullptr);
  if (copy != nullptr)
    GDALClose(copy);
  GDALClose(src);
  return path;
}

TEST(GdalGrid, rowReadsAndRangeScansAnswerAsTheValuesDo)
{
  for (const std::string& path : {cogPath(), writeMirroredFloats(true), writeMirroredFloats(false)}) {
    SCOPED_TRACE(path);
    std::unique_ptr<OivGdalGrid2DView> view = openView(path);
    ASSERT_NE(view, nullptr);
    expectRowReadsMatchValues(*view);
    EXPECT_GT(view->getNumAbsentValues(), 1000);
    // Scanned by whole rows where the blocks are rows.
    EXPECT_EQ(view->getRowOrderScans(), path.find("strips") != std::string::npos);
  }
}

TEST(GdalGrid, refusedRastersNameThePathAndTheCause)
{
  std::string error;
  const std::string missing = directory() + "/missing.tif";
  EXPECT_EQ(OivGdalGrid2DView::open(missing.c_str(), 1, error), nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;

  error.clear();
  EXPECT_EQ(OivGdalGrid2DView::open(cogPath().c_str(), 2, error), nullptr);
  EXPECT_NE(error.find("no band 2"), std::string::npos) << error;

  const std::string rotated = directory() + "/rotated.tif";
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), rotated.c_str(), 8, 8, 1,
                               GDT_Float32, nullptr);
  double transform[6] = {0.0, 1.0, 0.2, 0.0, 0.0, -1.0};
  GDALSetGeoTransform(ds, transform);
  GDALClose(ds);
  error.clear();
  EXPECT_EQ(OivGdalGrid2DView::open(rotated.c_str(), 1, error), nullptr);
  EXPECT_NE(error.find("rotated"), std::string::npos) << error;
}

TEST(GdalGrid, threadsReadingAtOnceSeeWhatOneThreadSees)
{
  std::unique_ptr<OivGdalGrid2DView> view = openView(cogPath());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->getConcurrentReads());
  const double serial = valueSum(*view, 0, HEIGHT);
  const int numThreads = 8;
  std::vector<double> sums(numThreads, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < numThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread goes over every row, starting at a row of its own.
      const int start = t * HEIGHT / numThreads;
      sums[size_t(t)] = valueSum(*view, start, HEIGHT) + valueSum(*view, 0, start);
    });
  for (std::thread& thread : threads)
    thread.join();
  for (double sum : sums)
    EXPECT_NEAR(sum, serial, 1e-6 * std::fabs(serial));
}

// Grid nodes over views of the DEM, placed at a local origin, seen from above.
class GdalGridScene : public ::testing::Test {
protected:
  static const int SIZE = 200;

  void SetUp() override
  {
    ctx.reset(new OffscreenContext(SIZE, SIZE));
    ASSERT_TRUE(ctx->valid());
  }

  void TearDown() override
  {
    if (root != nullptr)
      root->unref();
  }

  // Draws `view` at `target` primitives and answers the pixels, what the frame did
  // and the blocks the frame asked of GDAL.
  std::vector<Rgba> draw(OivGdalGrid2DView& view, int target,
                         ZelvikGrid2D::FrameStatistics* stats = nullptr,
                         uint64_t* frameBlocks = nullptr)
  {
    view.setPlacement(0.0, 0.0, PIXEL, PIXEL);
    if (root == nullptr) {
      node = new ZelvikGrid2D;
      node->setRenderingStyle(ZelvikGrid2D::TILE_TRIANGLE_STRIP_SET);
      node->setSubSampling(true);
      node->setPixelSubSampling(false, 1);
      root = makeGridScene(
        makeTopDownCamera(0.0f, float((WIDTH - 1) * PIXEL), 0.0f, float((WIDTH - 1) * PIXEL)),
        node);
    }
    node->setGridView(&view);
    node->setDrawingTarget(target);
    const uint64_t blocks = view.getBlocksRead();
    ctx->render(root);
    if (frameBlocks != nullptr)
      *frameBlocks = view.getBlocksRead() - blocks;
    if (stats != nullptr)
      *stats = node->getFrameStatistics();
    std::vector<Rgba> pixels;
    for (int y = 0; y < SIZE; ++y)
      for (int x = 0; x < SIZE; ++x)
        pixels.push_back(ctx->pixel(x, y));
    node->setGridView(nullptr);
    return pixels;
  }

  std::unique_ptr<OffscreenContext> ctx;
  ZelvikGrid2D* node = nullptr;
  SoSeparator* root = nullptr;
};

const int FULL = 1 << 22;
const int COARSE = 4000;

TEST_F(GdalGridScene, cogThroughVsicurlDrawsAsTheLocalFile)
{
  RangeHttpServer server(directory());
  ASSERT_TRUE(server.running());
  CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
  std::unique_ptr<OivGdalGrid2DView> local = openView(cogPath());
  std::unique_ptr<OivGdalGrid2DView> remote = openView("/vsicurl/" + server.url("dem.tif"));
  ASSERT_NE(local, nullptr);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->getMinValue(), local->getMinValue());
  EXPECT_EQ(remote->getNumAbsentValues(), local->getNumAbsentValues());
  struct stat info;
  ASSERT_EQ(::stat(cogPath().c_str(), &info), 0);
  EXPECT_GT(server.bytesSent(), uint64_t(info.st_size) / 2);

  for (int target : {FULL, COARSE}) {
    SCOPED_TRACE(target);
    ZelvikGrid2D::FrameStatistics stats;
    const std::vector<Rgba> pixels = draw(*local, target, &stats);
    EXPECT_GT(ctx->countPixelsNot(), SIZE * SIZE / 4);
    EXPECT_EQ(stats.maxStep > 1, target == COARSE);
    EXPECT_TRUE(pixels == draw(*remote, target));
  }
  remote.reset();
  server.stop();
  CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", nullptr);
}

TEST_F(GdalGridScene, overviewReadsLeaveStepOneAloneAndReadLessWhenCoarse)
{
  std::unique_ptr<OivGdalGrid2DView> base = openView(cogPath());
  std::unique_ptr<OivGdalGrid2DView> overviews = openView(cogPath());
  ASSERT_NE(base, nullptr);
  ASSERT_NE(overviews, nullptr);
  overviews->setOverviewReads(true);
  ASSERT_TRUE(overviews->getOverviewReads());

  EXPECT_TRUE(draw(*base, FULL) == draw(*overviews, FULL));

  ZelvikGrid2D::FrameStatistics off, on;
  // One thread reads, so that the blocks asked of GDAL do not depend on how the work was
  // shared.
  ThreadCap serial(1);
  uint64_t baseFrame = 0, overviewFrame = 0;
  const std::vector<Rgba> basePixels = draw(*base, COARSE, &off, &baseFrame);
  const std::vector<Rgba> overviewPixels = draw(*overviews, COARSE, &on, &overviewFrame);
  ASSERT_GE(on.minStep, 2);
  EXPECT_EQ(on.tilesDrawn, off.tilesDrawn);
  EXPECT_EQ(on.tilesDrawn, on.tiles);
  EXPECT_EQ(on.pointsKept, off.pointsKept);
  EXPECT_LT(overviewFrame, baseFrame) << overviewFrame << " " << baseFrame;
  // The overview's averages move the surface a little, not the picture as a whole.
  int differing = 0;
  double difference = 0.0;
  for (size_t k = 0; k < basePixels.size(); ++k) {
    differing += basePixels[k] != overviewPixels[k];
    difference += std::abs(int(basePixels[k].g) - int(overviewPixels[k].g));
  }
  EXPECT_GT(differing, 0);
  EXPECT_LT(difference / double(basePixels.size()), 3.0);

  // Coloured through a colour table, the coarse frame reads the colours' values where it
  // reads the heights: the same blocks as without the table.
  uint64_t again = 0, coloured = 0;
  draw(*overviews, COARSE, nullptr, &again);
  ASSERT_EQ(again, overviewFrame);
  std::vector<SbColor> colours;
  for (int k = 0; k < 64; ++k)
    colours.push_back(SbColor(float(k) / 63.0f, 0.5f, 1.0f - float(k) / 63.0f));
  overviews->setColorTable(int(colours.size()), colours.data(), int(overviews->getMinValue()));
  draw(*overviews, COARSE, nullptr, &coloured);
  EXPECT_GT(ctx->countPixelsNot(), SIZE * SIZE / 4);
  EXPECT_EQ(coloured, overviewFrame);
}

// The overviews' values (cubic, so beyond the pixels they stand for near the lake's shore)
// lie in the boxes of the tiles that draw them, at every step a render may draw at.
TEST(GdalGrid, tileBoxesHoldWhatTheOverviewsDraw)
{
  std::unique_ptr<OivGdalGrid2DView> view = openView(cogPath());
  ASSERT_NE(view, nullptr);
  view->setOverviewReads(true);
  initToolkit();
  TestGrid* node = new TestGrid;
  node->ref();
  node->setGridView(view.get());
  int outside = 0, read = 0;
  for (int t = 0; t < node->m_tiles->getLength(); ++t) {
    const OivHFTile* tile = static_cast<const OivHFTile*>((*node->m_tiles)[t]);
    float zMin, zMax;
    tile->getZRange(zMin, zMax);
    const int iLast = tile->m_startI + tile->m_sizeI - (tile->m_lastI ? 1 : 0);
    const int jLast = tile->m_startJ + tile->m_sizeJ - (tile->m_lastJ ? 1 : 0);
    for (int step : {2, 3, 4, 8, 16})
      for (int j = tile->m_startJ; j <= jLast; j = j + step > jLast && j < jLast ? jLast : j + step)
        for (int i = tile->m_startI; i <= iLast;
             i = i + step > iLast && i < iLast ? iLast : i + step) {
          float x, y, z;
          if (!view->getVertexAtStep(i, j, step, x, y, z))
            continue;
          ++read;
          outside += z < zMin || z > zMax;
        }
  }
  EXPECT_GT(read, 10000);
  EXPECT_EQ(outside, 0);
  node->unref();
}

} // namespace

