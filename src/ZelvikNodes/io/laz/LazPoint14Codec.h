#ifndef ZELVIKNODES_LAZPOINT14CODEC_H
#define ZELVIKNODES_LAZPOINT14CODEC_H

// The point14 item of layered LAZ chunks (point formats 6 to 10, version 3): nine layers,
// each its own arithmetic stream, so that a reader decodes only the layers it needs:
// returns and x/y (with the scanner channel), z, classification, flags, intensity, scan
// angle, user data, point source and GPS time. Every scanner channel keeps its own models
// and last point; the codec tells the other items which channel the last point was on.

#include "io/laz/LazItems10.h"

#include <cstdint>
#include <memory>

namespace ZelvikIO {

// The fields of a point14 record.
struct LazPoint14 {
  int32_t x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  uint8_t returnNumber = 0, numReturns = 0, classFlags = 0, channel = 0;
  uint8_t scanDirection = 0, edge = 0, classification = 0, userData = 0;
  int16_t scanAngle = 0;
  uint16_t pointSource = 0;
  uint64_t gpsTime = 0;
  bool gpsChanged = false;

  void read(const unsigned char* record);
  void write(unsigned char* record) const;
};

class LazPoint14Codec {
public:
  enum {
    XY,
    Z,
    CLASSIFICATION,
    FLAGS,
    INTENSITY,
    SCAN_ANGLE,
    USER_DATA,
    POINT_SOURCE,
    GPS_TIME,
    LAYERS
  };

  explicit LazPoint14Codec(bool decoding);
  ~LazPoint14Codec();

  // Starts a chunk on its first record. Decoding reads layer k from decoders[k] when
  // active[k] (XY always); encoding writes every layer and notes in changed[k] whether
  // the layer holds anything the first record does not.
  void initDecode(const unsigned char* item, LazDecoder* decoders, const bool* active);
  void initEncode(const unsigned char* item, LazEncoder* encoders, bool* changed);
  // False when a GPS time names a sequence switch no encoder writes.
  bool decode(unsigned char* item);
  void encode(const unsigned char* item);
  // The context the other items' models follow after the last record: its scanner channel
  // on the chunk's first record and where the channel switched, else 0, as the format's
  // reference coder hands it on.
  unsigned itemContext() const { return m_itemContext; }

  struct Context;

private:
  Context& context(unsigned channel, const LazPoint14& from);
  void decodeReturns(Context& c, uint32_t changed, LazPoint14& last);
  bool decodeAttributes(Context& c, uint32_t changed, unsigned cpr, LazPoint14& last);
  void encodeReturns(Context& c, uint32_t changed, const LazPoint14& p, const LazPoint14& last);
  void encodeAttributes(Context& c, const LazPoint14& p, const LazPoint14& last, unsigned cpr);

  bool m_decoding;
  unsigned m_current = 0;
  unsigned m_itemContext = 0;
  std::unique_ptr<Context> m_contexts[4];
  LazDecoder* m_dec = nullptr;
  const bool* m_active = nullptr;
  LazEncoder* m_enc = nullptr;
  bool* m_changed = nullptr;
};

} // namespace ZelvikIO

#endif
