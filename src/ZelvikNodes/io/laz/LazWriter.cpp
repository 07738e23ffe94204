/*
 * Writes a LAS or LAZ file from raw point records. open writes the header and the variable-length
 * records, write or writeChunk takes the points, and close adds what is only known at the end. For
 * chunked LAZ, points gather in m_pending until there is a batch, whose chunks are encoded in
 * parallel while the previous batch's bytes go to the file; two sets of buffers swap roles for
 * this. A batch thus reaches the file one step late, and so do its write errors, which close
 * collects last.
 */
#include "io/laz/LazWriter.h"

#include "io/MappedFile.h"
#include "io/laz/LazBytes.h"
#include "io/laz/LazChunkCodec.h"
#include "io/laz/LazChunkTable.h"
#include "util/ParallelFor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ZelvikIO {

namespace {

// Reserved 2, user id 16, record id 2, payload length 2 and description 32 bytes.
const std::size_t kVlrHeaderSize = 54;
// Chunks of a batch per thread: enough that a thread slowed by the machine's other work
// holds the batch up little.
const int kChunksPerThread = 4;

// LAS 1.4 headers have a 64-bit count at byte 247. If it is absent or zero, the 32-bit count at
// byte 107 holds.
uint64_t headerPointCount(const std::vector<unsigned char>& h)
{
  const uint64_t legacy = getU32(h.data() + 107);
  if (h[25] >= 4 && h.size() >= 375 && get64(h.data() + 247))
    return get64(h.data() + 247);
  return legacy;
}

} // namespace

LazWriter::LazWriter() = default;

LazWriter::~LazWriter()
{
  if (m_file)
    std::fclose(m_file);
}

std::string LazWriter::fail(const std::string& cause) const
{
  return m_path + ": " + cause;
}

// m_position later gives the places of the chunk table and the tail, so bytes appended to the file
// have to go through here. The patches that seek back write directly and leave it alone.
bool LazWriter::put(const void* data, std::size_t size, std::string& error)
{
  if (size && std::fwrite(data, 1, size, m_file) != size) {
    error = fail(std::string("writing failed: ") + std::strerror(errno));
    return false;
  }
  m_position += size;
  return true;
}

