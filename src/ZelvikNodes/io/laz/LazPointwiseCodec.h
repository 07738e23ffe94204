#ifndef ZELVIKNODES_LAZPOINTWISECODEC_H
#define ZELVIKNODES_LAZPOINTWISECODEC_H

// The pointwise chunk of point formats 0 to 5: the first record raw, then one arithmetic
// stream holding every later record's items in the order the LASzip record lists them, in
// item version 2 or, as LASzip's first releases wrote them, 1.

#include "io/laz/LazItems10.h"
#include "io/laz/LazItemsV1.h"
#include "io/laz/LazZipVlr.h"

#include <memory>
#include <string>
#include <vector>

namespace ZelvikIO {

class LazPointwiseCodec {
public:
  LazPointwiseCodec(const std::vector<LazItem>& items, bool decoding);

  bool decode(const unsigned char* data, std::size_t size, uint32_t count, unsigned char* dst,
              std::string& cause);
  void encode(const unsigned char* records, uint32_t count, std::vector<unsigned char>& out);

private:
  enum Kind { POINT, POINT_V1, GPS, GPS_V1, RGB, RGB_V1, WAVE, BYTES, BYTES_V1 };
  struct Slot {
    Kind kind;
    uint16_t offset;
  };

  void init(const unsigned char* record);
  // Calls visit(codec) with the codec of `slot`.
  template <class Visit> void visit(const Slot& slot, const Visit& visit);

  std::vector<Slot> m_slots;
  unsigned m_recordLength = 0;
  std::unique_ptr<LazPoint10Codec> m_point;
  std::unique_ptr<LazGpsTimeCodec> m_gps;
  std::unique_ptr<LazRgb12Codec> m_rgb;
  std::unique_ptr<LazWave13Codec> m_wave;
  std::unique_ptr<LazBytes10Codec> m_bytes;
  std::unique_ptr<LazPoint10V1Codec> m_point1;
  std::unique_ptr<LazGpsTimeV1Codec> m_gps1;
  std::unique_ptr<LazRgb12V1Codec> m_rgb1;
  std::unique_ptr<LazBytesV1Codec> m_bytes1;
  LazDecoder m_dec;
  LazEncoder m_enc;
};

} // namespace ZelvikIO

#endif
