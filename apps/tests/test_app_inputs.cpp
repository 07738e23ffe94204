// zelvik-render given what users give it by mistake or from unusual writers: outputs that
// are inputs, decimal commas, rasters in degrees, stale LAS headers, mixed coordinate
// systems. Each case checks the exit status, the message and that no file was harmed.
#include "GeoFiles.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

ProgramRun runRender(const std::string& arguments)
{
  return runProgram(ZELVIK_RENDER_EXE, arguments);
}

// The file's bytes, or "(missing)".
std::string contents(const std::string& path)
{
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return "(missing)";
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

bool exists(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<zelvik_geofiles::LasPoint> smallScan()
{
  std::vector<zelvik_geofiles::LasPoint> points;
  for (int k = 0; k < 100; ++k)
    points.push_back({500000.0 + k % 10, 4600000.0 + k / 10, 100.0 + 0.1 * k, 100, 2, {0, 0, 0}});
  return points;
}

} // namespace

TEST(Outputs, anOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnythingIsRead)
{
  TempDir dir;
  const std::string scan = dir.write("scan.las", zelvik_geofiles::lasBytes(2, 0, smallScan()));
  const std::string original = contents(scan);
  ASSERT_EQ(symlink(scan.c_str(), dir.file("link.png").c_str()), 0);
  ASSERT_EQ(link(scan.c_str(), dir.file("hard.png").c_str()), 0);
  const std::string png = dir.file("x.png");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
    {scan + " -o " + scan, "the output " + scan + " is the input " + scan},
    {scan + " -o " + dir.file("link.png"), "is the input " + scan},
    {scan + " -o " + dir.file("hard.png"), "is the input " + scan},
    {scan + " -o " + dir.file("./sub/../scan.las"), "is the input"},
    {"--terrain-size 64x48 -o " + png + " --write " + png, "is also the output " + png},
    {"--terrain-size 64x48 -o " + png + " --write " + dir.file("./x.png"), "is also the output"},
    {scan + " -o " + dir.file("out.jpg"), "the picture is written as PNG: name it .png"},
  };
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = runRender(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("reading"), std::string::npos) << "read before refusing";
    EXPECT_EQ(contents(scan), original);
    EXPECT_FALSE(exists(png));
    EXPECT_FALSE(exists(dir.file("out.jpg")));
  }
  // Two devices are no one file's contents.
  const ProgramRun run = runRender("--terrain-size 64x48 --image 64x48 -o /dev/null --write /dev/null");
  EXPECT_EQ(run.exitCode, 0) << run.output;
}
