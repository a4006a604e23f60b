// A loopback latency shim: a TCP forwarder that holds every chunk, in each
// direction, for a one-way delay before passing it on, so that a server on
// loopback answers as if it were far away. Connection set-up costs a round
// trip too: what a client sends first leaves no earlier than two one-way
// delays after its connection was accepted, as it would after a handshake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "http_client.h"

namespace bench {

class LatencyShim {
 public:
  // Listens on 127.0.0.1:listen_port and forwards each connection to
  // 127.0.0.1:target_port. Throws BenchError when it cannot listen.
  LatencyShim(std::uint16_t listen_port, std::uint16_t target_port, int one_way_ms);
  ~LatencyShim();
  LatencyShim(const LatencyShim&) = delete;
  LatencyShim& operator=(const LatencyShim&) = delete;

  // Stops listening: from now on connections are refused, as by a server
  // that is gone. Connections already made go on.
  void StopListening();
  // Connections accepted so far, used or not: a real server pays for each.
  long Accepted() const { return accepted_; }

 private:
  void AcceptLoop();
  void Serve(Fd client, std::chrono::steady_clock::time_point accepted);

  std::uint16_t target_port_;
  int one_way_ms_;
  Fd listener_;
  std::atomic<bool> listening_{true};
  std::atomic<long> accepted_{0};
  std::atomic<bool> stopping_{false};
  struct Connection {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mu_;
  std::list<Connection> connections_;
  std::thread accept_thread_;
};

}  // namespace bench
