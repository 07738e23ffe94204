/*
 * A small HTTP server on the loopback interface that serves files below a root directory, whole or
 * by byte range. One thread accepts connections and starts a thread for each; that thread splits
 * its input into requests and answers them in turn until the peer leaves, an answer fails or the
 * server stops. m_mutex guards the lists of descriptors and threads, which stop() uses to wake and
 * join everything. Latency can be added to each answer, and requests and body bytes are counted.
 */
#include "RangeHttpServer.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvik_test {

namespace {

bool sendAll(int fd, const char* data, size_t size)
{
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE would end the test process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    data += sent;
    size -= size_t(sent);
  }
  return true;
}

// The value of header `name` (lower case) in `head`, or empty.
std::string header(const std::string& head, const char* name)
{
  std::string lower(head);
  for (char& c : lower)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break makes the name match only at the start of a header line, not inside
  // another name or value.
  const std::string key = std::string("\r\n") + name + ":";
  const size_t at = lower.find(key);
  if (at == std::string::npos)
    return std::string();
  size_t begin = at + key.size();
  while (begin < head.size() && head[begin] == ' ')
    ++begin;
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

} // namespace

RangeHttpServer::RangeHttpServer(const std::string& root, int latencyMs)
  : m_root(root), m_latencyMs(latencyMs)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below, so servers in
  // parallel tests do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return;
  }
  // Set before the thread starts, because acceptLoop reads it.
  m_listener = fd;
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread([this] { acceptLoop(); });
}

RangeHttpServer::~RangeHttpServer()
{
  stop();
}

std::string RangeHttpServer::url(const std::string& name) const
{
  return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name;
}

void RangeHttpServer::stop()
{
  if (m_listener < 0)
    return;
  // The order matters. The flag and the shutdown end accept, and joining the acceptor ensures that
  // no connection is added afterwards. Only then are the open connections shut down, which wakes
  // threads waiting in recv.
  m_stopping = true;
  ::shutdown(m_listener, SHUT_RDWR);
  m_acceptor.join();
  ::close(m_listener);
  m_listener = -1;
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int fd : m_fds)
      ::shutdown(fd, SHUT_RDWR);
    connections.swap(m_connections);
  }
  // Joined without the lock, since serve takes m_mutex before it ends and would otherwise wait
  // forever.
  for (std::thread& connection : connections)
    connection.join();
}

void RangeHttpServer::acceptLoop()
{
  while (!m_stopping) {
    const int fd = ::accept(m_listener, nullptr, nullptr);
    if (fd < 0)
      return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fds.push_back(fd);
    // Threads of closed connections stay in this list until stop() joins them.
    m_connections.emplace_back([this, fd] { serve(fd); });
  }
}

void RangeHttpServer::serve(int fd)
{
  std::string pending;
  char buffer[4096];
  while (!m_stopping) {
    const size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Keeps the line break of the last header, so header() finds an end for its value. Bytes
      // after the blank line stay in pending as the start of the next request.
      const std::string head = pending.substr(0, end + 2);
      pending.erase(0, end + 4);
      if (!answer(fd, head))
        break;
      continue;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
      break;
    pending.append(buffer, size_t(got));
  }
  // The descriptor is removed and closed under one lock. Otherwise stop() could shut down a number
  // that the system had already given to something else.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t k = 0; k < m_fds.size(); ++k)
    if (m_fds[k] == fd) {
      m_fds.erase(m_fds.begin() + long(k));
      break;
    }
  ::close(fd);
}

bool RangeHttpServer::answer(int fd, const std::string& head)
{
  ++m_requests;
  if (m_latencyMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(m_latencyMs));
  const size_t space = head.find(' ');
  const size_t space2 = head.find(' ', space + 1);
  const std::string method = head.substr(0, space);
  std::string path = head.substr(space + 1, space2 - space - 1);
  path = path.substr(0, path.find('?'));
  const std::string file = m_root + path;
  struct stat info;
  if (path.find("..") != std::string::npos || ::stat(file.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    const char* missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    return sendAll(fd, missing, std::strlen(missing));
  }
  const uint64_t size = uint64_t(info.st_size);
  uint64_t first = 0, last = size > 0 ? size - 1 : 0;
  const std::string range = header(head, "range");
  const bool partial = range.compare(0, 6, "bytes=") == 0 && size > 0;
  if (partial) {
    unsigned long long a = 0, b = 0;
    // An open range such as bytes=900- parses one number and runs to the end. An end beyond the
    // file is cut: for 1000 bytes, 900-1999 becomes 900-999, which is 100 bytes.
    const int parsed = std::sscanf(range.c_str() + 6, "%llu-%llu", &a, &b);
    first = a;
    if (parsed == 2 && b < last)
      last = b;
    if (first > last) {
      const std::string refused = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                  std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
      return sendAll(fd, refused.data(), refused.size());
    }
  }
  const uint64_t length = size > 0 ? last - first + 1 : 0;
  std::string reply = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  reply += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n";
  if (partial)
    reply += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
             std::to_string(size) + "\r\n";
  reply += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  if (!sendAll(fd, reply.data(), reply.size()))
    return false;
  // HEAD gets the same headers as GET, including the length, but no body.
  if (method == "HEAD")
    return true;
  const int in = ::open(file.c_str(), O_RDONLY);
  if (in < 0)
    return false;
  std::vector<char> chunk(1 << 16);
  uint64_t at = first, left = length;
  bool ok = true;
  while (ok && left > 0) {
    const size_t want = size_t(left < chunk.size() ? left : chunk.size());
    const ssize_t got = ::pread(in, chunk.data(), want, off_t(at));
    // A file that shrank meanwhile reads 0 bytes. The promised length can then no longer be met,
    // so the answer fails and serve closes the connection.
    ok = got > 0 && sendAll(fd, chunk.data(), size_t(got));
    if (ok) {
      m_bytesSent += uint64_t(got);
      at += uint64_t(got);
      left -= uint64_t(got);
    }
  }
  ::close(in);
  return ok;
}

} // namespace zelvik_test
