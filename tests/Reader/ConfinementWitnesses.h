// Witnesses of what a reader reaches besides its own file: opens of a watched
// file by any process (inotify reports each one as it happens, with no
// tracing of the process), connections to a loopback listener, and the lines
// the module writes on stderr.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Counts opens of one file from the moment it is made.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Watching() const { return m_Watch >= 0; }
  // Opens of the file since the watch began or since the last call.
  int TakeOpens();

 private:
  int m_Notify = -1;
  int m_Watch = -1;
};

// A minimal HTTP/1.1 server on 127.0.0.1 that serves one body at every path,
// honouring byte ranges, and counts the connections it accepts.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string body);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return m_Port; }
  std::string Url(const std::string& name) const;
  int Connections() const { return m_Connections.load(); }

 private:
  void Accept();
  void Serve(int connection) const;

  std::string m_Body;
  int m_Listener = -1;
  int m_Port = 0;
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Connections{0};
  std::thread m_Acceptor;
  std::mutex m_ServersLock;
  std::vector<std::thread> m_Servers;
};

// Sends this process's stderr to a file until Text() is called.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores stderr and returns what was written meanwhile.
  std::string Text();

 private:
  int m_Saved = -1;
  int m_File = -1;
};
