#ifndef ZELVIK_TESTS_THREADCAP_H
#define ZELVIK_TESTS_THREADCAP_H

#include <ZelvikNodes/ZelvikNodes.h>

#include <sched.h>

#include <chrono>
#include <thread>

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

// Cores this process may run on (its affinity mask), which is what the library's threads
// follow; std::thread::hardware_concurrency counts the machine's.
inline int usableCores()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return CPU_COUNT(&set);
}

// Waits, up to 10 s, until helped() answers true: a test's view calls it on its first read
// on the calling thread, so that the library's threads get their share of a pass or frame
// however loaded the machine is. Work left to the calling thread alone only takes longer.
template <class Helped> void waitForHelp(const Helped& helped)
{
  for (int ms = 0; ms < 10000 && !helped(); ++ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace zelvik_test

#endif
