#ifndef ZELVIKNODES_LAZFILE_H
#define ZELVIKNODES_LAZFILE_H

// LazFile: one LAS or LAZ file opened for reading its records chunk by chunk.
//
//   ZelvikIO::LazFile file;
//   std::string error;
//   if (!file.open("scan.laz", error)) ...            // or open(name, source, error)
//   const ZelvikIO::LasHeader& h = file.header();    // format, record length, count, ...
//   std::vector<unsigned char> records(h.numPoints * h.recordLength);
//   if (!file.decodeAll(records.data(), ZelvikIO::LAZ_LAYER_ALL, error)) ...
//
// open() reads the public header block, the variable-length records and, for LAZ, the
// LASzip record and the chunk table, and checks them against each other and the file's
// size; a plain LAS file is cut into chunks of kLazDefaultChunkSize records so that both
// kinds read the same way. The bytes come from the file mapped read-only, or from a
// caller's LazSource that answers byte ranges (a remote file, a part of a larger one).
//
// decodeChunk() fills `chunk(i).pointCount` records of `header().recordLength` bytes each,
// laid out as in an uncompressed LAS file. `layers` (LazLayer bits) picks what a layered
// chunk (point formats 6 to 10) decodes: positions always; a field of a layer not asked
// for keeps the chunk's first record's value. Pointwise chunks (formats 0 to 5) and plain
// LAS always give whole records. decodeChunks() and decodeAll() decode in parallel on the
// library's threads (ZelvikNodes::setMaxThreads caps them); decodeChunks() hands each
// chunk's records to a sink on the thread that decoded them.
//
// Every failure answers false with an error naming the file, the chunk where there is one,
// and the cause; a pass that fails reports the lowest chunk that failed, and records it
// wrote before are not a complete result. All const members may be called from several
// threads at once. The object owns its mapping or source; it cannot be copied.

#include "io/LasHeader.h"
#include "io/laz/LazChunkCodec.h"
#include "io/laz/LazZipVlr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZelvikIO {

// Byte ranges of a file held elsewhere. read() may be called from several threads at once.
class LazSource {
public:
  virtual ~LazSource() = default;
  virtual uint64_t size() const = 0;
  // Copies [offset, offset + length) to `dst`; false with `error` naming the cause.
  virtual bool read(uint64_t offset, std::size_t length, unsigned char* dst,
                    std::string& error) const = 0;
};

struct LazVlr {
  std::string userId;
  uint16_t recordId = 0;
  // Where its 54-byte record header starts in the file.
  uint64_t fileOffset = 0;
  // The whole record, its header included, as in the file.
  std::vector<unsigned char> bytes;

  const unsigned char* payload() const { return bytes.data() + 54; }
  std::size_t payloadSize() const { return bytes.size() - 54; }
};

struct LazChunk {
  uint64_t firstPoint = 0;
  uint32_t pointCount = 0;
  uint64_t offset = 0;
  uint64_t byteCount = 0;
};

// Takes one decoded chunk; false with `error` stops the pass.
typedef bool (*LazChunkSink)(void* context, std::size_t chunk, const unsigned char* records,
                             uint32_t count, std::string& error);

class LazFile {
public:
  LazFile();
  ~LazFile();
  LazFile(const LazFile&) = delete;
  LazFile& operator=(const LazFile&) = delete;

  bool open(const std::string& path, std::string& error);
  // `name` is what errors call the file.
  bool open(const std::string& name, std::unique_ptr<LazSource> source, std::string& error);

  const std::string& name() const { return m_name; }
  const LasHeader& header() const { return m_header; }
  // The public header block as in the file.
  const std::vector<unsigned char>& headerBytes() const { return m_headerBytes; }
  // Every variable-length record, the LASzip record included.
  const std::vector<LazVlr>& vlrs() const { return m_vlrs; }
  // The LASzip record of a compressed file.
  const LazZipVlr& zipVlr() const { return m_zip; }
  uint64_t fileSize() const { return m_size; }
  // First byte after the records (LAS) or after the chunk table (LAZ): the extended
  // records, if any, follow.
  uint64_t pointDataEnd() const { return m_pointDataEnd; }

  std::size_t chunkCount() const { return m_chunks.size(); }
  const LazChunk& chunk(std::size_t index) const { return m_chunks[index]; }
  // The chunk whose bytes start at `fileOffset`, else chunkCount().
  std::size_t findChunk(uint64_t fileOffset) const;
  // Most records of one chunk.
  uint32_t largestChunk() const { return m_largestChunk; }

  bool readBytes(uint64_t offset, std::size_t length, unsigned char* dst, std::string& error) const;
  bool decodeChunk(std::size_t chunk, unsigned char* dst, unsigned layers,
                   std::string& error) const;
  bool decodeChunks(const std::size_t* chunks, std::size_t count, unsigned layers,
                    LazChunkSink sink, void* context, std::string& error) const;
  // All records into `dst` (numPoints × recordLength bytes).
  bool decodeAll(unsigned char* dst, unsigned layers, std::string& error) const;

  struct Decoder;

private:
  bool parseHeader(std::string& error);
  bool parseVlrs(std::string& error);
  bool readChunkTable(std::string& error);
  // The one chunk of a LAZ without chunks: every record, up to the extended records.
  bool wholeFileChunk(std::string& error);
  bool tabulateChunks(const std::vector<uint32_t>& counts, const std::vector<uint32_t>& bytes,
                      uint64_t tableOffset, std::string& error);
  void plainChunks();
  bool decodeWith(Decoder& decoder, std::size_t chunk, unsigned char* dst, unsigned layers,
                  std::string& error) const;
  std::string fail(const std::string& cause) const;

  std::string m_name;
  std::unique_ptr<LazSource> m_source;
  const unsigned char* m_map = nullptr;
  uint64_t m_size = 0;
  LasHeader m_header;
  std::vector<unsigned char> m_headerBytes;
  std::vector<LazVlr> m_vlrs;
  LazZipVlr m_zip;
  std::vector<LazChunk> m_chunks;
  uint32_t m_largestChunk = 0;
  uint64_t m_pointDataEnd = 0;
};

} // namespace ZelvikIO

#endif
