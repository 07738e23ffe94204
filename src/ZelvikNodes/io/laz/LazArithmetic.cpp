/*
 * Adapts the probabilities of the bit and symbol models and closes an encoded stream. The inline
 * coder calls count each value they code and call update() when untilUpdate reaches zero; it turns
 * the counts into fixed-point probabilities and lengthens the cycle up to a cap. A symbol model
 * needs create() before any other call, as its arrays all lie in m_storage.
 */
#include "io/laz/LazArithmetic.h"

namespace ZelvikIO {

void LazBitModel::update()
{
  if ((bitCount += updateCycle) > kLazBitMaxCount) {
    bitCount = (bitCount + 1) >> 1;
    bit0Count = (bit0Count + 1) >> 1;
    // Equal counts would leave the bit 1 an empty interval, so the total stays larger than the
    // count of zeros.
    if (bit0Count == bitCount)
      ++bitCount;
  }
  const uint32_t scale = 0x80000000u / bitCount;
  bit0Prob = (bit0Count * scale) >> (31 - kLazBitShift);
  updateCycle = (5 * updateCycle) >> 2;
  if (updateCycle > 64)
    updateCycle = 64;
  untilUpdate = updateCycle;
}

void LazSymbolModel::create(uint32_t symbolCount, bool decoding)
{
  symbols = symbolCount;
  lastSymbol = symbolCount - 1;
  tableSize = tableShift = 0;
  if (decoding && symbolCount > 16) {
    uint32_t tableBits = 3;
    // For 256 symbols this stops at 6 bits: 64 slots and a shift of 15 - 6 = 9.
    while (symbolCount > (1u << (tableBits + 2)))
      ++tableBits;
    tableSize = 1u << tableBits;
    tableShift = kLazSymbolShift - tableBits;
  }
  m_storage.assign(2 * symbolCount + (tableSize ? tableSize + 2 : 0), 0);
  distribution = m_storage.data();
  counts = distribution + symbolCount;
  table = tableSize ? counts + symbolCount : nullptr;
  init();
}

void LazSymbolModel::init()
{
  totalCount = 0;
  // Added to a total of 0, this gives update() the sum of the counts, all 1 here.
  updateCycle = symbols;
  for (uint32_t k = 0; k < symbols; ++k)
    counts[k] = 1;
  update();
  untilUpdate = updateCycle = (symbols + 6) >> 1;
}

void LazSymbolModel::update()
{
  if ((totalCount += updateCycle) > kLazSymbolMaxCount) {
    totalCount = 0;
    for (uint32_t n = 0; n < symbols; ++n)
      totalCount += (counts[n] = (counts[n] + 1) >> 1);
  }
  uint32_t sum = 0;
  const uint32_t scale = 0x80000000u / totalCount;
  if (!table) {
    for (uint32_t k = 0; k < symbols; ++k) {
      distribution[k] = (scale * sum) >> (31 - kLazSymbolShift);
      sum += counts[k];
    }
  } else {
    uint32_t s = 0;
    for (uint32_t k = 0; k < symbols; ++k) {
      distribution[k] = (scale * sum) >> (31 - kLazSymbolShift);
      sum += counts[k];
      const uint32_t w = distribution[k] >> tableShift;
      // Each slot gets the last symbol starting before it, so table[t] and table[t + 1] bracket
      // the decoder's search.
      while (s < w)
        table[++s] = k - 1;
    }
    table[0] = 0;
    while (s <= tableSize)
      table[++s] = symbols - 1;
  }
  updateCycle = (5 * updateCycle) >> 2;
  const uint32_t maxCycle = (symbols + 6) << 3;
  if (updateCycle > maxCycle)
    updateCycle = maxCycle;
  untilUpdate = updateCycle;
}

void LazEncoder::done()
{
  const uint32_t initBase = m_base;
  bool anotherByte = true;
  // Either branch picks a value inside the final interval and appends four bytes in all: one from
  // renorm() and three zeros, or two and two.
  if (m_length > 2 * kLazMinLength) {
    m_base += kLazMinLength;
    m_length = kLazMinLength >> 1;
  } else {
    m_base += kLazMinLength >> 1;
    m_length = kLazMinLength >> 9;
    anotherByte = false;
  }
  if (initBase > m_base)
    carry();
  renorm();
  m_out->push_back(0);
  m_out->push_back(0);
  if (anotherByte)
    m_out->push_back(0);
}

} // namespace ZelvikIO
