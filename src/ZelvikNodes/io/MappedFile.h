#ifndef ZELVIKNODES_MAPPEDFILE_H
#define ZELVIKNODES_MAPPEDFILE_H

// A whole file mapped read-only, for the mapped views. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZelvikIO {

// Maps `path` read-only. On failure answers false with `error` naming the file and the
// cause; `data` and `size` are then untouched. A file of zero bytes maps to no data. With
// `descriptor`, the file stays open for fileHolds and *descriptor receives it (the caller
// closes it with closeFile); else it is closed once mapped.
bool mapFile(const char* path, const unsigned char*& data, std::size_t& size,
             std::string& error, int* descriptor = nullptr);

void unmapFile(const unsigned char* data, std::size_t size);
void closeFile(int descriptor);

// Whether the open file still holds the `needed` bytes a view reads: a read of a mapped
// page past the end of a file that shrank kills the process (SIGBUS). The first time it
// does not, sets `shrank` and posts one warning in the name of `owner` naming `path`; once
// `shrank` is set, answers false without asking.
bool fileStillHolds(int descriptor, uint64_t needed, const std::string& path, const char* owner,
                    bool& shrank);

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
