/*
 * Loads point clouds from PLY, text and LAS/LAZ files, and makes a synthetic one. loadPoints
 * chooses the loader by file extension, then by the first bytes. PLY and text go through Reader,
 * which buffers the file, and PointStore, which shifts each position by the local origin and
 * appends floats and attributes to PointData; filterPoints then runs on the result. LAS records
 * stay behind a view kept in PointData instead. The LocalOrigin is shared between loads: the first
 * usable point sets it, and later files must be shifted by that same origin to line up.
 */
#include "PointData.h"

#include "IndexCache.h"

#include "GridData.h"
#include "Noise.h"
#include "Progress.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sys/stat.h>

namespace zelvik_apps {

namespace {

// Buffered reading of a file, byte blocks or whitespace-separated tokens.
class Reader {
public:
  // The file is borrowed, not owned: it must stay open as long as the reader is used, and closing
  // it is left to the caller.
  explicit Reader(FILE* file) : m_file(file), m_buffer(1 << 20) {}

  bool readBytes(void* destination, size_t count) { return readSome(destination, count) == count; }

  // Reads up to `count` bytes; answers how many there were.
  size_t readSome(void* destination, size_t count)
  {
    unsigned char* out = static_cast<unsigned char*>(destination);
    size_t total = 0;
    while (count > 0) {
      // The buffer is refilled only once it is used up. A count smaller than asked for therefore
      // means the end of the file or a read error.
      if (m_pos == m_end && !fill())
        return total;
      const size_t n = std::min(count, m_end - m_pos);
      std::memcpy(out, m_buffer.data() + m_pos, n);
      m_pos += n;
      out += n;
      count -= n;
      total += n;
    }
    return total;
  }

  // Next run of non-blank characters; false at the end of the file.
  bool readToken(std::string& token)
  {
    token.clear();
    // An int rather than a char, so that byte 0xFF stays distinct from EOF.
    int c;
    while ((c = get()) != EOF && std::isspace(c))
      ;
    if (c == EOF)
      return false;
    // The blank that ends the token is consumed with it, so the next read starts just after it.
    do
      token.push_back(char(c));
    while ((c = get()) != EOF && !std::isspace(c));
    return true;
  }

  // A line without its end of line; false at the end of the file, and false with
  // `tooLong` set when the line has more than `limit` bytes.
  bool readLine(std::string& line, size_t limit, bool& tooLong)
  {
    line.clear();
    tooLong = false;
    int c;
    while ((c = get()) != EOF && c != '\n') {
      // Stops before storing the byte beyond the limit, which keeps a file without line ends from
      // filling memory. The rest of the line stays unread, so callers give up at this point.
      if (line.size() >= limit) {
        tooLong = true;
        return false;
      }
      line.push_back(char(c));
    }
    // Drops the carriage return of a CR LF line end, which would otherwise stick to the last word.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // A last line without a newline still counts, while nothing at all before the end of the file
    // does not.
    return c != EOF || !line.empty();
  }

private:
  int get()
  {
    if (m_pos == m_end && !fill())
      return EOF;
    return m_buffer[m_pos++];
  }

  bool fill()
  {
    // `m_end` still holds the size of the block just used up, so it is added before being
    // overwritten. With one full block of 1048576 bytes behind it and `m_pos` at 10, position()
    // gives 1048586.
    m_consumed += m_end;
    m_pos = 0;
    m_end = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
    return m_end > 0;
  }

