// The library's thread counts follow the cores the process may run on (its affinity mask, as
// `taskset` sets it), not the machine's: each case runs in a child process that restricts its
// own mask before the thread pool first starts, and reports what a pass used.

#include "ThreadCap.h"
#include "util/ParallelFor.h"

#include <ZelvikNodes/ZelvikNodes.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Threads that ran the chunks of one pass of many chunks, each long enough to be shared.
int threadsOfOnePass()
{
  std::mutex mutex;
  std::set<std::thread::id> seen;
  const int numChunks = ZelvikUtil::chunkCount(1 << 20, 1, true);
  ZelvikUtil::forEachChunk(1 << 20, numChunks, [&](int, int64_t, int64_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(mutex);
    seen.insert(std::this_thread::get_id());
  });
  return int(seen.size());
}

// Runs `child` in a process whose mask holds the first `cores` cores of this one's, and
// returns its exit code.
template <class Child> int inChildOnCores(int cores, const Child& child)
{
  cpu_set_t mine;
  CPU_ZERO(&mine);
  sched_getaffinity(0, sizeof mine, &mine);
  cpu_set_t fewer;
  CPU_ZERO(&fewer);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cores; ++cpu)
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &fewer);
      ++kept;
    }
  const pid_t pid = fork();
  if (pid == 0) {
    if (sched_setaffinity(0, sizeof fewer, &fewer) != 0)
      _exit(100);
    _exit(child());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ThreadAffinity, passesUseTheCoresOfTheMask)
{
  if (zelvik_test::usableCores() < 3)
    GTEST_SKIP() << "needs a mask of at least 3 cores to restrict";
  EXPECT_EQ(inChildOnCores(2, [] { return ZelvikUtil::threadCount(); }), 2);
  EXPECT_EQ(inChildOnCores(2, [] { return threadsOfOnePass(); }), 2);
  EXPECT_EQ(inChildOnCores(1, [] { return ZelvikUtil::chunkCount(1 << 20, 1, true); }), 1);
  // A cap above the mask is the mask; one below it holds.
  EXPECT_EQ(inChildOnCores(2, [] {
              ZelvikNodes::setMaxThreads(8);
              return ZelvikUtil::threadCount();
            }),
            2);
  EXPECT_EQ(inChildOnCores(2, [] {
              ZelvikNodes::setMaxThreads(1);
              return threadsOfOnePass();
            }),
            1);
}

} // namespace
