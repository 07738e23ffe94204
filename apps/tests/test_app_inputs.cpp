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

// A comma inside a tab- or blank-separated column is a decimal comma, never a separator;
// files whose fields commas do separate read as before.
TEST(TextClouds, decimalCommasAreAnErrorNamingLineAndColumnAndCommaSeparatedFilesRead)
{
  TempDir dir;
  const struct {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
    {"tabs.xyz", "95.1\t94.7\t0.5\n95,603\t94,783\t0,566\n", "line 2 column 1 is not a number: \"95,603\" (a decimal comma?"},
    {"blanks.txt", "# survey\n95,603 94,783 0,566\n", "line 2 column 1 is not a number: \"95,603\" (a decimal comma?"},
    {"third.xyz", "1 2 3\n4 5 0,566\n", "line 2 column 3 is not a number: \"0,566\""},
    {"semicolons.csv", "95,603;94,783;0,566\n", "line 1 column 1 is not a number: \"95,603\""},
    {"named.txt", "X\tY\tZ\n1\t2\t3\n4,5\t6\t7\n", "line 3 column 1 is not a number: \"4,5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("out.png");
    const ProgramRun run = runRender(dir.write(c.name, c.text) + " -o " + out);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(exists(out));
  }
  const struct {
    const char* name;
    const char* text;
  } commaSeparated[] = {
    {"plain.csv", "95.603,94.783,0.566\n96,95,1\n97,96,2\n"},
    {"spaced.csv", "95.603, 94.783, 0.566\n96 , 95 , 1\n97, 96, 2\n"},
    {"named.csv", "X,Y,Z,Intensity\n95.603,94.783,0.566,10\n96,95,1,20\n97,96,2,30\n"},
  };
  for (const auto& c : commaSeparated) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runRender(dir.write(c.name, c.text) + " --image 64x64 -o " + dir.file("csv.png"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("points 3\n"), std::string::npos) << run.output;
  }
}
