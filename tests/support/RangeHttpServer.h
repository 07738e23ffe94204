#ifndef ZELVIK_TESTS_RANGEHTTPSERVER_H
#define ZELVIK_TESTS_RANGEHTTPSERVER_H

// A small HTTP/1.1 file server on 127.0.0.1 for the tests and benchmarks that read rasters
// through GDAL's /vsicurl/: it answers HEAD and GET, a GET with "Range: bytes=a-b" with 206
// and a Content-Range, keeps connections open between requests, and counts the requests and
// the body bytes it sent. Started on construction on a free port, stopped by stop() or the
// destructor.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvik_test {

class RangeHttpServer {
public:
  // Serves the files under `root`; every request waits `latencyMs` before it is answered.
  explicit RangeHttpServer(const std::string& root, int latencyMs = 0);
  ~RangeHttpServer();
  RangeHttpServer(const RangeHttpServer&) = delete;
  RangeHttpServer& operator=(const RangeHttpServer&) = delete;

  bool running() const { return m_listener >= 0; }
  int port() const { return m_port; }
  // "http://127.0.0.1:PORT/" + name.
  std::string url(const std::string& name) const;
  uint64_t bytesSent() const { return m_bytesSent.load(); }
  uint64_t requests() const { return m_requests.load(); }
  void stop();

private:
  void acceptLoop();
  void serve(int fd);
  // Answers one request; false when the connection is to close.
  bool answer(int fd, const std::string& head);

  std::string m_root;
  int m_latencyMs;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<uint64_t> m_bytesSent{0};
  std::atomic<uint64_t> m_requests{0};
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::vector<std::thread> m_connections;
  std::vector<int> m_fds;
};

} // namespace zelvik_test

#endif
