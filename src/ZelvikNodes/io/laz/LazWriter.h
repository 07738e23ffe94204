#ifndef ZELVIKNODES_LAZWRITER_H
#define ZELVIKNODES_LAZWRITER_H

// LazWriter: writes a LAZ (or plain LAS) file from records laid out as in a LAS file.
//
//   ZelvikIO::LazWriter writer;
//   ZelvikIO::LazWriter::Options options;            // compress, chunk size
//   writer.open(path, headerBytes, vlrs, options, error);
//   writer.write(records, count, error);              // as often as needed
//   writer.close(tail, tailSize, sourceTailStart, error);
//
// open() takes the public header block and the variable-length records as they should
// stand in the file (a LASzip record among them is dropped) and writes them: for LAZ with
// the compressed bit of the point format set, the LASzip record appended after the others
// and the offset to the points and the record count fixed, as LASzip writes them; for LAS
// with the bits cleared. The header's point counts, bounds and other fields are kept as
// given. write() takes records in file order; with fixed chunks they are cut into chunks of
// `chunkSize`, with variable chunks (kLazVariableChunks) each writeChunk() call is one
// chunk. Chunks are encoded in parallel on the library's threads, a batch at a time, while
// the calling thread writes the batch before, in order. close() writes the last chunks, the chunk table, then `tail` (the
// extended records and anything else that followed the points in the source), and moves
// the header's offsets into the tail (LAS 1.3's wave data, 1.4's extended records) from
// where it stood in the source, `sourceTailStart`, to where it lands.
//
// Every call answers false with an error naming the file and the cause; after a failure
// the file is incomplete and the caller removes it. The destructor of a writer not closed
// closes its file without finishing it.

#include "io/laz/LazFile.h"
#include "io/laz/LazZipVlr.h"
#include "util/ParallelFor.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ZelvikIO {

class LazChunkCodec;

class LazWriter {
public:
  struct Options {
    bool compress = true;
    uint32_t chunkSize = kLazDefaultChunkSize;
    // Point formats 0 to 5 in the item versions of LASzip's first releases (1) and, when
    // not chunked, as one stream without a chunk table; such a file is encoded at close(),
    // its records held until then. For readers of old files and the tests of them.
    uint16_t pointwiseVersion = 2;
    bool chunked = true;
  };

  LazWriter();
  ~LazWriter();
  LazWriter(const LazWriter&) = delete;
  LazWriter& operator=(const LazWriter&) = delete;

  bool open(const std::string& path, const std::vector<unsigned char>& headerBytes,
            const std::vector<LazVlr>& vlrs, const Options& options, std::string& error);
  bool write(const unsigned char* records, uint64_t count, std::string& error);
  bool writeChunk(const unsigned char* records, uint32_t count, std::string& error);
  bool close(const unsigned char* tail, std::size_t tailSize, uint64_t sourceTailStart,
             std::string& error);

  // Records taken so far.
  uint64_t pointsWritten() const { return m_points; }

private:
  bool flush(bool all, std::string& error);
  // Encodes chunks of `counts` records from `records` (while the batch before is written);
  // `used` the bytes of records taken.
  bool encodeBatch(const unsigned char* records, const std::vector<uint32_t>& counts,
                   std::size_t& used, std::string& error);
  // Writes the batch encoded last, if any; a failure is kept in m_writeError.
  void writeReady();
  bool put(const void* data, std::size_t size, std::string& error);
  bool finishHeader(std::size_t tailSize, uint64_t sourceTailStart, std::string& error);
  std::string fail(const std::string& cause) const;

  std::string m_path;
  std::FILE* m_file = nullptr;
  Options m_options;
  LazZipVlr m_zip;
  std::vector<unsigned char> m_header;
  int m_recordLength = 0;
  uint64_t m_points = 0;
  uint64_t m_position = 0;
  uint64_t m_pointStart = 0;
  std::vector<unsigned char> m_pending;
  std::vector<uint32_t> m_pendingCounts;
  std::vector<uint32_t> m_chunkCounts;
  std::vector<uint32_t> m_chunkBytes;
  std::vector<std::unique_ptr<LazChunkCodec>> m_codecs;
  // Two sets of encoded chunks: one being encoded, the one before being written.
  std::vector<std::vector<unsigned char>> m_encoded[2];
  int m_side = 0;
  std::vector<uint32_t> m_readyCounts;
  std::string m_writeError;
  ZelvikUtil::Workers m_workers;
};

} // namespace ZelvikIO

#endif
