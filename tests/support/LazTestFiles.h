#ifndef ZELVIK_TESTS_LAZTESTFILES_H
#define ZELVIK_TESTS_LAZTESTFILES_H

// LAZ files for the tests, written by the library's own writer from LAS bytes, and a
// fresh directory for them.

#include "LasScans.h"

#include "io/laz/LazWriter.h"

#include <gtest/gtest.h>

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
  const std::string& dir() const { return m_dir; }
  // Files in the directory whose names contain `part`.
  int count(const std::string& part) const;

private:
  std::string m_dir;
};

// Writes the LAS file `las` at `lasPath` and as LAZ (chunks of `chunkSize` points, or
// variable chunks of `variableChunks` points each when given) at `lazPath`.
bool writeLasAndLaz(const std::vector<unsigned char>& las, const std::string& lasPath,
                    const std::string& lazPath, uint32_t chunkSize, std::string& error,
                    const std::vector<uint32_t>& variableChunks = {});
// The same through a writer of the given options.
bool writeLasAndLaz(const std::vector<unsigned char>& las, const std::string& lasPath,
                    const std::string& lazPath, const ZelvikIO::LazWriter::Options& options,
                    std::string& error, const std::vector<uint32_t>& variableChunks = {});

// A scan of `format` with `points` records and `extraBytes` extra bytes in each.
LasScan scanOf(int format, uint64_t points, int extraBytes = 0);

// makeLasScan(scan) written as LAS at `lasPath` and as LAZ in chunks of `chunkSize` points
// at `lazPath`; the LAS bytes go to `las` when it is given.
::testing::AssertionResult writeScanFiles(const LasScan& scan, const std::string& lasPath,
                                          const std::string& lazPath, uint32_t chunkSize,
                                          std::vector<unsigned char>* las = nullptr);

// Every record of the LAS or LAZ file at `path`; empty with `error` on failure.
std::vector<unsigned char> decodeFile(const std::string& path, unsigned layers, std::string& error);

// The records of the LAS file `las`.
std::vector<unsigned char> lasRecords(const std::vector<unsigned char>& las);

} // namespace zelvik_test

#endif