  FILE* m_file;
  std::vector<unsigned char> m_buffer;
  size_t m_pos = 0;
  size_t m_end = 0;
  uint64_t m_consumed = 0;

public:
  // Bytes of the file read so far.
  uint64_t position() const { return m_consumed + m_pos; }
};

// The scalar types a property can have. NONE stands for a name not recognised, which the header
// parser turns into an error.
enum class PlyType { INT8, UINT8, INT16, UINT16, INT32, UINT32, FLOAT32, FLOAT64, NONE };

PlyType plyType(const std::string& name)
{
  // Both spellings of each type are accepted, the C-like and the sized one. The comparison is
  // case-sensitive.
  static const struct {
    const char* name;
    PlyType type;
  } types[] = {{"char", PlyType::INT8},     {"int8", PlyType::INT8},
               {"uchar", PlyType::UINT8},   {"uint8", PlyType::UINT8},
               {"short", PlyType::INT16},   {"int16", PlyType::INT16},
               {"ushort", PlyType::UINT16}, {"uint16", PlyType::UINT16},
               {"int", PlyType::INT32},     {"int32", PlyType::INT32},
               {"uint", PlyType::UINT32},   {"uint32", PlyType::UINT32},
               {"float", PlyType::FLOAT32}, {"float32", PlyType::FLOAT32},
               {"double", PlyType::FLOAT64}, {"float64", PlyType::FLOAT64}};
  for (const auto& t : types)
    if (name == t.name)
      return t.type;
  return PlyType::NONE;
}

// Bytes a value takes in a binary file. The record offsets and the size check in loadPly rest on
// these numbers.
size_t plySize(PlyType type)
{
  switch (type) {
  case PlyType::INT8:
  case PlyType::UINT8:
    return 1;
  case PlyType::INT16:
  case PlyType::UINT16:
    return 2;
  case PlyType::INT32:
  case PlyType::UINT32:
  case PlyType::FLOAT32:
    return 4;
  case PlyType::FLOAT64:
    return 8;
  case PlyType::NONE:
    break;
  }
  return 0;
}

// One binary value at `p` in the file's byte order.
double decode(const unsigned char* p, PlyType type, bool swap)
{
  // Bytes are copied out, reversed if needed, because `p` may be unaligned for its type. On a
  // little-endian host the big-endian UINT16 bytes 01 00 become 00 01, which reads as 256.
  unsigned char b[8];
  const size_t n = plySize(type);
  for (size_t k = 0; k < n; ++k)
    b[k] = swap ? p[n - 1 - k] : p[k];
  switch (type) {
  case PlyType::INT8: return double(int8_t(b[0]));
  case PlyType::UINT8: return double(b[0]);
  case PlyType::INT16: { int16_t v; std::memcpy(&v, b, 2); return v; }
  case PlyType::UINT16: { uint16_t v; std::memcpy(&v, b, 2); return v; }
  case PlyType::INT32: { int32_t v; std::memcpy(&v, b, 4); return v; }
  case PlyType::UINT32: { uint32_t v; std::memcpy(&v, b, 4); return v; }
  case PlyType::FLOAT32: { float v; std::memcpy(&v, b, 4); return v; }
  case PlyType::FLOAT64: { double v; std::memcpy(&v, b, 8); return v; }
  case PlyType::NONE: break;
  }
  return 0.0;
}

// Looks at which byte of a 16-bit 1 comes first in memory: 0 means the high byte does.
bool hostIsBigEndian()
{
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

// One property line of the header. `countType` matters only for a list, where a count precedes the
// values; `type` is then the type of each value.
struct PlyProperty {
  std::string name;
  PlyType type = PlyType::NONE;
  bool isList = false;
  PlyType countType = PlyType::NONE;
};

// One element of the header with its properties in file order. That order is the layout of the
// records, so it must not be changed.
struct PlyElement {
  std::string name;
  int64_t count = 0;
  std::vector<PlyProperty> properties;
};

enum class PlyFormat { ASCII, BINARY_LE, BINARY_BE };

bool parseCount(const std::string& text, int64_t& count)
{
  // Only digits pass, so signs and blanks are refused. At 18 digits the largest value is below
  // 10^18, which fits an int64_t, so atoll cannot overflow.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  count = std::atoll(text.c_str());
  return true;
}

// Reads the header up to and including the end_header line, which leaves the reader on the first
// byte of data. Elements come back in file order, since the data follow in that order.
bool parsePlyHeader(Reader& reader, const std::string& path, PlyFormat& format,
                    std::vector<PlyElement>& elements, std::string& error)
{
  std::string line;
  bool tooLong = false;
  // The small limit makes a file that is not PLY fail quickly, even when it has no line ends.
  if (!reader.readLine(line, 64, tooLong) || line != "ply") {
    error = path + " is not a PLY file (no \"ply\" on its first line)";
    return false;
  }
  bool haveFormat = false;
  // Starts at 2 because the "ply" line was the first. The number is used in messages and to cap
  // the length of the header.
  for (int lineNumber = 2;; ++lineNumber) {
    if (!reader.readLine(line, 4096, tooLong) || lineNumber > 100000) {
      error = path + ": PLY header has no end_header";
      return false;
    }
    // Splits the line at blanks; runs of them count as one, and a line of blanks gives no words
    // and is skipped.
    std::vector<std::string> words;
    size_t p = 0;
    while (p < line.size()) {
      while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p])))
        ++p;
      const size_t start = p;
      while (p < line.size() && !std::isspace(static_cast<unsigned char>(line[p])))
        ++p;
      if (p > start)
        words.push_back(line.substr(start, p - start));
    }
    const std::string where = path + ": PLY header line " + std::to_string(lineNumber);
    if (words.empty() || words[0] == "comment" || words[0] == "obj_info")
      continue;
    if (words[0] == "end_header")
      break;
    if (words[0] == "format") {
      if (words.size() != 3 || words[2] != "1.0") {
        error = where + ": unsupported format line \"" + line + "\"";
        return false;
      }
      if (words[1] == "ascii")
        format = PlyFormat::ASCII;
      else if (words[1] == "binary_little_endian")
        format = PlyFormat::BINARY_LE;
      else if (words[1] == "binary_big_endian")
        format = PlyFormat::BINARY_BE;
      else {
        error = where + ": unknown format \"" + words[1] + "\"";
        return false;
      }
      haveFormat = true;
    } else if (words[0] == "element") {
      PlyElement element;
      if (words.size() != 3 || !parseCount(words[2], element.count)) {
        error = where + ": bad element line \"" + line + "\"";
        return false;
      }
      element.name = words[1];
      elements.push_back(element);
    } else if (words[0] == "property") {
      if (elements.empty()) {
        error = where + ": property before any element";
        return false;
      }
      PlyProperty property;
      // A list has five words, as in "property list uchar int vertex_indices": count type, value
      // type, name.
      if (words.size() == 5 && words[1] == "list") {
        property.isList = true;
        property.countType = plyType(words[2]);
        property.type = plyType(words[3]);
        property.name = words[4];
        // A count cannot be a floating-point number; marking its type NONE sends the line to the
        // error below.
        if (property.countType == PlyType::FLOAT32 || property.countType == PlyType::FLOAT64)
          property.countType = PlyType::NONE;
      } else if (words.size() == 3) {
        property.type = plyType(words[1]);
        property.name = words[2];
      }
      // Also catches lines with a wrong number of words, whose type was never set.
      if (property.type == PlyType::NONE || (property.isList && property.countType == PlyType::NONE)) {
        error = where + ": bad property line \"" + line + "\"";
        return false;
      }
      // A property belongs to the element line most recently read.
      elements.back().properties.push_back(property);
    } else {
      error = where + ": unknown keyword \"" + words[0] + "\"";
      return false;
    }
  }
  // Without a format line the data cannot be decoded, and the caller's initial value must not
  // stand in for one.
  if (!haveFormat) {
    error = path + ": PLY header has no format line";
    return false;
  }
  return true;
}

// Sets the message and answers false, so that a reading function can return the result directly.
bool truncated(const std::string& path, const PlyElement& element, int64_t read, std::string& error)
{
  error = path + " ends after " + std::to_string(read) + " of " + std::to_string(element.count) +
          " " + element.name + " records";
  return false;
}

// The numeric values are used as array indices: position is 1 to 3, colour 4 to 6, intensity 7 and
// class 8, with slot 0 for NONE. The arrays of nine, and expressions such as `values + 4`, depend
// on this order.
enum class Role { NONE, X, Y, Z, RED, GREEN, BLUE, INTENSITY, CLASSIFICATION };

// The attribute a column or property of this name holds.
Role roleOfName(std::string name)
{
  // Lower-cases its own copy, so "X" and "Red" match the table.
  for (char& c : name)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char* name;
    Role role;
  } names[] = {{"x", Role::X},
               {"y", Role::Y},
               {"z", Role::Z},
               {"red", Role::RED},
               {"r", Role::RED},
               {"diffuse_red", Role::RED},
               {"green", Role::GREEN},
               {"g", Role::GREEN},
               {"diffuse_green", Role::GREEN},
               {"blue", Role::BLUE},
               {"b", Role::BLUE},
               {"diffuse_blue", Role::BLUE},
               {"intensity", Role::INTENSITY},
               {"scalar_intensity", Role::INTENSITY},
               {"classification", Role::CLASSIFICATION},
               {"class", Role::CLASSIFICATION},
               {"scalar_classification", Role::CLASSIFICATION}};
  for (const auto& n : names)
    if (name == n.name)
      return n.role;
  return Role::NONE;
}

