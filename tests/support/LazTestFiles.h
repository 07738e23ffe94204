#ifndef ZELVIK_TESTS_LAZTESTFILES_H
#define ZELVIK_TESTS_LAZTESTFILES_H

// LAZ files for the tests, written by the library's own writer from LAS bytes, and a
// fresh directory for them.

#include <cstdint>
#include <string>
#include <vector>

namespace zelvik_test {

class TempFiles {
public:
  TempFiles();
  ~TempFiles();
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
  std::string m_dir;
};

// Writes the LAS file `las` at `lasPath` and as LAZ (chunks of `chunkSize` points, or
// variable chunks of `variableChunks` points each when given) at `lazPath`.
bool writeLasAndLaz(const std::vector<unsigned char>& las, const std::string& lasPath,
                    const std::string& lazPath, uint32_t chunkSize, std::string& error,
                    const std::vector<uint32_t>& variableChunks = {});

// Every record of the LAS or LAZ file at `path`; empty with `error` on failure.
std::vector<unsigned char> decodeFile(const std::string& path, unsigned layers, std::string& error);

// The records of the LAS file `las`.
std::vector<unsigned char> lasRecords(const std::vector<unsigned char>& las);

} // namespace zelvik_test

#endif
