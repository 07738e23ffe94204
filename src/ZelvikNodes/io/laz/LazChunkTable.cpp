/*
 * Reads and writes the chunk table: eight plain bytes, then one arithmetic-coded stream. Both
 * directions make the same integer codec (32 bits, two contexts) and handle the values in the same
 * order, point count before byte count, or the models would fall out of step.
 */
#include "io/laz/LazChunkTable.h"

#include "io/MappedFile.h"
#include "io/laz/LazArithmetic.h"
#include "io/laz/LazBytes.h"
#include "io/laz/LazIntegerCodec.h"

namespace ZelvikIO {

bool readLazChunkTable(const unsigned char* data, std::size_t size, bool variable,
                       uint64_t maxChunks, std::vector<uint32_t>& counts,
                       std::vector<uint32_t>& bytes, std::size_t& tableBytes, std::string& cause)
{
  if (size < 8) {
    cause = "the chunk table is cut (" + number(size) + " bytes)";
    return false;
  }
  const uint32_t version = getU32(data);
  const uint32_t count = getU32(data + 4);
  if (version != 0) {
    cause = "chunk table version " + number(version) + " is not read (0 is)";
    return false;
  }
  // Checked before the arrays are sized, so a damaged count cannot ask for huge ones.
  if (count > maxChunks) {
    cause = "the chunk table claims " + number(count) + " chunks, more than the points allow (" +
            number(maxChunks) + ")";
    return false;
  }
  counts.assign(variable ? count : 0, 0);
  bytes.assign(count, 0);
  tableBytes = 8;
  if (count == 0)
    return true;
  LazDecoder dec;
  dec.init(data + 8, data + size);
  LazIntegerCodec ic;
  ic.create(32, 2, true);
  for (uint32_t i = 0; i < count; ++i) {
    // Context 0 codes point counts and context 1 byte counts, so each adapts to its own kind; the
    // first chunk is predicted from 0.
    if (variable)
      counts[i] = uint32_t(ic.decompress(dec, i ? int32_t(counts[i - 1]) : 0, 0));
    bytes[i] = uint32_t(ic.decompress(dec, i ? int32_t(bytes[i - 1]) : 0, 1));
    if (dec.failed()) {
      cause = "the chunk table is cut after " + number(i) + " of its " + number(count) + " chunks";
      return false;
    }
  }
  // The encoder's closing bytes cover the decoder's four-byte lead, so the bytes consumed are the
  // coded length.
  tableBytes = 8 + dec.consumed();
  return true;
}

void writeLazChunkTable(const std::vector<uint32_t>& counts, const std::vector<uint32_t>& bytes,
                        bool variable, std::vector<unsigned char>& out)
{
  const std::size_t at = out.size();
  out.resize(at + 8);
  // The address is taken after the resize, which may move the buffer.
  put32(out.data() + at, 0);
  put32(out.data() + at + 4, uint32_t(bytes.size()));
  // An empty table is just its eight plain bytes, as the reader expects.
  if (bytes.empty())
    return;
  LazEncoder enc;
  enc.init(&out);
  LazIntegerCodec ic;
  ic.create(32, 2, false);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (variable)
      ic.compress(enc, i ? int32_t(counts[i - 1]) : 0, int32_t(counts[i]), 0);
    ic.compress(enc, i ? int32_t(bytes[i - 1]) : 0, int32_t(bytes[i]), 1);
  }
  enc.done();
}

} // namespace ZelvikIO
