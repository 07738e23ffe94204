#ifndef ZELVIKNODES_SCRATCHFILE_H
#define ZELVIKNODES_SCRATCHFILE_H

// Internal: a file without a name for what one pass over a large data set leaves for the
// next, such as a cell per point. Written and read by calls at any offset, from any thread,
// never mapped, so that its pages count as the system's file cache and not as the
// process's memory. It is unlinked as it is made and its space is freed when it is closed.

#include <cstdint>
#include <string>

namespace ZelvikIO {

class ScratchFile {
public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the file in `directory`; false with `why` naming the directory and the cause.
  bool make(const std::string& directory, std::string& why);
  bool isMade() const { return m_descriptor >= 0; }
  // Bytes [at, at + size) of the file; a read past what was written fails.
  bool write(uint64_t at, const void* data, uint64_t size) const;
  bool read(uint64_t at, void* data, uint64_t size) const;

private:
  int m_descriptor = -1;
};

} // namespace ZelvikIO

#endif
