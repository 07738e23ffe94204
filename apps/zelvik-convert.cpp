// Converts point clouds between LAS and LAZ: zelvik-convert IN OUT. OUT's extension (.las,
// .laz, or .copc.laz for a COPC file of LAS 1.4 formats 6 to 8) picks what is written; IN is LAS, LAZ, PLY or XYZ text. From LAS and LAZ every
// record, the header and the (extended) variable-length records are kept byte for byte;
// only the compression bit, the LASzip record and the chunk table change, as LASzip
// writes them. The output is written under a temporary name beside OUT and renamed to OUT
// only once complete.
#include "common/Origin.h"
#include "common/PointData.h"
#include "common/Progress.h"

#include "io/copc/CopcWriter.h"
#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"
#include "util/ParallelFor.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ZelvikIO::LazFile;
using ZelvikIO::LazWriter;

std::string lowerExtension(const std::string& path)
{
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool startsWithLasf(const std::string& path)
{
  char magic[4] = {0, 0, 0, 0};
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in)
    return false;
  const bool ok = std::fread(magic, 1, 4, in) == 4 && std::memcmp(magic, "LASF", 4) == 0;
  std::fclose(in);
  return ok;
}

// Whether OUT names IN: the same file when it exists, else the same resolved path.
bool sameFile(const std::string& in, const std::string& out)
{
  struct stat a, b;
  if (stat(in.c_str(), &a) == 0 && stat(out.c_str(), &b) == 0)
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return in == out;
}

// Where a batch of decoded chunks goes: its records in file order.
struct Batch {
  const LazFile* file;
  unsigned char* records;
  uint64_t firstPoint;
};

bool placeChunk(void* context, std::size_t chunk, const unsigned char* data, uint32_t count,
                std::string&)
{
  const Batch& b = *static_cast<const Batch*>(context);
  const std::size_t length = std::size_t(b.file->header().recordLength);
  const uint64_t at = b.file->chunk(chunk).firstPoint - b.firstPoint;
  std::memcpy(b.records + at * length, data, std::size_t(count) * length);
  return true;
}

// Copies the records of `in` to `writer` a batch of chunks at a time, decoded in parallel;
// with `sameChunks`, each source chunk becomes one chunk of the output.
bool copyRecords(const LazFile& in, LazWriter& writer, bool sameChunks, std::string& error)
{
  const std::size_t length = std::size_t(in.header().recordLength);
  const std::size_t perBatch = std::size_t(std::max(1, ZelvikUtil::threadCount())) * 4;
  zelvik_apps::Progress progress("Converting", in.header().numPoints);
  std::vector<unsigned char> records;
  std::vector<std::size_t> chunks;
  for (std::size_t first = 0; first < in.chunkCount(); first += perBatch) {
    const std::size_t last = std::min(in.chunkCount(), first + perBatch);
    chunks.clear();
    for (std::size_t c = first; c < last; ++c)
      chunks.push_back(c);
    const uint64_t firstPoint = in.chunk(first).firstPoint;
    const uint64_t points =
      in.chunk(last - 1).firstPoint + in.chunk(last - 1).pointCount - firstPoint;
    records.resize(std::size_t(points) * length);
    Batch batch{&in, records.data(), firstPoint};
    if (!in.decodeChunks(chunks.data(), chunks.size(), ZelvikIO::LAZ_LAYER_ALL, placeChunk, &batch,
                         error))
      return false;
    if (!sameChunks && !writer.write(records.data(), points, error))
      return false;
    for (std::size_t c = first; sameChunks && c < last; ++c) {
      const uint64_t at = (in.chunk(c).firstPoint - firstPoint) * length;
      if (!writer.writeChunk(records.data() + at, in.chunk(c).pointCount, error))
        return false;
    }
    progress.update(firstPoint + points);
  }
  progress.finish();
  return true;
}

bool isCopc(const LazFile& file)
{
  for (const ZelvikIO::LazVlr& vlr : file.vlrs())
    if (vlr.userId == "copc" && vlr.recordId == 1)
      return true;
  return false;
}