// The header and options are checked before the file is opened, because opening empties a file
// already at that path.
bool LazWriter::open(const std::string& path, const std::vector<unsigned char>& headerBytes,
                     const std::vector<LazVlr>& vlrs, const Options& options, std::string& error)
{
  m_path = path;
  m_options = options;
  m_header = headerBytes;
  if (m_header.size() < 227 || std::memcmp(m_header.data(), "LASF", 4) != 0) {
    error = fail("the header given is not a LAS header");
    return false;
  }
  const int format = m_header[104] & 0x3F;
  m_recordLength = get16(m_header.data() + 105);
  std::string cause;
  if (options.compress && (!lazZipVlrFor(format, m_recordLength, options.chunkSize, m_zip, cause) ||
                           !checkLazZipVlr(m_zip, m_recordLength, cause))) {
    error = fail(cause);
    return false;
  }
  // With chunks of 0 points the loop in flush would never come to an end.
  if (options.chunkSize == 0) {
    error = fail("chunks of 0 points");
    return false;
  }
  if (options.compress && m_zip.compressor == kLazCompressorPointwise) {
    for (LazItem& item : m_zip.items)
      if (options.pointwiseVersion == 1)
        item.version = 1;
    // Without chunks the whole file is coded as one. The variable setting makes flush take its
    // counts from m_pendingCounts, where close puts a single entry. This has to precede the
    // payload below, which is built from m_zip.
    if (!options.chunked) {
      m_zip.compressor = kLazCompressorUnchunked;
      m_options.chunkSize = kLazVariableChunks;
    }
  }
  std::vector<unsigned char> zipRecord;
  if (options.compress) {
    const std::vector<unsigned char> payload = lazZipVlrPayload(m_zip);
    // The zeros also pad the user id and the description to their fixed widths.
    zipRecord.assign(kVlrHeaderSize, 0);
    std::memcpy(zipRecord.data() + 2, kLazVlrUserId, std::strlen(kLazVlrUserId));
    put16(zipRecord.data() + 18, kLazVlrRecordId);
    put16(zipRecord.data() + 20, uint16_t(payload.size()));
    const char description[] = "ZelvikNodes LAZ";
    std::memcpy(zipRecord.data() + 22, description, sizeof description - 1);
    zipRecord.insert(zipRecord.end(), payload.begin(), payload.end());
  }
  uint64_t offset = m_header.size() + zipRecord.size();
  uint32_t count = options.compress ? 1 : 0;
  for (const LazVlr& vlr : vlrs) {
    // A LASzip record passed in by the caller describes other compressed data, so it is dropped.
    // The count, the offset and the writing loop below must leave out the same records.
    if (vlr.userId == kLazVlrUserId && vlr.recordId == kLazVlrRecordId)
      continue;
    offset += vlr.bytes.size();
    ++count;
  }
  if (offset > 0xFFFFFFFFu) {
    error = fail("the variable-length records take more than 4 GiB");
    return false;
  }
  m_pointStart = offset;
  put32(m_header.data() + 96, uint32_t(offset));
  put32(m_header.data() + 100, count);
  // The top bit marks compressed points: format 3 becomes 0x83.
  m_header[104] = uint8_t(format | (options.compress ? 0x80 : 0));
  m_file = std::fopen(path.c_str(), "wb");
  if (!m_file) {
    error = fail(std::string("cannot be written: ") + std::strerror(errno));
    return false;
  }
  if (!put(m_header.data(), m_header.size(), error))
    return false;
  for (const LazVlr& vlr : vlrs)
    if (!(vlr.userId == kLazVlrUserId && vlr.recordId == kLazVlrRecordId) &&
        !put(vlr.bytes.data(), vlr.bytes.size(), error))
      return false;
  if (!put(zipRecord.data(), zipRecord.size(), error))
    return false;
  // Chunked LAZ points begin with the chunk table's position, known only in close; eight bytes are
  // reserved for it here.
  if (options.compress && m_zip.compressor != kLazCompressorUnchunked) {
    unsigned char placeholder[8];
    put64(placeholder, m_pointStart);
    return put(placeholder, 8, error);
  }
  return true;
}

bool LazWriter::write(const unsigned char* records, uint64_t count, std::string& error)
{
  if (!m_file) {
    error = fail("not open");
    return false;
  }
  const std::size_t length = std::size_t(m_recordLength);
  m_points += count;
  if (!m_options.compress)
    return put(records, std::size_t(count) * length, error);
  // One stream for all points cannot be split into batches, so the records stay in memory until
  // close.
  if (m_zip.compressor == kLazCompressorUnchunked) {
    m_pending.insert(m_pending.end(), records, records + std::size_t(count) * length);
    return true;
  }
  const uint64_t chunks = uint64_t(kChunksPerThread * ZelvikUtil::threadCount());
  const uint64_t batch = uint64_t(m_options.chunkSize) * chunks;
  // Whole batches are encoded straight from the caller's memory, which keeps the point order only
  // while nothing is pending. With 8 threads and chunks of 50000 points a batch is 32 chunks, or
  // 1600000 points.
  while (m_pending.empty() && count >= batch) {
    const std::vector<uint32_t> counts(std::size_t(chunks), m_options.chunkSize);
    std::size_t used = 0;
    if (!encodeBatch(records, counts, used, error))
      return false;
    records += used;
    count -= batch;
  }
  while (count > 0) {
    const uint64_t pending = m_pending.size() / length;
    // Takes no more than completes the batch: with 1500000 of 1600000 points pending and 300000
    // given, 100000 are taken and flushed, then 200000 wait.
    const uint64_t take = std::min(count, batch - std::min(batch, pending));
    m_pending.insert(m_pending.end(), records, records + take * length);
    records += take * length;
    count -= take;
    if (pending + take >= batch && !flush(false, error))
      return false;
  }
  return true;
}

