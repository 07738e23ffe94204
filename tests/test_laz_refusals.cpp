// Damaged and unsupported LAZ files: each is an error naming the file, the chunk where there
// is one, and the cause; never a crash, a hang or a partial result taken as the whole.

#include "LasScans.h"
#include "LazTestFiles.h"

#include "io/laz/LazBytes.h"
#include "io/laz/LazChunkTable.h"
#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ZelvikIO;
using zelvik_test::TempFiles;

namespace {

// Both the library calls and the damage functions below work on a whole LAZ file held in one
// buffer of this type, so a damage may shorten the file as well as change bytes in it.
typedef std::vector<unsigned char> Bytes;

// Places in an undamaged file that the damage functions aim at. It is filled before any byte is
// changed, because a damaged file may no longer open to be asked.
struct Layout {
  std::vector<LazChunk> chunks;
  // File position of the chunk table, which is also where the last chunk's bytes end.
  uint64_t tableOffset;
  // File position of the LASzip record's content, past the record's own 54-byte header. The cases
  // add field offsets to it, or subtract 54 to reach that header.
  uint64_t zipPayload;
  uint32_t pointOffset;
};

// Reads the positions with the library's own reader. A file that does not open gives a layout
// without chunks, so a caller must check the chunk count before indexing into it.
Layout layoutOf(const std::string& path)
{
  LazFile file;
  std::string error;
  Layout layout{{}, 0, 0, 0};
  if (!file.open(path, error))
    return layout;
  for (std::size_t c = 0; c < file.chunkCount(); ++c)
    layout.chunks.push_back(file.chunk(c));
  layout.pointOffset = file.header().pointOffset;
  // The 8 bytes at the point offset are no record: they hold the chunk table's position, and the
  // first chunk follows them.
  Bytes head(8);
  file.readBytes(file.header().pointOffset, 8, head.data(), error);
  layout.tableOffset = get64(head.data());
  // Relies on the writer putting the LASzip record behind the other variable-length records. If
  // another record came last, the compressor and item cases would damage the wrong bytes.
  layout.zipPayload = file.vlrs().back().fileOffset + 54;
  return layout;
}

// Replaces the chunk table with one of the given byte counts.
void rewriteTable(Bytes& laz, const Layout& layout, std::vector<uint32_t> bytes)
{
  // Cutting at the old table's start drops the table and whatever follows it. The new table then
  // begins at the same position, so the pointer in front of the chunks stays right and the byte
  // counts are the one thing wrong.
  laz.resize(std::size_t(layout.tableOffset));
  writeLazChunkTable({}, bytes, false, laz);
}

// One damage and the error it must give. The damage is applied to a copy of the good file of
// `format`, which has to be one of the formats written before the loop, 3 or 7.
struct Case {
  const char* name;
  int format;
  std::function<void(Bytes&, const Layout&)> damage;
  // A piece of the expected message, not the whole of it; the file name and chunk number are
  // checked separately.
  const char* cause;
  // The chunk the error names, or -1 when opening fails.
  int chunk;
};

} // namespace