// A LAZ of variable chunks (COPC's octree nodes among them) keeps its chunks; a COPC file
// must also keep every chunk's place, which its hierarchy records.
bool convertLas(const std::string& input, const std::string& temp, bool compress,
                uint32_t chunkSize, bool chunkSizeGiven, std::string& error)
{
  LazFile in;
  if (!in.open(input, error))
    return false;
  LazWriter writer;
  LazWriter::Options options;
  options.compress = compress;
  options.chunkSize = chunkSize;
  const bool sameChunks = compress && in.header().compressedFormat &&
                          in.zipVlr().chunkSize == ZelvikIO::kLazVariableChunks && !chunkSizeGiven;
  if (sameChunks)
    options.chunkSize = ZelvikIO::kLazVariableChunks;
  std::vector<unsigned char> tail(std::size_t(in.fileSize() - in.pointDataEnd()));
  if (!in.readBytes(in.pointDataEnd(), tail.size(), tail.data(), error) ||
      !writer.open(temp, in.headerBytes(), in.vlrs(), options, error) ||
      !copyRecords(in, writer, sameChunks, error) ||
      !writer.close(tail.data(), tail.size(), in.pointDataEnd(), error))
    return false;
  if (!compress || !isCopc(in))
    return true;
  LazFile out;
  bool samePlaces = out.open(temp, error) && out.chunkCount() == in.chunkCount();
  for (std::size_t c = 0; samePlaces && c < in.chunkCount(); ++c)
    samePlaces =
      out.chunk(c).offset == in.chunk(c).offset && out.chunk(c).byteCount == in.chunk(c).byteCount;
  if (!samePlaces)
    error = input + ": a COPC file whose chunks do not come back at the same places, which "
                    "its hierarchy records; write it as LAS instead";
  return samePlaces;
}

// The records of a LAS 1.4 file of formats 6 to 8 as COPC: an octree deep enough that its
// deepest cells hold about a chunk's worth of points.
bool convertCopc(const std::string& input, const std::string& output, std::string& error)
{
  LazFile in;
  if (!in.open(input, error))
    return false;
  const uint64_t count = in.header().numPoints;
  std::vector<unsigned char> records;
  try {
    records.resize(std::size_t(count) * std::size_t(in.header().recordLength));
  } catch (const std::bad_alloc&) {
    error = input + ": not enough memory for its " + std::to_string(count) + " records";
    return false;
  }
  int depth = 0;
  while (depth < 12 && double(count) / std::pow(4.0, depth) > double(ZelvikIO::kLazDefaultChunkSize))
    ++depth;
  return in.decodeAll(records.data(), ZelvikIO::LAZ_LAYER_ALL, error) &&
         ZelvikIO::writeCopc(output, in.headerBytes(), in.vlrs(), records.data(), count, depth, error);
}

// A LAS 1.2 header for `count` points of format 0, or 2 with colours, at millimetres.
std::vector<unsigned char> headerFor(uint64_t count, bool rgb, const double* lo, const double* hi,
                                     const double* offset)
{
  std::vector<unsigned char> h(227, 0);
  const auto put = [&](std::size_t at, const void* value, std::size_t size) {
    std::memcpy(h.data() + at, value, size);
  };
  std::memcpy(h.data(), "LASF", 4);
  h[24] = 1;
  h[25] = 2;
  std::memcpy(h.data() + 26, "ZelvikNodes", 11);
  std::memcpy(h.data() + 58, "zelvik-convert", 14);
  const uint16_t headerSize = 227, length = rgb ? 26 : 20;
  const uint32_t pointOffset = 227, count32 = uint32_t(count);
  put(94, &headerSize, 2);
  put(96, &pointOffset, 4);
  h[104] = rgb ? 2 : 0;
  put(105, &length, 2);
  put(107, &count32, 4);
  const double scale = 0.001;
  for (int i = 0; i < 3; ++i) {
    put(131 + 8 * i, &scale, 8);
    put(155 + 8 * i, &offset[i], 8);
    put(179 + 16 * i, &hi[i], 8);
    put(187 + 16 * i, &lo[i], 8);
  }
  return h;
}

