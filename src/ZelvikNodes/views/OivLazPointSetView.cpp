/*
 * Decodes a LAZ file once, when it is opened, into flat arrays of floats and optional colours,
 * intensities and classes, and serves points from those. open selects the chunks, gives each its
 * own slots in a store, lets several threads decode into them, then closes the gaps a box filter
 * left and takes the bounds. The store lies in memory, or in a mapped cache file when it would
 * exceed the memory limit, and a matching cache file is reused without decoding. attach points the
 * view at the finished store, so it must follow all changes to the store's layout.
 */
#include <ZelvikNodes/OivLazPointSetView.h>

#include "io/DecodedPointStore.h"
#include "io/MappedFile.h"
#include "io/copc/CopcHierarchy.h"
#include "io/laz/LazBytes.h"
#include "io/laz/LazFile.h"
#include "util/ParallelFor.h"
#include "views/LasViewHeader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ZelvikIO::number;

// Held by pointer and defined here, so the class's users need not see the store's type. The view's
// arrays point into this store and are valid as long as it lives.
struct OivLazPointSetView::Storage {
  ZelvikIO::DecodedPointStore store;
};

namespace {

// The source read by pread, not mapped: a chunk's bytes pass through a buffer of the
// decoding thread, so the file's pages stay in the system's cache and never count as the
// process's memory while a large file decodes.
class FileSource : public ZelvikIO::LazSource {
public:
  // Takes over the descriptor, which the destructor closes.
  FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  ~FileSource() override { ::close(m_fd); }
  uint64_t size() const override { return m_size; }
  // Uses pread because it leaves the descriptor's position alone, so threads can read different
  // chunks through one descriptor. It may deliver less than asked, hence the loop; 0 means the end
  // of the file. On failure `dst` may be partly filled.
  bool read(uint64_t offset, std::size_t length, unsigned char* dst,
            std::string& error) const override
  {
    while (length > 0) {
      const ssize_t got = ::pread(m_fd, dst, length, off_t(offset));
      if (got <= 0) {
        error = got == 0 ? "the file ended early" : std::strerror(errno);
        return false;
      }
      dst += got;
      offset += uint64_t(got);
      length -= std::size_t(got);
    }
    return true;
  }

private:
  int m_fd;
  uint64_t m_size;
};

// Directories, pipes and devices are refused, as the source needs a fixed size and reads at any
// offset. Once the FileSource is made, it owns the descriptor; before that, the failure path
// closes it.
bool openSource(const char* path, ZelvikIO::LazFile& file, std::string& error)
{
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = std::string(path) + ": cannot open (" +
            (fd >= 0 ? "not a regular file" : std::strerror(errno)) + ")";
    if (fd >= 0)
      ::close(fd);
    return false;
  }
  return file.open(path, std::unique_ptr<ZelvikIO::LazSource>(new FileSource(fd, uint64_t(st.st_size))),
                   error);
}

// Where red starts in each point format, -1 without colours.
const int COLOR_OFFSET[11] = {-1, -1, 20, 28, -1, 28, -1, 30, 30, -1, 30};

// The chunks to decode, in file order, and where each one's points go in the store.
struct Selection {
  // Must be ascending and without duplicates: decodedChunk finds a chunk's place here by binary
  // search.
  std::vector<std::size_t> chunks;
  // Running sums of the chunks' point counts: counts of 50000, 50000 and 1200 give slots 0, 50000
  // and 100000, and a capacity of 101200. The slots leave room for every point, since how many a
  // box keeps is known after decoding.
  std::vector<uint64_t> firstSlot;
  uint64_t capacity = 0;
  bool copc = false;
};

// The starting extremes are reversed, so the first kept point replaces both. With `kept` 0 they
// mean nothing and combineBounds passes over them.
struct ChunkResult {
  uint64_t kept = 0;
  int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  int32_t hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
};

