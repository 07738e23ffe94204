#ifndef ZELVIKNODES_MAPPEDFILE_H
#define ZELVIKNODES_MAPPEDFILE_H

// A whole file mapped read-only, for the mapped views. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZelvikIO {

// Maps `path` read-only. On failure answers false with `error` naming the file and the
// cause; `data` and `size` are then untouched. A file of zero bytes maps to no data.
bool mapFile(const char* path, const unsigned char*& data, std::size_t& size,
             std::string& error);

void unmapFile(const unsigned char* data, std::size_t size);

// Gives back the process's pages of [offset, offset + length) of a mapping: they stay in
// the system's file cache and are mapped again on the next read, but no longer count as
// the process's resident memory.
void releasePages(const unsigned char* data, std::size_t size, std::size_t offset,
                  std::size_t length);

// The process's resident file-backed memory in bytes (its mapped files, libraries
// included), from /proc/self/statm; the largest size_t when it cannot be read.
std::size_t residentFileBytes();

// `value` in decimal, for messages.
std::string number(uint64_t value);

} // namespace ZelvikIO

#endif
