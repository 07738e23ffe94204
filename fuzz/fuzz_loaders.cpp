// Fuzzes the programs' file loaders on files made of the input: PLY (ASCII and binary
// headers, lists, lying counts), XYZ/CSV text (header lines, columns, numbers out of range,
// long lines), LAS (headers, point formats, record lengths, counts) through the mapped LAS
// view, raw float32 grids of a size that may not match, and LAZ (the LASzip record, the
// chunk table, pointwise and layered chunks) through the library's LAZ reader, whose records
// must come back unchanged through its writer, and through the LAZ view, whole and within a
// box (read from the octree's hierarchy on a COPC file), whose points must lie in it. Whatever they read must hold together: one
// value per point in each attribute, finite coordinates.

#include "common/GridData.h"
#include "common/PointData.h"

#include "io/laz/LazFile.h"
#include "io/laz/LazWriter.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivLazPointSetView.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace zelvik_apps;

void require(bool condition)
{
  if (!condition)
    std::abort();
}

void checkPoints(const PointData& points)
{
  const int64_t count = points.count();
  require(count > 0);
  if (points.las) {
    uint16_t r = 0, g = 0, b = 0;
    for (int k = 0; k < points.las->getNum(); ++k) {
      const float* p = points.las->getPoint(k);
      volatile float sum = p[0] + p[1] + p[2];
      (void)sum;
      points.las->getColor(k, r, g, b);
      (void)points.las->getIntensity(k);
      (void)points.las->getClassification(k);
    }
    return;
  }
  require(points.rgb.empty() || int64_t(points.rgb.size()) == 3 * count);
  require(points.intensity.empty() || int64_t(points.intensity.size()) == count);
  require(points.classification.empty() || int64_t(points.classification.size()) == count);
  for (float v : points.xyz)
    require(std::isfinite(v));
}

struct LazRecords {
  const ZelvikIO::LazFile* file;
  std::vector<unsigned char> records;
};

bool keepChunk(void* context, size_t chunk, const unsigned char* data, uint32_t count,
               std::string&)
{
  LazRecords& r = *static_cast<LazRecords*>(context);
  require(count == r.file->chunk(chunk).pointCount);
  const size_t length = size_t(r.file->header().recordLength);
  std::memcpy(r.records.data() + r.file->chunk(chunk).firstPoint * length, data, count * length);
  return true;
}

// Decodes the LAS or LAZ at `path` (`layers` picks the layered chunks' layers) and, when it
// reads, writes its records as LAZ again and requires the very records back.
void checkLaz(const std::string& path, unsigned layers, std::string& error)
{
  ZelvikIO::LazFile file;
  if (!file.open(path, error))
    return;
  const uint64_t bytes = file.header().numPoints * uint64_t(file.header().recordLength);
  if (bytes > (uint64_t(1) << 24))
    return;
  LazRecords decoded{&file, std::vector<unsigned char>(size_t(bytes))};
  if (!file.decodeChunks(nullptr, file.chunkCount(), layers, keepChunk, &decoded, error))
    return;
  const int fd = memfd_create("laz-output", 0);
  if (fd < 0)
    return;
  const std::string out = "/proc/self/fd/" + std::to_string(fd);
  ZelvikIO::LazWriter writer;
  ZelvikIO::LazWriter::Options options;
  options.chunkSize = file.chunkCount() > 1 ? file.chunk(0).pointCount : 50000;
  std::string writeError;
  std::vector<unsigned char> headerBytes = file.headerBytes();
  if (writer.open(out, headerBytes, file.vlrs(), options, writeError) &&
      writer.write(decoded.records.data(), file.header().numPoints, writeError) &&
      writer.close(nullptr, 0, 0, writeError)) {
    ZelvikIO::LazFile again;
    require(again.open(out, writeError));
    LazRecords back{&again, std::vector<unsigned char>(size_t(bytes))};
    require(again.decodeChunks(nullptr, again.chunkCount(), ZelvikIO::LAZ_LAYER_ALL, keepChunk,
                               &back, writeError));
    require(back.records == decoded.records);
  }
  close(fd);
}

// The view of the whole file, then of the south-west quarter of its points' extent.
void checkLazView(const std::string& path, bool attributes)
{
  OivLazPointSetView::Options options;
  options.colors = options.intensity = options.classification = attributes;
  std::string error;
  std::unique_ptr<OivLazPointSetView> whole(
    OivLazPointSetView::open(path.c_str(), NAN, NAN, NAN, options, error));
  if (!whole) {
    require(error.find(path) != std::string::npos || error.find("memory") != std::string::npos);
    return;
  }
  if (whole->getNum() == 0)
    return;
  double lo[3], hi[3];
  whole->getFileBounds(lo, hi);
  options.hasBounds = true;
  const double box[4] = {lo[0], lo[1], 0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1])};
  std::memcpy(options.bounds, box, sizeof box);
  std::unique_ptr<OivLazPointSetView> part(
    OivLazPointSetView::open(path.c_str(), NAN, NAN, NAN, options, error));
  if (!part)
    return;
  require(part->getNum() <= whole->getNum());
  double plo[3], phi[3];
  part->getFileBounds(plo, phi);
  require(plo[0] >= box[0] && phi[0] <= box[2] && plo[1] >= box[1] && phi[1] <= box[3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const int kind = data[0] >= 0xF0 ? 4 : data[0] % 4;
  const int fd = memfd_create("loader-input", 0);
  if (fd < 0)
    return 0;
  const size_t body = size - 1;
  if (body > 0 && write(fd, data + 1, body) != ssize_t(body)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  LocalOrigin origin;
  PointData points;
  GridData grid;
  std::string error;
  switch (kind) {
  case 0:
    if (loadPly(path, origin, points, error))
      checkPoints(points);
    break;
  case 1:
    if (loadXyz(path, origin, points, error))
      checkPoints(points);
    break;
  case 2:
    if (loadLas(path, origin, points, error))
      checkPoints(points);
    break;
  case 4:
    checkLaz(path, (data[0] & 1) ? ZelvikIO::LAZ_LAYER_ALL : ZelvikIO::LAZ_LAYER_POSITIONS,
             error);
    checkLazView(path, (data[0] & 1) != 0);
    break;
  default: {
    // A size from the first float's worth of bytes: usually the file's, sometimes not.
    const int numI = body >= 4 ? 1 + data[1] % 8 : 1;
    const int numJ = std::max<int>(1, int(body / 4 / size_t(numI)) + (data[0] / 4 % 3 == 0 ? 1 : 0));
    if (loadRawGrid(path, numI, numJ, 1.f, grid, error)) {
      require(grid.size() == int64_t(numI) * numJ);
      int64_t absent = 0;
      for (float v : grid.values)
        absent += OivGrid2DView::isValid(v) ? 0 : 1;
      require(absent == grid.numAbsent);
    }
    break;
  }
  }
  if (!error.empty())
    require(error.find(path) != std::string::npos || error.find("memory") != std::string::npos);
  close(fd);
  return 0;
}