// Table-driven: a good file is copied, damaged in one way, written under a new name and decoded.
// Opening and decoding are both covered, since either may be the step that refuses.
TEST(LazRefusals, eachDamageIsAnErrorNamingFileChunkAndCause)
{
  // The good files hold 2500 points in chunks of 1000, so the chunks have 1000, 1000 and 500
  // records. The header cases follow from that: a count of 2501 leaves three chunks and asks the
  // last for 501 records, which fails in decoding, while 3500 needs four chunks against a table of
  // three, which fails in opening.
  const Case cases[] = {
    {"cut in the chunks", 3,
     [](Bytes& b, const Layout& l) { b.resize(std::size_t(l.chunks[1].offset + 10)); },
     "is it cut?", -1},
    {"cut in the chunk table", 3, [](Bytes& b, const Layout&) { b.resize(b.size() - 2); },
     "the chunk table is cut", -1},
    {"scrambled chunk", 3,
     [](Bytes& b, const Layout& l) {
       // The chunk keeps its length and the table stays true, so the file opens and the damage
       // shows when chunk 1 is decoded. XOR with a value other than 0 changes every byte it
       // touches.
       for (std::size_t i = 0; i < 64; ++i)
         b[std::size_t(l.chunks[1].offset + l.chunks[1].byteCount / 2) + i] ^= 0x5A;
     },
     "its compressed bytes", 1},
    {"scrambled layered chunk", 7,
     [](Bytes& b, const Layout& l) {
       // The same damage to a layered chunk, here the last one with its 500 records.
       for (std::size_t i = 0; i < 64; ++i)
         b[std::size_t(l.chunks[2].offset + l.chunks[2].byteCount / 2) + i] ^= 0xA5;
     },
     "do not decode", 2},
    {"chunk table offset into a chunk", 3,
     [](Bytes& b, const Layout& l) { put64(b.data() + l.pointOffset, l.chunks[1].offset); },
     "chunk table version", -1},
    {"chunk table offset past the end", 3,
     [](Bytes& b, const Layout& l) { put64(b.data() + l.pointOffset, b.size() + 100); },
     "lies outside the file", -1},
    {"no chunk table written", 3,
     [](Bytes& b, const Layout& l) { put64(b.data() + l.pointOffset, l.pointOffset); },
     "no chunk table", -1},
    {"chunk table byte counts shifted", 3,
     [](Bytes& b, const Layout& l) {
       // Adding 7 to one count and taking 7 from the next keeps the sum, so the chunks still end
       // where the table starts and opening succeeds. Chunk 0 then gets 7 bytes that belong to
       // chunk 1 and is the one reported.
       rewriteTable(b, l,
                    {uint32_t(l.chunks[0].byteCount + 7), uint32_t(l.chunks[1].byteCount - 7),
                     uint32_t(l.chunks[2].byteCount)});
     },
     "its compressed bytes", 0},
    {"chunk table past its table", 3,
     [](Bytes& b, const Layout& l) {
       // The counts now add up to 100 bytes more than lie between the first chunk and the table,
       // which can be seen without decoding anything.
       rewriteTable(b, l,
                    {uint32_t(l.chunks[0].byteCount), uint32_t(l.chunks[1].byteCount),
                     uint32_t(l.chunks[2].byteCount + 100)});
     },
     "wrong chunk table", -1},
    {"chunk table with a chunk too few", 3,
     [](Bytes& b, const Layout& l) {
       // Two entries cannot hold 2500 points in chunks of 1000.
       rewriteTable(b, l, {uint32_t(l.chunks[0].byteCount), uint32_t(l.chunks[1].byteCount)});
     },
     "wrong chunk table", -1},
    {"header counts one point more", 3,
     [](Bytes& b, const Layout&) { put32(b.data() + 107, getU32(b.data() + 107) + 1); },
     "before its 501 records", 2},
    {"header counts a chunk more", 3,
     [](Bytes& b, const Layout&) { put32(b.data() + 107, getU32(b.data() + 107) + 1000); },
     "wrong chunk table", -1},
    {"unknown compressor", 3, [](Bytes& b, const Layout& l) { put16(b.data() + l.zipPayload, 4); },
     "LAZ compressor 4 is not read", -1},
    {"unknown coder", 3, [](Bytes& b, const Layout& l) { put16(b.data() + l.zipPayload + 2, 1); },
     "LAZ coder 1 is not read", -1},
    {"point10 of version 3", 3,
     [](Bytes& b, const Layout& l) { put16(b.data() + l.zipPayload + 34 + 4, 3); },
     "point10 version 3 is not read (version 2 or 1 is)", -1},
    {"unknown item", 3,
     [](Bytes& b, const Layout& l) { put16(b.data() + l.zipPayload + 34 + 6, 99); },
     "item type 99 is not read", -1},
    {"chunks of no points", 3,
     [](Bytes& b, const Layout& l) { put32(b.data() + l.zipPayload + 12, 0); },
     "chunks of 0 points", -1},
    {"compressed without its record", 3,
     [](Bytes& b, const Layout& l) { b[std::size_t(l.zipPayload - 54 + 2)] = 'X'; },
     "no LASzip record", -1},
    {"layered chunk counting other records", 7,
     [](Bytes& b, const Layout& l) { put32(b.data() + l.chunks[1].offset + 36, 999); },
     "it says it holds 999 records", 1},
    {"layered layer sizes past the chunk", 7,
     [](Bytes& b, const Layout& l) { put32(b.data() + l.chunks[0].offset + 40, 1u << 30); },
     "layer sizes add up past", 0},
    {"not a LAS file", 3, [](Bytes& b, const Layout&) { b[0] = 'X'; }, "not a LAS or LAZ file", -1},
    {"empty file", 3, [](Bytes& b, const Layout&) { b.clear(); }, "not a LAS file", -1},
    {"records too short for their format", 3,
     [](Bytes& b, const Layout&) { put16(b.data() + 105, 20); },
     "point record length 20 is too small for point format 3 (34 bytes)", -1},
    {"header size past the file", 3,
     [](Bytes& b, const Layout&) {
       // The header size field at byte 94 is set to 375 while 300 bytes are left, so the header
       // claims to reach past the end of the file.
       b.resize(300);
       put16(b.data() + 94, 375);
     },
     "truncated header (300 bytes, its header has 375)", -1},
  };
  TempFiles temp;
  std::string error;
  // Format 3 is stored pointwise and format 7 in layers. Both runs write the same good.las, which
  // is harmless because the loop below reads the LAZ files alone.
  for (int format : {3, 7}) {
    const std::string name = "good" + std::to_string(format) + ".laz";
    ASSERT_TRUE(zelvik_test::writeScanFiles(zelvik_test::scanOf(format, 2500),
                                            temp.path("good.las"), temp.path(name), 1000));
  }
  for (const Case& c : cases) {
    const std::string good = temp.path("good" + std::to_string(c.format) + ".laz");
    // A fresh copy for each case, so that one damage never carries over into the next.
    Bytes bytes = zelvik_test::readFileBytes(good);
    const Layout layout = layoutOf(good);
    // Guards the damage functions, which index chunks up to 2 without a check of their own.
    ASSERT_EQ(layout.chunks.size(), 3u);
    c.damage(bytes, layout);
    // Named after the case's index, so the first case writes damaged-0.laz.
    const std::string path =
      temp.path(std::string("damaged-") + std::to_string(&c - cases) + ".laz");
    ASSERT_TRUE(zelvik_test::writeFileBytes(path, bytes));
    // Without this a message left by the case before could satisfy the checks below.
    error.clear();
    const Bytes records = zelvik_test::decodeFile(path, LAZ_LAYER_ALL, error);
    EXPECT_TRUE(records.empty()) << c.name;
    // Searching backwards from position 0 can match at the very start alone, so this tests that
    // the message begins with the path.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.name << ": " << error;
    if (c.chunk >= 0) {
      EXPECT_NE(error.find("chunk " + std::to_string(c.chunk) + " of 3"), std::string::npos)
        << c.name << ": " << error;
    }
  }
}

