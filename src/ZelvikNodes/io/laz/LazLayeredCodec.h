#ifndef ZELVIKNODES_LAZLAYEREDCODEC_H
#define ZELVIKNODES_LAZLAYEREDCODEC_H

// The layered chunk of point formats 6 to 10: the first record raw, the number of records,
// the byte count of every layer (point14's nine, then one for RGB, two for RGB and NIR, one
// for wave packets, one per extra byte), then the layers themselves. A layer whose values
// never change in the chunk is left empty. A reader decodes only the layers it is asked
// for and skips the others' bytes.

#include "io/laz/LazItems10.h"
#include "io/laz/LazPoint14Codec.h"
#include "io/laz/LazZipVlr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZelvikIO {

// An item that follows point14 (RGB, RGB and NIR, wave packet or extra bytes), with models
// and a last item per scanner channel.
class LazChannelItem {
public:
  LazChannelItem(uint16_t type, unsigned size, bool decoding);
  ~LazChannelItem();
  unsigned layers() const
  {
    return m_type == LAZ_ITEM_BYTE14 ? m_size : (m_type == LAZ_ITEM_RGBNIR14 ? 2 : 1);
  }
  void init(const unsigned char* item, unsigned channel);
  void decode(unsigned char* item, unsigned channel, LazDecoder* dec, const bool* active);
  void encode(const unsigned char* item, unsigned channel, LazEncoder* enc, bool* changed);

  struct Models;

private:
  unsigned char* select(unsigned channel);

  uint16_t m_type;
  unsigned m_size;
  bool m_decoding;
  unsigned m_current = 0;
  bool m_unused[4] = {true, true, true, true};
  std::vector<unsigned char> m_last[4];
  std::unique_ptr<Models> m_models[4];
};

class LazLayeredCodec {
public:
  LazLayeredCodec(const std::vector<LazItem>& items, bool decoding);
  ~LazLayeredCodec();

  bool decode(const unsigned char* data, std::size_t size, uint32_t count, unsigned char* dst,
              unsigned layers, std::string& cause);
  void encode(const unsigned char* records, uint32_t count, std::vector<unsigned char>& out);

private:
  bool wanted(std::size_t layer, unsigned layers) const;

  struct Slot {
    uint16_t type;
    unsigned offset;
    unsigned firstLayer;
    std::unique_ptr<LazChannelItem> item;
  };
  unsigned m_recordLength = 0;
  std::vector<Slot> m_slots;
  std::vector<uint16_t> m_layerItem;
  LazPoint14Codec m_point;
  std::vector<LazDecoder> m_dec;
  std::vector<LazEncoder> m_enc;
  std::vector<std::vector<unsigned char>> m_out;
  std::unique_ptr<bool[]> m_flags;
  std::vector<uint32_t> m_sizes;
};

} // namespace ZelvikIO

#endif
