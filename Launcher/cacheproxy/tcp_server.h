// A thread-per-connection TCP server: one listener thread, one small-stack
// thread for each connection served at once (threads are kept a while for
// the next connection), a cap on connections served at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "os/socket.h"

namespace cacheproxy {

class TcpServer;

// What a connection's handler gets: the accepted socket, and a way to let
// Stop reach the other sockets the handler opens.
class TcpConnection {
 public:
  os::Socket& socket() { return socket_; }
  // Registers another socket of this connection so that Stop can wake it.
  void Track(os::Socket* s);
  void Untrack(os::Socket* s);
  // Runs change (a close, a new connection put in its place) on a tracked
  // socket under the connection's lock, so that Stop never shuts down a
  // descriptor while it is closed or reused; a socket put in place while
  // the server stops is shut down at once.
  void ChangeTracked(os::Socket* s, const std::function<void()>& change);

 private:
  friend class TcpServer;
  TcpConnection(TcpServer& server, os::Socket s) : server_(server), socket_(std::move(s)) {}
  void ShutdownAll();  // server mutex held

  TcpServer& server_;
  os::Socket socket_;
  // Its own lock rather than the server's: connections track and untrack
  // sockets several times each, and one lock for all of them made them
  // wait for each other. Stop takes the server's lock, then this one.
  std::mutex mu_;
  std::list<os::Socket*> tracked_;
  std::list<TcpConnection*>::iterator place_;  // in the server's live list
};

class TcpServer {
 public:
  using Handler = std::function<void(TcpConnection&)>;

  struct Settings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    int listen_queue = 1000;
    int max_connections = 1000;
    std::size_t thread_stack = 256 * 1024;
  };

  explicit TcpServer(Handler handler) : handler_(std::move(handler)) {}
  ~TcpServer() { Stop(); }
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds, listens and starts accepting; throws os::SocketError.
  void Start(const Settings& settings);
  // Stops accepting, wakes every connection and waits for their threads.
  void Stop();
  std::uint16_t port() const { return port_; }
  int connection_count();

 private:
  friend class TcpConnection;
  static constexpr int kMaxIdleWorkers = 64;
  static constexpr std::chrono::seconds kIdleWorkerLifetime{5};

  void AcceptLoop();
  void Work(TcpConnection* connection);
  void Serve(TcpConnection* connection);

  Handler handler_;
  Settings settings_;
  os::Socket listener_;
  std::thread listener_thread_;
  std::uint16_t port_ = 0;

  std::mutex mu_;
  std::condition_variable changed_;  // a connection or a worker ended
  std::condition_variable work_;     // a connection waits for an idle worker
  std::list<TcpConnection*> live_;
  std::deque<TcpConnection*> pending_;
  int workers_ = 0;
  int idle_workers_ = 0;
  // Written under mu_; read by connections under their own lock.
  std::atomic<bool> stopping_{false};
};

}  // namespace cacheproxy