// Takes decoded points, shifts them by the local origin and stores them as floats, with
// the attributes the file has.
class PointStore {
public:
  // Colours are multiplied by `rgbScale` into 0 to 255; a scale of 0 decides at finish()
  // between 8 and 16 bits by the largest value (text, whose columns have no type).
  PointStore(const std::string& path, LocalOrigin& origin, PointData& points, bool rgb,
             bool intensity, bool classification, double rgbScale = 1.0)
    : m_path(path), m_origin(origin), m_points(points), m_rgb(rgb), m_intensity(intensity),
      m_classification(classification), m_rgbScale(rgbScale)
  {
  }

  // Turns colours kept wide into bytes.
  void finish()
  {
    // Acts only in the mode that keeps colours wide; there `m_points.rgb` stays empty until this
    // call, so it must follow the last add().
    if (!m_rgb || m_rgbScale != 0.0)
      return;
    uint16_t largest = 0;
    for (uint16_t v : m_wideRgb)
      largest = std::max(largest, v);
    // One value above 255 makes the whole cloud count as 16-bit: 65535 >> 8 gives 255 and 40000 >>
    // 8 gives 156. Otherwise the values are taken as bytes already.
    const int shift = largest > 255 ? 8 : 0;
    m_points.rgb.resize(m_wideRgb.size());
    for (size_t k = 0; k < m_wideRgb.size(); ++k)
      m_points.rgb[k] = uint8_t(m_wideRgb[k] >> shift);
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint16_t>().swap(m_wideRgb);
  }

  // Room for `count` more points; false with a message when the cloud would be too large.
  bool reserve(int64_t count, std::string& error)
  {
    // Counts the points already stored, so a file read in blocks is checked against its running
    // total.
    const int64_t total = m_points.count() + count;
    if (total > kMaxPoints) {
      error = m_path + " has more than the " + std::to_string(kMaxPoints) +
              " points a point set can hold";
      return false;
    }
    if (!fitsInMemory(uint64_t(total) * (3 * sizeof(float) + (m_rgb ? 3 : 0) +
                                         (m_intensity ? 2 : 0) + (m_classification ? 1 : 0)))) {
      error = m_path + ": " + std::to_string(total) + " points do not fit in this machine's memory";
      return false;
    }
    // The estimate above can pass and the allocation still fail; the exception becomes an ordinary
    // error message here.
    try {
      grow(m_points.xyz, size_t(total) * 3);
      if (m_rgb && m_rgbScale != 0.0)
        grow(m_points.rgb, size_t(total) * 3);
      else if (m_rgb)
        grow(m_wideRgb, size_t(total) * 3);
      if (m_intensity)
        grow(m_points.intensity, size_t(total));
      if (m_classification)
        grow(m_points.classification, size_t(total));
    } catch (const std::bad_alloc&) {
      error = "not enough memory for " + std::to_string(total) + " points of " + m_path;
      return false;
    }
    return true;
  }

  // Point `index` of the file: position (x, y, z), colour, intensity and class. False with
  // a message when the position is not finite or does not fit a float in the local frame.
  bool add(const double* position, const double* rgb, double intensity, double classification,
           int64_t index, std::string& error)
  {
    // Must come before the shift below, which uses the origin. A position that is not finite never
    // sets it and is refused by the check that follows.
    if (!m_origin.set && std::isfinite(position[0]) && std::isfinite(position[1]))
      m_origin.takeFrom(position[0], position[1]);
    float local[3];
    // Subtracts in double before narrowing. Near 4512345.67 floats are 0.5 apart, but at 345.67,
    // after an origin of 4512000, they are about 0.00003 apart.
    const double shifted[3] = {m_origin.localX(position[0]), m_origin.localY(position[1]),
                               position[2] - m_origin.z};
    for (int a = 0; a < 3; ++a) {
      // Written as a negated comparison so that NaN fails it too, as NaN compares false with
      // everything.
      if (!(std::fabs(shifted[a]) <= double(std::numeric_limits<float>::max()))) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.9g", position[a]);
        // The index counts from 0, the message from 1. `"xyz"[a]` picks the letter of the axis.
        error = m_path + ": point " + std::to_string(index + 1) + " has " + "xyz"[a] + " = " + text +
                (std::isfinite(position[a]) ? ", beyond the range of a float" : ", not a finite number");
        return false;
      }
      local[a] = float(shifted[a]);
    }
    // The node never draws a point whose x is exactly -100 (its mark of an undefined
    // point); a real point that the shift puts there moves by a float's step instead.
    if (local[0] == -100.0f)
      local[0] = std::nextafter(-100.0f, 0.0f);
    m_points.xyz.insert(m_points.xyz.end(), local, local + 3);
    // Adding 0.5 rounds to nearest: 0.5 at a scale of 255 gives 128, and 65535 at 1/257 gives 255.
    // The clamp comes before the cast, which is undefined for values out of range. A NaN ends up
    // as 0, because std::max keeps its first argument.
    if (m_rgb && m_rgbScale != 0.0)
      for (int c = 0; c < 3; ++c)
        m_points.rgb.push_back(uint8_t(std::min(255.0, std::max(0.0, rgb[c] * m_rgbScale + 0.5))));
    else if (m_rgb)
      for (int c = 0; c < 3; ++c)
        m_wideRgb.push_back(uint16_t(std::min(65535.0, std::max(0.0, rgb[c]))));
    // Clamped to what 16 bits hold, with any fraction dropped; the class below is treated the same
    // way for 8 bits.
    if (m_intensity)
      m_points.intensity.push_back(uint16_t(std::min(65535.0, std::max(0.0, intensity))));
    if (m_classification)
      m_points.classification.push_back(uint8_t(std::min(255.0, std::max(0.0, classification))));
    return true;
  }

