/*
 * Implements three witnesses for the tests: an inotify watch that counts opens of one file, a
 * loopback HTTP server that serves one body with byte ranges, and a capture that sends stderr to
 * an unlinked temporary file. The server runs an acceptor thread plus one thread per connection,
 * and they share m_Stop and m_Connections. Its destructor sets the stop flag before joining every
 * thread. StderrCapture restores stderr in Text(), which the destructor also calls, so captured
 * lines are always echoed back.
 */
#include "ConfinementWitnesses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

OpenWatch::OpenWatch(const std::string& path) {
  // Non-blocking, so TakeOpens stops once the queue is drained instead of waiting for the next
  // open.
  m_Notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_Notify >= 0) m_Watch = inotify_add_watch(m_Notify, path.c_str(), IN_OPEN);
}

OpenWatch::~OpenWatch() {
  if (m_Notify >= 0) close(m_Notify);
}

int OpenWatch::TakeOpens() {
  int opens = 0;
  alignas(inotify_event) char buffer[4096];
  while (true) {
    const ssize_t length = read(m_Notify, buffer, sizeof buffer);
    // With no events left, read fails with EAGAIN, which ends the count.
    if (length <= 0) return opens;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_OPEN) != 0) ++opens;
      // Each record is the fixed header followed by len bytes of name, so the next record starts
      // after both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

LoopbackServer::LoopbackServer(std::string body) : m_Body(std::move(body)) {
  m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so bind picks a free one and getsockname reads it back into address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_Listener < 0 || bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_Listener, 16) != 0 || getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  m_Port = ntohs(address.sin_port);
  m_Acceptor = std::thread([this] { Accept(); });
}

LoopbackServer::~LoopbackServer() {
  m_Stop = true;
  if (m_Acceptor.joinable()) m_Acceptor.join();
  for (std::thread& server : m_Servers) server.join();
  if (m_Listener >= 0) close(m_Listener);
}

std::string LoopbackServer::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(m_Port) + "/" + name;
}

void LoopbackServer::Accept() {
  while (!m_Stop) {
    pollfd waiting{m_Listener, POLLIN, 0};
    // The 50 ms timeout lets the loop see m_Stop even when no client connects.
    if (poll(&waiting, 1, 50) <= 0) continue;
    const int connection = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++m_Connections;
    // One thread a connection: a client may hold one open while it opens the next.
    std::lock_guard<std::mutex> lock(m_ServersLock);
    m_Servers.emplace_back([this, connection] {
      Serve(connection);
      close(connection);
    });
  }
}

void LoopbackServer::Serve(int connection) const {
  std::string request;
  char chunk[1024];
  // Reads only up to the blank line that ends the headers, which is all the range parsing needs.
  while (request.find("\r\n\r\n") == std::string::npos && !m_Stop) {
    pollfd waiting{connection, POLLIN, 0};
    if (poll(&waiting, 1, 50) <= 0) continue;
    const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    request.append(chunk, static_cast<size_t>(got));
  }
  const uint64_t size = m_Body.size();
  uint64_t first = 0, last = size > 0 ? size - 1 : 0;
  bool ranged = false;
  const size_t range = request.find("Range: bytes=");
  if (range != std::string::npos) {
    // With only a start given, sscanf returns 1 and last keeps the final byte: for a 1000-byte
    // body, "bytes=100-" serves 100 to 999, count 900.
    ranged = std::sscanf(request.c_str() + range, "Range: bytes=%" SCNu64 "-%" SCNu64, &first, &last) >= 1;
    if (last >= size) last = size - 1;
  }
  std::string header;
  // An empty body also lands here, since first 0 is not below size 0.
  if (first >= size) {
    header = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(connection, header.data(), header.size(), MSG_NOSIGNAL);
    return;
  }
  const uint64_t count = last - first + 1;
  header = std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
           "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
           std::to_string(count) + "\r\n";
  if (ranged)
    header += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
              std::to_string(size) + "\r\n";
  header += "Connection: close\r\n\r\n";
  if (send(connection, header.data(), header.size(), MSG_NOSIGNAL) < 0) return;
  for (uint64_t sent = 0; sent < count && !m_Stop;) {
    const ssize_t n = send(connection, m_Body.data() + first + sent, count - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away, as it does after a seek
    sent += static_cast<uint64_t>(n);
  }
}

StderrCapture::StderrCapture() {
  char path[] = "/tmp/velmora-stderr-XXXXXX";
  m_File = mkstemp(path);
  if (m_File < 0) return;
  // Unlinked at once, so the file disappears when its last descriptor closes.
  unlink(path);
  // Flushed first, so output already buffered goes to the real stderr, not the file.
  std::fflush(stderr);
  m_Saved = dup(STDERR_FILENO);
  dup2(m_File, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  Text();
  if (m_File >= 0) close(m_File);
}

std::string StderrCapture::Text() {
  // A second call finds m_Saved reset and returns nothing.
  if (m_Saved < 0) return {};
  std::fflush(stderr);
  dup2(m_Saved, STDERR_FILENO);
  close(m_Saved);
  m_Saved = -1;
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    // pread from offset 0 reads everything, whatever offset the writes through stderr left on the
    // file.
    const ssize_t got = pread(m_File, chunk, sizeof chunk, at);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
    at += got;
  }
  // Shown again, so that a failing test still has its messages.
  std::fputs(text.c_str(), stderr);
  return text;
}
