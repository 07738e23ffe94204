/*
 * Turns stored chunks into records, one at a time or on several threads. Both routes go through
 * decodeWith(), which checks the chunk's range, gets its bytes from the mapping or the source,
 * then copies them or runs the codec. decodeAll() is decodeChunks() with no list and no sink. The
 * tasks share one Pass, where an atomic counter hands out list positions and a stop flag ends the
 * pass early; each task keeps its own Decoder, because codec models change while decoding.
 */
#include "io/laz/LazFile.h"

#include "io/MappedFile.h"
#include "util/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace ZelvikIO {

// One thread's state: its codec, made once, and its buffers for chunk bytes and records.
struct LazFile::Decoder {
  std::unique_ptr<LazChunkCodec> codec;
  std::vector<unsigned char> bytes;
  std::unique_ptr<unsigned char[]> records;
  std::size_t recordBytes = 0;

  // Room for `size` bytes of records, false when the memory is not there.
  bool reserve(std::size_t size)
  {
    // The buffer only grows, so a run of chunks settles on the largest seen. A request for 0 bytes
    // on a fresh decoder succeeds with `records` still null.
    if (size <= recordBytes)
      return true;
    records.reset(new (std::nothrow) unsigned char[size]);
    recordBytes = records ? size : 0;
    return records != nullptr;
  }
};

bool LazFile::decodeWith(Decoder& decoder, std::size_t chunk, unsigned char* dst, unsigned layers,
                         std::string& error) const
{
  if (chunk >= m_chunks.size()) {
    error = fail("chunk " + number(chunk) + " asked for, the file has " + number(m_chunks.size()));
    return false;
  }
  const LazChunk& c = m_chunks[chunk];
  // Subtracting from m_size, once the offset is known to lie within it, avoids the wrap that
  // offset + byteCount could have in 64 bits.
  if (c.offset > m_size || c.byteCount > m_size - c.offset) {
    error = fail("chunk " + number(chunk) + " of " + number(m_chunks.size()) +
                 " runs past the end of the file (" + number(m_size) + " bytes): is it cut?");
    return false;
  }
  const std::string where = "chunk " + number(chunk) + " of " + number(m_chunks.size()) +
                            " (points " + number(c.firstPoint) + " to " +
                            number(c.firstPoint + c.pointCount) + ", bytes at " + number(c.offset) +
                            "): ";
  const unsigned char* data = nullptr;
  std::string cause;
  if (m_map) {
    data = m_map + c.offset;
  } else {
    decoder.bytes.resize(std::size_t(c.byteCount));
    if (c.byteCount &&
        !m_source->read(c.offset, decoder.bytes.size(), decoder.bytes.data(), cause)) {
      error = fail(where + cause);
      return false;
    }
    data = decoder.bytes.data();
  }
  if (!m_header.compressedFormat) {
    std::memcpy(dst, data, std::size_t(c.byteCount));
    return true;
  }
  // Built on the first compressed chunk and kept for the next ones; a plain LAS pass returns above
  // and never pays for its models.
  if (!decoder.codec)
    decoder.codec.reset(new LazChunkCodec(m_zip, true));
  if (!decoder.codec->decode(data, std::size_t(c.byteCount), c.pointCount, dst, layers, cause)) {
    error = fail(where + cause);
    return false;
  }
  return true;
}

bool LazFile::decodeChunk(std::size_t chunk, unsigned char* dst, unsigned layers,
                          std::string& error) const
{
  // A fresh Decoder per call keeps concurrent calls apart, at the price of a new codec each time;
  // decodeChunks() reuses one across a task's chunks.
  Decoder decoder;
  return decodeWith(decoder, chunk, dst, layers, error);
}

namespace {

struct Pass {
  const LazFile* file;
  const std::size_t* chunks;
  std::size_t count;
  unsigned layers;
  LazChunkSink sink;
  void* context;
  // With no sink, where each chunk's records go.
  unsigned char* all;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  // Per task: the lowest list position that failed and its error.
  std::vector<std::size_t> failedAt;
  std::vector<std::string> errors;
};

std::size_t chunkAt(const Pass& pass, std::size_t i)
{
  return pass.chunks ? pass.chunks[i] : i;
}

} // namespace

bool LazFile::decodeChunks(const std::size_t* chunks, std::size_t count, unsigned layers,
                           LazChunkSink sink, void* context, std::string& error) const
{
  Pass pass;
  pass.file = this;
  pass.chunks = chunks;
  pass.count = count;
  pass.layers = layers;
  pass.sink = sink;
  pass.context = context;
  // Without a sink, `context` is the destination buffer, which is how decodeAll() passes it.
  pass.all = static_cast<unsigned char*>(context);
  const int tasks = int(std::min<std::size_t>(
    std::max<std::size_t>(count, 1),
    std::size_t(std::min(ZelvikUtil::threadCount(), ZelvikUtil::kMaxChunks))));
  // `count` stands for no failure, as real positions are below it.
  pass.failedAt.assign(std::size_t(tasks), count);
  pass.errors.assign(std::size_t(tasks), std::string());
  ZelvikUtil::runChunks(
    tasks,
    [](const void* body, int task) {
      Pass& p = *const_cast<Pass*>(static_cast<const Pass*>(body));
      const LazFile& file = *p.file;
      Decoder decoder;
      std::size_t i;
      // The flag is read only before a position is claimed, and a claimed chunk runs to its end.
      // As positions are claimed in rising order, each one below a failure is also finished, so
      // the lowest failure is found whatever the timing.
      while (!p.stop.load(std::memory_order_relaxed) &&
             (i = p.next.fetch_add(1, std::memory_order_relaxed)) < p.count) {
        const std::size_t chunk = chunkAt(p, i);
        std::string& taskError = p.errors[std::size_t(task)];
        bool ok;
        if (p.sink) {
          // An index out of range counts as 0 points here, so chunk() is not read past the end and
          // decodeWith() reports the error.
          const uint32_t points = chunk < file.chunkCount() ? file.chunk(chunk).pointCount : 0;
          const std::size_t size = std::size_t(points) * std::size_t(file.header().recordLength);
          ok = decoder.reserve(size);
          if (!ok)
            taskError = file.name() + ": chunk " + number(chunk) + ": no memory for its " +
                        number(points) + " records";
          ok = ok && file.decodeWith(decoder, chunk, decoder.records.get(), p.layers, taskError) &&
               p.sink(p.context, chunk, decoder.records.get(), points, taskError);
        } else {
          // Records land at their place in the whole file: with 34-byte records, a chunk starting
          // at point 100000 goes to byte 3400000.
          unsigned char* dst =
            p.all + file.chunk(chunk).firstPoint * uint64_t(file.header().recordLength);
          ok = file.decodeWith(decoder, chunk, dst, p.layers, taskError);
        }
        if (!ok) {
          p.failedAt[std::size_t(task)] = i;
          p.stop.store(true, std::memory_order_relaxed);
        }
      }
    },
    &pass);
  std::size_t worst = count;
  for (std::size_t t = 0; t < pass.failedAt.size(); ++t) {
    if (pass.failedAt[t] < worst) {
      worst = pass.failedAt[t];
      error = pass.errors[t];
    }
  }
  return worst == count;
}

bool LazFile::decodeAll(unsigned char* dst, unsigned layers, std::string& error) const
{
  return decodeChunks(nullptr, m_chunks.size(), layers, nullptr, dst, error);
}

} // namespace ZelvikIO
