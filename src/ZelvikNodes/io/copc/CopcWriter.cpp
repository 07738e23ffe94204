/*
 * Writes point records as a COPC file, giving each octree node its own compressed chunk.
 * placeRecords assigns every record a node, layOutPages groups the nodes into hierarchy pages, and
 * LazWriter writes the chunks in node order. Chunk offsets are known only once compressed, so the
 * hierarchy and info record first go out with blank places. The finished file is then opened
 * again, the places are filled in and both records are overwritten at their old size. All this
 * happens in a temporary file, renamed to the target as the last step.
 */
#include "io/copc/CopcWriter.h"

#include "io/MappedFile.h"
#include "io/copc/CopcHierarchy.h"
#include "io/laz/LazBytes.h"
#include "io/laz/LazWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace ZelvikIO {

namespace {

// Six bytes more than the other record header, as an extended record states its payload length in
// 8 bytes instead of 2.
const std::size_t EVLR_HEADER_SIZE = 60;
const std::size_t VLR_HEADER_SIZE = 54;

// One record's node, as level, x, y and z, with its index in the input.
struct Placed {
  int32_t key[4];
  uint64_t index;
};

// The level is compared first, so coarse nodes sort before fine ones.
bool keyLess(const int32_t* a, const int32_t* b)
{
  return std::lexicographical_compare(a, a + 4, b, b + 4);
}

// Scatters the bits of an index without any state, so the same input is spread over the levels in
// the same way on each run.
uint64_t mix(uint64_t v)
{
  v += 0x9e3779b97f4a7c15ull;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  return v ^ (v >> 31);
}

// Level l drawn with a weight of 8^l, 0 to depth.
int32_t drawLevel(uint64_t index, int depth)
{
  // Level l has 8^l cells, so these weights give cells of all levels about the same share in
  // evenly spread points. For depth 2 the weights are 1, 8 and 64, total 73: a draw of 5 leaves 4
  // after level 0 and falls below zero at level 1, which is the answer.
  double total = 0.0;
  for (int l = 0; l <= depth; ++l)
    total += std::ldexp(1.0, 3 * l);
  // 53 bits fit a double exactly, so the draw lies from 0 up to the total.
  double u = double(mix(index) >> 11) * 0x1.0p-53 * total;
  for (int l = 0; l < depth; ++l) {
    u -= std::ldexp(1.0, 3 * l);
    if (u < 0.0)
      return l;
  }
  return depth;
}

LazVlr makeVlr(const char* user, uint16_t record, const std::vector<unsigned char>& payload)
{
  LazVlr vlr;
  vlr.userId = user;
  vlr.recordId = record;
  vlr.bytes.assign(VLR_HEADER_SIZE, 0);
  // The field was zeroed, so a shorter name is padded; a name of 16 characters has no terminator.
  std::strncpy(reinterpret_cast<char*>(vlr.bytes.data() + 2), user, 16);
  put16(vlr.bytes.data() + 18, record);
  // The length field has 16 bits, so a payload must stay below 65536 bytes.
  put16(vlr.bytes.data() + 20, uint16_t(payload.size()));
  vlr.bytes.insert(vlr.bytes.end(), payload.begin(), payload.end());
  return vlr;
}

// Entries of the root page and of each level-1 subtree's page, their offsets still to come;
// `chunkOf` gives each node entry's index among the nodes.
struct Pages {
  std::vector<std::vector<CopcEntry>> pages;
  // Runs parallel to `pages`; -1 marks an entry that points to a page instead of a node.
  std::vector<std::vector<int64_t>> chunkOf;
};

Pages layOutPages(const std::vector<CopcEntry>& nodes)
{
  Pages out;
  out.pages.resize(1);
  out.chunkOf.resize(1);
  // Level-1 cells with at least one node at level 2 or deeper; each gets a page of its own.
  std::vector<CopcEntry> subtrees;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const CopcEntry& e = nodes[n];
    if (e.level < 2)
      continue;
    // Dropping the low bits finds the ancestor: at level 3, cell 5 becomes 5 >> 2 = 1 at level 1.
    const int shift = e.level - 1;
    CopcEntry top;
    top.level = 1;
    top.x = e.x >> shift;
    top.y = e.y >> shift;
    top.z = e.z >> shift;
    top.pointCount = -1;
    const bool known = std::any_of(subtrees.begin(), subtrees.end(), [&](const CopcEntry& s) {
      return s.x == top.x && s.y == top.y && s.z == top.z;
    });
    if (!known)
      subtrees.push_back(top);
  }
  // Pointers go into the root page first and in subtree order, so that subtree s has page s + 1.
  // placePages relies on this order.
  for (const CopcEntry& s : subtrees) {
    out.pages[0].push_back(s);
    out.chunkOf[0].push_back(-1);
    out.pages.emplace_back();
    out.chunkOf.emplace_back();
  }
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const CopcEntry& e = nodes[n];
    std::size_t page = 0;
    // The root node stays in page 0, as does a level-1 node without deeper descendants. Other
    // level-1 nodes move to their subtree's page, since the root page has the pointer under their
    // key.
    for (std::size_t s = 0; s < subtrees.size() && e.level >= 1; ++s) {
      const int shift = e.level - 1;
      if (subtrees[s].x == e.x >> shift && subtrees[s].y == e.y >> shift &&
          subtrees[s].z == e.z >> shift)
        page = s + 1;
    }
    out.pages[page].push_back(e);
    out.chunkOf[page].push_back(int64_t(n));
  }
  return out;
}