bool LazWriter::writeChunk(const unsigned char* records, uint32_t count, std::string& error)
{
  if (!m_file || m_options.chunkSize != kLazVariableChunks || !m_options.compress) {
    error = fail("chunks are given one by one only to a LAZ writer of variable chunks");
    return false;
  }
  m_points += count;
  m_pending.insert(m_pending.end(), records, records + std::size_t(count) * m_recordLength);
  // One entry per call, in step with the records in m_pending, so that flush can cut them at the
  // same places.
  m_pendingCounts.push_back(count);
  if (m_pendingCounts.size() >= std::size_t(kChunksPerThread * ZelvikUtil::threadCount()))
    return flush(true, error);
  return true;
}

// With fixed chunks, all also lets the short last one out: 120000 points at 50000 each give two
// chunks and leave 20000 pending, or give a third chunk of 20000.
bool LazWriter::flush(bool all, std::string& error)
{
  const std::size_t length = std::size_t(m_recordLength);
  std::vector<uint32_t> counts;
  if (m_options.chunkSize == kLazVariableChunks) {
    counts.swap(m_pendingCounts);
  } else {
    uint64_t left = m_pending.size() / length;
    while (left >= m_options.chunkSize || (all && left > 0)) {
      counts.push_back(uint32_t(std::min<uint64_t>(left, m_options.chunkSize)));
      left -= counts.back();
    }
  }
  std::size_t used = 0;
  if (!encodeBatch(m_pending.data(), counts, used, error))
    return false;
  m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(used));
  return true;
}

bool LazWriter::encodeBatch(const unsigned char* records, const std::vector<uint32_t>& counts,
                            std::size_t& used, std::string& error)
{
  const std::size_t length = std::size_t(m_recordLength);
  const std::size_t numChunks = counts.size();
  used = 0;
  if (numChunks == 0)
    return true;
  // Each chunk of a batch has its own codec and output buffer, so the threads share no coding
  // state. Both are kept for later batches.
  while (m_codecs.size() < numChunks)
    m_codecs.emplace_back(new LazChunkCodec(m_zip, false));
  std::vector<std::vector<unsigned char>>& encoded = m_encoded[m_side];
  // The buffers never shrink, so their number does not tell how many hold chunks; m_readyCounts
  // does.
  encoded.resize(std::max(encoded.size(), numChunks));
  std::vector<std::size_t> starts(numChunks, 0);
  for (std::size_t i = 1; i < numChunks; ++i)
    starts[i] = starts[i - 1] + std::size_t(counts[i - 1]) * length;
  struct Body {
    LazWriter* writer;
    const unsigned char* records;
    const std::vector<uint32_t>* counts;
    const std::vector<std::size_t>* starts;
    std::vector<std::vector<unsigned char>>* encoded;
  } body{this, records, &counts, &starts, &encoded};
  // While the chunks are encoded into this side, writeReady empties the other one. It cannot
  // return an error and leaves it in m_writeError, which is read afterwards.
  m_workers.runChunksBeside(
    int(numChunks),
    [](const void* context, int k) {
      const Body& b = *static_cast<const Body*>(context);
      std::vector<unsigned char>& out = (*b.encoded)[std::size_t(k)];
      out.clear();
      b.writer->m_codecs[std::size_t(k)]->encode(b.records + (*b.starts)[std::size_t(k)],
                                                 (*b.counts)[std::size_t(k)], out);
    },
    &body, [](void* writer) { static_cast<LazWriter*>(writer)->writeReady(); }, this, true);
  if (!m_writeError.empty()) {
    error = m_writeError;
    return false;
  }
  // Only now, with the previous batch written, may its counts be replaced and the sides swapped;
  // the chunks just encoded wait for the next writeReady.
  m_readyCounts = counts;
  m_side ^= 1;
  used = starts.back() + std::size_t(counts.back()) * length;
  return true;
}

void LazWriter::writeReady()
{
  const std::vector<std::vector<unsigned char>>& ready = m_encoded[m_side ^ 1];
  for (std::size_t k = 0; k < m_readyCounts.size() && m_writeError.empty(); ++k) {
    if (ready[k].size() > 0xFFFFFFFFu) {
      m_writeError = fail("a chunk of more than 4 GiB");
      break;
    }
    if (!put(ready[k].data(), ready[k].size(), m_writeError))
      break;
    // Recorded only after the write succeeded, so the table lists the chunks in file order. The
    // counts are cleared at the end so that a second call writes nothing twice.
    m_chunkCounts.push_back(m_readyCounts[k]);
    m_chunkBytes.push_back(uint32_t(ready[k].size()));
  }
  m_readyCounts.clear();
}

