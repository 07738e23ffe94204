#ifndef ZELVIK_TESTS_COUNTINGCLOUD_H
#define ZELVIK_TESTS_COUNTINGCLOUD_H

#include <ZelvikNodes/OivArrayToPointSetAdaptor.h>

#include <atomic>
#include <cstdint>

namespace zelvik_test {

// A cloud view over an array that counts the points read through it.
class CountingCloud : public OivArrayToPointSetAdaptor {
public:
  CountingCloud(float* values, int num) : OivArrayToPointSetAdaptor(values, num) {}
  const float* getPoint(int index) const override
  {
    m_reads.fetch_add(1, std::memory_order_relaxed);
    return OivArrayToPointSetAdaptor::getPoint(index);
  }
  uint64_t reads() const { return m_reads.load(); }

private:
  mutable std::atomic<uint64_t> m_reads{0};
};

} // namespace zelvik_test

#endif