// One decoding of the selected chunks into the store; the sink runs on the library's
// threads, one chunk at a time each, and writes only its chunk's slots and result.
struct DecodePass {
  const ZelvikIO::LazFile* file;
  const Selection* selection;
  // Indexed by the chunk's place in the selection, not its number in the file. Sized before
  // decoding starts, so threads can write their own elements without the vector moving.
  std::vector<ChunkResult> results;
  float* xyz;
  // Null for a layer not asked for, as with the next two; the sink and compact test for it.
  uint16_t* rgb;
  uint16_t* intensity;
  uint8_t* cls;
  int colorOffset;
  int classOffset;
  uint8_t classMask;
  const OivLazPointSetView::Options* options;
  // A cache file's mapping, whose written pages are given back chunk by chunk: they stay
  // in the system's file cache to be written out, not in the process.
  const unsigned char* fileMap;
  std::size_t fileMapSize;
  double origin[3];
  // Shared by all decoding threads, unlike `lastShare`, which is touched by the `caller` thread
  // alone and so is a plain double.
  std::atomic<uint64_t> decoded{0};
  std::thread::id caller;
  OivLazPointSetView::ProgressCallback progress;
  void* progressData;
  double lastShare = 0.0;
};

// Turns the range of slots into a byte range of each section. For first slot 50000 and 50000
// points, the positions' range starts 600000 bytes into their section and is as long. The sizes
// are the bytes per point of each layer and must match the store's layout.
void releaseWritten(const DecodePass& pass, uint64_t first, uint64_t count)
{
  const unsigned char* base = pass.fileMap;
  const auto release = [&](const void* section, std::size_t size) {
    if (section != nullptr)
      ZelvikIO::releasePages(base, pass.fileMapSize,
                             std::size_t(static_cast<const unsigned char*>(section) - base) +
                               std::size_t(first) * size,
                             std::size_t(count) * size);
  };
  release(pass.xyz, 12);
  release(pass.rgb, 6);
  release(pass.intensity, 2);
  release(pass.cls, 1);
}

// Called once for each decoded chunk. It keeps the points inside the box, writes them without gaps
// from the chunk's first slot on, and notes count and extremes for compact and combineBounds.
bool decodedChunk(void* context, std::size_t chunk, const unsigned char* records,
                  uint32_t count, std::string&)
{
  DecodePass& pass = *static_cast<DecodePass*>(context);
  const Selection& sel = *pass.selection;
  // The chunk's place in the selection: with chunks 3, 7 and 9 selected, chunk 7 gives k = 1.
  const std::size_t k = std::size_t(
    std::lower_bound(sel.chunks.begin(), sel.chunks.end(), chunk) - sel.chunks.begin());
  const ZelvikIO::LasHeader& h = pass.file->header();
  const std::size_t length = std::size_t(h.recordLength);
  const uint64_t first = sel.firstSlot[k];
  const bool filter = pass.options->hasBounds;
  const double* box = pass.options->bounds;
  ChunkResult result;
  uint64_t out = first;
  for (uint32_t p = 0; p < count; ++p) {
    const unsigned char* r = records + p * length;
    const int32_t v[3] = {ZelvikIO::get32(r), ZelvikIO::get32(r + 4), ZelvikIO::get32(r + 8)};
    double c[3];
    for (int a = 0; a < 3; ++a)
      c[a] = double(v[a]) * h.scale[a] + h.offset[a];
    // The box holds x and y only, in the order min x, min y, max x, max y, and its edges belong to
    // it. Written as a negation so that a coordinate that is not a number is dropped as well.
    if (filter && !(c[0] >= box[0] && c[0] <= box[2] && c[1] >= box[1] && c[1] <= box[3]))
      continue;
    // `out` moves on for kept points alone and cannot pass first + count, so a chunk stays clear
    // of the next one's slots.
    float* f = pass.xyz + 3 * out;
    for (int a = 0; a < 3; ++a) {
      f[a] = float(c[a] - pass.origin[a]);
      // Extremes are taken from the integer records, not the floats, so the bounds come out exact
      // even when the origin was badly chosen. originFar relies on that.
      result.lo[a] = std::min(result.lo[a], v[a]);
      result.hi[a] = std::max(result.hi[a], v[a]);
    }
    // The node's mark of an undefined point, which a record cannot mean.
    if (f[0] == -100.0f)
      f[0] = std::nextafter(-100.0f, 0.0f);
    if (pass.rgb != nullptr)
      for (int c3 = 0; c3 < 3; ++c3)
        pass.rgb[3 * out + c3] = ZelvikIO::get16(r + pass.colorOffset + 2 * c3);
    if (pass.intensity != nullptr)
      pass.intensity[out] = ZelvikIO::get16(r + 12);
    if (pass.cls != nullptr)
      pass.cls[out] = uint8_t(r[pass.classOffset] & pass.classMask);
    ++out;
  }
  result.kept = out - first;
  // Gathered in a local and stored once, so threads do not keep writing to neighbouring elements
  // of the shared vector.
  pass.results[k] = result;
  // Must come after the chunk's last write to its slots.
  if (pass.fileMap != nullptr)
    releaseWritten(pass, first, result.kept);
  // Counts decoded points, not kept ones, to match the capacity it is divided by. A box that drops
  // most points therefore does not hold the progress back.
  const uint64_t done = pass.decoded.fetch_add(count) + count;
  if (pass.progress != nullptr && std::this_thread::get_id() == pass.caller) {
    const double share = double(done) / double(std::max<uint64_t>(1, sel.capacity));
    if (share >= pass.lastShare + 0.001) {
      pass.lastShare = share;
      pass.progress(share, pass.progressData);
    }
  }
  return true;
}

