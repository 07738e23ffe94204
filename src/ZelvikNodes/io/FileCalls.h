#ifndef ZELVIKNODES_FILECALLS_H
#define ZELVIKNODES_FILECALLS_H

// Internal: reads and writes at an offset of a file descriptor by calls (pread, pwrite),
// retrying interrupted and partial calls, so that no caller repeats the loop.

#include <cstdint>

namespace ZelvikIO {

// Reads up to `size` bytes at `offset` of `fd` into `data`; the bytes read, fewer when the
// file ends or refuses first.
uint64_t readAt(int fd, uint64_t offset, void* data, uint64_t size);

// Writes or reads all `size` bytes at `offset` of `fd`; false when the file refuses or ends
// first.
bool writeFully(int fd, uint64_t offset, const void* data, uint64_t size);
bool readFully(int fd, uint64_t offset, void* data, uint64_t size);

} // namespace ZelvikIO

#endif