private:
  // Exactly `size` the first time (a count the file's size vouched for), then by half
  // again, so that reading in blocks stays linear.
  template <class T>
  static void grow(std::vector<T>& values, size_t size)
  {
    // With a capacity of 1000000 and 1065536 wanted, 1500000 are reserved, so the next blocks need
    // no reallocation.
    if (values.capacity() < size)
      values.reserve(values.capacity() == 0 ? size : std::max(size, values.capacity() + values.capacity() / 2));
  }

  // References, not copies: the path, origin and points passed in must outlive the store.
  const std::string& m_path;
  LocalOrigin& m_origin;
  PointData& m_points;
  bool m_rgb, m_intensity, m_classification;
  double m_rgbScale;
  std::vector<uint16_t> m_wideRgb;
};

// Reads every record of `element`; the values of the properties whose role is not NONE go
// to `store` when it is not null (the vertex element), else the records are skipped.
bool readPlyElement(Reader& reader, const std::string& path, PlyFormat format,
                    const PlyElement& element, const std::vector<Role>& roles, PointStore* store,
                    Progress* progress, std::string& error)
{
  // Swapping is needed when the file's byte order differs from the host's. The value has no effect
  // for ASCII.
  const bool swap = (format == PlyFormat::BINARY_BE) != hostIsBigEndian();
  const size_t numProperties = element.properties.size();
  bool fixedSize = true;
  size_t recordSize = 0;
  for (const PlyProperty& property : element.properties) {
    fixedSize = fixedSize && !property.isList;
    // Exact only when there are no lists, since a list adds a single value's size here. With lists
    // it serves just to estimate the block length.
    recordSize += plySize(property.type);
  }
  // Values of one record by role: x, y, z, red, green, blue, intensity, classification.
  double values[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Hands the record in `values` to the store, by the slots of Role. It may be called only when
  // `store` is not null.
  auto emit = [&](int64_t index) {
    return store->add(values + 1, values + 4, values[7], values[8], index, error);
  };
  // Points are stored as they arrive, so a block of them is reserved at a time: a count
  // in the header is never allocated before the data are there.
  const int64_t perBlock = std::max<int64_t>(1, int64_t((1 << 20) / std::max<size_t>(1, recordSize)));
  if (format != PlyFormat::ASCII && fixedSize) {
    // Blocks of whole records, decoded in place.
    std::vector<size_t> offsets(numProperties, 0);
    // Each offset is the sum of the sizes before it: three floats and a uchar start at 0, 4, 8 and
    // 12.
    for (size_t k = 1; k < numProperties; ++k)
      offsets[k] = offsets[k - 1] + plySize(element.properties[k - 1].type);
    std::vector<unsigned char> block(size_t(perBlock) * recordSize);
    for (int64_t done = 0; done < element.count;) {
      const int64_t n = std::min(perBlock, element.count - done);
      const size_t got = reader.readSome(block.data(), size_t(n) * recordSize);
      // A partly read record is not counted in the message, as the division rounds down to whole
      // records.
      if (got != size_t(n) * recordSize)
        return truncated(path, element, done + int64_t(got / std::max<size_t>(1, recordSize)), error);
      // Without a store the bytes are still read, which is what moves the reader on to the next
      // element.
      if (store != nullptr) {
        if (!store->reserve(n, error))
          return false;
        for (int64_t r = 0; r < n; ++r) {
          const unsigned char* record = block.data() + size_t(r) * recordSize;
          // Reuses `values` from record to record. The slots with a role are overwritten each
          // time, the others keep their initial 0.
          for (size_t k = 0; k < numProperties; ++k)
            if (roles[k] != Role::NONE)
              values[int(roles[k])] = decode(record + offsets[k], element.properties[k].type, swap);
          if (!emit(done + r))
            return false;
        }
        if (progress)
          progress->update(uint64_t(done + n));
      }
      done += n;
    }
    return true;
  }
  std::string token;
  unsigned char bytes[8];
  // Text, and binary records with lists, have no fixed length, so they are read value by value.
  for (int64_t r = 0; r < element.count; ++r) {
    if (store != nullptr && r % perBlock == 0 && !store->reserve(std::min(perBlock, element.count - r), error))
      return false;
    for (size_t k = 0; k < numProperties; ++k) {
      const PlyProperty& property = element.properties[k];
      int64_t numValues = 1;
      if (property.isList) {
        double count = 0;
        if (format == PlyFormat::ASCII) {
          if (!reader.readToken(token))
            return truncated(path, element, r, error);
          char* end = nullptr;
          count = std::strtod(token.c_str(), &end);
          // The token is never empty, so reaching its end means that the whole of it was a number.
          if (*end != '\0') {
            error = path + ": bad list count \"" + token + "\" in " + element.name + " record " + std::to_string(r);
            return false;
          }
        } else {
          if (!reader.readBytes(bytes, plySize(property.countType)))
            return truncated(path, element, r, error);
          count = decode(bytes, property.countType, swap);
        }
        // The negated comparison also refuses NaN. The upper limit keeps the conversion to int64_t
        // within range.
        if (!(count >= 0) || count > 1e9) {
          error = path + ": bad list count in " + element.name + " record " + std::to_string(r);
          return false;
        }
        numValues = int64_t(count);
      }
      for (int64_t v = 0; v < numValues; ++v) {
        double value = 0;
        if (format == PlyFormat::ASCII) {
          if (!reader.readToken(token))
            return truncated(path, element, r, error);
          char* end = nullptr;
          value = std::strtod(token.c_str(), &end);
          if (*end != '\0') {
            error = path + ": bad number \"" + token + "\" in " + element.name + " record " + std::to_string(r);
            return false;
          }
        } else {
          if (!reader.readBytes(bytes, plySize(property.type)))
            return truncated(path, element, r, error);
          value = decode(bytes, property.type, swap);
        }
        // The store is tested first because `roles` describes the vertex element; while another
        // element is skipped, its index may lie beyond that array. List values are consumed but
        // never stored.
        if (store != nullptr && !property.isList && roles[k] != Role::NONE)
          values[int(roles[k])] = value;
      }
    }
    if (store != nullptr) {
      if (!emit(r))
        return false;
      // Reports once in 65536 records, to keep the cost of progress out of the loop.
      if (progress && (r & 0xffff) == 0)
        progress->update(uint64_t(r));
    }
  }
  return true;
}

// Closes the file on every way out of a loader, early returns included. It must be given an open
// file, so it is created after the null check.
struct FileCloser {
  FILE* file;
  ~FileCloser() { std::fclose(file); }
};

bool endsWith(const std::string& text, const char* suffix)
{
  const size_t n = std::strlen(suffix);
  if (text.size() < n)
    return false;
  // Only the text is lower-cased, so the suffix has to be written in lower case: ".las" matches
  // "A.LAS".
  for (size_t k = 0; k < n; ++k)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + k])) != suffix[k])
      return false;
  return true;
}