// Lets readCopcHierarchy, which takes a plain function and a context, read through the LazFile.
bool readFileBytes(const void* context, uint64_t offset, std::size_t length, unsigned char* dst,
                   std::string& error)
{
  return static_cast<const ZelvikIO::LazFile*>(context)->readBytes(offset, length, dst, error);
}

// Every chunk, or on a COPC file with a box the chunks of the nodes that meet it.
bool selectChunks(const ZelvikIO::LazFile& file, const OivLazPointSetView::Options& options,
                  Selection& sel, std::string& error)
{
  const std::vector<ZelvikIO::LazVlr>& vlrs = file.vlrs();
  sel.copc = !vlrs.empty() && vlrs[0].userId == ZelvikIO::kCopcUserId &&
             vlrs[0].recordId == ZelvikIO::kCopcInfoRecordId;
  // Without a box the hierarchy is not read at all, and a COPC file is treated like any other LAZ
  // file. With one, whole nodes are chosen here; decodedChunk still tests each point, since a node
  // can reach over the box's edge.
  if (sel.copc && options.hasBounds) {
    ZelvikIO::CopcInfo info;
    std::vector<ZelvikIO::CopcEntry> nodes;
    std::string cause;
    if (!ZelvikIO::parseCopcInfo(vlrs[0].payload(), vlrs[0].payloadSize(), info, cause) ||
        !ZelvikIO::readCopcHierarchy(readFileBytes, &file, file.fileSize(), info, nodes, cause)) {
      error = file.name() + ": " + cause;
      return false;
    }
    for (const ZelvikIO::CopcEntry& node : nodes) {
      if (!ZelvikIO::copcNodeMeets(info, node, options.bounds))
        continue;
      // A node names its data by byte offset, and findChunk answers chunkCount() when no chunk
      // starts there. The point counts must agree too, because the slots are sized from the chunk
      // table.
      const std::size_t chunk = file.findChunk(node.offset);
      if (chunk == file.chunkCount() || file.chunk(chunk).pointCount != uint32_t(node.pointCount)) {
        error = file.name() + ": the COPC hierarchy's node " + std::to_string(node.level) + "-" +
                std::to_string(node.x) + "-" + std::to_string(node.y) + "-" +
                std::to_string(node.z) + " (" + std::to_string(node.pointCount) +
                " points at byte " + number(node.offset) + ") is no chunk of the chunk table";
        return false;
      }
      sel.chunks.push_back(chunk);
    }
    // Nodes come in the hierarchy's order, which need not be the file's. Two nodes naming one
    // chunk would otherwise decode its points twice.
    std::sort(sel.chunks.begin(), sel.chunks.end());
    sel.chunks.erase(std::unique(sel.chunks.begin(), sel.chunks.end()), sel.chunks.end());
  } else {
    for (std::size_t c = 0; c < file.chunkCount(); ++c)
      sel.chunks.push_back(c);
  }
  for (std::size_t c : sel.chunks) {
    sel.firstSlot.push_back(sel.capacity);
    sel.capacity += file.chunk(c).pointCount;
  }
  // The limit applies to the capacity before any filtering, so a later count of kept points always
  // fits the view's int.
  if (sel.capacity > uint64_t(INT_MAX)) {
    error = file.name() + ": " + number(sel.capacity) + " points are more than one view holds (" +
            number(uint64_t(INT_MAX)) + ")";
    return false;
  }
  return true;
}

// The most a store may take in memory when the options set no limit; 1 GiB if the system does not
// tell.
std::size_t quarterOfMemory()
{
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? std::size_t(pages) * std::size_t(page) / 4 : std::size_t(1) << 30;
}

