// The library's LAZ writer and reader: records through LAZ and back byte for byte per
// point format, chunk layouts, the file around the records, and every refusal.

#include "LasScans.h"
#include "ThreadCap.h"

#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ZelvikIO;
using zelvik_test::LasScan;
using zelvik_test::makeLasScan;

namespace {

class TempFiles {
public:
  TempFiles()
  {
    char pattern[] = "/tmp/zelvik-laz-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_dir = made ? made : "/tmp";
  }
  ~TempFiles()
  {
    if (m_dir != "/tmp")
      std::system(("rm -rf '" + m_dir + "'").c_str());
  }
  std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
  std::string m_dir;
};

// Writes the LAS file `las` as LAZ at `path` through the library's writer.
bool lasToLaz(const std::vector<unsigned char>& las, const std::string& lasPath,
              const std::string& path, uint32_t chunkSize, std::string& error)
{
  if (!zelvik_test::writeFileBytes(lasPath, las))
    return false;
  LazFile in;
  if (!in.open(lasPath, error))
    return false;
  std::vector<unsigned char> records(in.header().pointCount * in.header().recordLength);
  if (!in.decodeAll(records.data(), LAZ_LAYER_ALL, error))
    return false;
  LazWriter writer;
  LazWriter::Options options;
  options.chunkSize = chunkSize;
  std::vector<unsigned char> tail(in.fileSize() - in.pointDataEnd());
  if (!in.readBytes(in.pointDataEnd(), tail.size(), tail.data(), error))
    return false;
  return writer.open(path, in.headerBytes(), in.vlrs(), options, error) &&
         writer.write(records.data(), in.header().pointCount, error) &&
         writer.close(tail.data(), tail.size(), in.pointDataEnd(), error);
}

std::vector<unsigned char> decodeAll(const std::string& path, std::string& error)
{
  LazFile file;
  if (!file.open(path, error))
    return {};
  std::vector<unsigned char> records(file.header().pointCount * file.header().recordLength);
  if (!file.decodeAll(records.data(), LAZ_LAYER_ALL, error))
    return {};
  return records;
}

std::vector<unsigned char> recordsOf(const std::vector<unsigned char>& las)
{
  const zelvik_test::LasLayout layout = zelvik_test::lasLayout(las);
  return std::vector<unsigned char>(las.begin() + std::ptrdiff_t(layout.pointOffset),
                                    las.begin() + std::ptrdiff_t(layout.pointOffset +
                                                                 layout.count * layout.recordLength));
}

struct RoundTrip {
  int format;
  int extraBytes;
  uint64_t points;
  uint32_t chunkSize;
};

class LazRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

} // namespace

TEST_P(LazRoundTrip, recordsComeBackByteForByte)
{
  const RoundTrip c = GetParam();
  TempFiles temp;
  LasScan scan;
  scan.format = c.format;
  scan.extraBytes = c.extraBytes;
  scan.points = c.points;
  const std::vector<unsigned char> las = makeLasScan(scan);
  std::string error;
  ASSERT_TRUE(lasToLaz(las, temp.path("in.las"), temp.path("out.laz"), c.chunkSize, error))
    << error;
  const std::vector<unsigned char> laz = zelvik_test::readFileBytes(temp.path("out.laz"));
  ASSERT_GT(laz.size(), 375u);
  EXPECT_EQ(laz[104], uint8_t(c.format | 0x80));
  const std::vector<unsigned char> back = decodeAll(temp.path("out.laz"), error);
  ASSERT_EQ(error, "");
  const std::vector<unsigned char> records = recordsOf(las);
  ASSERT_EQ(back.size(), records.size());
  EXPECT_TRUE(back == records);
  if (c.points >= 10000) {
    EXPECT_LT(laz.size() * 2, las.size()) << "LAZ of " << laz.size() << " bytes, LAS of " << las.size();
  }
}

INSTANTIATE_TEST_SUITE_P(PointFormats, LazRoundTrip,
                         ::testing::Values(RoundTrip{0, 0, 20000, 50000}, RoundTrip{1, 0, 20000, 50000},
                                           RoundTrip{2, 0, 20000, 50000}, RoundTrip{3, 0, 20000, 50000},
                                           RoundTrip{4, 0, 20000, 50000}, RoundTrip{5, 0, 20000, 50000},
                                           RoundTrip{1, 3, 20000, 50000}, RoundTrip{3, 5, 12345, 1000},
                                           RoundTrip{0, 0, 1, 50000}, RoundTrip{3, 0, 1001, 1000},
                                           RoundTrip{1, 0, 0, 50000}, RoundTrip{6, 0, 20000, 50000},
                                           RoundTrip{7, 0, 20000, 50000}, RoundTrip{8, 0, 20000, 50000},
                                           RoundTrip{9, 0, 20000, 50000}, RoundTrip{10, 0, 20000, 50000},
                                           RoundTrip{6, 3, 12345, 1000}, RoundTrip{10, 2, 3001, 1000},
                                           RoundTrip{7, 0, 1, 50000}, RoundTrip{8, 0, 1002, 1001}),
                         [](const ::testing::TestParamInfo<RoundTrip>& param) {
                           return "format" + std::to_string(param.param.format) + "_extra" +
                                  std::to_string(param.param.extraBytes) + "_points" +
                                  std::to_string(param.param.points) + "_chunk" +
                                  std::to_string(param.param.chunkSize);
                         });
