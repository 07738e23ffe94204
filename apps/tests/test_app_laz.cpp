// The programs on LAZ and COPC files as users run them: a LAZ file draws the picture of its
// LAS file, a box keeps the same points of either, a COPC file decodes only the nodes that
// meet the box, and bad boxes are refused naming the file and the box.
#include "Pictures.h"
#include "RunProgram.h"
#include "TempDir.h"

#include "LasScans.h"

#include "io/laz/LazFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

ProgramRun runRender(const std::string& arguments)
{
  return runProgram(ZELVIK_RENDER_EXE, arguments);
}

// A scan of `format` written as LAS, and as LAZ by zelvik-convert.
void writeScan(const TempDir& dir, int format, uint64_t points, std::string& las, std::string& laz)
{
  zelvik_test::LasScan scan;
  scan.format = format;
  scan.points = points;
  las = dir.file("scan.las");
  laz = dir.file("scan.laz");
  ASSERT_TRUE(zelvik_test::writeFileBytes(las, zelvik_test::makeLasScan(scan)));
  const ProgramRun convert = runProgram(ZELVIK_CONVERT_EXE, las + " " + laz);
  ASSERT_EQ(convert.exitCode, 0) << convert.output;
}

// The same LAS scan as COPC, its octree laid out by zelvik-convert.
void writeCopcOf(const std::string& las, const std::string& copc)
{
  const ProgramRun convert = runProgram(ZELVIK_CONVERT_EXE, las + " " + copc);
  ASSERT_EQ(convert.exitCode, 0) << convert.output;
}

void render(const std::string& input, const std::string& options, const std::string& png,
            Image& image, std::string& output)
{
  const ProgramRun run = runRender(input + " " + options + " --image 320x240 -o " + png);
  output = run.output;
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(readPng(png, image));
  int left, top, right, bottom;
  ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
  EXPECT_GT((right - left) * (bottom - top), 320 * 240 / 8) << png;
}

// The scan's own x, y extent, from its header.
void extentOf(const std::string& las, double lo[2], double hi[2])
{
  ZelvikIO::LazFile in;
  std::string error;
  ASSERT_TRUE(in.open(las, error)) << error;
  for (int a = 0; a < 2; ++a) {
    lo[a] = in.header().min[a];
    hi[a] = in.header().max[a];
  }
}

std::string boxText(const double lo[2], const double hi[2], double x0, double y0, double x1, double y1)
{
  char text[200];
  std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f,%.3f", lo[0] + x0 * (hi[0] - lo[0]),
                lo[1] + y0 * (hi[1] - lo[1]), lo[0] + x1 * (hi[0] - lo[0]), lo[1] + y1 * (hi[1] - lo[1]));
  return text;
}

} // namespace

TEST(LazProgram, lazDrawsThePictureOfItsLasForEachColouring)
{
  TempDir dir;
  std::string las, laz;
  writeScan(dir, 3, 60000, las, laz);
  for (const char* colouring : {"rgb", "intensity", "classification", "height"}) {
    SCOPED_TRACE(colouring);
    const std::string options = std::string("--point-colour ") + colouring + " --elevation 60";
    Image fromLas, fromLaz;
    std::string lasOutput, lazOutput;
    render(las, options, dir.file(std::string("las-") + colouring + ".png"), fromLas, lasOutput);
    render(laz, options, dir.file(std::string("laz-") + colouring + ".png"), fromLaz, lazOutput);
    EXPECT_TRUE(fromLas.rgb == fromLaz.rgb) << "LAS and LAZ pictures differ";
    EXPECT_NE(lazOutput.find("LAZ 1.2, point format 3, 60000 points"), std::string::npos) << lazOutput;
  }
}

TEST(LazProgram, boxKeepsTheSamePointsOfLasLazAndCopc)
{
  TempDir dir;
  std::string las, laz;
  writeScan(dir, 7, 80000, las, laz);
  const std::string copc = dir.file("scan.copc.laz");
  writeCopcOf(las, copc);
  double lo[2] = {0, 0}, hi[2] = {1, 1};
  extentOf(las, lo, hi);
  const std::string box = "--bounds " + boxText(lo, hi, 0.1, 0.2, 0.45, 0.6);
  Image whole, a, b, c;
  std::string out, lasOut, lazOut, copcOut;
  render(las, "--elevation 90", dir.file("whole.png"), whole, out);
  render(las, box + " --elevation 90", dir.file("las-box.png"), a, lasOut);
  render(laz, box + " --elevation 90", dir.file("laz-box.png"), b, lazOut);
  render(copc, box + " --elevation 90", dir.file("copc-box.png"), c, copcOut);
  EXPECT_FALSE(whole.rgb == a.rgb);
  EXPECT_TRUE(a.rgb == b.rgb) << "the box keeps other points of the LAZ than of the LAS";
  // The COPC file holds the points in octree order, so where points overlap another one is
  // drawn on top: the same ground, a few pixels apart.
  int differing = 0, drawn = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned char* p = a.at(x, y);
      const unsigned char* q = c.at(x, y);
      drawn += a.isBackground(x, y) ? 0 : 1;
      differing += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30 ? 1 : 0;
    }
  EXPECT_LT(differing, drawn / 20) << differing << " of " << drawn << " drawn pixels differ";
  int l1, t1, r1, b1, l2, t2, r2, b2;
  ASSERT_TRUE(drawnBox(a, l1, t1, r1, b1));
  ASSERT_TRUE(drawnBox(c, l2, t2, r2, b2));
  EXPECT_LE(std::abs(l1 - l2) + std::abs(t1 - t2) + std::abs(r1 - r2) + std::abs(b1 - b2), 2);
  EXPECT_NE(lasOut.find("points inside the box"), std::string::npos) << lasOut;
  EXPECT_NE(copcOut.find("COPC"), std::string::npos) << copcOut;
  EXPECT_NE(copcOut.find("chunks decoded"), std::string::npos) << copcOut;
}

TEST(LazProgram, badBoxesAreRefusedNamingTheFileAndTheBox)
{
  TempDir dir;
  std::string las, laz;
  writeScan(dir, 1, 5000, las, laz);
  const std::string png = dir.file("x.png");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {{laz + " --bounds 10,10,20,20", laz + ": the box 10,10,20,20 meets none of its 5000 points"},
               {las + " --bounds 10,10,20,20", las + ": the box 10,10,20,20 meets none"},
               {laz + " --bounds 10,10,20", "--bounds wants XMIN,YMIN,XMAX,YMAX"},
               {laz + " --bounds 30,10,20,20", "XMIN must be below XMAX"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = runRender(c.arguments + " -o " + png);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // COPC holds LAS 1.4 of formats 6 to 8 only; nothing is left behind.
  const ProgramRun convert = runProgram(ZELVIK_CONVERT_EXE, las + " " + dir.file("old.copc.laz"));
  EXPECT_EQ(convert.exitCode, 1) << convert.output;
  EXPECT_NE(convert.output.find(dir.file("old.copc.laz") + ": COPC is written from LAS 1.4"),
            std::string::npos)
    << convert.output;
  EXPECT_FALSE(std::ifstream(dir.file("old.copc.laz")).good());
}
