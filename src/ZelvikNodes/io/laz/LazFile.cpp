/*
 * Opens a LAS or LAZ file and works out where its chunks of points lie. Both open() calls run the
 * same three steps, each relying on the one before: the header gives the offsets and record
 * length, the variable-length records give the LASzip settings, and the chunk list is built from
 * both. All bytes come through readBytes(), from a mapping or from a LazSource. Plain, chunked and
 * unchunked files all end up as the same m_chunks list, in file order.
 */
#include "io/laz/LazFile.h"

#include "io/MappedFile.h"
#include "io/laz/LazBytes.h"
#include "io/laz/LazChunkTable.h"

#include <algorithm>
#include <cstring>

namespace ZelvikIO {

namespace {

const int kMinHeaderSize = 227;
const int kVlrHeaderSize = 54;

// Even identical records cost the coder more than a 4096th of a byte each (every symbol
// model keeps some probability for every symbol), so no chunk holds more.
const uint64_t kMostRecordsPerByte = 4096;

// The longest a chunk table of `chunks` chunks can code to: two values of at most 33
// symbols and 24 raw bits each, and the coder's last bytes.
uint64_t chunkTableBound(uint64_t chunks)
{
  // Eight plain bytes, 16 per chunk and 16 to close: 100 chunks give 1624.
  return 8 + chunks * 16 + 16;
}

} // namespace

LazFile::LazFile() = default;

LazFile::~LazFile()
{
  if (m_map)
    unmapFile(m_map, std::size_t(m_size));
}

// Puts the file's name before the cause, so lower layers need not know it.
std::string LazFile::fail(const std::string& cause) const
{
  return m_name + ": " + cause;
}

bool LazFile::open(const std::string& path, std::string& error)
{
  m_name = path;
  std::size_t size = 0;
  const unsigned char* data = nullptr;
  if (!mapFile(path.c_str(), data, size, error))
    return false;
  // Kept before parsing, so the destructor also unmaps a file whose parsing fails.
  m_map = data;
  m_size = size;
  return parseHeader(error) && parseVlrs(error) && readChunkTable(error);
}

bool LazFile::open(const std::string& name, std::unique_ptr<LazSource> source, std::string& error)
{
  m_name = name;
  // The object takes over the source; with no mapping set, readBytes() goes to it.
  m_source = std::move(source);
  m_size = m_source->size();
  return parseHeader(error) && parseVlrs(error) && readChunkTable(error);
}

bool LazFile::readBytes(uint64_t offset, std::size_t length, unsigned char* dst,
                        std::string& error) const
{
  // Subtracting from the size, rather than adding offset and length, keeps a huge offset from
  // wrapping past the test. In a file of 100 bytes, 8 bytes at offset 96 are refused as 8 > 4,
  // while 4 are read.
  if (offset > m_size || length > m_size - offset) {
    error = fail("bytes " + number(offset) + " to " + number(offset + length) +
                 " lie past the end of the file (" + number(m_size) + " bytes): is it cut?");
    return false;
  }
  // An empty read at the very end of the file is valid and never reaches the source.
  if (length == 0)
    return true;
  if (m_map) {
    std::memcpy(dst, m_map + offset, length);
    return true;
  }
  std::string cause;
  if (!m_source->read(offset, length, dst, cause)) {
    error = fail(cause);
    return false;
  }
  return true;
}

bool LazFile::parseHeader(std::string& error)
{
  unsigned char fixed[kMinHeaderSize];
  if (m_size < uint64_t(kMinHeaderSize)) {
    error = fail("not a LAS file: " + number(m_size) + " bytes, less than a LAS header");
    return false;
  }
  if (!readBytes(0, kMinHeaderSize, fixed, error))
    return false;
  if (!hasLasSignature(fixed, kMinHeaderSize)) {
    error = fail("not a LAS or LAZ file (it does not start with \"LASF\")");
    return false;
  }
  // The whole header as its size field gives it, or the whole file where that is shorter.
  const uint64_t stated = std::max<uint64_t>(kMinHeaderSize, get16(fixed + 94));
  // A stated size of 375 in a file of 300 bytes reads 300, and a stated 100 reads 227;
  // readLasHeader() then judges what is there.
  m_headerBytes.resize(std::size_t(std::min(stated, m_size)));
  if (!readBytes(0, m_headerBytes.size(), m_headerBytes.data(), error))
    return false;
  std::string cause;
  if (!readLasHeader(m_headerBytes.data(), m_headerBytes.size(), m_header, cause) ||
      !checkLasRecordLayout(m_header, cause)) {
    error = fail(cause);
    return false;
  }
  return true;
}

// Walks the records from the end of the header, keeping each one whole, its 54-byte head included.
// With a header of 375 bytes, a first record with 100 bytes of payload puts the second at 375 + 54
// + 100 = 529.
bool LazFile::parseVlrs(std::string& error)
{
  uint64_t at = m_header.headerSize;
  bool haveZip = false;
  for (uint32_t v = 0; v < m_header.numVlrs; ++v) {
    unsigned char head[kVlrHeaderSize];
    // The head must fit before the points, or its length field would be read from point data.
    if (at + kVlrHeaderSize > m_header.pointOffset) {
      error = fail("variable-length record " + number(v) + " of " + number(m_header.numVlrs) +
                   " runs into the points at " + number(m_header.pointOffset));
      return false;
    }
    if (!readBytes(at, kVlrHeaderSize, head, error))
      return false;
    const uint16_t length = get16(head + 20);
    if (at + kVlrHeaderSize + length > m_header.pointOffset) {
      error = fail("variable-length record " + number(v) + " runs into the points");
      return false;
    }
    LazVlr vlr;
    vlr.fileOffset = at;
    vlr.recordId = get16(head + 18);
    // The id fills up to 16 bytes and has no closing zero when it uses them all, so the length is
    // bounded.
    vlr.userId.assign(reinterpret_cast<const char*>(head + 2),
                      strnlen(reinterpret_cast<const char*>(head + 2), 16));
    vlr.bytes.resize(kVlrHeaderSize + length);
    if (!readBytes(at, vlr.bytes.size(), vlr.bytes.data(), error))
      return false;
    // The first LASzip record sets m_zip; later ones are kept in the list but not parsed.
    if (vlr.userId == kLazVlrUserId && vlr.recordId == kLazVlrRecordId && !haveZip) {
      std::string cause;
      if (!parseLazZipVlr(vlr.payload(), vlr.payloadSize(), m_zip, cause)) {
        error = fail(cause);
        return false;
      }
      haveZip = true;
    }
    m_vlrs.push_back(std::move(vlr));
    at += kVlrHeaderSize + length;
  }
  // Waits until all records are read, as the LASzip record may stand anywhere among them.
  if (m_header.compressedFormat) {
    std::string cause;
    if (!haveZip) {
      error = fail("the point format says compressed (LAZ), but no LASzip record is there");
      return false;
    }
    if (!checkLazZipVlr(m_zip, m_header.recordLength, cause)) {
      error = fail(cause);
      return false;
    }
  }
  return true;
}

// Cuts uncompressed records into chunks of the default size, so that they can be addressed like
// LAZ chunks. Offsets follow from the record length: with 30-byte records, point 1000 lies 30000
// bytes past the start of the points. The last chunk takes the remainder, and a file without
// points gets no chunk.
void LazFile::plainChunks()
{
  const uint64_t count = m_header.numPoints;
  const uint64_t length = uint64_t(m_header.recordLength);
  for (uint64_t first = 0; first < count; first += kLazDefaultChunkSize) {
    LazChunk c;
    c.firstPoint = first;
    c.pointCount = uint32_t(std::min<uint64_t>(kLazDefaultChunkSize, count - first));
    c.offset = m_header.pointOffset + first * length;
    c.byteCount = c.pointCount * length;
    m_chunks.push_back(c);
  }
  m_largestChunk = count ? uint32_t(std::min<uint64_t>(count, kLazDefaultChunkSize)) : 0;
  m_pointDataEnd = m_header.pointOffset + count * length;
}

// Picks the way to the chunk list by the kind of file: computed for plain records, one chunk for
// unchunked LAZ, else read from the table, whose offset stands in the eight bytes before the first
// chunk.
bool LazFile::readChunkTable(std::string& error)
{
  const LasHeader& h = m_header;
  if (h.pointOffset > m_size) {
    error = fail("the points start at " + number(h.pointOffset) + ", past the end of the file (" +
                 number(m_size) + " bytes): is it cut?");
    return false;
  }
  if (!h.compressedFormat) {
    const uint64_t length = uint64_t(h.recordLength);
    // Dividing the space avoids the overflow that multiplying a damaged point count could cause.
    // 100 bytes hold 3 records of 30, so a header claiming 4 is refused.
    if (h.numPoints > (m_size - h.pointOffset) / length) {
      error = fail("the header says " + number(h.numPoints) + " records of " + number(length) +
                   " bytes, the file holds " + number((m_size - h.pointOffset) / length) +
                   ": is it cut?");
      return false;
    }
    plainChunks();
    return true;
  }
  if (m_zip.compressor == kLazCompressorUnchunked)
    return wholeFileChunk(error);
  unsigned char head[8];
  if (!readBytes(h.pointOffset, 8, head, error))
    return false;
  int64_t tableOffset = int64_t(get64(head));
  // A writer that cannot seek back leaves -1 here and puts the offset in the file's last eight
  // bytes.
  if (tableOffset == -1) {
    if (m_size < h.pointOffset + 16u || !readBytes(m_size - 8, 8, head, error))
      return false;
    tableOffset = int64_t(get64(head));
  }
  const uint64_t chunksStart = uint64_t(h.pointOffset) + 8;
  if (tableOffset == int64_t(h.pointOffset)) {
    error = fail("no chunk table: the writer stopped before writing it");
    return false;
  }
  // The signed comparison also refuses negative offsets, and the 8 makes room for the table's
  // version and count.
  if (tableOffset < int64_t(chunksStart) || uint64_t(tableOffset) + 8 > m_size) {
    error = fail("the chunk table at " + number(uint64_t(tableOffset)) +
                 " lies outside the file (" + number(m_size) + " bytes): is it cut?");
    return false;
  }
  const bool variable = m_zip.chunkSize == kLazVariableChunks;
  // Counts a raw record and four coded bytes as the least a chunk takes: 3400 bytes of chunks with
  // 30-byte records allow 100.
  const uint64_t maxChunks = (uint64_t(tableOffset) - chunksStart) / (uint64_t(h.recordLength) + 4);
  // Other data may follow the table, so no more is read than its longest possible form.
  std::vector<unsigned char> table(
    std::size_t(std::min<uint64_t>(m_size - uint64_t(tableOffset), chunkTableBound(maxChunks))));
  if (!readBytes(uint64_t(tableOffset), table.size(), table.data(), error))
    return false;
  std::vector<uint32_t> counts, bytes;
  std::size_t tableBytes = 0;
  std::string cause;
  if (!readLazChunkTable(table.data(), table.size(), variable, maxChunks, counts, bytes, tableBytes,
                         cause)) {
    error = fail(cause);
    return false;
  }
  m_pointDataEnd = uint64_t(tableOffset) + tableBytes;
  return tabulateChunks(counts, bytes, uint64_t(tableOffset), error);
}

// Turns the sizes in the table into positions by running sums: `first` counts points and `at`
// bytes, starting after the eight bytes of the table offset. Each chunk is checked as it is added,
// and the sum of points at the end.
bool LazFile::tabulateChunks(const std::vector<uint32_t>& counts,
                             const std::vector<uint32_t>& bytes, uint64_t tableOffset,
                             std::string& error)
{
  const uint64_t total = m_header.numPoints;
  const bool variable = m_zip.chunkSize == kLazVariableChunks;
  if (!variable) {
    if (m_zip.chunkSize == 0) {
      error = fail("the LASzip record gives chunks of 0 points");
      return false;
    }
    // Rounds up: 120000 points in chunks of 50000 need 3, the last holding 20000. An exact match
    // also keeps `total - first` below from going under zero.
    const uint64_t expected = (total + m_zip.chunkSize - 1) / m_zip.chunkSize;
    if (bytes.size() != expected) {
      error = fail("wrong chunk table: " + number(bytes.size()) + " chunks for " + number(total) +
                   " points in chunks of " + number(m_zip.chunkSize) + " (" + number(expected) +
                   " expected)");
      return false;
    }
  }
  uint64_t first = 0;
  uint64_t at = uint64_t(m_header.pointOffset) + 8;
  m_chunks.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    LazChunk& c = m_chunks[i];
    c.firstPoint = first;
    c.pointCount =
      variable ? counts[i] : uint32_t(std::min<uint64_t>(m_zip.chunkSize, total - first));
    c.offset = at;
    c.byteCount = bytes[i];
    first += c.pointCount;
    at += c.byteCount;
    m_largestChunk = std::max(m_largestChunk, c.pointCount);
    // The 1 is the chunk's raw first record; a chunk of 10 bytes may claim at most 40961 points.
    if (c.pointCount > 1 + kMostRecordsPerByte * c.byteCount) {
      error =
        fail("wrong chunk table: chunk " + number(i) + " of " + number(bytes.size()) + " claims " +
             number(c.pointCount) + " points in " + number(c.byteCount) + " bytes");
      return false;
    }
    // A chunk may end exactly where the table starts, but not beyond it.
    if (at > tableOffset) {
      error = fail("wrong chunk table: chunk " + number(i) + " of " + number(bytes.size()) +
                   " ends at " + number(at) + ", past the table at " + number(tableOffset));
      return false;
    }
  }
  // This matters for variable chunks, whose counts come from the table; fixed ones add up to the
  // total by construction.
  if (first != total) {
    error = fail("wrong chunk table: its chunks hold " + number(first) +
                 " points, the header says " + number(total));
    return false;
  }
  return true;
}

