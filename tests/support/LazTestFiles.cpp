/*
 * Turns LAS bytes into pairs of LAS and LAZ files and decodes either kind back into plain records.
 * The way to LAZ goes over the disk: the LAS file is written, read back through LazFile, and its
 * header, records and trailing bytes are passed to LazWriter. Decoded records can then be compared
 * with lasRecords, which cuts the same range out of the original bytes. TempFiles provides the
 * directory and removes it at the end.
 */
#include "LazTestFiles.h"

#include "LasScans.h"

#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"

#include <cstdlib>

#include <dirent.h>

namespace zelvik_test {

TempFiles::TempFiles()
{
  // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
  char pattern[] = "/tmp/zelvik-laz-XXXXXX";
  const char* made = mkdtemp(pattern);
  m_dir = made ? made : "/tmp";
}

TempFiles::~TempFiles()
{
  // The shared directory is the fallback when mkdtemp fails, and it must not be deleted.
  if (m_dir != "/tmp")
    std::system(("rm -rf '" + m_dir + "'").c_str());
}

int TempFiles::count(const std::string& part) const
{
  int n = 0;
  DIR* d = opendir(m_dir.c_str());
  // If the directory cannot be opened, e starts as null and the count is 0.
  for (dirent* e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
    n += std::string(e->d_name).find(part) != std::string::npos ? 1 : 0;
  if (d)
    closedir(d);
  return n;
}

bool writeLasAndLaz(const std::vector<unsigned char>& las, const std::string& lasPath,
                    const std::string& lazPath, uint32_t chunkSize, std::string& error,
                    const std::vector<uint32_t>& variableChunks)
{
  ZelvikIO::LazWriter::Options options;
  // A list of variable chunks takes precedence over chunkSize.
  options.chunkSize = variableChunks.empty() ? chunkSize : ZelvikIO::kLazVariableChunks;
  return writeLasAndLaz(las, lasPath, lazPath, options, error, variableChunks);
}

// Leaves options.chunkSize as given, so a caller with variableChunks sets kLazVariableChunks
// itself.
bool writeLasAndLaz(const std::vector<unsigned char>& las, const std::string& lasPath,
                    const std::string& lazPath, const ZelvikIO::LazWriter::Options& options,
                    std::string& error, const std::vector<uint32_t>& variableChunks)
{
  if (!writeFileBytes(lasPath, las)) {
    error = lasPath + ": cannot be written";
    return false;
  }
  ZelvikIO::LazFile in;
  if (!in.open(lasPath, error))
    return false;
  const std::size_t length = std::size_t(in.header().recordLength);
  std::vector<unsigned char> records(in.header().numPoints * length);
  // What follows the point records, such as the 108-byte extended record of makeLasScan's formats
  // 6 to 10. It is carried over unchanged.
  std::vector<unsigned char> tail(in.fileSize() - in.pointDataEnd());
  if (!in.decodeAll(records.data(), ZelvikIO::LAZ_LAYER_ALL, error) ||
      !in.readBytes(in.pointDataEnd(), tail.size(), tail.data(), error))
    return false;
  ZelvikIO::LazWriter writer;
  if (!writer.open(lazPath, in.headerBytes(), in.vlrs(), options, error))
    return false;
  if (variableChunks.empty()) {
    if (!writer.write(records.data(), in.header().numPoints, error))
      return false;
  } else {
    std::size_t at = 0;
    // The counts must not add up to more than the file's points, or the writer would be given
    // memory beyond the records.
    for (uint32_t count : variableChunks) {
      if (!writer.writeChunk(records.data() + at * length, count, error))
        return false;
      at += count;
    }
  }
  // The offset passed along is the tail's place in the LAS file, not in the LAZ file.
  return writer.close(tail.data(), tail.size(), in.pointDataEnd(), error);
}

LasScan scanOf(int format, uint64_t points, int extraBytes)
{
  LasScan scan;
  scan.format = format;
  scan.points = points;
  scan.extraBytes = extraBytes;
  return scan;
}

::testing::AssertionResult writeScanFiles(const LasScan& scan, const std::string& lasPath,
                                          const std::string& lazPath, uint32_t chunkSize,
                                          std::vector<unsigned char>* las)
{
  const std::vector<unsigned char> bytes = makeLasScan(scan);
  std::string error;
  if (!writeLasAndLaz(bytes, lasPath, lazPath, chunkSize, error))
    return ::testing::AssertionFailure() << error;
  if (las != nullptr)
    *las = bytes;
  return ::testing::AssertionSuccess();
}

// A file without points also gives an empty result, so emptiness alone does not mean failure.
std::vector<unsigned char> decodeFile(const std::string& path, unsigned layers, std::string& error)
{
  ZelvikIO::LazFile file;
  if (!file.open(path, error))
    return {};
  std::vector<unsigned char> records(file.header().numPoints * file.header().recordLength);
  if (!file.decodeAll(records.data(), layers, error))
    return {};
  return records;
}

// Excludes the header and anything after the points, and relies on the layout in the header lying
// within the array.
std::vector<unsigned char> lasRecords(const std::vector<unsigned char>& las)
{
  const LasLayout layout = lasLayout(las);
  const auto begin = las.begin() + std::ptrdiff_t(layout.pointOffset);
  return std::vector<unsigned char>(begin,
                                    begin + std::ptrdiff_t(layout.count * layout.recordLength));
}

} // namespace zelvik_test
