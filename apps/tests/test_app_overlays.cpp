// What zelvik-render adds over the nodes' own picture: eye-dome lighting over points, and
// the legend and scale bar that say what the colours and the extent mean.
#include "Pictures.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>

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

} // namespace
