/*
 * Assembles integers from single bytes by shifts, so neither byte order nor alignment of the
 * source matters; le64 joins two le32, and leDouble reuses its bits. No length is passed, so
 * callers check it.
 */
#ifndef ZELVIKNODES_LITTLEENDIAN_H
#define ZELVIKNODES_LITTLEENDIAN_H

// Internal: little-endian fields of a file, read whatever the host's byte order.

#include <cstdint>
#include <cstring>

namespace ZelvikIO {

inline uint16_t le16(const unsigned char* p)
{
  return uint16_t(p[0] | (p[1] << 8));
}

inline uint32_t le32(const unsigned char* p)
{
  // Widened before shifting, as a high byte of 0x80 or more would overflow a signed int.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
         (uint32_t(p[3]) << 24);
}

inline uint64_t le64(const unsigned char* p)
{
  return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
}

inline int32_t leInt32(const unsigned char* p)
{
  return int32_t(le32(p));
}

inline double leDouble(const unsigned char* p)
{
  const uint64_t bits = le64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

} // namespace ZelvikIO

#endif
