#include "io/laz/LazLayeredCodec.h"

namespace ZelvikIO {

LazLayeredCodec::LazLayeredCodec(const std::vector<LazItem>&, bool) {}

bool LazLayeredCodec::decode(const unsigned char*, std::size_t, uint32_t, unsigned char*,
                             unsigned, std::string& cause)
{
  cause = "layered LAZ chunks (point formats 6 to 10) are not read yet";
  return false;
}

void LazLayeredCodec::encode(const unsigned char*, uint32_t, std::vector<unsigned char>&) {}

} // namespace ZelvikIO
