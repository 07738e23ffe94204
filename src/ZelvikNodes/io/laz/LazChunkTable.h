#ifndef ZELVIKNODES_LAZCHUNKTABLE_H
#define ZELVIKNODES_LAZCHUNKTABLE_H

// The chunk table of a LAZ file: after the last chunk, a version (0), the number of
// chunks, then arithmetic-coded per chunk its byte count and, with variable chunks, its
// point count, each predicted by the previous chunk's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZelvikIO {

// Reads the table at [data, data + size). `maxChunks` bounds the count a damaged table may
// claim. Fills `bytes` and, when `variable`, `counts` per chunk, and `tableBytes` with the
// table's length. False with `cause` on a table that does not read.
bool readLazChunkTable(const unsigned char* data, std::size_t size, bool variable,
                       uint64_t maxChunks, std::vector<uint32_t>& counts,
                       std::vector<uint32_t>& bytes, std::size_t& tableBytes, std::string& cause);

// Appends the table of chunks of `bytes` bytes (and `counts` points when `variable`).
void writeLazChunkTable(const std::vector<uint32_t>& counts, const std::vector<uint32_t>& bytes,
                        bool variable, std::vector<unsigned char>& out);

} // namespace ZelvikIO

#endif