// Replaces everything, including notes and an open LAS view, so a failed load leaves no partial
// cloud. The local origin lives elsewhere and is not reset.
void clearPoints(PointData& points)
{
  points = PointData();
}

} // namespace

// Reads the header, assigns roles to the vertex properties, checks the declared count against the
// file size, then skips to the vertices and stores them. Elements after the vertices are never
// read.
bool loadPly(const std::string& path, LocalOrigin& origin, PointData& points, std::string& error)
{
  clearPoints(points);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  FileCloser closer{file};
  Reader reader(file);
  PlyFormat format = PlyFormat::ASCII;
  std::vector<PlyElement> elements;
  if (!parsePlyHeader(reader, path, format, elements, error))
    return false;
  // The number of elements serves as "not found"; the first element called vertex wins.
  size_t vertexElement = elements.size();
  for (size_t e = 0; e < elements.size(); ++e)
    if (elements[e].name == "vertex") {
      vertexElement = e;
      break;
    }
  if (vertexElement == elements.size()) {
    error = path + " has no vertex element";
    return false;
  }
  const PlyElement& vertices = elements[vertexElement];
  std::vector<Role> roles(vertices.properties.size(), Role::NONE);
  bool found[9] = {false, false, false, false, false, false, false, false, false};
  for (size_t k = 0; k < vertices.properties.size(); ++k) {
    const Role role = vertices.properties[k].isList ? Role::NONE : roleOfName(vertices.properties[k].name);
    // The first property of a role keeps it, so "red" followed by "diffuse_red" does not overwrite
    // the colour.
    if (role != Role::NONE && !found[int(role)]) {
      roles[k] = role;
      found[int(role)] = true;
    }
  }
  const char* axes[3] = {"x", "y", "z"};
  // The slots for x, y and z are 1 to 3, hence the offset of one.
  for (int a = 0; a < 3; ++a)
    if (!found[1 + a]) {
      error = path + ": vertex element has no property " + axes[a];
      return false;
    }
  // Every record takes bytes in the file: a count beyond them cannot be right.
  size_t minimumRecord = 0;
  // A lower bound per record: in text two bytes per property, a digit and a separator, and for a
  // binary list just its count, since it may be empty.
  for (const PlyProperty& property : vertices.properties)
    minimumRecord += format == PlyFormat::ASCII ? 2 : plySize(property.isList ? property.countType : property.type);
  struct stat info;
  // A pipe, for example, has no meaningful size, so the check below is left out for it.
  const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  if (regular) {
    // The minimum keeps the unsigned subtraction from wrapping if the reader is past the recorded
    // size. With 1200 bytes left and 15-byte records, at most 80 vertices are believed.
    const uint64_t left = uint64_t(info.st_size) - std::min<uint64_t>(uint64_t(info.st_size), reader.position());
    if (uint64_t(vertices.count) > left / std::max<size_t>(1, minimumRecord)) {
      error = path + " declares " + std::to_string(vertices.count) + " vertices but holds at most " +
              std::to_string(left / std::max<size_t>(1, minimumRecord));
      return false;
    }
  }
  if (vertices.count > kMaxPoints) {
    error = path + " has " + std::to_string(vertices.count) + " points, more than the " +
            std::to_string(kMaxPoints) + " a point set can hold";
    return false;
  }
  const bool rgb = found[int(Role::RED)] && found[int(Role::GREEN)] && found[int(Role::BLUE)];
  // Colour needs all three channels. A lone red or green loses its role, so it is neither decoded
  // nor stored.
  if (!rgb)
    for (size_t k = 0; k < roles.size(); ++k)
      if (roles[k] == Role::RED || roles[k] == Role::GREEN || roles[k] == Role::BLUE)
        roles[k] = Role::NONE;
  // Colours by their type: bytes as they are, 16 bits scaled down, 0-1 numbers scaled up.
  double rgbScale = 1.0;
  // The type of red decides for all three channels. 1/257 maps 65535 exactly to 255. The scale is
  // never 0 here, so colours are stored as bytes at once and finish() is not needed.
  for (size_t k = 0; k < roles.size(); ++k)
    if (roles[k] == Role::RED) {
      const PlyType type = vertices.properties[k].type;
      rgbScale = type == PlyType::UINT16 || type == PlyType::INT16   ? 1.0 / 257.0
                 : type == PlyType::FLOAT32 || type == PlyType::FLOAT64 ? 255.0
                                                                        : 1.0;
    }
  PointStore store(path, origin, points, rgb, found[int(Role::INTENSITY)],
                   found[int(Role::CLASSIFICATION)], rgbScale);
  // The whole count at once only where the file's size has vouched for it.
  if (regular && !store.reserve(vertices.count, error))
    return false;
  // Elements ahead of the vertices have to be read through, since their length may be known only
  // from their list counts.
  for (size_t e = 0; e < vertexElement; ++e)
    if (!readPlyElement(reader, path, format, elements[e], roles, nullptr, nullptr, error))
      return false;
  Progress progress("reading points", uint64_t(vertices.count));
  if (!readPlyElement(reader, path, format, vertices, roles, &store, &progress, error)) {
    clearPoints(points);
    return false;
  }
  progress.finish();
  if (points.count() == 0) {
    error = path + " holds no points";
    return false;
  }
  // Compares addresses rather than names, so a second element called vertex is reported as not
  // drawn as well.
  for (const PlyElement& element : elements)
    if (&element != &vertices && element.count > 0)
      points.notes += path + ": its " + std::to_string(element.count) + " " + element.name +
                      " records are not drawn, only its vertices\n";
  return true;
}

