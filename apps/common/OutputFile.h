#ifndef ZELVIK_APPS_OUTPUTFILE_H
#define ZELVIK_APPS_OUTPUTFILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zelvik_apps {

// Whether a file can be written at `path`: its directory exists and is writable and the
// path is not a directory. Checked before any work, so that a bad path costs nothing.
bool checkOutputPath(const std::string& path, std::string& error);

// Whether every output is a file of its own: none is one of the inputs or another output,
// by name or through links (the same device and inode, or the same directory and name for
// a file not there yet). Devices such as /dev/null may be named more than once.
bool checkOutputsApart(const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, std::string& error);

// A file written through checked writes. Every write error (a full disk, /dev/full) is
// kept and reported by close(); a file that was not written completely is removed, so
// no partial output stays behind (a device or pipe is left alone).
class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open(const std::string& path, std::string& error);
  // Appends `size` bytes; a failure is remembered for close().
  void write(const void* data, size_t size);
  // A stdio stream whose bytes go through write(), for writers that want a FILE.
  // Valid until close(); `onBytes`, when set, hears the total written after each block.
  FILE* stream(std::function<void(uint64_t)> onBytes = nullptr);
  uint64_t written() const { return m_written; }
  // Flushes and closes; false with a message naming the file and the cause when any
  // write failed, the file then removed.
  bool close(std::string& error);

private:
  static ssize_t streamWrite(void* cookie, const char* data, size_t size);
  static int streamSeek(void* cookie, off64_t* offset, int whence);
  void discard();

  std::string m_path;
  int m_fd = -1;
  FILE* m_stream = nullptr;
  std::function<void(uint64_t)> m_onBytes;
  uint64_t m_written = 0;
  int m_errno = 0;
  bool m_regular = false;
};

} // namespace zelvik_apps

#endif
