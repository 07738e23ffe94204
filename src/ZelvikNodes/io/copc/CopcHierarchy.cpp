/*
 * Translates the COPC info record and hierarchy pages between bytes and structs, and places nodes
 * in space. parseCopcInfo yields the root cube and the root page's place, from which
 * readCopcHierarchy follows page after page through the caller's read function. The entries it
 * collects go with the same info to copcNodeBounds and copcNodeMeets. The two payload functions
 * write the fields in the order the parsers read them, so a layout change has to be made on both
 * sides.
 */
#include "io/copc/CopcHierarchy.h"

#include "io/MappedFile.h"

#include <cmath>
#include <cstring>
#include <set>

namespace ZelvikIO {

const char kCopcUserId[] = "copc";

namespace {

// Deeper than any octree a writer makes, and shallow enough that a cell's index fits.
const int32_t MAX_LEVEL = 30;

double readDouble(const unsigned char* p)
{
  // Copied because a field in a byte buffer need not be aligned for its type.
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t readU64(const unsigned char* p)
{
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

int32_t readI32(const unsigned char* p)
{
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The width written is that of the argument's type, so the struct's field types decide the layout
// on disk.
template <class T> void append(std::vector<unsigned char>& out, T value)
{
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

bool keyIsCell(const CopcEntry& e)
{
  // The level is checked before it is used as a shift count. Level 2 then allows cells 0 to 3 on
  // each axis.
  if (e.level < 0 || e.level > MAX_LEVEL)
    return false;
  const int64_t cells = int64_t(1) << e.level;
  return e.x >= 0 && e.y >= 0 && e.z >= 0 && e.x < cells && e.y < cells && e.z < cells;
}

// Level, then cell: level 2 with cell (1, 0, 3) reads "2-1-0-3".
std::string keyText(const CopcEntry& e)
{
  return std::to_string(e.level) + "-" + std::to_string(e.x) + "-" + std::to_string(e.y) + "-" +
         std::to_string(e.z);
}

} // namespace

bool parseCopcInfo(const unsigned char* payload, std::size_t size, CopcInfo& info,
                   std::string& cause)
{
  // Bytes beyond the record's fixed size are accepted and ignored.
  if (size < kCopcInfoSize) {
    cause = "the COPC info record is cut short (" + number(size) + " bytes of " +
            number(kCopcInfoSize) + ")";
    return false;
  }
  const unsigned char* p = payload;
  for (int a = 0; a < 3; ++a)
    info.center[a] = readDouble(p + 8 * a);
  info.halfSize = readDouble(p + 24);
  info.spacing = readDouble(p + 32);
  info.rootPageOffset = readU64(p + 40);
  info.rootPageSize = readU64(p + 48);
  info.gpsTimeMin = readDouble(p + 56);
  info.gpsTimeMax = readDouble(p + 64);
  const bool finite = std::isfinite(info.center[0]) && std::isfinite(info.center[1]) &&
                      std::isfinite(info.center[2]) && std::isfinite(info.halfSize);
  // By now `info` is filled in, so a false answer leaves it changed.
  if (!finite || !(info.halfSize > 0.0)) {
    cause = "the COPC info record's root cube is not a finite positive size";
    return false;
  }
  return true;
}

bool readCopcHierarchy(CopcReadBytes read, const void* context, uint64_t size,
                       const CopcInfo& info, std::vector<CopcEntry>& nodes, std::string& cause)
{
  std::vector<unsigned char> page;
  // After a failure `nodes` holds the entries gathered up to that point, so callers should use it
  // on success alone.
  nodes.clear();
  // Used as a stack: of the child pages a page names, the last is read first.
  std::vector<std::pair<uint64_t, uint64_t>> pending{{info.rootPageOffset, info.rootPageSize}};
  std::set<uint64_t> seen;
  while (!pending.empty()) {
    const uint64_t at = pending.back().first, bytes = pending.back().second;
    pending.pop_back();
    const std::string where = "the COPC hierarchy page at byte " + number(at);
    // Compared by subtraction, since `at + bytes` could wrap around in 64 bits and seem to fit.
    if (at > size || bytes > size - at) {
      cause = where + " (" + number(bytes) + " bytes) lies beyond the file's end";
      return false;
    }
    if (bytes % kCopcEntrySize != 0) {
      cause = where + " has " + number(bytes) + " bytes, not whole entries of 32";
      return false;
    }
    // Pages are known by their offset. Without this, a page naming itself or a parent would keep
    // the walk going for ever.
    if (!seen.insert(at).second) {
      cause = where + " is reached twice";
      return false;
    }
    page.resize(std::size_t(bytes));
    std::string why;
    if (!read(context, at, page.size(), page.data(), why)) {
      cause = where + " does not read: " + why;
      return false;
    }
    for (uint64_t k = 0; k < bytes / kCopcEntrySize; ++k) {
      const unsigned char* p = page.data() + k * kCopcEntrySize;
      CopcEntry e;
      e.level = readI32(p);
      e.x = readI32(p + 4);
      e.y = readI32(p + 8);
      e.z = readI32(p + 12);
      e.offset = readU64(p + 16);
      e.byteSize = readI32(p + 24);
      e.pointCount = readI32(p + 28);
      if (!keyIsCell(e)) {
        cause = where + " names node " + keyText(e) + ", not a cell of its level";
        return false;
      }
      // The child page's place is tested when it is taken from the stack. A count of 0 matches
      // none of these branches: such an empty node is neither kept nor refused.
      if (e.pointCount == -1) {
        if (e.byteSize < 0) {
          cause = where + ": node " + keyText(e) + " points to a page of negative size";
          return false;
        }
        pending.emplace_back(e.offset, uint64_t(e.byteSize));
      } else if (e.pointCount > 0) {
        // A node with points needs a chunk of at least one byte, wholly inside the file.
        if (e.byteSize <= 0 || e.offset > size || uint64_t(e.byteSize) > size - e.offset) {
          cause = where + ": the chunk of node " + keyText(e) + " (" + number(uint64_t(e.offset)) +
                  ", " + std::to_string(e.byteSize) + " bytes) lies beyond the file's end";
          return false;
        }
        nodes.push_back(e);
      } else if (e.pointCount < -1) {
        cause = where + ": node " + keyText(e) + " has " + std::to_string(e.pointCount) + " points";
        return false;
      }
    }
  }
  return true;
}

void copcNodeBounds(const CopcInfo& info, const CopcEntry& node, double min[3], double max[3])
{
  // A cube of half size 100 has cells of side 50 at level 2; around center 0, cell x = 1 spans -50
  // to 0.
  const double side = 2.0 * info.halfSize / double(int64_t(1) << node.level);
  const int32_t cell[3] = {node.x, node.y, node.z};
  for (int a = 0; a < 3; ++a) {
    min[a] = info.center[a] - info.halfSize + side * cell[a];
    max[a] = min[a] + side;
  }
}

bool copcNodeMeets(const CopcInfo& info, const CopcEntry& node, const double box[4])
{
  double lo[3], hi[3];
  copcNodeBounds(info, node, lo, hi);
  // The box is ordered xMin, yMin, xMax, yMax. Height is not compared, so nodes at any z can meet
  // it.
  return lo[0] <= box[2] && hi[0] >= box[0] && lo[1] <= box[3] && hi[1] >= box[1];
}

std::vector<unsigned char> copcInfoPayload(const CopcInfo& info)
{
  std::vector<unsigned char> out;
  out.reserve(kCopcInfoSize);
  for (int a = 0; a < 3; ++a)
    append(out, info.center[a]);
  append(out, info.halfSize);
  append(out, info.spacing);
  append(out, info.rootPageOffset);
  append(out, info.rootPageSize);
  append(out, info.gpsTimeMin);
  append(out, info.gpsTimeMax);
  // The nine fields take 72 bytes; the remaining 88 are zeros.
  out.resize(kCopcInfoSize, 0);
  return out;
}

std::vector<unsigned char> copcPagePayload(const std::vector<CopcEntry>& entries)
{
  std::vector<unsigned char> out;
  out.reserve(entries.size() * kCopcEntrySize);
  // Four key fields of 4 bytes, the offset of 8 and two counts of 4 make the 32 bytes of an entry.
  for (const CopcEntry& e : entries) {
    append(out, e.level);
    append(out, e.x);
    append(out, e.y);
    append(out, e.z);
    append(out, e.offset);
    append(out, e.byteSize);
    append(out, e.pointCount);
  }
  return out;
}

} // namespace ZelvikIO
