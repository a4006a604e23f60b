#include "latency_shim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting thread looks whether the shim is being taken down.
constexpr int kStopCheckMs = 100;

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the sender has closed its side
};

int MsUntil(Clock::time_point t) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return int(std::clamp<long long>(ms, 0, kStopCheckMs));
}

bool SendAllTo(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += std::size_t(n);
  }
  return true;
}

// Carries one direction: each chunk read from `from` is written to `to` one
// delay after it arrived, and not before `not_before` plus the delay. Ends
// once the end of `from` has been passed on, on an error, or on stop.
void Pump(int from, int to, Clock::time_point not_before, std::chrono::milliseconds delay,
          const std::atomic<bool>& stop) {
  std::deque<Chunk> held;
  bool ended = false;
  std::string buf(64 * 1024, '\0');
  while (!stop) {
    int wait = held.empty() ? kStopCheckMs : MsUntil(held.front().due);
    // Once `from` has ended it is not polled again: a closed socket stays
    // ready and would turn the wait for the last chunk into a spin.
    pollfd p{from, POLLIN, 0};
    int r = poll(ended ? nullptr : &p, ended ? 0 : 1, wait);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && !ended) {
      ssize_t n = recv(from, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      ended = n <= 0;
      held.push_back({std::max(Clock::now(), not_before) + delay,
                      ended ? std::string() : buf.substr(0, std::size_t(n))});
    }
    while (!held.empty() && held.front().due <= Clock::now()) {
      if (held.front().bytes.empty()) {
        shutdown(to, SHUT_WR);
        return;
      }
      if (!SendAllTo(to, held.front().bytes)) return;
      held.pop_front();
    }
  }
}

}  // namespace

LatencyShim::LatencyShim(std::uint16_t listen_port, std::uint16_t target_port, int one_way_ms)
    : target_port_(target_port), one_way_ms_(one_way_ms) {
  listener_ = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(listen_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_.get(), 1024) != 0)
    throw BenchError(std::string("latency shim: ") + std::strerror(errno));
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

LatencyShim::~LatencyShim() {
  StopListening();
  stopping_ = true;
  std::lock_guard<std::mutex> lock(mu_);
  connections_.clear();  // joins each
}

void LatencyShim::StopListening() {
  listening_ = false;
  if (accept_thread_.joinable()) accept_thread_.join();
  listener_.Close();
}

void LatencyShim::AcceptLoop() {
  while (listening_) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (poll(&p, 1, kStopCheckMs) <= 0) continue;
    int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_++;
    Clock::time_point accepted = Clock::now();
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(connections_, [](const Connection& c) { return c.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({done, std::jthread([this, fd, done, accepted] {
                              Serve(Fd(fd), accepted);
                              *done = true;
                            })});
  }
}

void LatencyShim::Serve(Fd client, Clock::time_point accepted) {
  // The origin is reached once the client has sent something; a connection
  // that ends unused is still counted as accepted.
  for (;;) {
    if (stopping_) return;
    pollfd p{client.get(), POLLIN, 0};
    if (poll(&p, 1, kStopCheckMs) <= 0) continue;
    char c;
    if (recv(client.get(), &c, 1, MSG_PEEK) <= 0) return;
    break;
  }
  Fd origin;
  try {
    origin = ConnectLoopback(target_port_);
  } catch (const BenchError&) {
    return;  // the client sees its connection closed
  }
  std::chrono::milliseconds delay(one_way_ms_);
  Clock::time_point handshake_done = accepted + 2 * delay;
  std::jthread up([&] { Pump(client.get(), origin.get(), handshake_done, delay, stopping_); });
  Pump(origin.get(), client.get(), Clock::time_point(), delay, stopping_);
  up.join();
}

}  // namespace bench
