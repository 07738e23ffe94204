#include "util/ParallelFor.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace ZelvikUtil {

namespace {

// Chunks per thread: enough for the threads to even out uneven chunks between them.
const int kChunksPerThread = 4;

std::atomic<int> threadCap(0);

// Every chunk, spread over the threads of the arena the caller runs in.
void forAllChunks(int numChunks, void (*run)(const void* body, int chunk), const void* body)
{
  oneapi::tbb::parallel_for(
    oneapi::tbb::blocked_range<int>(0, numChunks, 1),
    [&](const oneapi::tbb::blocked_range<int>& range) {
      for (int chunk = range.begin(); chunk < range.end(); ++chunk)
        run(body, chunk);
    },
    oneapi::tbb::simple_partitioner());
}

} // namespace

int threadCount()
{
  const int cores = std::max(oneapi::tbb::info::default_concurrency(), 1);
  const int cap = threadCap.load(std::memory_order_relaxed);
  return cap > 0 ? std::min(cap, cores) : cores;
}

void setThreadCap(int count)
{
  threadCap.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

int getThreadCap()
{
  return threadCap.load(std::memory_order_relaxed);
}

int chunkCount(int64_t count, int64_t grain, bool concurrent)
{
  const int threads = concurrent ? threadCount() : 1;
  if (threads <= 1 || count <= 0)
    return 1;
  const int64_t byGrain = count / std::max<int64_t>(grain, 1);
  const int64_t wanted = std::min<int64_t>(int64_t(threads) * kChunksPerThread, kMaxChunks);
  return int(std::max<int64_t>(std::min(byGrain, wanted), 1));
}

void runChunks(int numChunks, void (*run)(const void* body, int chunk), const void* body)
{
  const int threads = std::min(threadCount(), numChunks);
  if (threads <= 1) {
    for (int chunk = 0; chunk < numChunks; ++chunk)
      run(body, chunk);
    return;
  }
  // An arena of its own caps this pass without touching the thread pool of a host that
  // uses the same library for its own work.
  oneapi::tbb::task_arena arena(threads);
  arena.execute([&] { forAllChunks(numChunks, run, body); });
}

struct Workers::Arena {
  oneapi::tbb::task_arena arena;
  int threads;
};

Workers::Workers()
  : m_arena(nullptr)
{
}

Workers::~Workers()
{
  delete m_arena;
}

void Workers::runChunksBeside(int numChunks, void (*run)(const void* body, int chunk),
                              const void* body, void (*beside)(void* context), void* context,
                              bool concurrent)
{
  const int threads = concurrent ? std::min(threadCount(), numChunks + 1) : 1;
  if (threads > 1 && (m_arena == nullptr || m_arena->threads != threads)) {
    delete m_arena;
    m_arena = new (std::nothrow) Arena{oneapi::tbb::task_arena(threads), threads};
  }
  if (threads <= 1 || m_arena == nullptr) {
    beside(context);
    for (int chunk = 0; chunk < numChunks; ++chunk)
      run(body, chunk);
    return;
  }
  // Work enqueued in the arena is taken up by its worker threads while the calling thread,
  // outside the arena, runs beside; it joins the arena afterwards to help and to wait.
  oneapi::tbb::task_group group;
  m_arena->arena.enqueue(group.defer([&] { forAllChunks(numChunks, run, body); }));
  beside(context);
  m_arena->arena.execute([&] { group.wait(); });
}

} // namespace ZelvikUtil
