// zelvik-convert run as a user runs it, its LAZ checked by an independent decoder
// (laz-perf under node) and by the library's own, and every refusal.

#include "LasScans.h"
#include "LazTestFiles.h"
#include "TempDir.h"

#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zelvik_test::LasScan;
using zelvik_test::readFileBytes;
using zelvik_test::writeFileBytes;

struct ProgramRun {
  // The exit status, or -1 when the pipe could not be opened or the shell did not exit normally.
  int status;
  std::string output;
};

ProgramRun runCommand(const std::string& command)
{
  ProgramRun run{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return run;
  char buffer[4096];
  std::size_t got;
  // Reads to the end of the output before pclose waits: a child with much to say would otherwise
  // block on a full pipe.
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun convert(const std::string& in, const std::string& out)
{
  return runCommand(std::string(ZELVIK_CONVERT_EXE) + " '" + in + "' '" + out + "'");
}

// Judges by the package file npm leaves behind, without starting node. `why` is filled only when
// the answer is false, as the text of the skip message.
bool lazPerfAvailable(std::string& why)
{
  const std::string dir = ZELVIK_LAZPERF_DIR;
  if (dir.empty()) {
    why = "npm was not found when the build was configured";
    return false;
  }
  FILE* probe = std::fopen((dir + "/node_modules/laz-perf/package.json").c_str(), "rb");
  if (!probe) {
    why = "laz-perf is not installed in " + dir + " (the lazperf_install test runs npm ci)";
    return false;
  }
  std::fclose(probe);
  return true;
}

struct Case {
  int format;
  int extraBytes;
  uint64_t points;
  // Defaults to false, so the rows below with three values describe ordinary scans.
  bool adversarial = false;
};

class ConvertFormats : public ::testing::TestWithParam<Case> {};

} // namespace

// LAS to LAZ: laz-perf and the library decode the very records of the source; LAZ back to
// LAS gives the source file byte for byte (header, records and extended records).
TEST_P(ConvertFormats, lazPerfAndOurDecoderGiveTheSourceRecords)
{
  const Case c = GetParam();
  TempDir dir;
  LasScan scan;
  scan.format = c.format;
  scan.extraBytes = c.extraBytes;
  scan.points = c.points;
  scan.adversarial = c.adversarial;
  const std::vector<unsigned char> las = zelvik_test::makeLasScan(scan);
  const std::string lasPath = dir.file("scan.las"), lazPath = dir.file("scan.laz");
  ASSERT_TRUE(writeFileBytes(lasPath, las));
  const ProgramRun run = convert(lasPath, lazPath);
  ASSERT_EQ(run.status, 0) << run.output;
  // The expected records are cut from the bytes in memory, so the comparisons below do not lean on
  // the converter or on LazFile to read the source.
  const std::vector<unsigned char> records = zelvik_test::lasRecords(las);

  ZelvikIO::LazFile ours;
  std::string error;
  ASSERT_TRUE(ours.open(lazPath, error)) << error;
  // LazFile opens plain LAS too, as copcLikeLaz does further down; without this check an
  // uncompressed copy named .laz would pass the comparison.
  ASSERT_TRUE(ours.header().compressedFormat);
  // decodeAll is given no size, so the buffer must already hold all the records; the source's
  // records give that size.
  std::vector<unsigned char> decoded(records.size());
  ASSERT_TRUE(ours.decodeAll(decoded.data(), ZelvikIO::LAZ_LAYER_ALL, error)) << error;
  // Compared inside EXPECT_TRUE so that a failure does not print the bytes of both vectors.
  EXPECT_TRUE(decoded == records);

  const ProgramRun back = convert(lazPath, dir.file("back.las"));
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_TRUE(readFileBytes(dir.file("back.las")) == las);

  std::string why;
  // The skip ends the test here, so it comes after the checks that need no node: those have run on
  // every machine, and only the laz-perf comparison is lost.
  if (!lazPerfAvailable(why))
    GTEST_SKIP() << "laz-perf check skipped: " << why;
  const ProgramRun node = runCommand("node '" + std::string(ZELVIK_LAZPERF_DIR) + "/decode.js' '" +
                                     lazPath + "' '" + dir.file("lazperf.bin") + "'");
  ASSERT_EQ(node.status, 0) << node.output;
  const std::vector<unsigned char> theirs = readFileBytes(dir.file("lazperf.bin"));
  ASSERT_EQ(theirs.size(), records.size());
  EXPECT_TRUE(theirs == records);
}

// Covers point formats 0 to 3 and 6 to 8, some with extra bytes after the standard fields, down to
// scans of a single point, and each format once more with adversarial data.
INSTANTIATE_TEST_SUITE_P(
  LazPerfFormats, ConvertFormats,
  ::testing::Values(Case{0, 0, 70000}, Case{1, 0, 70000}, Case{2, 0, 70000}, Case{3, 0, 120000},
                    Case{1, 4, 30000}, Case{3, 2, 1}, Case{6, 0, 70000}, Case{7, 0, 120000},
                    Case{8, 0, 70000}, Case{6, 3, 30000}, Case{8, 2, 1}, Case{0, 0, 20000, true},
                    Case{1, 3, 20000, true}, Case{2, 0, 20000, true}, Case{3, 1, 60000, true},
                    Case{6, 0, 20000, true}, Case{7, 2, 60000, true}, Case{8, 1, 20000, true}),
  [](const ::testing::TestParamInfo<Case>& param) {
    // Test names may hold only letters, digits and underscores and must differ within the suite.
    // Case{3, 2, 1} becomes format3_extra2_points1; the suffix marks the adversarial rows.
    return "format" + std::to_string(param.param.format) + "_extra" +
           std::to_string(param.param.extraBytes) + "_points" + std::to_string(param.param.points) +
           (param.param.adversarial ? "_adversarial" : "");
  });

// Prepares one good scan and two truncated files, then runs each refusal in the same directory.
// The search for leftovers comes once at the end, so it covers all the cases together.
TEST(ConvertRefusals, eachNamesTheFileAndLeavesNothingBehind)
{
  TempDir dir;
  LasScan scan;
  scan.points = 3000;
  const std::string lasPath = dir.file("scan.las");
  ASSERT_TRUE(writeFileBytes(lasPath, zelvik_test::makeLasScan(scan)));
  std::vector<unsigned char> cut = zelvik_test::makeLasScan(scan);
  // Half the file is gone while its header still announces all 3000 points.
  cut.resize(cut.size() / 2);
  const std::string cutPath = dir.file("cut.las");
  ASSERT_TRUE(writeFileBytes(cutPath, cut));
  // The good LAZ is made by the converter itself and must succeed, since the truncated LAZ is cut
  // from it.
  ASSERT_EQ(convert(lasPath, dir.file("good.laz")).status, 0);
  std::vector<unsigned char> lazCut = readFileBytes(dir.file("good.laz"));
  lazCut.resize(lazCut.size() - 500);
  ASSERT_TRUE(writeFileBytes(dir.file("cut.laz"), lazCut));
  const struct {
    std::string in, out, message;
  } cases[] = {
    {lasPath, lasPath, "the output is the input"},
    {lasPath, dir.file("out.txt"), "must end in .las or .laz"},
    {dir.file("missing.las"), dir.file("out.laz"), "missing.las"},
    {cutPath, dir.file("out.laz"), "is it cut?"},
    {dir.file("cut.laz"), dir.file("out.las"), "cut.laz"},
    {lasPath, dir.file("no/such/dir/out.laz"), "out.laz"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = convert(c.in, c.out);
    EXPECT_NE(run.status, 0) << c.in << " -> " << c.out;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // The inputs here are named scan, cut and good, so "out." or "partial" in the listing can only
  // come from a refused conversion.
  const ProgramRun listing = runCommand("ls '" + dir.file("") + "'");
  EXPECT_EQ(listing.output.find("partial"), std::string::npos) << listing.output;
  EXPECT_EQ(listing.output.find("out."), std::string::npos) << listing.output;
}

TEST(ConvertText, xyzPointsBecomeLazRecordsAtTheirCoordinates)
{
  TempDir dir;
  const std::string xyz = dir.write("cloud.xyz", "x y z intensity\n"
                                                 "512000.125 5403000.5 310.25 900\n"
                                                 "512001.5 5403002.25 311.0 1200\n"
                                                 "512003.0 5403001.0 309.5 300\n");
  ASSERT_EQ(convert(xyz, dir.file("cloud.laz")).status, 0);
  ZelvikIO::LazFile file;
  std::string error;
  ASSERT_TRUE(file.open(dir.file("cloud.laz"), error)) << error;
  ASSERT_EQ(file.header().numPoints, 3u);
  std::vector<unsigned char> records(3 * std::size_t(file.header().recordLength));
  ASSERT_TRUE(file.decodeAll(records.data(), ZelvikIO::LAZ_LAYER_ALL, error)) << error;
  int32_t x, y, z;
  // Reads the second record, which starts one record length in: x, y and z are its first three
  // 4-byte integers. memcpy is used because a record need not be aligned for int32_t.
  std::memcpy(&x, records.data() + file.header().recordLength, 4);
  std::memcpy(&y, records.data() + file.header().recordLength + 4, 4);
  std::memcpy(&z, records.data() + file.header().recordLength + 8, 4);
  // A LAS coordinate is offset + integer x scale: with offset 512000 and scale 0.001, an integer
  // of 1500 would mean 512001.5. Going through the header keeps the test free of the offset and
  // scale the converter chose.
  EXPECT_NEAR(file.header().offset[0] + x * file.header().scale[0], 512001.5, 0.01);
  EXPECT_NEAR(file.header().offset[1] + y * file.header().scale[1], 5403002.25, 0.01);
  EXPECT_NEAR(file.header().offset[2] + z * file.header().scale[2], 311.0, 0.01);
}

namespace {

// A LAZ of variable chunks with a COPC info record first among its records, as COPC writers
// lay it out (the octree's hierarchy itself is not needed here).
std::vector<unsigned char> copcLikeLaz(const std::string& lasPath, const std::string& lazPath)
{
  zelvik_test::LasScan scan;
  scan.format = 7;
  scan.points = 5000;
  const std::vector<unsigned char> las = zelvik_test::makeLasScan(scan);
  std::string error;
  if (!writeFileBytes(lasPath, las))
    return {};
  ZelvikIO::LazFile in;
  if (!in.open(lasPath, error))
    return {};
  std::vector<unsigned char> records(5000 * std::size_t(in.header().recordLength));
  // Everything after the point data, such as extended records, is carried over unchanged by
  // close() below.
  std::vector<unsigned char> tail(std::size_t(in.fileSize() - in.pointDataEnd()));
  ZelvikIO::LazVlr copc;
  copc.userId = "copc";
  copc.recordId = 1;
  // A record is its 54-byte header and then its payload, 214 bytes here. The user id starts at
  // byte 2, the record id at 18 and the payload length at 20; both numbers fit in their low byte,
  // so the high bytes stay 0.
  copc.bytes.assign(54 + 160, 0);
  std::memcpy(copc.bytes.data() + 2, "copc", 4);
  copc.bytes[18] = 1;
  copc.bytes[20] = 160;
  std::vector<ZelvikIO::LazVlr> vlrs{copc};
  vlrs.insert(vlrs.end(), in.vlrs().begin(), in.vlrs().end());
  ZelvikIO::LazWriter writer;
  ZelvikIO::LazWriter::Options options;
  // With variable chunks, each writeChunk call below decides where a chunk ends.
  options.chunkSize = ZelvikIO::kLazVariableChunks;
  // Uneven on purpose, with a chunk of one point; they must add up to the 5000 points read: 1200 +
  // 1 + 3000 + 799.
  const uint32_t chunks[4] = {1200, 1, 3000, 799};
  bool ok = in.decodeAll(records.data(), ZelvikIO::LAZ_LAYER_ALL, error) &&
            in.readBytes(in.pointDataEnd(), tail.size(), tail.data(), error) &&
            writer.open(lazPath, in.headerBytes(), vlrs, options, error);
  std::size_t at = 0;
  for (uint32_t count : chunks) {
    // `at` counts points, and 36 is the record length of format 7 without extra bytes: the second
    // chunk starts at byte 1200 x 36 = 43200. After a failure `ok` stops further writing.
    ok = ok && writer.writeChunk(records.data() + at * 36, count, error);
    at += count;
  }
  ok = ok && writer.close(tail.data(), tail.size(), in.pointDataEnd(), error);
  // An empty vector stands for any failed step, which the caller asserts against.
  return ok ? readFileBytes(lazPath) : std::vector<unsigned char>();
}

} // namespace

// Variable chunks stay the chunks they were, so a COPC file converted to LAZ comes back byte
// for byte; one whose chunks would move (its LASzip record 2 bytes longer than ours) is
// refused instead of written with a hierarchy that points beside its chunks.
TEST(ConvertCopc, variableChunksStayInPlaceOrTheConversionIsRefused)
{
  TempDir dir;
  const std::vector<unsigned char> copc = copcLikeLaz(dir.file("scan.las"), dir.file("scan.laz"));
  ASSERT_FALSE(copc.empty());
  ProgramRun run = convert(dir.file("scan.laz"), dir.file("again.laz"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFileBytes(dir.file("again.laz")) == copc);

  std::vector<unsigned char> moved = copc;
  ZelvikIO::LazFile file;
  std::string error;
  ASSERT_TRUE(file.open(dir.file("scan.laz"), error)) << error;
  const std::size_t pointOffset = file.header().pointOffset;
  // The two bytes go in at the point offset, so they lengthen the LASzip record only if it is the
  // last one and ends exactly there; the two assertions below hold that down.
  const ZelvikIO::LazVlr& zip = file.vlrs().back();
  ASSERT_EQ(zip.userId, "laszip encoded");
  ASSERT_EQ(zip.fileOffset + zip.bytes.size(), pointOffset);
  moved.insert(moved.begin() + std::ptrdiff_t(pointOffset), 2, 0);
  // Adds 2 to the little-endian integer of `size` bytes at `at`. The upper bytes of `value` start
  // at zero, so one lambda serves fields of 2, 4 and 8 bytes.
  const auto add = [&](std::size_t at, int size) {
    uint64_t value = 0;
    std::memcpy(&value, moved.data() + at, std::size_t(size));
    value += 2;
    std::memcpy(moved.data() + at, &value, std::size_t(size));
  };
  // Everything behind the insertion moved by 2, so each field that tells of it must follow: the
  // header's point offset, the LASzip record's length, the chunk table's position in the first 8
  // bytes of the point data (now at pointOffset + 2), and the header's start of the extended
  // records at 235.
  add(96, 4);
  add(std::size_t(zip.fileOffset) + 20, 2);
  add(pointOffset + 2, 8);
  add(235, 8);
  ASSERT_TRUE(writeFileBytes(dir.file("moved.laz"), moved));
  ZelvikIO::LazFile check;
  // The altered file must still open, so that the refusal below comes from its chunks moving and
  // not from a damaged file.
  ASSERT_TRUE(check.open(dir.file("moved.laz"), error)) << error;
  run = convert(dir.file("moved.laz"), dir.file("out.laz"));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("moved.laz: a COPC file whose chunks do not come back"),
            std::string::npos)
    << run.output;
  EXPECT_EQ(runCommand("ls '" + dir.file("") + "'").output.find("out.laz"), std::string::npos);
  // LAS output has no compressed chunks to keep in place, so the same input converts.
  run = convert(dir.file("moved.laz"), dir.file("out.las"));
  EXPECT_EQ(run.status, 0) << run.output;
}
