#include "LazTestFiles.h"

#include "LasScans.h"

#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"

#include <cstdlib>

namespace zelvik_test {

TempFiles::TempFiles()
{
  char pattern[] = "/tmp/zelvik-laz-XXXXXX";
  const char* made = mkdtemp(pattern);
  m_dir = made ? made : "/tmp";
}

TempFiles::~TempFiles()
{
  if (m_dir != "/tmp")
    std::system(("rm -rf '" + m_dir + "'").c_str());
}

bool writeLasAndLaz(const std::vector<unsigned char>& las, const std::string& lasPath,
                    const std::string& lazPath, uint32_t chunkSize, std::string& error,
                    const std::vector<uint32_t>& variableChunks)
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
  std::vector<unsigned char> tail(in.fileSize() - in.pointDataEnd());
  if (!in.decodeAll(records.data(), ZelvikIO::LAZ_LAYER_ALL, error) ||
      !in.readBytes(in.pointDataEnd(), tail.size(), tail.data(), error))
    return false;
  ZelvikIO::LazWriter writer;
  ZelvikIO::LazWriter::Options options;
  options.chunkSize = variableChunks.empty() ? chunkSize : ZelvikIO::kLazVariableChunks;
  if (!writer.open(lazPath, in.headerBytes(), in.vlrs(), options, error))
    return false;
  if (variableChunks.empty()) {
    if (!writer.write(records.data(), in.header().numPoints, error))
      return false;
  } else {
    std::size_t at = 0;
    for (uint32_t count : variableChunks) {
      if (!writer.writeChunk(records.data() + at * length, count, error))
        return false;
      at += count;
    }
  }
  return writer.close(tail.data(), tail.size(), in.pointDataEnd(), error);
}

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

std::vector<unsigned char> lasRecords(const std::vector<unsigned char>& las)
{
  const LasLayout layout = lasLayout(las);
  const auto begin = las.begin() + std::ptrdiff_t(layout.pointOffset);
  return std::vector<unsigned char>(begin,
                                    begin + std::ptrdiff_t(layout.count * layout.recordLength));
}

} // namespace zelvik_test