namespace {

bool isBlank(char c)
{
  return c == ' ' || c == '\t';
}

// Whether commas separate the fields of `line`: not where tabs or semicolons do, nor where
// two fields stand apart by blanks alone ("95,603 94,783 0,566" holds decimal commas).
bool commaSeparated(const std::string& line)
{
  // Tabs or semicolons settle the matter: commas then belong to the numbers.
  if (line.find(',') == std::string::npos || line.find_first_of("\t;") != std::string::npos)
    return false;
  for (size_t p = 0; p < line.size();) {
    const size_t blank = line.find(' ', p);
    if (blank == std::string::npos)
      break;
    const size_t next = line.find_first_not_of(' ', blank);
    // Looks at both sides of a run of blanks. In "1, 2, 3" a comma precedes each blank, so commas
    // separate; in "95,603 94,783" digits stand on both sides, so they do not. Leading and
    // trailing blanks prove nothing.
    if (blank > 0 && next != std::string::npos && line[blank - 1] != ',' && line[next] != ',')
      return false;
    p = next == std::string::npos ? line.size() : next;
  }
  return true;
}

// The fields of a text line, split at blanks, tabs and semicolons, and at commas where
// commas are the separator.
void splitFields(const std::string& line, std::vector<std::string>& fields)
{
  fields.clear();
  // Decided afresh for each line, not once for the file.
  const bool commas = commaSeparated(line);
  const auto separates = [commas](char c) { return isBlank(c) || c == ';' || (commas && c == ','); };
  size_t p = 0;
  while (p < line.size()) {
    // A run of separators counts as one, so "1,  2" gives two fields.
    while (p < line.size() && separates(line[p]))
      ++p;
    const size_t start = p;
    while (p < line.size() && !separates(line[p]))
      ++p;
    if (p > start) {
      std::string field = line.substr(start, p - start);
      // Removes one pair of matching quotes. The line was split first, so a separator inside
      // quotes still divides the field.
      if (field.size() >= 2 && (field.front() == '"' || field.front() == '\'') && field.back() == field.front())
        field = field.substr(1, field.size() - 2);
      fields.push_back(field);
    }
  }
}

} // namespace

// Reads one point per line, with an optional header naming the columns. Blank lines and those
// starting with # or // are passed over; any other line that does not hold the expected numbers
// fails the whole load.
bool loadXyz(const std::string& path, LocalOrigin& origin, PointData& points, std::string& error)
{
  clearPoints(points);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  FileCloser closer{file};
  struct stat info;
  // A size of 0 stands for unknown, as with a pipe; the progress total then becomes 1 so that it
  // is never zero.
  const uint64_t fileSize = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
  Progress progress("reading points", fileSize > 0 ? fileSize : 1);
  Reader reader(file);
  // Column of each role; x, y and z are the first three unless a header names them.
  int columns[9] = {-1, 0, 1, 2, -1, -1, -1, -1, -1};
  int numColumns = 3;
  bool firstLine = true;
  bool header = false;
  // Stores positions only. A header replaces it with one that keeps attributes, which loses
  // nothing because a header is accepted only before the first point.
  std::unique_ptr<PointStore> store(new PointStore(path, origin, points, false, false, false));
  std::string line;
  std::vector<std::string> fields;
  bool tooLong = false;
  const size_t kLineLimit = 1 << 16;
  int64_t lineNumber = 1;
  for (; reader.readLine(line, kLineLimit, tooLong); ++lineNumber) {
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line[p] == '#' || line.compare(p, 2, "//") == 0)
      continue;
    double values[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    splitFields(line, fields);
    if (fields.empty())
      continue;
    // Only the first line with content may be a header; a line of words later on is an error.
    if (firstLine) {
      firstLine = false;
      char* end = nullptr;
      std::strtod(fields[0].c_str(), &end);
      // Nothing numeric at the start of the first field marks a header. A field such as "12abc"
      // does not, and is refused below as a bad number.
      if (end == fields[0].c_str()) {
        // A header line: the names say which column holds what.
        int named[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
        for (size_t k = 0; k < fields.size(); ++k) {
          const Role role = roleOfName(fields[k]);
          if (role != Role::NONE && named[int(role)] < 0)
            named[int(role)] = int(k);
        }
        if (named[1] < 0 || named[2] < 0 || named[3] < 0) {
          error = path + ": line " + std::to_string(lineNumber) +
                  " is neither three numbers nor a header naming x, y and z columns: \"" +
                  line.substr(0, 80) + "\"";
          return false;
        }
        const bool rgb = named[4] >= 0 && named[5] >= 0 && named[6] >= 0;
        if (!rgb)
          named[4] = named[5] = named[6] = -1;
        std::copy(named, named + 9, columns);
        numColumns = 0;
        // The rightmost column in use decides how many a line needs: with x, y, z in columns 0 to
        // 2 and intensity in 4, five. Further columns may be missing or hold anything.
        for (int c : columns)
          numColumns = std::max(numColumns, c + 1);
        // The scale of 0 defers the choice between 8-bit and 16-bit colour until finish(), when
        // the largest value is known.
        store.reset(new PointStore(path, origin, points, rgb, named[7] >= 0, named[8] >= 0, 0.0));
        header = true;
        continue;
      }
    }
    if (int(fields.size()) < numColumns) {
      error = path + ": line " + std::to_string(lineNumber) +
              (header ? " has " + std::to_string(fields.size()) + " of the " + std::to_string(numColumns) +
                          " columns its header names"
                      : std::string(" does not start with three numbers")) +
              ": \"" + line.substr(0, 80) + "\"";
      clearPoints(points);
      return false;
    }
    for (int role = 1; role < 9; ++role) {
      if (columns[role] < 0)
        continue;
      const std::string& field = fields[size_t(columns[role])];
      char* end = nullptr;
      // strtod sets errno on a range error but does not clear it on success, so it is reset first.
      errno = 0;
      const double v = std::strtod(field.c_str(), &end);
      // The whole field has to be a number; "12abc" stops at the "a" and is refused.
      if (end == field.c_str() || *end != '\0') {
        error = path + ": line " + std::to_string(lineNumber) + " column " +
                std::to_string(columns[role] + 1) + " is not a number: \"" + field.substr(0, 40) +
                "\"" +
                (field.find(',') != std::string::npos
                   ? " (a decimal comma? numbers are read with a decimal point)"
                   : std::string(header ? "" : ", and a line without a header starts with x y z"));
        clearPoints(points);
        return false;
      }
      // An underflow to a tiny value or zero is fine; an overflow or a not-number is not.
      const bool overflow = errno == ERANGE && std::fabs(v) >= 1.0;
      // strtod accepts the words "nan" and "inf" without a range error, so they need the separate
      // finite test.
      if (overflow || !std::isfinite(v)) {
        error = path + ": line " + std::to_string(lineNumber) + " column " +
                std::to_string(columns[role] + 1) + " holds " + field +
                (overflow ? ", out of range" : ", not a finite number");
        clearPoints(points);
        return false;
      }
      values[role] = v;
    }
    // True before the first point and then after every 65536, so space is checked ahead of each
    // block.
    if (points.count() % (1 << 16) == 0 && !store->reserve(1 << 16, error)) {
      clearPoints(points);
      return false;
    }
    if (!store->add(values + 1, values + 4, values[7], values[8], points.count(), error)) {
      // The store counts points, not lines; comments and a header make the two differ, so the line
      // is added.
      error += " (line " + std::to_string(lineNumber) + ")";
      clearPoints(points);
      return false;
    }
    if ((lineNumber & 0xffff) == 0)
      progress.update(reader.position());
  }
  // The loop also ends when readLine fails, and the causes are told apart here. The counter was
  // not advanced for the failed call, so it names the overlong line.
  if (tooLong) {
    error = path + ": line " + std::to_string(lineNumber) + " is longer than " +
            std::to_string(kLineLimit) + " bytes";
    clearPoints(points);
    return false;
  }
  // A read error looks like the end of the file to the reader; without this test a partial cloud
  // would pass as complete.
  if (std::ferror(file)) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    clearPoints(points);
    return false;
  }
  progress.finish();
  if (points.xyz.empty()) {
    error = path + " holds no points";
    return false;
  }
  // Colours from a header reach `points.rgb` only through this call.
  store->finish();
  // Gives back the spare room that growing by half leaves behind.
  points.xyz.shrink_to_fit();
  return true;
}