// Always 16 digits, padded with zeros, so the cache names have one length per source name; the
// buffer has room for them and the terminator.
std::string hex(uint64_t v)
{
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// The source as it stands, the options and the origin asked for: what a cache file must
// match. Its name depends on the source's place and the options only, so that a stale
// file is replaced rather than left beside the new one.
void identify(const char* path, const ZelvikIO::LazFile& file, const Selection& sel,
              unsigned layers, const OivLazPointSetView::Options& options, const double origin[3],
              ZelvikIO::StoreIdentity& id, std::string& cachePath)
{
  ZelvikIO::initIdentity(id);
  id.layers = layers;
  struct stat st;
  // If the file cannot be examined, these fields keep what initIdentity gave them.
  if (::stat(path, &st) == 0) {
    id.sourceSize = uint64_t(st.st_size);
    id.sourceTime[0] = int64_t(st.st_mtim.tv_sec);
    id.sourceTime[1] = int64_t(st.st_mtim.tv_nsec);
    id.sourceInode = uint64_t(st.st_ino);
    id.sourceDevice = uint64_t(st.st_dev);
  }
  // Each call continues from the previous hash, so the order of header, records, chunk table and
  // tail matters. Point data is largely left out: hashing all of it would mean reading the whole
  // file.
  uint64_t hash = ZelvikIO::hashBytes(file.headerBytes().data(), file.headerBytes().size());
  for (const ZelvikIO::LazVlr& vlr : file.vlrs())
    hash = ZelvikIO::hashBytes(vlr.bytes.data(), vlr.bytes.size(), hash);
  for (std::size_t c = 0; c < file.chunkCount(); ++c) {
    const ZelvikIO::LazChunk& chunk = file.chunk(c);
    // Copied into an array of one type, so the hash does not depend on padding in LazChunk or on
    // fields added to it.
    const uint64_t fields[3] = {chunk.offset, chunk.byteCount, chunk.pointCount};
    hash = ZelvikIO::hashBytes(fields, sizeof fields, hash);
  }
  // The last 64 KiB, or the whole file if it is smaller. A failed read leaves the hash without
  // this part and is not reported.
  std::vector<unsigned char> tail(std::size_t(std::min<uint64_t>(file.fileSize(), 65536)));
  std::string ignored;
  if (file.readBytes(file.fileSize() - tail.size(), tail.size(), tail.data(), ignored))
    hash = ZelvikIO::hashBytes(tail.data(), tail.size(), hash);
  id.sourceHash = hash;
  id.hasBounds = options.hasBounds ? 1 : 0;
  for (int k = 0; k < 4 && options.hasBounds; ++k)
    id.bounds[k] = options.bounds[k];
  // All NaNs become one, since different bit patterns of NaN would look like different origins in
  // a comparison of bytes.
  for (int a = 0; a < 3; ++a)
    id.originAsked[a] = std::isnan(origin[a]) ? std::numeric_limits<double>::quiet_NaN() : origin[a];
  id.capacity = sel.capacity;

  // The resolved path makes a relative path, an absolute one and a symbolic link to the same file
  // share one cache name. If it cannot be resolved, the path is used as given.
  char* resolved = ::realpath(path, nullptr);
  const std::string place = resolved != nullptr ? resolved : path;
  std::free(resolved);
  uint64_t nameHash = ZelvikIO::hashBytes(place.data(), place.size());
  nameHash = ZelvikIO::hashBytes(&id.layers, sizeof id.layers, nameHash);
  // Hashes the bytes from hasBounds up to, but not including, capacity. A field placed between the
  // two in StoreIdentity becomes part of the name, and changing their order breaks this range.
  nameHash = ZelvikIO::hashBytes(&id.hasBounds, offsetof(ZelvikIO::StoreIdentity, capacity) -
                                                  offsetof(ZelvikIO::StoreIdentity, hasBounds),
                                 nameHash);
  const std::size_t slash = place.rfind('/');
  const std::string base = slash == std::string::npos ? place : place.substr(slash + 1);
  std::string dir = options.cacheDirectory.empty() ? std::string(".") : options.cacheDirectory;
  if (dir.back() != '/')
    dir += '/';
  // Gives, for example, the directory, then scan.laz, a dot, 16 hex digits and the suffix. The
  // file's own name is there for people; the hash tells apart equal names from different
  // directories.
  cachePath = dir + base + "." + hex(nameHash) + ".zelvik-cache";
}

} // namespace