// Two damaged chunks: whatever the threads' order, the error names the first.
TEST(LazRefusals, theFirstDamagedChunkIsTheOneReported)
{
  // 20000 points in chunks of 1000 make 20 chunks, two of which are damaged.
  TempFiles temp;
  std::string error;
  ASSERT_TRUE(zelvik_test::writeScanFiles(zelvik_test::scanOf(3, 20000), temp.path("good.las"),
                                          temp.path("good.laz"), 1000));
  Bytes bytes = zelvik_test::readFileBytes(temp.path("good.laz"));
  const Layout layout = layoutOf(temp.path("good.laz"));
  // The damage starts 100 bytes in, past the chunk's first record, which pointwise LAZ stores
  // uncompressed in 34 bytes for format 3. Bytes after it feed the decoder.
  for (std::size_t chunk : {5u, 17u})
    for (std::size_t i = 0; i < 32; ++i)
      bytes[std::size_t(layout.chunks[chunk].offset + 100) + i] ^= 0x3C;
  ASSERT_TRUE(zelvik_test::writeFileBytes(temp.path("bad.laz"), bytes));
  // Chunk 17 may fail before chunk 5 when threads share the work, and one run could come out right
  // by luck.
  for (int run = 0; run < 5; ++run) {
    error.clear();
    EXPECT_TRUE(zelvik_test::decodeFile(temp.path("bad.laz"), LAZ_LAYER_ALL, error).empty());
    EXPECT_NE(error.find("chunk 5 of 20"), std::string::npos) << error;
  }
}

