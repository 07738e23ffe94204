#ifndef ZELVIKNODES_PARALLELFOR_H
#define ZELVIKNODES_PARALLELFOR_H

// Internal: the library's passes over a whole grid or cloud (value range, normals cache,
// tile boxes, bucketing) cut their items into contiguous chunks and run the chunks on the
// library's threads. A pass whose chunks each keep their own partial result and combines
// them in chunk order gets the same result for any number of chunks, which is what keeps
// the parallel passes bit for bit equal to the serial ones.

#include <cstdint>

namespace ZelvikUtil {

// Most chunks one pass is cut into, so that per-chunk partial results fit on the stack.
const int kMaxChunks = 256;

// Threads a pass may use: the host's cap (ZelvikNodes::setMaxThreads), else every core the
// process may run on. At least 1.
int threadCount();
// 0 or less: every core; 1: every pass runs serially on the calling thread.
void setThreadCap(int count);
int getThreadCap();

// Number of chunks for `count` items, none of fewer than `grain` items, a few per thread,
// at most kMaxChunks; 1 when one thread is allowed or `concurrent` is false.
int chunkCount(int64_t count, int64_t grain, bool concurrent = true);

// First item of chunk `chunk` out of `numChunks` over `count` items; chunk k covers
// [chunkBegin(count, n, k), chunkBegin(count, n, k + 1)).
inline int64_t chunkBegin(int64_t count, int numChunks, int chunk)
{
  return count / numChunks * chunk + count % numChunks * chunk / numChunks;
}

// Runs run(body, k) once for every chunk k < numChunks, on up to threadCount() threads, and
// returns when all have run. With one chunk it runs on the calling thread.
void runChunks(int numChunks, void (*run)(const void* body, int chunk), const void* body);

// The library's threads kept for work a caller repeats, such as every frame's: the arena
// is made once for a number of threads and made again only when that number changes, so a
// repeated call asks for no memory of its own.
class Workers {
public:
  Workers();
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs beside(context) on the calling thread while the library's other threads run
  // run(body, k) for every chunk k < numChunks; the calling thread then helps with the
  // chunks left, and the call returns when all have run. With one thread allowed, or
  // `concurrent` false, beside runs first and then every chunk in order, all on the calling
  // thread.
  void runChunksBeside(int numChunks, void (*run)(const void* body, int chunk),
                       const void* body, void (*beside)(void* context), void* context,
                       bool concurrent);

private:
  struct Arena;
  Arena* m_arena;
};

// Calls body(chunk, begin, end) for the numChunks chunks of [0, count).
template <class Body> void forEachChunk(int64_t count, int numChunks, const Body& body)
{
  if (numChunks <= 1) {
    body(0, int64_t(0), count);
    return;
  }
  struct Pass {
    const Body& body;
    int64_t count;
    int numChunks;
  } pass{body, count, numChunks};
  runChunks(
    numChunks,
    [](const void* context, int chunk) {
      const Pass& p = *static_cast<const Pass*>(context);
      p.body(chunk, chunkBegin(p.count, p.numChunks, chunk),
             chunkBegin(p.count, p.numChunks, chunk + 1));
    },
    &pass);
}

} // namespace ZelvikUtil

#endif
