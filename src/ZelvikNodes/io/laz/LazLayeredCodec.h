#ifndef ZELVIKNODES_LAZLAYEREDCODEC_H
#define ZELVIKNODES_LAZLAYEREDCODEC_H

// The layered chunk of point formats 6 to 10.

#include "io/laz/LazZipVlr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZelvikIO {

class LazLayeredCodec {
public:
  LazLayeredCodec(const std::vector<LazItem>& items, bool decoding);

  bool decode(const unsigned char* data, std::size_t size, uint32_t count, unsigned char* dst,
              unsigned layers, std::string& cause);
  void encode(const unsigned char* records, uint32_t count, std::vector<unsigned char>& out);
};

} // namespace ZelvikIO

#endif
