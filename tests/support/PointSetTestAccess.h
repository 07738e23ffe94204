#ifndef ZELVIK_TESTS_POINTSETTESTACCESS_H
#define ZELVIK_TESTS_POINTSETTESTACCESS_H

// A point-set node whose per-frame state and buckets the tests can read.

#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/ZelvikPointSet.h>

#include <Inventor/lists/SbPList.h>

namespace zelvik_test {

class PointSetProbe : public ZelvikPointSet {
public:
  using ZelvikPointSet::m_buckets;
  using ZelvikPointSet::m_maxPoint;
  using ZelvikPointSet::m_numBucketsX;
  using ZelvikPointSet::m_numBucketsY;
  using ZelvikPointSet::m_numBucketsZ;
  using ZelvikPointSet::m_numVisibleBuckets;
  using ZelvikPointSet::m_hackPickRadius;
  using ZelvikPointSet::m_samplingStep;
  using ZelvikPointSet::m_sendTexCoords;
  using ZelvikPointSet::m_visibleBuckets;

  PointSetProbe() = default;
  PointSetProbe(const PointSetProbe& other) : ZelvikPointSet(other) {}
  PointSetProbe& operator=(const PointSetProbe& other)
  {
    ZelvikPointSet::operator=(other);
    return *this;
  }

  int bucketCount() const { return m_buckets != nullptr ? m_buckets->getLength() : 0; }
  OivPSBucket* bucket(int position) const
  {
    return static_cast<OivPSBucket*>((*m_buckets)[position]);
  }
  // The bucket drawn at position v of the last frame's drawing order.
  OivPSBucket* visibleBucket(int v) const { return bucket(m_visibleBuckets[v]); }

protected:
  ~PointSetProbe() override = default;
};

} // namespace zelvik_test

#endif