namespace {

// With a NaN asked for, the whole values below the header's smallest x and y (or the
// box's, when it lies inside), and z 0.
void pickOrigin(const ZelvikIO::LasHeader& h, const OivLazPointSetView::Options& options,
                const double asked[3], double origin[3])
{
  for (int a = 0; a < 3; ++a) {
    // If the header's smallest x is 500123.7 and the box starts at 500200.5, the origin's x
    // becomes 500200. A box that starts below the header's minimum does not pull the origin down.
    double v = a == 2 ? 0.0 : h.min[a];
    if (a < 2 && options.hasBounds)
      v = std::max(v, options.bounds[a]);
    // An asked value is taken as it is, without rounding. A header value that is not finite gives
    // 0 rather than spoiling every float.
    origin[a] = !std::isnan(asked[a]) ? asked[a] : std::isfinite(v) ? std::floor(v) : 0.0;
  }
}

// Whether an origin picked from the header lies so far from the points that their floats
// lost precision: a header whose bounds are stale or zero.
bool originFar(const double asked[3], const double origin[3], const double bounds[6])
{
  // z is left out, because its picked origin is 0 by rule and not taken from the header. An axis
  // the caller set is not judged either.
  for (int a = 0; a < 2; ++a) {
    // A header minimum of 0 with points from 500000 to 501000 is far: the distance of 500000
    // exceeds 4 times the extent. The floor of 1024 keeps a tiny cloud, with an extent near 0,
    // from being decoded twice over a small distance.
    const double extent = bounds[a + 3] - bounds[a];
    if (std::isnan(asked[a]) && std::fabs(bounds[a] - origin[a]) > std::max(4.0 * extent, 1024.0))
      return true;
  }
  return false;
}

// Moves each chunk's kept points down behind the previous chunk's; answers how many.
uint64_t compact(const DecodePass& pass)
{
  // With slots 0, 100 and 200 and 60, 100 and 30 points kept, the second run moves from 100 to 60
  // and the third from 200 to 160, and the answer is 190. Going upward is essential: a run's
  // target never lies above its source, so no run still to be moved is overwritten. Source and
  // target may overlap, hence memmove.
  const Selection& sel = *pass.selection;
  uint64_t to = 0;
  for (std::size_t k = 0; k < sel.chunks.size(); ++k) {
    const uint64_t from = sel.firstSlot[k], n = pass.results[k].kept;
    if (from != to && n > 0) {
      std::memmove(pass.xyz + 3 * to, pass.xyz + 3 * from, std::size_t(n) * 12);
      if (pass.rgb != nullptr)
        std::memmove(pass.rgb + 3 * to, pass.rgb + 3 * from, std::size_t(n) * 6);
      if (pass.intensity != nullptr)
        std::memmove(pass.intensity + to, pass.intensity + from, std::size_t(n) * 2);
      if (pass.cls != nullptr)
        std::memmove(pass.cls + to, pass.cls + from, std::size_t(n));
    }
    to += n;
  }
  return to;
}

// The kept points' extremes in file coordinates; a negative scale turns the smallest
// record into the largest coordinate.
void combineBounds(const DecodePass& pass, double bounds[6])
{
  int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  int32_t hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  // Chunks that kept nothing are skipped. If none kept any, the result is no real box, so callers
  // must look at the count first.
  for (const ChunkResult& r : pass.results)
    for (int a = 0; a < 3 && r.kept > 0; ++a) {
      lo[a] = std::min(lo[a], r.lo[a]);
      hi[a] = std::max(hi[a], r.hi[a]);
    }
  const ZelvikIO::LasHeader& h = pass.file->header();
  for (int a = 0; a < 3; ++a) {
    const double first = double(lo[a]) * h.scale[a] + h.offset[a];
    const double last = double(hi[a]) * h.scale[a] + h.offset[a];
    bounds[a] = std::min(first, last);
    bounds[a + 3] = std::max(first, last);
  }
}

// What stays the same when open decodes a second time with another origin. It borrows its
// pointers, which must outlive the decoding.
struct DecodeRequest {
  const ZelvikIO::LazFile* file;
  const Selection* selection;
  const OivLazPointSetView::Options* options;
  unsigned layers;
  OivLazPointSetView::ProgressCallback progress;
  void* progressData;
};

// Decodes the selection into `store`, whose layout is set, relative to `origin`; answers
// the points kept and their bounds.
bool decodeInto(const DecodeRequest& request, ZelvikIO::DecodedPointStore& store,
                const double origin[3], uint64_t& count, double bounds[6], std::string& error)
{
  const ZelvikIO::LazFile& file = *request.file;
  const ZelvikIO::LasHeader& h = file.header();
  const ZelvikIO::StoreLayout& layout = store.layout();
  unsigned char* base = store.base();
  DecodePass pass;
  pass.file = &file;
  pass.selection = request.selection;
  pass.results.resize(request.selection->chunks.size());
  pass.xyz = reinterpret_cast<float*>(base + layout.xyzOffset());
  pass.rgb = layout.rgb ? reinterpret_cast<uint16_t*>(base + layout.rgbOffset()) : nullptr;
  pass.intensity =
    layout.intensity ? reinterpret_cast<uint16_t*>(base + layout.intensityOffset()) : nullptr;
  pass.cls = layout.classification ? base + layout.classOffset() : nullptr;
  pass.colorOffset = COLOR_OFFSET[h.pointFormat];
  pass.classOffset = h.pointFormat >= 6 ? 16 : 15;
  pass.classMask = uint8_t(h.pointFormat >= 6 || h.versionMinor == 0 ? 0xFF : 0x1F);
  pass.options = request.options;
  // Set for a cache file alone. Memory without a file behind it must not have its pages given
  // back, as the points exist nowhere else.
  pass.fileMap = store.isFile() ? base : nullptr;
  pass.fileMapSize = store.size();
  for (int a = 0; a < 3; ++a)
    pass.origin[a] = origin[a];
  // Taken before decoding starts, so the sink can recognise the thread that called open and run
  // the progress callback there.
  pass.caller = std::this_thread::get_id();
  pass.progress = request.progress;
  pass.progressData = request.progressData;
  const std::vector<std::size_t>& chunks = request.selection->chunks;
  // An empty selection is no error here: a file without chunks, or a box that meets no node, skips
  // the library and goes on with 0 points.
  if (!chunks.empty() && !file.decodeChunks(chunks.data(), chunks.size(), request.layers,
                                            decodedChunk, &pass, error))
    return false;
  // Safe to move points now, as decodeChunks has returned and the sink no longer writes.
  count = compact(pass);
  combineBounds(pass, bounds);
  // A box that keeps nothing is an error that names the file's extent, so the user can correct it.
  // A file without points opened without a box gives an empty view instead.
  if (count == 0 && request.options->hasBounds) {
    const double* b = request.options->bounds;
    char text[160];
    std::snprintf(text, sizeof text, "%.9g,%.9g,%.9g,%.9g", b[0], b[1], b[2], b[3]);
    error = file.name() + ": the box " + text + " meets none of its " + number(h.numPoints) +
            " points (they lie within " + std::to_string(h.min[0]) + "," +
            std::to_string(h.min[1]) + "," + std::to_string(h.max[0]) + "," +
            std::to_string(h.max[1]) + ")";
    return false;
  }
  return true;
}

} // namespace

