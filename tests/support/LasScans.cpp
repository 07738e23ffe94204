/*
 * Builds whole LAS files in memory from a LasScan, and moves such byte arrays to and from disk.
 * makeLasScan lays out header, variable length records and points, drawing pulses from one seeded
 * generator and passing each return to writeRecord, which fills in the fields of the point format.
 * Bounds and return counts are gathered from the written records and put into the header
 * afterwards. lasLayout reads back the header fields needed to find the records.
 */
#include "LasScans.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zelvik_test {

namespace {

// Record length by point format, 0 to 10, without extra bytes. Format 3, for example, is 20 base
// bytes, 8 of GPS time and 6 of RGB: 34. The table is indexed unchecked, so the format must be in
// that range.
const int kCoreLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// Copies bytes because LAS fields sit at unaligned offsets such as 105 or 131. The bytes keep the
// host's order, so the host must be little-endian like the format. Callers name T to fix the
// field's width.
template <class T> void put(std::vector<unsigned char>& b, std::size_t at, T value)
{
  std::memcpy(b.data() + at, &value, sizeof value);
}

template <class T> T get(const std::vector<unsigned char>& b, std::size_t at)
{
  T value;
  std::memcpy(&value, b.data() + at, sizeof value);
  return value;
}

// A small deterministic generator, so that every run writes the same files.
struct Random {
  uint64_t state;
  uint32_t next()
  {
    // A linear congruential step that wraps modulo 2^64. The low bits of such a generator have
    // short periods, so the upper 31 bits are returned.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
  // next() stays below 2^31, so the result lies in [0, 1).
  double unit() { return next() / 2147483648.0; }
};

// A variable length record: a 54-byte header followed by length bytes of fill. The length field
// has 16 bits, so length must not exceed 65535.
std::vector<unsigned char> vlr(const char* user, uint16_t id, std::size_t length, uint8_t fill)
{
  std::vector<unsigned char> v(54 + length, fill);
  std::fill(v.begin(), v.begin() + 54, 0);
  std::memcpy(v.data() + 2, user, std::strlen(user));
  put<uint16_t>(v, 18, id);
  put<uint16_t>(v, 20, uint16_t(length));
  std::memcpy(v.data() + 22, "test record", 11);
  return v;
}

struct Pulse {
  double x, y, ground;
  int returns;
};

// Fills one zeroed record for return r, counted from 1. The calls to random are part of the
// output: adding, dropping or reordering one changes the rest of the file for the same seed.
void writeRecord(unsigned char* rec, const LasScan& scan, const Pulse& pulse, int r,
                 uint64_t pulseIndex, int line, int column, Random& random)
{
  const bool p14 = scan.format >= 6;
  // Every return but a pulse's last hits vegetation: of three returns, 1 and 2 are tree points and
  // 3 is ground or building.
  const bool tree = pulse.returns > 1 && r < pulse.returns;
  // Buildings stand on a repeating pattern, 40 by 30 metres in each 300 by 200 metre cell.
  const bool building =
    !tree && std::fmod(pulse.x, 300.0) < 40.0 && std::fmod(pulse.y, 200.0) < 30.0;
  const double z =
    pulse.ground + (tree ? 8.0 + 6.0 * random.unit() : 0.0) + (building ? 12.0 : 0.0);
  // Coordinates are stored in hundredths, matching the 0.01 scale in the header. Later returns
  // shift by 3 cm in x and 2 cm in y, so returns of a pulse differ in position too.
  const int32_t X = int32_t(std::lround(pulse.x * 100.0 + (r - 1) * 3));
  const int32_t Y = int32_t(std::lround(pulse.y * 100.0 + (r - 1) * 2));
  const int32_t Z = int32_t(std::lround(z * 100.0));
  std::memcpy(rec, &X, 4);
  std::memcpy(rec + 4, &Y, 4);
  std::memcpy(rec + 8, &Z, 4);
  const uint16_t intensity = uint16_t((tree ? 300 : 900) + random.next() % 400 + (r - 1) * 50);
  std::memcpy(rec + 12, &intensity, 2);
  const uint8_t cls = tree ? 5 : (building ? 6 : 2);
  const int scanDir = line & 1;
  const int edge = column == 0 || column == scan.lineLength - 1;
  const double angle = -20.0 + 40.0 * column / std::max(1, scan.lineLength - 1);
  const uint16_t source = uint16_t(line / 50 + 1);
  const double gps = 251234.5 + pulseIndex * 1.0e-5 + line * 0.25;
  if (!p14) {
    // Three bits each for return number and number of returns, then one bit each for scan
    // direction and line edge. Return 1 of 2 gives 1 | 2 << 3 = 17, plus the flags.
    rec[14] = uint8_t(r | (pulse.returns << 3) | (scanDir << 6) | (edge << 7));
    rec[15] = cls;
    rec[16] = uint8_t(int8_t(std::lround(angle)));
    rec[17] = uint8_t(line % 3 == 0 ? 0 : 7);
    std::memcpy(rec + 18, &source, 2);
    if (scan.format == 1 || scan.format >= 3)
      std::memcpy(rec + 20, &gps, 8);
  } else {
    // Formats from 6 on give both numbers four bits, so return 1 of 2 is 1 | 2 << 4 = 33, and the
    // flags move to the next byte.
    rec[14] = uint8_t(r | (pulse.returns << 4));
    rec[15] =
      uint8_t((building && r == 1 ? 1 : 0) | ((line % 2) << 4) | (scanDir << 6) | (edge << 7));
    rec[16] = cls;
    rec[17] = uint8_t(line % 3 == 0 ? 0 : 7);
    // The wider angle field counts steps of 0.006 degrees: -20 degrees becomes -3333.
    const int16_t scanAngle = int16_t(std::lround(angle / 0.006));
    std::memcpy(rec + 18, &scanAngle, 2);
    std::memcpy(rec + 20, &source, 2);
    std::memcpy(rec + 22, &gps, 8);
  }
  // From here on, at is where the next optional block starts. Each block advances it, so their
  // order must stay RGB, near infrared, wave packet, extra bytes. Format 10 goes 30, 36, 38, 67,
  // which is its core length.
  int at = p14 ? 30 : 20 + ((scan.format == 1 || scan.format >= 3) ? 8 : 0);
  const bool rgb = scan.format == 2 || scan.format == 3 || scan.format == 5 || scan.format == 7 ||
                   scan.format == 8 || scan.format == 10;
  if (rgb) {
    const uint16_t red = uint16_t((tree ? 60 : 150) * 256 + random.next() % 2000);
    const uint16_t green = uint16_t((tree ? 140 : 130) * 256 + random.next() % 2000);
    // The conditional covers the whole sum, so a building's blue equals its red and takes no
    // random number.
    const uint16_t blue = uint16_t(building ? red : (tree ? 50 : 110) * 256 + random.next() % 1500);
    std::memcpy(rec + at, &red, 2);
    std::memcpy(rec + at + 2, &green, 2);
    std::memcpy(rec + at + 4, &blue, 2);
    at += 6;
  }
  if (scan.format == 8 || scan.format == 10) {
    const uint16_t nir = uint16_t((tree ? 200 : 90) * 256 + random.next() % 3000);
    std::memcpy(rec + at, &nir, 2);
    at += 2;
  }
  if (scan.format == 4 || scan.format == 5 || scan.format == 9 || scan.format == 10) {
    // The wave packet block takes 29 bytes: index 1, offset 8, size 4, location 4 and direction
    // 12.
    rec[at] = 1;
    const uint64_t offset = 4096 + pulseIndex * 256;
    const uint32_t size = 256;
    const float location = float(1000 + 10 * r) + float(random.unit());
    const float d[3] = {0.0001f * float(column % 7), -0.0002f, -1.0f};
    std::memcpy(rec + at + 1, &offset, 8);
    std::memcpy(rec + at + 9, &size, 4);
    std::memcpy(rec + at + 13, &location, 4);
    std::memcpy(rec + at + 17, d, 12);
    at += 29;
  }
  for (int e = 0; e < scan.extraBytes; ++e)
    rec[at + e] = uint8_t(e == 0 ? (Z / 100) & 0xFF : (e == 1 ? random.next() % 4 : line & 0xFF));
}

// Overwrites some of the `count` records of `length` bytes with hard cases for a coder.
void makeAdversarial(unsigned char* records, uint64_t count, std::size_t length, bool p14,
                     Random& random)
{
  const std::size_t gpsAt = p14 ? 22 : 20;
  // Starts at the second record because two cases copy the one before. Going forward, a copy may
  // repeat a record that was itself changed, which gives runs of equal records.
  for (uint64_t i = 1; i < count; ++i) {
    unsigned char* rec = records + i * length;
    const unsigned char* prev = rec - length;
    switch (random.next() % 8) {
    case 0:
      std::memcpy(rec, prev, length);
      break;
    case 1:
      std::memcpy(rec, prev, length);
      // The mask is 1 to 255, never 0, so the chosen byte does change.
      rec[random.next() % length] ^= uint8_t(1 + random.next() % 255);
      break;
    case 2:
      for (std::size_t b = 0; b < length; ++b)
        rec[b] = uint8_t(random.next());
      break;
    case 3: {
      const int32_t extremes[4] = {INT32_MIN, INT32_MAX, 0, -1};
      for (int c = 0; c < 3; ++c)
        std::memcpy(rec + 4 * c, &extremes[random.next() % 4], 4);
      break;
    }
    case 4:
      // Records too short for a GPS time, such as the 20 bytes of format 0, are left as they are.
      if (length >= gpsAt + 8 && (p14 || length >= 28)) {
        const double times[5] = {-0.0, 0.0, 1e15, -3.5e9, std::nan("")};
        std::memcpy(rec + gpsAt, &times[random.next() % 5], 8);
      }
      break;
    default:
      break;
    }
  }
}

} // namespace

std::vector<unsigned char> makeLasScan(const LasScan& scan)
{
  const bool p14 = scan.format >= 6;
  const uint8_t minor = p14 ? 4 : 2;
  const std::size_t headerSize = p14 ? 375 : 227;
  const std::size_t recordLength = std::size_t(kCoreLength[scan.format] + scan.extraBytes);
  std::vector<std::vector<unsigned char>> vlrs;
  vlrs.push_back(vlr("LASF_Projection", 34735, 40, 0x11));
  if (scan.extraBytes)
    vlrs.push_back(vlr("LASF_Spec", 4, 192, 0));
  std::size_t pointOffset = headerSize;
  for (const auto& v : vlrs)
    pointOffset += v.size();
  // Sized for all points at once and zeroed, so header fields that are not set below read as zero.
  std::vector<unsigned char> file(pointOffset + recordLength * scan.points, 0);
  std::memcpy(file.data(), "LASF", 4);
  put<uint16_t>(file, 4, 17);
  put<uint16_t>(file, 6, p14 ? 16 : 0);
  file[24] = 1;
  file[25] = minor;
  std::memcpy(file.data() + 26, "ZelvikNodes test", 16);
  std::memcpy(file.data() + 58, "LasScans", 8);
  put<uint16_t>(file, 90, 200);
  put<uint16_t>(file, 92, 2026);
  put<uint16_t>(file, 94, uint16_t(headerSize));
  put<uint32_t>(file, 96, uint32_t(pointOffset));
  put<uint32_t>(file, 100, uint32_t(vlrs.size()));
  file[104] = uint8_t(scan.format);
  put<uint16_t>(file, 105, uint16_t(recordLength));
  // Formats from 6 on leave this 32-bit count at zero and carry the 64-bit one at offset 247.
  put<uint32_t>(file, 107, p14 ? 0 : uint32_t(scan.points));
  for (int i = 0; i < 3; ++i) {
    put<double>(file, 131 + 8 * i, 0.01);
    put<double>(file, 155 + 8 * i, 0.0);
  }
  std::size_t at = headerSize;
  for (const auto& v : vlrs) {
    std::memcpy(file.data() + at, v.data(), v.size());
    at += v.size();
  }
  Random random{scan.seed * 7919ull + 1};
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  uint64_t written = 0, pulseIndex = 0;
  uint32_t byReturn[5] = {0, 0, 0, 0, 0};
  // The point count ends the scan, even in the middle of a pulse, whose last returns are then
  // missing. lineLength must be at least 1, or the loop would never write a record and never end.
  for (int line = 0; written < scan.points; ++line) {
    for (int column = 0; column < scan.lineLength && written < scan.points;
         ++column, ++pulseIndex) {
      const int c = line & 1 ? scan.lineLength - 1 - column : column;
      Pulse pulse;
      pulse.x = 512000.0 + c * 0.35 + random.unit() * 0.05;
      pulse.y = 5403000.0 + line * 0.6 + c * 0.002;
      pulse.ground = 310.0 + 15.0 * std::sin(pulse.x / 60.0) + 4.0 * std::cos(pulse.y / 25.0);
      // Of ten rolls, 0 to 5 give one return, 6 to 8 two, and 9 three.
      const uint32_t roll = random.next() % 10;
      pulse.returns = roll < 6 ? 1 : (roll < 9 ? 2 : 3);
      for (int r = 1; r <= pulse.returns && written < scan.points; ++r, ++written) {
        unsigned char* rec = file.data() + pointOffset + written * recordLength;
        writeRecord(rec, scan, pulse, r, pulseIndex, line, c, random);
        ++byReturn[r - 1];
        // Bounds come from the stored integers, so they agree with the rounded coordinates and not
        // with the pulse's exact ones.
        for (int i = 0; i < 3; ++i) {
          int32_t v;
          std::memcpy(&v, rec + 4 * i, 4);
          lo[i] = std::min(lo[i], v * 0.01);
          hi[i] = std::max(hi[i], v * 0.01);
        }
      }
    }
  }
  // Runs after bounds and return counts were gathered, so those describe the scan before the
  // changes. Record count and length stay the same.
  if (scan.adversarial)
    makeAdversarial(file.data() + pointOffset, scan.points, recordLength, p14, random);
  for (int i = 0; i < 3; ++i) {
    // The header pairs maximum and minimum per axis: x at 179 and 187, y at 195 and 203. An empty
    // scan gets zeros instead of the 1e300 start values.
    put<double>(file, 179 + 16 * i, scan.points ? hi[i] : 0.0);
    put<double>(file, 187 + 16 * i, scan.points ? lo[i] : 0.0);
  }
  for (int r = 0; r < 5; ++r)
    put<uint32_t>(file, 111 + 4 * r, p14 ? 0 : byReturn[r]);
  if (p14) {
    // An extended record has a 60-byte header with a 64-bit length at 20; 48 bytes of payload
    // follow.
    const std::vector<unsigned char> tail = [] {
      std::vector<unsigned char> e(60 + 48, 'w');
      std::fill(e.begin(), e.begin() + 60, 0);
      std::memcpy(e.data() + 2, "LASF_Projection", 15);
      put<uint16_t>(e, 18, 2112);
      put<uint64_t>(e, 20, 48);
      return e;
    }();
    // Taken before the tail is appended, when the file's size is still the tail's offset.
    put<uint64_t>(file, 235, file.size());
    put<uint32_t>(file, 243, 1);
    put<uint64_t>(file, 247, scan.points);
    for (int r = 0; r < 5; ++r)
      put<uint64_t>(file, 255 + 8 * r, byReturn[r]);
    file.insert(file.end(), tail.begin(), tail.end());
  }
  return file;
}

// The minor version in byte 25 decides which point count is read. The array must hold at least the
// full header of that version.
LasLayout lasLayout(const std::vector<unsigned char>& file)
{
  LasLayout layout;
  layout.pointOffset = get<uint32_t>(file, 96);
  layout.recordLength = get<uint16_t>(file, 105);
  layout.count = file[25] >= 4 ? get<uint64_t>(file, 247) : get<uint32_t>(file, 107);
  return layout;
}

// An unreadable path and an empty file both give an empty array.
std::vector<unsigned char> readFileBytes(const std::string& path)
{
  std::vector<unsigned char> bytes;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in)
    return bytes;
  unsigned char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(in);
  return bytes;
}

bool writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out)
    return false;
  // fclose may fail while flushing what fwrite only buffered, so both results count, and the file
  // is closed even after a short write.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

} // namespace zelvik_test
