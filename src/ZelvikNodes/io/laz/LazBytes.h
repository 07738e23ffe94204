/*
 * Copies integers to and from byte buffers with memcpy, since fields of packed records can lie at
 * unaligned addresses, where a pointer cast would be undefined. Bytes keep the host's order, hence
 * the check on it.
 */
#ifndef ZELVIKNODES_LAZBYTES_H
#define ZELVIKNODES_LAZBYTES_H

// Little-endian fields of LAS records and headers, read and written in place.

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#  error "the LAZ codecs read records in place and need a little-endian host"
#endif

namespace ZelvikIO {

inline uint16_t get16(const unsigned char* p)
{
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline int32_t get32(const unsigned char* p)
{
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t getU32(const unsigned char* p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t get64(const unsigned char* p)
{
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// True when narrowing loses nothing: 2147483648 comes back as -2147483648 and fails, 2147483647
// passes.
inline bool fitsInt32(int64_t value)
{
  return value == int64_t(int32_t(value));
}

inline void put16(unsigned char* p, uint16_t v)
{
  std::memcpy(p, &v, 2);
}

inline void put32(unsigned char* p, uint32_t v)
{
  std::memcpy(p, &v, 4);
}

inline void put64(unsigned char* p, uint64_t v)
{
  std::memcpy(p, &v, 8);
}

} // namespace ZelvikIO

#endif
