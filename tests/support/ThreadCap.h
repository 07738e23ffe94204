#ifndef ZELVIK_TESTS_THREADCAP_H
#define ZELVIK_TESTS_THREADCAP_H

#include <ZelvikNodes/ZelvikNodes.h>

namespace zelvik_test {

// Sets the library's thread cap (ZelvikNodes::setMaxThreads) for the lifetime of the object.
class ThreadCap {
public:
  explicit ThreadCap(int count)
    : m_previous(ZelvikNodes::getMaxThreads())
  {
    ZelvikNodes::setMaxThreads(count);
  }
  ~ThreadCap() { ZelvikNodes::setMaxThreads(m_previous); }
  ThreadCap(const ThreadCap&) = delete;
  ThreadCap& operator=(const ThreadCap&) = delete;

private:
  int m_previous;
};

} // namespace zelvik_test

#endif
