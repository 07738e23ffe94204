// What zelvik-render adds over the nodes' own picture: eye-dome lighting over points, and
// the legend and scale bar that say what the colours and the extent mean.
#include "LasFixtures.h"
#include "Pictures.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

ProgramRun runRender(const std::string& arguments)
{
  return runProgram(ZELVIK_RENDER_EXE, arguments);
}

// The built-in cloud drawn with and without eye-dome lighting: the same points, shaded
// only by darkening (no pixel brighter, the background untouched), markedly in places (the
// outlines of buildings and trees) and hardly at all in others (open ground).
TEST(Overlays, eyeDomeLightingOnlyDarkensTheCloud)
{
  TempDir dir;
  Image on, off;
  for (const char* edl : {"on", "off"}) {
    const std::string out = dir.file(std::string("edl-") + edl + ".png");
    const ProgramRun run = runRender("--synthetic cloud --cloud-points 300000 --zoom 3 "
                                     "--image 320x240 --edl " + std::string(edl) +
                                     " -o " + out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(readPng(out, std::string(edl) == "on" ? on : off));
  }
  ASSERT_EQ(on.width, off.width);
  int darker = 0, kept = 0, lit = 0;
  for (int y = 0; y < on.height; ++y)
    for (int x = 0; x < on.width; ++x) {
      for (int c = 0; c < 3; ++c)
        ASSERT_LE(on.at(x, y)[c], off.at(x, y)[c]) << x << ", " << y;
      if (off.isBackground(x, y)) {
        EXPECT_TRUE(on.isBackground(x, y)) << x << ", " << y;
        continue;
      }
      ++lit;
      darker += on.brightness(x, y) < 0.6f * off.brightness(x, y);
      kept += on.brightness(x, y) > 0.95f * off.brightness(x, y);
    }
  EXPECT_GT(lit, on.width * on.height / 2);
  EXPECT_GT(darker, lit / 50);
  EXPECT_GT(kept, lit / 10);
}

// The line of `output` that starts with `head`, or empty.
std::string lineStarting(const std::string& output, const std::string& head)
{
  const size_t at = output.find(head);
  return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

// The legend's values are the data's range: a cloud's heights and intensities, its classes
// by name, a grid's values through its ramp; heights in the unit of the file's CRS.
TEST(Overlays, legendValuesAreTheDatasRange)
{
  TempDir dir;
  const std::string las = dir.write("scan.las", scanLasBytes());
  double zLow = 1e300, zHigh = -1e300, iLow = 1e300, iHigh = -1e300;
  for (const zelvik_geofiles::LasPoint& p : scanPoints()) {
    // As the file holds them: whole millimetres.
    const double z = std::round(p.z * 1000.0) / 1000.0;
    zLow = std::min(zLow, z), zHigh = std::max(zHigh, z);
    iLow = std::min(iLow, double(p.intensity)), iHigh = std::max(iHigh, double(p.intensity));
  }
  struct Case {
    const char* colour;
    const char* title;
    double low, high;
    const char* units;
  } cases[] = {{"height", "legend: height %lf to %lf %3s", zLow, zHigh, "m"},
               {"intensity", "legend: intensity %lf to %lf", iLow, iHigh, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    const ProgramRun run = runRender(las + " --legend on --image 800x600 --point-colour " +
                                     c.colour + " -o " + dir.file("legend.png"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string line = lineStarting(run.output, "legend: ");
    double low = 0.0, high = 0.0;
    char units[4] = "";
    ASSERT_GE(std::sscanf(line.c_str(), c.title, &low, &high, units), 2) << line;
    EXPECT_NEAR(low, c.low, 1e-4) << line;
    EXPECT_NEAR(high, c.high, 1e-4) << line;
    EXPECT_STREQ(units, c.units) << line;
    EXPECT_NE(run.output.find("scale bar: "), std::string::npos) << run.output;
  }
  const ProgramRun classes = runRender(las + " --legend on --image 800x600 --point-colour "
                                       "classification -o " + dir.file("classes.png"));
  ASSERT_EQ(classes.exitCode, 0) << classes.output;
  EXPECT_EQ(lineStarting(classes.output, "legend: "), "legend: classification 2 ground, 6 building");
}

// A grid coloured through the ramp: the legend spans its values, and the picture's colour
// bar runs from the ramp's deep blue at the bottom to its white at the top.
TEST(Overlays, gridRampLegendIsDrawnWithTheGridsRange)
{
  TempDir dir;
  const std::string out = dir.file("ramp.png");
  const ProgramRun run = runRender("--terrain-size 256x192 --colour ramp --legend on "
                                   "--image 800x600 -o " + out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  double low = 0.0, high = 0.0, gridLow = 0.0, gridHigh = 0.0;
  ASSERT_EQ(std::sscanf(lineStarting(run.output, "legend: ").c_str(), "legend: property %lf to %lf",
                        &low, &high), 2) << run.output;
  ASSERT_EQ(std::sscanf(lineStarting(run.output, "  colour: ").c_str(),
                        "  colour: property grid values %lf to %lf", &gridLow, &gridHigh), 2)
    << run.output;
  EXPECT_DOUBLE_EQ(low, gridLow);
  EXPECT_DOUBLE_EQ(high, gridHigh);
  Image image;
  ASSERT_TRUE(readPng(out, image));
  // The bar: 18 pixels wide, 14 pixels in from the legend's left edge, rows 29 to 209.
  const int x = image.width - 150 - 6 + 8 + 9;
  const unsigned char* top = image.at(x, 32);
  const unsigned char* bottom = image.at(x, 206);
  EXPECT_GT(top[0] + top[1] + top[2], 3 * 200) << int(top[0]) << " " << int(top[1]) << " " << int(top[2]);
  EXPECT_GT(bottom[2], bottom[0] + 60) << int(bottom[0]) << " " << int(bottom[2]);
}

} // namespace
