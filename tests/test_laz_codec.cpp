// The library's LAZ writer and reader: records through LAZ and back byte for byte per
// point format, chunk layouts, the file around the records, and every refusal.

#include "LasScans.h"
#include "LazTestFiles.h"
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
using zelvik_test::TempFiles;

namespace {

struct RoundTrip {
  int format;
  int extraBytes;
  uint64_t points;
  uint32_t chunkSize;
  // Records no scanner writes but a file may hold (LasScan::adversarial), from `seed`.
  bool adversarial = false;
  uint32_t seed = 1;
  // LASzip's first releases wrote item version 1, in chunks or as one stream without them.
  uint16_t pointwiseVersion = 2;
  bool chunked = true;
};

// Scans of every point format, with extra bytes, in chunk layouts down to one point and no
// point; adversarial records in every format; and the item versions of LASzip's first
// releases in every pointwise format, in chunks and without, of scans and adversarial records.
std::vector<RoundTrip> roundTrips()
{
  std::vector<RoundTrip> cases = {
    {0, 0, 20000, 50000}, {1, 0, 20000, 50000}, {2, 0, 20000, 50000}, {3, 0, 20000, 50000},
    {4, 0, 20000, 50000}, {5, 0, 20000, 50000}, {1, 3, 20000, 50000}, {3, 5, 12345, 1000},
    {0, 0, 1, 50000},     {3, 0, 1001, 1000},   {1, 0, 0, 50000},     {6, 0, 20000, 50000},
    {7, 0, 20000, 50000}, {8, 0, 20000, 50000}, {9, 0, 20000, 50000}, {10, 0, 20000, 50000},
    {6, 3, 12345, 1000},  {10, 2, 3001, 1000},  {7, 0, 1, 50000},     {8, 0, 1002, 1001}};
  for (int format = 0; format <= 10; ++format)
    cases.push_back({format, format % 3, 12000, 5000, true, uint32_t(format + 11)});
  for (int format = 0; format <= 5; ++format)
    for (bool chunked : {true, false})
      for (bool adversarial : {false, true})
        cases.push_back({format, format % 2, 7001, 3000, adversarial, 1, 1, chunked});
  return cases;
}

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
  scan.adversarial = c.adversarial;
  scan.seed = c.seed;
  const std::vector<unsigned char> las = makeLasScan(scan);
  LazWriter::Options options;
  options.chunkSize = c.chunkSize;
  options.pointwiseVersion = c.pointwiseVersion;
  options.chunked = c.chunked;
  std::string error;
  ASSERT_TRUE(
    zelvik_test::writeLasAndLaz(las, temp.path("in.las"), temp.path("out.laz"), options, error))
    << error;
  const std::vector<unsigned char> laz = zelvik_test::readFileBytes(temp.path("out.laz"));
  ASSERT_GT(laz.size(), 375u);
  EXPECT_EQ(laz[104], uint8_t(c.format | 0x80));
  const std::vector<unsigned char> back =
    zelvik_test::decodeFile(temp.path("out.laz"), LAZ_LAYER_ALL, error);
  ASSERT_EQ(error, "");
  const std::vector<unsigned char> records = zelvik_test::lasRecords(las);
  ASSERT_EQ(back.size(), records.size());
  EXPECT_TRUE(back == records);
  if (c.points >= 10000 && !c.adversarial) {
    EXPECT_LT(laz.size() * 2, las.size())
      << "LAZ of " << laz.size() << " bytes, LAS of " << las.size();
  }
  if (c.pointwiseVersion == 1) {
    LazFile file;
    ASSERT_TRUE(file.open(temp.path("out.laz"), error)) << error;
    EXPECT_EQ(file.zipVlr().items[0].version, 1);
    EXPECT_EQ(file.zipVlr().compressor,
              c.chunked ? kLazCompressorPointwise : kLazCompressorUnchunked);
    EXPECT_EQ(file.chunkCount(), c.chunked ? 3u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
  PointFormats, LazRoundTrip, ::testing::ValuesIn(roundTrips()),
  [](const ::testing::TestParamInfo<RoundTrip>& param) {
    const RoundTrip& c = param.param;
    std::string name = "format" + std::to_string(c.format) + "_extra" +
                       std::to_string(c.extraBytes) + "_points" + std::to_string(c.points) +
                       "_chunk" + std::to_string(c.chunkSize);
    if (c.adversarial)
      name += "_adversarial_seed" + std::to_string(c.seed);
    if (c.pointwiseVersion == 1)
      name += c.chunked ? "_firstRelease" : "_firstReleaseUnchunked";
    return name;
  });

// Variable chunks as COPC writes them, a chunk of one point among them.
TEST(LazChunks, variableChunksKeepTheirCountsThroughTheTable)
{
  TempFiles temp;
  const std::vector<unsigned char> las = makeLasScan(zelvik_test::scanOf(7, 7003));
  std::string error;
  ASSERT_TRUE(zelvik_test::writeLasAndLaz(las, temp.path("in.las"), temp.path("var.laz"), 0, error,
                                          {1, 999, 6000, 3}))
    << error;
  LazFile file;
  ASSERT_TRUE(file.open(temp.path("var.laz"), error)) << error;
  EXPECT_EQ(file.zipVlr().chunkSize, kLazVariableChunks);
  ASSERT_EQ(file.chunkCount(), 4u);
  const uint32_t counts[4] = {1, 999, 6000, 3};
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(file.chunk(c).pointCount, counts[c]);
    EXPECT_EQ(file.findChunk(file.chunk(c).offset), c);
  }
  EXPECT_EQ(file.findChunk(file.chunk(1).offset + 1), file.chunkCount());
  EXPECT_EQ(file.largestChunk(), 6000u);
  std::vector<unsigned char> records(7003 * std::size_t(file.header().recordLength));
  ASSERT_TRUE(file.decodeAll(records.data(), LAZ_LAYER_ALL, error)) << error;
  EXPECT_TRUE(records == zelvik_test::lasRecords(las));
}

// The file around the records as LASzip lays it out: the LASzip record after the others,
// the offsets moved by its size, the chunk table's place in front of the chunks, and the
// extended record after the chunk table with the header pointing at it.
TEST(LazChunks, fileAroundTheRecordsIsLaidOutAsLaszipWritesIt)
{
  TempFiles temp;
  ASSERT_TRUE(zelvik_test::writeScanFiles(zelvik_test::scanOf(8, 2500, 2), temp.path("in.las"),
                                          temp.path("out.laz"), 1000));
  std::string error;
  LazFile in, out;
  ASSERT_TRUE(in.open(temp.path("in.las"), error)) << error;
  ASSERT_TRUE(out.open(temp.path("out.laz"), error)) << error;
  const std::size_t zipSize = 54 + 34 + 6 * 3;
  EXPECT_EQ(out.header().pointOffset, in.header().pointOffset + zipSize);
  EXPECT_EQ(out.header().numVlrs, in.header().numVlrs + 1);
  ASSERT_EQ(out.vlrs().size(), in.vlrs().size() + 1);
  for (std::size_t v = 0; v < in.vlrs().size(); ++v)
    EXPECT_TRUE(out.vlrs()[v].bytes == in.vlrs()[v].bytes);
  EXPECT_EQ(out.vlrs().back().userId, "laszip encoded");
  EXPECT_EQ(out.vlrs().back().recordId, 22204);
  EXPECT_EQ(out.zipVlr().compressor, kLazCompressorLayered);
  ASSERT_EQ(out.zipVlr().items.size(), 3u);
  EXPECT_EQ(out.zipVlr().items[0].type, LAZ_ITEM_POINT14);
  EXPECT_EQ(out.zipVlr().items[1].type, LAZ_ITEM_RGBNIR14);
  EXPECT_EQ(out.zipVlr().items[2].type, LAZ_ITEM_BYTE14);
  EXPECT_EQ(out.zipVlr().items[2].size, 2);
  EXPECT_EQ(out.chunkCount(), 3u);
  EXPECT_EQ(out.chunk(0).offset, out.header().pointOffset + 8u);
  EXPECT_EQ(out.header().evlrOffset, out.pointDataEnd());
  EXPECT_EQ(out.header().evlrCount, 1u);
  const std::size_t tail = std::size_t(in.fileSize() - in.pointDataEnd());
  ASSERT_EQ(out.fileSize() - out.pointDataEnd(), tail);
  std::vector<unsigned char> a(tail), b(tail);
  ASSERT_TRUE(in.readBytes(in.pointDataEnd(), tail, a.data(), error));
  ASSERT_TRUE(out.readBytes(out.pointDataEnd(), tail, b.data(), error));
  EXPECT_TRUE(a == b);
}

namespace {

struct Collected {
  std::vector<int> seen;
  std::vector<unsigned char>* records;
  std::size_t recordLength;
  const LazFile* file;
};

bool collect(void* context, std::size_t chunk, const unsigned char* records, uint32_t count,
             std::string&)
{
  Collected& c = *static_cast<Collected*>(context);
  __atomic_add_fetch(&c.seen[chunk], 1, __ATOMIC_RELAXED);
  std::memcpy(c.records->data() + c.file->chunk(chunk).firstPoint * c.recordLength, records,
              std::size_t(count) * c.recordLength);
  return true;
}

} // namespace

// The library's threads decode the chunks; any number of them gives the same records, and a
// sink hears every chunk once.
TEST(LazChunks, parallelDecodingGivesTheSerialRecords)
{
  TempFiles temp;
  std::vector<unsigned char> las;
  ASSERT_TRUE(zelvik_test::writeScanFiles(zelvik_test::scanOf(3, 40000), temp.path("in.las"),
                                          temp.path("out.laz"), 1500, &las));
  std::string error;
  const std::vector<unsigned char> expected = zelvik_test::lasRecords(las);
  for (int threads : {1, 2, 8}) {
    zelvik_test::ThreadCap cap(threads);
    EXPECT_TRUE(zelvik_test::decodeFile(temp.path("out.laz"), LAZ_LAYER_ALL, error) == expected)
      << threads << " threads: " << error;
    LazFile file;
    ASSERT_TRUE(file.open(temp.path("out.laz"), error)) << error;
    std::vector<unsigned char> records(expected.size());
    Collected c{std::vector<int>(file.chunkCount(), 0), &records,
                std::size_t(file.header().recordLength), &file};
    ASSERT_TRUE(file.decodeChunks(nullptr, file.chunkCount(), LAZ_LAYER_ALL, collect, &c, error));
    EXPECT_EQ(c.seen, std::vector<int>(file.chunkCount(), 1));
    EXPECT_TRUE(records == expected);
  }
}

// Layers not asked for are skipped; positions come out whatever is asked, and each layer
// asked for comes out exact.
TEST(LazChunks, layeredChunksDecodeOnlyTheLayersAskedFor)
{
  TempFiles temp;
  std::vector<unsigned char> las;
  ASSERT_TRUE(zelvik_test::writeScanFiles(zelvik_test::scanOf(7, 6000), temp.path("in.las"),
                                          temp.path("out.laz"), 50000, &las));
  std::string error;
  const std::vector<unsigned char> expected = zelvik_test::lasRecords(las);
  const struct {
    unsigned layers;
    int offset, size;
  } cases[] = {{LAZ_LAYER_POSITIONS, 0, 12},
               {LAZ_LAYER_INTENSITY, 12, 2},
               {LAZ_LAYER_CLASSIFICATION, 16, 1},
               {LAZ_LAYER_GPS_TIME, 22, 8},
               {LAZ_LAYER_RGB, 30, 6},
               {LAZ_LAYER_USER_DATA, 17, 1},
               {LAZ_LAYER_SCAN_ANGLE, 18, 2},
               {LAZ_LAYER_POINT_SOURCE, 20, 2}};
  for (const auto& c : cases) {
    const std::vector<unsigned char> got =
      zelvik_test::decodeFile(temp.path("out.laz"), c.layers, error);
    ASSERT_EQ(got.size(), expected.size()) << error;
    int wrong = 0, otherRgbKept = 0;
    for (std::size_t p = 0; p < 6000; ++p) {
      wrong += std::memcmp(&got[p * 36], &expected[p * 36], 12) != 0;
      wrong += std::memcmp(&got[p * 36 + c.offset], &expected[p * 36 + c.offset],
                           std::size_t(c.size)) != 0;
      if (c.layers != LAZ_LAYER_RGB)
        otherRgbKept += std::memcmp(&got[p * 36 + 30], &expected[p * 36 + 30], 6) != 0;
    }
    EXPECT_EQ(wrong, 0) << "layers " << c.layers;
    if (c.layers != LAZ_LAYER_RGB) {
      EXPECT_GT(otherRgbKept, 0) << "RGB decoded although not asked for";
    }
  }
}

// After a chunk's first record the predicted intensity is 0 whatever that record's was: a
// record that goes back to 0 with nothing else changed must still be coded.
TEST(LazChunks, intensityBackToZeroAfterTheFirstRecordComesBack)
{
  TempFiles temp;
  std::vector<unsigned char> las = makeLasScan(zelvik_test::scanOf(1, 4));
  const zelvik_test::LasLayout layout = zelvik_test::lasLayout(las);
  unsigned char* records = las.data() + layout.pointOffset;
  for (std::size_t p = 1; p < 4; ++p) {
    std::memcpy(records + p * layout.recordLength, records, layout.recordLength);
    records[p * layout.recordLength + 12] = 0;
    records[p * layout.recordLength + 13] = 0;
  }
  records[12] = 0x34;
  records[13] = 0x12;
  std::string error;
  ASSERT_TRUE(
    zelvik_test::writeLasAndLaz(las, temp.path("in.las"), temp.path("out.laz"), 50000, error))
    << error;
  EXPECT_TRUE(zelvik_test::decodeFile(temp.path("out.laz"), LAZ_LAYER_ALL, error) ==
              zelvik_test::lasRecords(las))
    << error;
}

namespace {

// A file's bytes held by the caller and answered range by range, as a remote file is.
class MemorySource : public LazSource {
public:
  // Reads that touch byte `failAt` fail.
  explicit MemorySource(std::vector<unsigned char> bytes, uint64_t failAt = UINT64_MAX)
    : m_bytes(std::move(bytes))
    , m_failAt(failAt)
  {
  }
  uint64_t size() const override { return m_bytes.size(); }
  bool read(uint64_t offset, std::size_t length, unsigned char* dst,
            std::string& error) const override
  {
    if (offset <= m_failAt && offset + length > m_failAt) {
      error = "the server answered 503";
      return false;
    }
    std::memcpy(dst, m_bytes.data() + offset, length);
    __atomic_add_fetch(&m_reads, 1, __ATOMIC_RELAXED);
    return true;
  }
  int reads() const { return m_reads; }

private:
  std::vector<unsigned char> m_bytes;
  uint64_t m_failAt;
  mutable int m_reads = 0;
};

} // namespace

// Bytes from a caller's source read as the mapped file does; its failure is an error naming
// the file, the chunk and the source's cause.
TEST(LazChunks, aCallersByteSourceReadsLikeTheMappedFile)
{
  TempFiles temp;
  std::vector<unsigned char> las;
  ASSERT_TRUE(zelvik_test::writeScanFiles(zelvik_test::scanOf(7, 9000), temp.path("in.las"),
                                          temp.path("out.laz"), 2000, &las));
  std::string error;
  const std::vector<unsigned char> laz = zelvik_test::readFileBytes(temp.path("out.laz"));
  LazFile file;
  MemorySource* source = new MemorySource(laz);
  ASSERT_TRUE(file.open("https://example.org/scan.laz", std::unique_ptr<LazSource>(source), error))
    << error;
  std::vector<unsigned char> records(9000 * std::size_t(file.header().recordLength));
  ASSERT_TRUE(file.decodeAll(records.data(), LAZ_LAYER_ALL, error)) << error;
  EXPECT_TRUE(records == zelvik_test::lasRecords(las));
  EXPECT_GE(source->reads(), int(file.chunkCount()));

  LazFile failing;
  const uint64_t failAt = file.chunk(3).offset + 10;
  ASSERT_TRUE(failing.open("https://example.org/scan.laz",
                           std::unique_ptr<LazSource>(new MemorySource(laz, failAt)), error))
    << error;
  EXPECT_FALSE(failing.decodeAll(records.data(), LAZ_LAYER_ALL, error));
  EXPECT_EQ(error.rfind("https://example.org/scan.laz: chunk 3 of 5", 0), 0u) << error;
  EXPECT_NE(error.find("the server answered 503"), std::string::npos) << error;
}

// The writer encodes a batch while it writes the one before: records given in pieces of any
// size, or chunk by chunk, over several batches come back in order.
TEST(LazChunks, recordsWrittenInPiecesOverSeveralBatchesComeBackInOrder)
{
  TempFiles temp;
  const LasScan scan = zelvik_test::scanOf(1, 30011);
  const std::vector<unsigned char> las = makeLasScan(scan);
  const std::vector<unsigned char> records = zelvik_test::lasRecords(las);
  ASSERT_TRUE(zelvik_test::writeFileBytes(temp.path("in.las"), las));
  LazFile in;
  std::string error;
  ASSERT_TRUE(in.open(temp.path("in.las"), error)) << error;
  const std::size_t length = std::size_t(in.header().recordLength);
  zelvik_test::ThreadCap cap(2);
  for (bool variable : {false, true}) {
    LazWriter writer;
    LazWriter::Options options;
    options.chunkSize = variable ? kLazVariableChunks : 500;
    const std::string path = temp.path(variable ? "variable.laz" : "fixed.laz");
    ASSERT_TRUE(writer.open(path, in.headerBytes(), in.vlrs(), options, error)) << error;
    std::size_t at = 0, piece = 0;
    while (at < scan.points) {
      const std::size_t count =
        std::min<std::size_t>(scan.points - at, 37 + (piece++ * 977) % 9000);
      ASSERT_TRUE(variable ? writer.writeChunk(&records[at * length], uint32_t(count), error)
                           : writer.write(&records[at * length], count, error))
        << error;
      at += count;
    }
    ASSERT_TRUE(writer.close(nullptr, 0, 0, error)) << error;
    LazFile file;
    ASSERT_TRUE(file.open(path, error)) << error;
    EXPECT_EQ(file.chunkCount(), variable ? piece : std::size_t(61));
    EXPECT_TRUE(zelvik_test::decodeFile(path, LAZ_LAYER_ALL, error) == records) << error;
  }
}