// Starts as an empty view without a store. open fills it, and the point count is set by attach.
OivLazPointSetView::OivLazPointSetView()
  : OivPointSetView(0)
  , m_storage(nullptr)
  , m_xyz(nullptr)
  , m_rgb(nullptr)
  , m_intensity(nullptr)
  , m_class(nullptr)
  , m_origin{0.0, 0.0, 0.0}
  , m_fileBounds{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}
  , m_chunkCount(0)
  , m_decodedChunks(0)
  , m_copc(false)
  , m_cacheShrank(false)
{
  // Getters only read the finished arrays, so threads need no lock. setOrigin rewrites them and
  // must not run beside readers.
  setConcurrentReads(true);
}

OivLazPointSetView::~OivLazPointSetView()
{
  delete m_storage;
}

OivLazPointSetView* OivLazPointSetView::open(const char* path, double originX, double originY,
                                             double originZ, const Options& options,
                                             std::string& error, ProgressCallback progress,
                                             void* progressData)
{
  ZelvikIO::LazFile file;
  Selection sel;
  if (!openSource(path, file, error) || !selectChunks(file, options, sel, error))
    return nullptr;
  const ZelvikIO::LasHeader& h = file.header();
  OivLazPointSetView* view = new (std::nothrow) OivLazPointSetView;
  Storage* storage = view != nullptr ? new (std::nothrow) Storage : nullptr;
  // Covers both failures, as `storage` is also null when the view is; deleting a null view does
  // nothing.
  if (storage == nullptr) {
    delete view;
    error = std::string(path) + ": out of memory";
    return nullptr;
  }
  // Handed over at once, so that `delete view` on the later failures frees the store too.
  view->m_storage = storage;
  view->m_header = lasViewHeader(h);
  view->m_copc = sel.copc;
  view->m_chunkCount = file.chunkCount();
  ZelvikIO::StoreLayout layout;
  layout.capacity = sel.capacity;
  // Colours asked for from a format that has none are dropped without an error; getColor then
  // answers false.
  layout.rgb = options.colors && COLOR_OFFSET[h.pointFormat] >= 0;
  layout.intensity = options.intensity;
  layout.classification = options.classification;
  // Positions are decoded in any case, the box test and the bounds need them. The other layers
  // follow the layout, so no layer is decoded without a place to go.
  const unsigned layers = ZelvikIO::LAZ_LAYER_POSITIONS |
                          (layout.rgb ? unsigned(ZelvikIO::LAZ_LAYER_RGB) : 0u) |
                          (layout.intensity ? unsigned(ZelvikIO::LAZ_LAYER_INTENSITY) : 0u) |
                          (layout.classification ? unsigned(ZelvikIO::LAZ_LAYER_CLASSIFICATION) : 0u);
  const double asked[3] = {originX, originY, originZ};
  const std::size_t limit = options.memoryLimit > 0 ? options.memoryLimit : quarterOfMemory();
  // Judged by the capacity, not by what a box will keep. At 12 bytes for a position and 6 for a
  // colour, 100 million points need about 1.8 GB.
  const bool cached = layout.totalBytes() > limit;
  ZelvikIO::StoreIdentity id;
  std::string cachePath;
  if (cached) {
    identify(path, file, sel, layers, options, asked, id, cachePath);
    ZelvikIO::StoreIdentity found;
    // The origin comes from the cache file, not from the request: the stored floats are relative
    // to it, and it may have been picked while the request says NaN. No chunk is decoded, so
    // m_decodedChunks stays 0.
    if (options.keepCache && storage->store.reuseCacheFile(cachePath, id, layout, found)) {
      view->attach(int(found.count), found.origin, found.fileBounds);
      return view;
    }
  }
  const DecodeRequest request{&file, &sel, &options, layers, progress, progressData};
  double origin[3], bounds[6];
  uint64_t count = 0;
  pickOrigin(h, options, asked, origin);
  // At most two rounds. The second happens when the header led to an origin far from the points;
  // by then the true bounds are known, so the new origin needs no further test.
  for (int attempt = 0;; ++attempt) {
    const bool made = cached ? storage->store.createCacheFile(cachePath, layout, error)
                             : storage->store.createInMemory(layout, error);
    if (!made || !decodeInto(request, storage->store, origin, count, bounds, error)) {
      delete view;
      return nullptr;
    }
    // Counts both rounds, so after a second one it is twice the number of selected chunks.
    view->m_decodedChunks += sel.chunks.size();
    if (attempt > 0 || count == 0 || !originFar(asked, origin, bounds))
      break;
    // Moves only the axes the caller left open, to the whole value below the true minimum, less
    // than 1 away from it.
    for (int a = 0; a < 2; ++a)
      origin[a] = std::isnan(asked[a]) ? std::floor(bounds[a]) : origin[a];
  }
  if (cached) {
    // Count, origin and bounds are stored with the identity, so a later open can attach to the
    // file without decoding.
    id.count = count;
    for (int k = 0; k < 3; ++k)
      id.origin[k] = origin[k];
    for (int k = 0; k < 6; ++k)
      id.fileBounds[k] = bounds[k];
    if (!storage->store.finishCacheFile(id, count, options.keepCache, error)) {
      delete view;
      return nullptr;
    }
  } else {
    // A box may have kept far fewer points than there was room for; the slots behind the last kept
    // point are not needed any more.
    storage->store.releaseTail(count);
  }
  view->attach(int(count), origin, bounds);
  return view;
}