// The writer's refusals, each naming the file it was to write.
TEST(LazRefusals, theWriterRefusesWhatWouldMakeABrokenFile)
{
  TempFiles temp;
  const Bytes las = zelvik_test::makeLasScan(zelvik_test::scanOf(3, 100));
  ASSERT_TRUE(zelvik_test::writeFileBytes(temp.path("in.las"), las));
  // The writer needs a header and variable-length records to start from; they are taken from a
  // plain LAS file of 100 points in format 3.
  LazFile in;
  std::string error;
  ASSERT_TRUE(in.open(temp.path("in.las"), error)) << error;
  const Bytes records = zelvik_test::lasRecords(las);
  const std::string out = temp.path("out.laz");
  // The steps are joined by &&, so they stop at the first call that fails and `error` holds that
  // call's message.
  const struct {
    const char* name;
    std::function<bool(LazWriter&, std::string&)> steps;
    const char* cause;
  } cases[] = {
    {"fewer points than the header says",
     [&](LazWriter& w, std::string& e) {
       // The open and the 99 records are accepted; the shortfall can be known no earlier than
       // close.
       return w.open(out, in.headerBytes(), in.vlrs(), LazWriter::Options(), e) &&
              w.write(records.data(), 99, e) && w.close(nullptr, 0, 0, e);
     },
     "the header says 100 points, 99 were written"},
    {"chunks of no points",
     [&](LazWriter& w, std::string& e) {
       LazWriter::Options options;
       options.chunkSize = 0;
       return w.open(out, in.headerBytes(), in.vlrs(), options, e);
     },
     "chunks of 0 points"},
    {"not a LAS header",
     [&](LazWriter& w, std::string& e) {
       // 227 bytes is the length of a LAS 1.2 header, so the missing signature is what gives this
       // one away, not its size.
       return w.open(out, Bytes(227, 0), in.vlrs(), LazWriter::Options(), e);
     },
     "not a LAS header"},
    {"records too short for their format",
     [&](LazWriter& w, std::string& e) {
       // Changes a copy, leaving the header that the other cases use intact. Format 3 needs 34
       // bytes and the field at 105 now says 20.
       Bytes header = in.headerBytes();
       put16(header.data() + 105, 20);
       return w.open(out, header, in.vlrs(), LazWriter::Options(), e);
     },
     "records of 20 bytes do not fit point format 3"},
    {"one chunk given to a writer of fixed chunks",
     [&](LazWriter& w, std::string& e) {
       // Default options mean chunks of a fixed size. Handing over a chunk of one's own choosing
       // needs kLazVariableChunks as the chunk size.
       return w.open(out, in.headerBytes(), in.vlrs(), LazWriter::Options(), e) &&
              w.writeChunk(records.data(), 100, e);
     },
     "variable chunks"},
    {"a directory that is not there",
     [&](LazWriter& w, std::string& e) {
       return w.open(temp.path("none/out.laz"), in.headerBytes(), in.vlrs(), LazWriter::Options(),
                     e);
     },
     "cannot be written"},
  };
  for (const auto& c : cases) {
    LazWriter writer;
    error.clear();
    EXPECT_FALSE(c.steps(writer, error)) << c.name;
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.name << ": " << error;
    // The case with the absent directory also ends its path in out.laz, so one check serves all
    // the cases.
    EXPECT_NE(error.find("out.laz: "), std::string::npos) << c.name << ": " << error;
  }
}