bool convertPoints(const std::string& input, const std::string& temp, bool compress,
                   uint32_t chunkSize, std::string& error)
{
  zelvik_apps::LocalOrigin origin;
  zelvik_apps::PointData points;
  if (!zelvik_apps::loadPoints(input, origin, points, error))
    return false;
  const uint64_t count = uint64_t(points.count());
  if (count > 0xFFFFFFFFu) {
    error = input + ": " + std::to_string(count) + " points do not fit a LAS 1.2 file";
    return false;
  }
  const bool rgb = !points.rgb.empty();
  const std::size_t length = rgb ? 26 : 20;
  const double offset[3] = {origin.x, origin.y, origin.z};
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  std::vector<unsigned char> records(std::size_t(count) * length, 0);
  for (uint64_t p = 0; p < count; ++p) {
    unsigned char* rec = records.data() + p * length;
    for (int i = 0; i < 3; ++i) {
      const double local = double(points.xyz[3 * p + std::size_t(i)]);
      const int32_t v = int32_t(std::lround(local / 0.001));
      std::memcpy(rec + 4 * i, &v, 4);
      const double world = offset[i] + v * 0.001;
      lo[i] = p ? std::min(lo[i], world) : world;
      hi[i] = p ? std::max(hi[i], world) : world;
    }
    if (!points.intensity.empty())
      std::memcpy(rec + 12, &points.intensity[p], 2);
    rec[14] = 1 | (1 << 3);
    if (!points.classification.empty())
      rec[15] = points.classification[p];
    for (int c = 0; rgb && c < 3; ++c) {
      const uint16_t v = uint16_t(points.rgb[3 * p + std::size_t(c)] * 257);
      std::memcpy(rec + 20 + 2 * c, &v, 2);
    }
  }
  LazWriter writer;
  LazWriter::Options options;
  options.compress = compress;
  options.chunkSize = chunkSize;
  return writer.open(temp, headerFor(count, rgb, lo, hi, offset), {}, options, error) &&
         writer.write(records.data(), count, error) && writer.close(nullptr, 0, 0, error);
}

} // namespace

int main(int argc, char** argv)
{
  CLI::App app("Converts point clouds to LAS or LAZ: LAS, LAZ, PLY or XYZ text in, LAS or LAZ "
               "(by the output's extension) out; LAS and LAZ records kept byte for byte.",
               "zelvik-convert");
  std::string input, output;
  uint32_t chunkSize = ZelvikIO::kLazDefaultChunkSize;
  app.add_option("input", input, "LAS, LAZ, PLY or XYZ file")->required();
  app.add_option("output", output, "LAS, LAZ or COPC (.copc.laz) file to write")->required();
  app.add_option("--chunk-size", chunkSize, "Points per LAZ chunk (default 50000)")
    ->check(CLI::Range(1u, 100000000u));
  CLI11_PARSE(app, argc, argv);

  const std::string outExt = lowerExtension(output);
  const bool copc = output.size() > 9 && outExt == "laz" &&
                    lowerExtension(output.substr(0, output.size() - 4)) == "copc";
  if (outExt != "las" && outExt != "laz") {
    std::fprintf(stderr, "zelvik-convert: %s: the output must end in .las or .laz\n",
                 output.c_str());
    return 2;
  }
  if (sameFile(input, output)) {
    std::fprintf(stderr, "zelvik-convert: %s: the output is the input; write to another file\n",
                 output.c_str());
    return 2;
  }
  std::string temp = output + ".partial-XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    std::fprintf(stderr, "zelvik-convert: %s: cannot write beside it: %s\n", output.c_str(),
                 std::strerror(errno));
    return 1;
  }
  close(fd);
  const std::string inExt = lowerExtension(input);
  const bool lasInput = inExt == "las" || inExt == "laz" || startsWithLasf(input);
  std::string error;
  if (copc) {
    // The COPC writer writes under a temporary name of its own and renames when complete.
    std::remove(temp.c_str());
    if (!lasInput)
      error = output + ": COPC is written from LAS or LAZ 1.4 of point formats 6 to 8";
    if (!lasInput || !convertCopc(input, output, error)) {
      std::fprintf(stderr, "zelvik-convert: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  const bool chunkSizeGiven = app.count("--chunk-size") > 0;
  const bool ok = lasInput
                    ? convertLas(input, temp, outExt == "laz", chunkSize, chunkSizeGiven, error)
                    : convertPoints(input, temp, outExt == "laz", chunkSize, error);
  if (!ok || std::rename(temp.c_str(), output.c_str()) != 0) {
    if (ok)
      error = output + ": cannot rename the finished file to it: " + std::strerror(errno);
    std::remove(temp.c_str());
    std::fprintf(stderr, "zelvik-convert: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
