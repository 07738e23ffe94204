/*
 * Checks output paths before work starts, then writes a file while remembering the first error.
 * Bytes given to write() and bytes from the stdio stream both end in write(), which keeps the
 * error for close() to report. The order is open(), then writing, then close(); an object
 * destroyed without close() counts as incomplete and its regular file is removed.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvik_apps {

bool checkOutputPath(const std::string& path, std::string& error)
{
  if (path.empty()) {
    error = "an empty output path";
    return false;
  }
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "cannot write " + path + ": it is a directory";
    return false;
  }
  const size_t slash = path.find_last_of('/');
  // The slash stays in the directory, so "/out.bin" is checked against "/" and not an empty name.
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "cannot write " + path + ": its directory " + directory + " does not exist";
    return false;
  }
  // An existing writable file can be rewritten in a directory that is not writable, so only both
  // tests failing is an error. For a new file the second test fails and the directory decides.
  if (access(directory.c_str(), W_OK) != 0 && access(path.c_str(), W_OK) != 0) {
    error = "cannot write " + path + ": its directory is not writable";
    return false;
  }
  return true;
}

namespace {

// Where `path` leads: its device and inode when it exists, else its resolved directory and
// its name. False for a device, a pipe or a socket, which are never a file's contents.
bool fileIdentity(const std::string& path, std::string& identity)
{
  struct stat info;
  // stat follows links, so a symbolic or hard link gets the identity of the file it leads to.
  if (stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      return false;
    identity = "inode " + std::to_string(uint64_t(info.st_dev)) + ":" +
               std::to_string(uint64_t(info.st_ino));
    return true;
  }
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  // Resolving the directory makes "a/../out.bin" and "out.bin" equal. realpath allocates the
  // result, hence the free below, which accepts null.
  char* resolved = realpath(directory.c_str(), nullptr);
  identity = "name " + (resolved != nullptr ? std::string(resolved) : directory) + "/" +
             (slash == std::string::npos ? path : path.substr(slash + 1));
  std::free(resolved);
  return true;
}

} // namespace

bool checkOutputsApart(const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, std::string& error)
{
  std::vector<std::string> seen;
  std::vector<const std::string*> names;
  for (const std::string& input : inputs) {
    std::string identity;
    if (fileIdentity(input, identity)) {
      seen.push_back(identity);
      names.push_back(&input);
    }
  }
  // Entries before this index are inputs. Inputs are not compared with each other, so one may be
  // named twice.
  const size_t numInputs = seen.size();
  for (const std::string& output : outputs) {
    std::string identity;
    if (!fileIdentity(output, identity))
      continue;
    for (size_t k = 0; k < seen.size(); ++k)
      if (seen[k] == identity) {
        error = "the output " + output + " is " +
                (k < numInputs ? "the input " + *names[k] + ", which it would destroy"
                               : "also the output " + *names[k]) +
                ": name another file";
        return false;
      }
    seen.push_back(identity);
    names.push_back(&output);
  }
  return true;
}

OutputFile::~OutputFile()
{
  if (m_fd >= 0) {
    // Closing the stream flushes its buffer through write(), so the descriptor must still be open
    // here.
    if (m_stream != nullptr)
      std::fclose(m_stream);
    ::close(m_fd);
    discard();
  }
}

bool OutputFile::open(const std::string& path, std::string& error)
{
  m_path = path;
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  // Decides whether discard() may unlink the path; if fstat fails, the file is left in place.
  m_regular = fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
  m_written = 0;
  m_errno = 0;
  return true;
}

void OutputFile::write(const void* data, size_t size)
{
  const char* bytes = static_cast<const char*>(data);
  // Once an error is set, later calls write nothing, which keeps the first cause and avoids a gap
  // in the data. A short write just goes round again with the rest.
  while (size > 0 && m_errno == 0) {
    const ssize_t n = ::write(m_fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      m_errno = errno;
      return;
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) {
      m_errno = ENOSPC;
      return;
    }
    bytes += n;
    size -= size_t(n);
    m_written += uint64_t(n);
  }
}

ssize_t OutputFile::streamWrite(void* cookie, const char* data, size_t size)
{
  OutputFile* file = static_cast<OutputFile*>(cookie);
  file->write(data, size);
  if (file->m_errno != 0) {
    errno = file->m_errno;
    return -1;
  }
  if (file->m_onBytes)
    file->m_onBytes(file->m_written);
  return ssize_t(size);
}

// Only tells the position (the toolkit's binary writer pads by it); the stream cannot move.
int OutputFile::streamSeek(void* cookie, off64_t* offset, int whence)
{
  OutputFile* file = static_cast<OutputFile*>(cookie);
  // Only a query of the current position is answered. Writing starts at zero and only appends, so
  // the byte count is the position.
  if (whence != SEEK_CUR || *offset != 0) {
    errno = ESPIPE;
    return -1;
  }
  *offset = off64_t(file->m_written);
  return 0;
}

FILE* OutputFile::stream(std::function<void(uint64_t)> onBytes)
{
  // The stream is made once: a later call returns the same one and ignores its onBytes. Its bytes
  // wait in a buffer, so direct calls to write() in between would land ahead of them.
  if (m_stream == nullptr && m_fd >= 0) {
    m_onBytes = std::move(onBytes);
    // With no close function, fclose leaves the descriptor to this class.
    cookie_io_functions_t functions = {nullptr, &OutputFile::streamWrite, &OutputFile::streamSeek,
                                       nullptr};
    m_stream = fopencookie(this, "w", functions);
    if (m_stream != nullptr)
      setvbuf(m_stream, nullptr, _IOFBF, 1 << 16);
    else
      m_errno = errno != 0 ? errno : ENOMEM;
  }
  return m_stream;
}

void OutputFile::discard()
{
  if (m_regular)
    unlink(m_path.c_str());
}

bool OutputFile::close(std::string& error)
{
  if (m_fd < 0) {
    error = "cannot write " + m_path + ": it is not open";
    return false;
  }
  if (m_stream != nullptr) {
    // The flush can run streamWrite for the last time, so it must come before m_errno is judged.
    // An error already kept there is more precise and is not replaced.
    if ((std::fflush(m_stream) != 0 || std::ferror(m_stream)) && m_errno == 0)
      m_errno = errno != 0 ? errno : EIO;
    std::fclose(m_stream);
    m_stream = nullptr;
  }
  if (::close(m_fd) != 0 && m_errno == 0)
    m_errno = errno;
  // Cleared even when closing failed, so that the destructor does not close or discard a second
  // time.
  m_fd = -1;
  if (m_errno != 0) {
    error = "cannot write " + m_path + ": " + std::strerror(m_errno) + " (after " +
            std::to_string(m_written) + " bytes)";
    discard();
    return false;
  }
  return true;
}

} // namespace zelvik_apps