// Takes all pointers and the path afresh from the store, then sets count, origin and bounds. An
// empty view stops before the float bounds. The bounds step off -100 in x just as decodedChunk
// does, so a moved point still lies inside them.
void OivLazPointSetView::attach(int num, const double origin[3], const double fileBounds[6])
{
  const ZelvikIO::DecodedPointStore& store = m_storage->store;
  const ZelvikIO::StoreLayout& layout = store.layout();
  unsigned char* base = store.base();
  m_num = num;
  m_xyz = reinterpret_cast<float*>(base + layout.xyzOffset());
  m_rgb = layout.rgb ? reinterpret_cast<const uint16_t*>(base + layout.rgbOffset()) : nullptr;
  m_intensity =
    layout.intensity ? reinterpret_cast<const uint16_t*>(base + layout.intensityOffset()) : nullptr;
  m_class = layout.classification ? base + layout.classOffset() : nullptr;
  m_cachePath = store.path();
  for (int k = 0; k < 6; ++k)
    m_fileBounds[k] = fileBounds[k];
  for (int a = 0; a < 3; ++a)
    m_origin[a] = origin[a];
  if (m_num == 0)
    return;
  // The extreme records give the floats' bounds, since the conversion keeps their order.
  float bounds[6];
  for (int k = 0; k < 6; ++k)
    bounds[k] = float(m_fileBounds[k] - m_origin[k % 3]);
  for (int k : {0, 3})
    if (bounds[k] == -100.0f)
      bounds[k] = std::nextafter(-100.0f, 0.0f);
  for (int k = 0; k < 6; ++k)
    m_bounds[k] = bounds[k];
  m_bbox.setBounds(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
}

// A negative descriptor means the store is in memory, where no change to a file can reach it. The
// source file does not matter after opening in either case.
bool OivLazPointSetView::isReadable()
{
  const ZelvikIO::DecodedPointStore& store = m_storage->store;
  return store.descriptor() < 0 ||
         ZelvikIO::fileStillHolds(store.descriptor(), store.size(), m_cachePath,
                                  "OivLazPointSetView", m_cacheShrank);
}

void OivLazPointSetView::getFileBounds(double min[3], double max[3]) const
{
  for (int a = 0; a < 3; ++a) {
    min[a] = m_fileBounds[a];
    max[a] = m_fileBounds[a + 3];
  }
}

// The records are gone after decoding, so the stored floats themselves are shifted, and each call
// rounds them again. Precision lost under a distant origin does not return with a nearer one.
void OivLazPointSetView::setOrigin(double x, double y, double z)
{
  // Old origin minus new: going from 500000 to 500100 gives -100, so a stored 250.25 becomes
  // 150.25 and still means 500250.25 in the file.
  const double shift[3] = {m_origin[0] - x, m_origin[1] - y, m_origin[2] - z};
  float* xyz = m_xyz;
  ZelvikUtil::forEachChunk(m_num, ZelvikUtil::chunkCount(m_num, 1 << 16),
                           [xyz, &shift](int, int64_t begin, int64_t end) {
                             for (int64_t p = begin; p < end; ++p) {
                               float* f = xyz + 3 * p;
                               for (int a = 0; a < 3; ++a)
                                 f[a] = float(double(f[a]) + shift[a]);
                               if (f[0] == -100.0f)
                                 f[0] = std::nextafter(-100.0f, 0.0f);
                             }
                           });
  const double origin[3] = {x, y, z};
  const double bounds[6] = {m_fileBounds[0], m_fileBounds[1], m_fileBounds[2],
                            m_fileBounds[3], m_fileBounds[4], m_fileBounds[5]};
  // The file bounds do not depend on the origin and go back unchanged; attach derives the float
  // bounds from them for the new one.
  attach(m_num, origin, bounds);
  // Rounded twice, the floats may step past the extremes' own rounding.
  if (m_num > 2)
    commonConstructor();
}

// Rebuilt from the rounded float, so it can differ from the file's value by the float's rounding:
// at 2048 to 4096 from the origin, floats lie about 0.00024 apart.
void OivLazPointSetView::getPointInFile(int index, double& x, double& y, double& z) const
{
  const float* f = getPoint(index);
  x = double(f[0]) + m_origin[0];
  y = double(f[1]) + m_origin[1];
  z = double(f[2]) + m_origin[2];
}

bool OivLazPointSetView::getColor(int index, uint16_t& r, uint16_t& g, uint16_t& b) const
{
  if (m_rgb == nullptr)
    return false;
  // The index is widened first, because three times an int index overflows above 715827882.
  const uint16_t* c = m_rgb + 3 * std::size_t(index);
  r = c[0];
  g = c[1];
  b = c[2];
  return true;
}

// 0 also stands for a layer that was not asked for, so a caller cannot tell that from a stored 0;
// getClassification does the same.
uint16_t OivLazPointSetView::getIntensity(int index) const
{
  return m_intensity != nullptr ? m_intensity[index] : 0;
}

uint8_t OivLazPointSetView::getClassification(int index) const
{
  return m_class != nullptr ? m_class[index] : 0;
}