std::string headerBoundsNote(const std::string& path, const OivLasPointSetView::Header& header,
                             const double lo[3], const double hi[3])
{
  bool headerHolds = true;
  for (int a = 0; a < 3; ++a) {
    // Half a step of the stored integers allows for rounding: with a scale of 0.01, a point may
    // lie 0.005 beyond the header's bounds.
    const double slack = 0.5 * std::fabs(header.scale[a]);
    headerHolds = headerHolds && lo[a] >= header.min[a] - slack && hi[a] <= header.max[a] + slack;
  }
  if (headerHolds)
    return "";
  char note[512];
  std::snprintf(note, sizeof(note),
                "%s: the header's bounds (%.9g %.9g %.9g to %.9g %.9g %.9g) do not hold the "
                "points (%.9g %.9g %.9g to %.9g %.9g %.9g): the points' own are used\n",
                path.c_str(), header.min[0], header.min[1], header.min[2], header.max[0],
                header.max[1], header.max[2], lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  return note;
}

// Opens the file through a view rather than copying its points. The bounds of the records are
// taken from a kept file when one can be read, else obtained by a full open and kept for next
// time.
bool loadLas(const std::string& path, LocalOrigin& origin, PointData& points, std::string& error,
             const std::string& indexDirectory)
{
  clearPoints(points);
  OivLasPointSetView::Header header;
  if (!OivLasPointSetView::readHeader(path.c_str(), header, error))
    return false;
  uint64_t key = 0;
  std::string keptAt, why;
  // `keptAt` stays empty without a directory or an identity for the file; an empty path turns off
  // both reading and writing of kept bounds.
  if (!indexDirectory.empty() && fileIdentity(path, "LAS record bounds", key))
    keptAt = indexFilePath(indexDirectory, key, "bounds", why);
  int32_t bounds[6];
  if (!keptAt.empty() && readRecordBounds(keptAt, header.numPoints, bounds)) {
    points.las.reset(OivLasPointSetView::openWithRecordBounds(path.c_str(), bounds, origin.x,
                                                              origin.y, origin.z, error));
  } else {
    Progress progress("reading points", 1000);
    points.las.reset(OivLasPointSetView::open(path.c_str(), origin.x, origin.y, origin.z, error,
                                              Progress::updateShare, &progress));
    progress.finish();
    if (points.las && !keptAt.empty()) {
      points.las->getRecordBounds(bounds);
      // The outcome is not checked: bounds that could not be kept do not fail the load.
      writeRecordBounds(keptAt, header.numPoints, bounds);
    }
  }
  if (!points.las)
    return false;
  if (points.las->getNum() == 0) {
    error = path + " holds no points";
    points.las.reset();
    return false;
  }
  // The origin comes from the records, never from the header's bounds alone: some writers
  // leave those at zero or stale, and an origin far from the points loses their centimetres.
  double lo[3], hi[3];
  points.las->getFileBounds(lo, hi);
  // When an earlier file has set the origin, the view was already opened with it. Otherwise the
  // view was opened before the origin was known and has to be told now.
  if (!origin.set) {
    origin.takeFrom(lo[0], lo[1]);
    points.las->setOrigin(origin.x, origin.y, origin.z);
  }
  points.notes += headerBoundsNote(path, header, lo, hi);
  char note[512];
  std::snprintf(note, sizeof(note), "%s: LAS %d.%d, point format %d, %lld points%s\n",
                path.c_str(), header.versionMajor, header.versionMinor, header.pointFormat,
                static_cast<long long>(points.las->getNum()),
                points.las->hasColors() ? " with RGB" : "");
  points.notes += note;
  return true;
}

bool loadPoints(const std::string& path, LocalOrigin& origin, PointData& points, std::string& error,
                const PointLoadOptions& options)
{
  // The extension is tried before the contents. A .las file with bounds to filter by goes to
  // loadLaz, which receives the options, whereas loadLas does not.
  if (endsWith(path, ".laz") || (endsWith(path, ".las") && options.hasBounds))
    return loadLaz(path, options, origin, points, error);
  if (endsWith(path, ".las"))
    return loadLas(path, origin, points, error, options.indexDirectory);
  // The filter runs only if the load succeeded, as && stops at the first false.
  if (endsWith(path, ".ply"))
    return loadPly(path, origin, points, error) && filterPoints(options, origin, path, points, error);
  if (endsWith(path, ".xyz") || endsWith(path, ".txt") || endsWith(path, ".csv") || endsWith(path, ".pts"))
    return loadXyz(path, origin, points, error) && filterPoints(options, origin, path, points, error);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Just long enough to reach byte 104, which holds the point format in a LAS header.
  unsigned char magic[105] = {0};
  const size_t n = std::fread(magic, 1, sizeof magic, file);
  std::fclose(file);
  if (n >= 3 && std::memcmp(magic, "ply", 3) == 0)
    return loadPly(path, origin, points, error) && filterPoints(options, origin, path, points, error);
  // LASzip marks its files with the top bits of the point format.
  if (n >= 3 && std::memcmp(magic, "LAS", 3) == 0)
    return options.hasBounds || (n == sizeof magic && (magic[104] & 0xC0) != 0)
             ? loadLaz(path, options, origin, points, error)
             : loadLas(path, origin, points, error, options.indexDirectory);
  // Anything unrecognised is tried as text, whose first line then decides whether it can be read.
  return loadXyz(path, origin, points, error) && filterPoints(options, origin, path, points, error);
}

namespace {

float groundHeight(float x, float y)
{
  // Broad hills plus finer relief. The seeds are constants, so the same x and y give the same
  // height, which keeps buildings and trees standing on the ground drawn around them.
  return 40.f * fbm(x * 0.0015f, y * 0.0015f, 4, 31u) + 6.f * valueNoise(x * 0.01f, y * 0.01f, 37u);
}

// A footprint with x0 < x1 and y0 < y1; the height is measured from the ground at (x0, y0).
struct Building {
  float x0, y0, x1, y1, height;
};

// A trunk position with the radius of the crown and the full height above the ground.
struct Tree {
  float x, y, radius, height;
};

} // namespace

// Makes a made-up landscape of ground, buildings and trees. If memory does not suffice, the cloud
// is left empty, so callers have to look at its count.
void makeSyntheticCloud(int64_t count, PointData& points)
{
  count = std::max<int64_t>(0, std::min(count, kMaxPoints));
  points = PointData();
  if (!fitsInMemory(uint64_t(count) * 3 * sizeof(float)))
    return;
  try {
    points.xyz.assign(size_t(count) * 3, 0.f);
  } catch (const std::bad_alloc&) {
    return;
  }
  const float extent = 2000.f;
  // A fixed seed repeats the same cloud with the same standard library. Adding, removing or
  // reordering a draw changes everything after it.
  std::mt19937 random(12345u);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  std::normal_distribution<float> noise(0.f, 0.05f);

  std::vector<Building> buildings;
  // Sides are 15 to 50 and corners start between 200 and 1800, so a building ends by 1850, inside
  // the extent of 2000.
  for (int b = 0; b < 60; ++b) {
    const float w = 15.f + 35.f * unit(random), d = 15.f + 35.f * unit(random);
    const float x = 200.f + 1600.f * unit(random), y = 200.f + 1600.f * unit(random);
    buildings.push_back({x, y, x + w, y + d, 6.f + 30.f * unit(random)});
  }
  std::vector<Tree> trees;
  for (int t = 0; t < 1500; ++t)
    trees.push_back({extent * unit(random), extent * unit(random), 2.f + 4.f * unit(random),
                     8.f + 15.f * unit(random)});

  Progress progress("making cloud", uint64_t(count));
  float* out = points.xyz.data();
  for (int64_t p = 0; p < count; ++p, out += 3) {
    // One draw picks the kind of point: 62 % ground, 20 % buildings and the remaining 18 % trees.
    const float kind = unit(random);
    float x, y, z;
    if (kind < 0.62f) {
      x = extent * unit(random);
      y = extent * unit(random);
      z = groundHeight(x, y);
    } else if (kind < 0.82f) {
      const Building& b = buildings[size_t(random() % buildings.size())];
      const float base = groundHeight(b.x0, b.y0);
      const float w = b.x1 - b.x0, d = b.y1 - b.y0;
      // Shares points by area, with walls weighted 0.3. A building 20 by 20 and 10 high has 400 of
      // roof against 240 of weighted wall, so a share of 0.625.
      const float roofShare = w * d / (w * d + 2.f * (w + d) * b.height * 0.3f);
      // Roof points rise by 0.25 per unit from the nearer long edge in y: a depth of 20 puts the
      // ridge 2.5 above the walls.
      if (unit(random) < roofShare) {
        x = b.x0 + w * unit(random);
        y = b.y0 + d * unit(random);
        // A gable along x.
        z = base + b.height + 0.25f * std::min(y - b.y0, b.y1 - y);
      } else {
        // Walks along the four walls as one line. With w = 20 and d = 10, a value of 45 is past
        // both walls of length w, so it falls on the side x0, 5 from y0.
        const float along = 2.f * (w + d) * unit(random);
        if (along < w) { x = b.x0 + along; y = b.y0; }
        else if (along < 2.f * w) { x = b.x0 + along - w; y = b.y1; }
        else if (along < 2.f * w + d) { x = b.x0; y = b.y0 + along - 2.f * w; }
        else { x = b.x1; y = b.y0 + along - 2.f * w - d; }
        z = base + b.height * unit(random);
      }
    } else {
      const Tree& t = trees[size_t(random() % trees.size())];
      const float base = groundHeight(t.x, t.y);
      // A few points go on the trunk, in the lower half of the tree.
      if (unit(random) < 0.08f) {
        x = t.x;
        y = t.y;
        z = base + t.height * 0.5f * unit(random);
      } else {
        // Points on the upper part of an ellipsoid crown.
        const float a = 6.2831853f * unit(random);
        // The height on a unit sphere, from -0.6 to 1, which spans 0.44 to 1 times the height of
        // the tree.
        const float c = unit(random) * 1.6f - 0.6f;
        // The radius of the sphere at that height. The maximum guards the root against a slightly
        // negative value from rounding.
        const float s = std::sqrt(std::max(0.f, 1.f - c * c));
        x = t.x + t.radius * s * std::cos(a);
        y = t.y + t.radius * s * std::sin(a);
        z = base + t.height * 0.65f + t.height * 0.35f * c;
      }
    }
    // Noise comes last, with a standard deviation of 0.05, so that surfaces are not perfectly
    // smooth.
    out[0] = x + noise(random);
    out[1] = y + noise(random);
    out[2] = z + noise(random);
    if ((p & 0xfffff) == 0)
      progress.update(uint64_t(p));
  }
  progress.finish();
}

} // namespace zelvik_apps