// The length depends on the number of entries alone, so calling this again after placePages gives
// bytes that fit the same space.
std::vector<unsigned char> hierarchyPayload(const Pages& pages)
{
  std::vector<unsigned char> out;
  for (const std::vector<CopcEntry>& page : pages.pages) {
    const std::vector<unsigned char> bytes = copcPagePayload(page);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Fills in the chunks' places and the pages' own, now that the file is written and its
// hierarchy starts at `start`.
void placePages(Pages& pages, const LazFile& file, uint64_t start)
{
  // Pages lie end to end: if the root page has 9 entries, the next one starts 288 bytes after it.
  std::vector<uint64_t> pageAt(pages.pages.size(), start);
  for (std::size_t p = 1; p < pages.pages.size(); ++p)
    pageAt[p] = pageAt[p - 1] + pages.pages[p - 1].size() * kCopcEntrySize;
  // Counts the pointer entries met so far, which come in the order of their pages.
  std::size_t sub = 1;
  for (std::size_t p = 0; p < pages.pages.size(); ++p)
    for (std::size_t k = 0; k < pages.pages[p].size(); ++k) {
      CopcEntry& e = pages.pages[p][k];
      const int64_t chunk = pages.chunkOf[p][k];
      if (chunk < 0) {
        e.offset = pageAt[sub];
        e.byteSize = int32_t(pages.pages[sub].size() * kCopcEntrySize);
        ++sub;
      } else {
        // Chunks were written in node order, so the node's index is also its chunk's.
        e.offset = file.chunk(std::size_t(chunk)).offset;
        e.byteSize = int32_t(file.chunk(std::size_t(chunk)).byteCount);
      }
    }
}

bool patch(const std::string& path, uint64_t at, const std::vector<unsigned char>& bytes,
           std::string& error)
{
  // Opens for update, which keeps the existing contents; a plain write mode would empty the file.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  const bool ok = f != nullptr && std::fseek(f, long(at), SEEK_SET) == 0 &&
                  std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes buffered bytes and can fail by itself, so it counts as part of the write.
  if (f == nullptr || std::fclose(f) != 0 || !ok) {
    error = path + ": cannot complete the COPC records (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

} // namespace

namespace {

// Sorts the records into nodes: `order` lists record indices node by node, `nodes` the
// nodes (root first, then by level and cell) with their point counts.
void placeRecords(const std::vector<unsigned char>& header, const unsigned char* records,
                  uint64_t count, int depth, CopcInfo& info, std::vector<uint64_t>& order,
                  std::vector<CopcEntry>& nodes)
{
  const std::size_t length = get16(header.data() + 105);
  double scale[3], offset[3], lo[3], hi[3], extent = 0.0;
  for (int a = 0; a < 3; ++a) {
    std::memcpy(&scale[a], header.data() + 131 + 8 * a, 8);
    std::memcpy(&offset[a], header.data() + 155 + 8 * a, 8);
    std::memcpy(&hi[a], header.data() + 179 + 16 * a, 8);
    std::memcpy(&lo[a], header.data() + 187 + 16 * a, 8);
    extent = std::max(extent, hi[a] - lo[a]);
  }
  // The longest axis sets the cube, with a floor of 1 unit for flat or single-point data. The
  // small margin keeps the maximum corner inside: an extent of 200 gives a half size of 100.1.
  info.halfSize = std::max(extent, 1.0) * 0.5 * 1.001;
  for (int a = 0; a < 3; ++a)
    info.center[a] = 0.5 * (lo[a] + hi[a]);
  info.spacing = 2.0 * info.halfSize / 128.0;
  std::vector<Placed> placed(static_cast<std::size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char* r = records + i * length;
    Placed& p = placed[std::size_t(i)];
    p.index = i;
    p.key[0] = drawLevel(i, depth);
    // The shift is done in 32 bits, so `depth` must stay below 31.
    const int32_t cells = int32_t(1) << p.key[0];
    const double side = 2.0 * info.halfSize / cells;
    for (int a = 0; a < 3; ++a) {
      const double c = double(get32(r + 4 * a)) * scale[a] + offset[a];
      const double cell = std::floor((c - (info.center[a] - info.halfSize)) / side);
      // A point outside the bounds the header states is put in the nearest edge cell. Clamping
      // comes before the cast, which could not hold a far value.
      p.key[a + 1] = int32_t(std::min(double(cells - 1), std::max(0.0, cell)));
    }
  }
  // Stable, so records of one node keep their input order.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return keyLess(a.key, b.key); });
  order.resize(placed.size());
  nodes.clear();
  for (std::size_t k = 0; k < placed.size(); ++k) {
    order[k] = placed[k].index;
    // In sorted order, a key greater than the one before it starts a new node; the first record
    // starts one too, so nodes.back() below exists.
    if (k == 0 || keyLess(placed[k - 1].key, placed[k].key)) {
      CopcEntry e;
      e.level = placed[k].key[0];
      e.x = placed[k].key[1];
      e.y = placed[k].key[2];
      e.z = placed[k].key[3];
      nodes.push_back(e);
    }
    ++nodes.back().pointCount;
  }
}

} // namespace

bool writeCopc(const std::string& path, const std::vector<unsigned char>& header,
               const std::vector<LazVlr>& vlrs, const unsigned char* records, uint64_t count,
               int depth, std::string& error)
{
  // The format byte is read only from a header long enough to have it; -1 then fails the test
  // below.
  const int format = header.size() >= 375 ? (header[104] & 0x3F) : -1;
  if (header.size() < 375 || header[24] != 1 || header[25] < 4 || format < 6 || format > 8) {
    error = path + ": COPC is written from LAS 1.4 of point formats 6 to 8";
    return false;
  }
  CopcInfo info;
  std::vector<uint64_t> order;
  std::vector<CopcEntry> nodes;
  placeRecords(header, records, count, depth, info, order, nodes);
  Pages pages = layOutPages(nodes);

  // The info record leads the list, and the patch at the end finds it again as record 0. Its root
  // page place is still zero here.
  std::vector<LazVlr> list{makeVlr(kCopcUserId, kCopcInfoRecordId, copcInfoPayload(info))};
  // Existing LASzip and COPC records are dropped, as they describe the chunks of another file.
  for (const LazVlr& v : vlrs)
    if (v.userId != "laszip encoded" && v.userId != kCopcUserId)
      list.push_back(v);
  std::vector<unsigned char> head(header);
  // One extended record, which the writer moves to where the tail lands.
  put64(head.data() + 235, 1);
  put32(head.data() + 243, 1);
  // Offsets are still blank, but the length is final, which lets the tail header state it now.
  const std::vector<unsigned char> hierarchy = hierarchyPayload(pages);
  std::vector<unsigned char> tail(EVLR_HEADER_SIZE, 0);
  std::strncpy(reinterpret_cast<char*>(tail.data() + 2), kCopcUserId, 16);
  put16(tail.data() + 18, kCopcHierarchyRecordId);
  put64(tail.data() + 20, hierarchy.size());
  tail.insert(tail.end(), hierarchy.begin(), hierarchy.end());

  // Beside the target, so that the rename stays on one file system; the process id keeps two
  // processes from sharing the name.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  const std::size_t length = get16(header.data() + 105);
  LazWriter writer;
  LazWriter::Options options;
  // Nodes differ in their point counts, so chunks of a fixed size would not match them.
  options.chunkSize = kLazVariableChunks;
  bool ok = writer.open(temp, head, list, options, error);
  std::vector<unsigned char> chunk;
  // `at` is where the node's records begin in `order`: after nodes of 3 and 5 points, the third
  // starts at 8.
  for (std::size_t n = 0, at = 0; ok && n < nodes.size(); at += std::size_t(nodes[n].pointCount), ++n) {
    chunk.resize(std::size_t(nodes[n].pointCount) * length);
    // Gathers the node's scattered records into one contiguous block for the compressor.
    for (int32_t k = 0; k < nodes[n].pointCount; ++k)
      std::memcpy(chunk.data() + std::size_t(k) * length, records + order[at + std::size_t(k)] * length,
                  length);
    ok = writer.writeChunk(chunk.data(), uint32_t(nodes[n].pointCount), error);
  }
  ok = ok && writer.close(tail.data(), tail.size(), 1, error);
  // Read back to learn where each chunk landed and how large it became.
  LazFile written;
  ok = ok && written.open(temp, error);
  if (ok) {
    // The tail follows the point data, and its header comes before the root page.
    const uint64_t start = written.pointDataEnd() + EVLR_HEADER_SIZE;
    placePages(pages, written, start);
    info.rootPageOffset = start;
    info.rootPageSize = pages.pages[0].size() * kCopcEntrySize;
    // Both payloads have the length they were first written with, so nothing else in the file
    // moves.
    ok = patch(temp, start, hierarchyPayload(pages), error) &&
         patch(temp, written.vlrs()[0].fileOffset + VLR_HEADER_SIZE, copcInfoPayload(info), error);
  }
  // Until this succeeds, a file already at `path` is left as it was.
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": cannot rename the written file into place (" + std::strerror(errno) + ")";
    ok = false;
  }
  if (!ok)
    std::remove(temp.c_str());
  return ok;
}

} // namespace ZelvikIO