bool LazWriter::close(const unsigned char* tail, std::size_t tailSize, uint64_t sourceTailStart,
                      std::string& error)
{
  if (!m_file) {
    error = fail("not open");
    return false;
  }
  // On a mismatch the header would give readers a wrong number of points, so nothing more is
  // written.
  if (m_points != headerPointCount(m_header)) {
    error = fail("the header says " + number(headerPointCount(m_header)) + " points, " +
                 number(m_points) + " were written");
    return false;
  }
  if (m_zip.compressor == kLazCompressorUnchunked && m_points > 0) {
    m_pendingCounts.assign(1, uint32_t(m_points));
    if (m_points > 0xFFFFFFFFu) {
      error = fail("more than 4294967295 points need chunks");
      return false;
    }
    if (!flush(true, error))
      return false;
    writeReady();
    if (!m_writeError.empty()) {
      error = m_writeError;
      return false;
    }
  } else if (m_options.compress && m_zip.compressor != kLazCompressorUnchunked) {
    if (!flush(true, error))
      return false;
    // flush leaves its own batch encoded but unwritten or, with nothing pending, does not touch
    // the one before. This call writes whichever is left, and must come before m_position is taken
    // as the table's place.
    writeReady();
    if (!m_writeError.empty()) {
      error = m_writeError;
      return false;
    }
    const uint64_t tableOffset = m_position;
    std::vector<unsigned char> table;
    writeLazChunkTable(m_chunkCounts, m_chunkBytes, m_options.chunkSize == kLazVariableChunks,
                       table);
    if (!put(table.data(), table.size(), error))
      return false;
    unsigned char field[8];
    put64(field, tableOffset);
    // Fills the eight bytes reserved by open, then returns to the end, where the tail is appended.
    if (std::fseek(m_file, long(m_pointStart), SEEK_SET) != 0 ||
        std::fwrite(field, 1, 8, m_file) != 8 || std::fseek(m_file, 0, SEEK_END) != 0) {
      error = fail(std::string("writing the chunk table's place failed: ") + std::strerror(errno));
      return false;
    }
  }
  const std::size_t size = tail ? tailSize : 0;
  // The header goes first because finishHeader takes m_position as the start of the tail.
  if (!finishHeader(size, sourceTailStart, error) || !put(tail, size, error))
    return false;
  const bool closed = std::fclose(m_file) == 0;
  // Cleared even if closing failed, so that the destructor does not close the file again.
  m_file = nullptr;
  if (!closed)
    error = fail(std::string("closing failed: ") + std::strerror(errno));
  return closed;
}

bool LazWriter::finishHeader(std::size_t tailSize, uint64_t sourceTailStart, std::string& error)
{
  const uint64_t tailStart = m_position;
  // Moves a file position that pointed into the source's tail: with the tail at 10000 there and at
  // 4000 here, 10060 becomes 4060. Zero and positions outside the tail stay as they are.
  const auto shift = [&](std::size_t at) {
    const uint64_t value = get64(m_header.data() + at);
    if (value >= sourceTailStart && value <= sourceTailStart + tailSize && value != 0)
      put64(m_header.data() + at, value - sourceTailStart + tailStart);
  };
  // Byte 227 holds the start of the waveform data from LAS 1.3 on, byte 235 that of the first
  // extended record from 1.4 on.
  if (m_header[25] >= 3 && m_header.size() >= 235)
    shift(227);
  if (m_header[25] >= 4 && m_header.size() >= 375)
    shift(235);
  if (std::fseek(m_file, 0, SEEK_SET) != 0 ||
      std::fwrite(m_header.data(), 1, m_header.size(), m_file) != m_header.size() ||
      std::fseek(m_file, 0, SEEK_END) != 0) {
    error = fail(std::string("writing the header failed: ") + std::strerror(errno));
    return false;
  }
  return true;
}

} // namespace ZelvikIO