// Makes all points one chunk for LAZ without a table. The chunk starts at the point offset itself,
// with no table offset before it, and ends at the nearest of the file's end, the extended records
// and the waveform data. With points at 400 and extended records at 9000 it spans 8600 bytes.
bool LazFile::wholeFileChunk(std::string& error)
{
  const LasHeader& h = m_header;
  uint64_t end = m_size;
  if (h.evlrOffset > h.pointOffset && h.evlrOffset < end)
    end = h.evlrOffset;
  // LAS 1.3 headers give the start of the waveform data in the eight bytes at 227, hence the least
  // size of 235.
  if (h.versionMinor == 3 && h.headerSize >= 235) {
    const uint64_t waves = get64(m_headerBytes.data() + 227);
    if (waves > h.pointOffset && waves < end)
      end = waves;
  }
  LazChunk c;
  c.pointCount = uint32_t(h.numPoints);
  c.offset = h.pointOffset;
  c.byteCount = end - h.pointOffset;
  // The full 64-bit count is tested, since the cast to 32 bits above drops its upper part.
  if (h.numPoints > 0xFFFFFFFFu || c.pointCount > 1 + kMostRecordsPerByte * c.byteCount) {
    error = fail("LAZ without chunks claims " + number(h.numPoints) + " points in " +
                 number(c.byteCount) + " bytes");
    return false;
  }
  if (h.numPoints > 0)
    m_chunks.push_back(c);
  m_largestChunk = c.pointCount;
  m_pointDataEnd = end;
  return true;
}

// Finds the chunk starting exactly at `fileOffset` by binary search, which works because chunks
// are listed by rising offset. With chunks at 408 and 1408, 1408 gives 1, while 1000, inside the
// first, gives the number of chunks, which means none.
std::size_t LazFile::findChunk(uint64_t fileOffset) const
{
  const auto it =
    std::lower_bound(m_chunks.begin(), m_chunks.end(), fileOffset,
                     [](const LazChunk& c, uint64_t offset) { return c.offset < offset; });
  if (it != m_chunks.end() && it->offset == fileOffset)
    return std::size_t(it - m_chunks.begin());
  return m_chunks.size();
}

} // namespace ZelvikIO
