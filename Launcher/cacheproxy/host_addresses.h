// The addresses host names resolve to, as the system's resolver answers,
// for telling whether a connection made to an address is a connection to
// the host a request names. Lookups run on threads of their own, so a
// connection waits for one only a short while, and answers are kept so
// that most requests wait for none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace cacheproxy {

class HostAddresses {
 public:
  using Clock = std::chrono::steady_clock;
  // The system's resolver: the IPv4 addresses of a name in dotted text,
  // none when the lookup fails.
  using Lookup = std::function<std::vector<std::string>(const std::string& name)>;

  // An answer is asked for again after this long.
  static constexpr std::chrono::seconds kAnswerKept{60};
  // CDNs rotate addresses: one seen for a name this recently still counts.
  static constexpr std::chrono::minutes kAddressKept{10};
  // Lookups at once, and names waiting for one; beyond them a name is
  // taken for one that does not resolve.
  static constexpr std::size_t kMaxLookupThreads = 8;
  static constexpr std::size_t kMaxQueued = 64;
  // Names remembered; an unknown name beyond them is not looked up.
  static constexpr std::size_t kMaxNames = 4096;

  explicit HostAddresses(Lookup lookup, std::function<Clock::time_point()> now = Clock::now);
  // Waits for the lookups under way (the resolver cannot be interrupted).
  ~HostAddresses();
  HostAddresses(const HostAddresses&) = delete;
  HostAddresses& operator=(const HostAddresses&) = delete;

  // Whether host (a lower-case name or dotted IPv4 text) is or resolves to
  // address (IPv4, most significant part first). A dotted host is compared
  // as it is. A name is looked up when it has no answer younger than
  // kAnswerKept; the caller waits for that lookup at most LookupWaitMs
  // after it started, and a lookup that failed or is still running means no.
  bool Resolves(const std::string& host, std::uint32_t address);

  // How long a caller waits for a lookup (tests shorten it).
  int LookupWaitMs = 2000;

 private:
  struct Name {
    std::vector<std::pair<std::uint32_t, Clock::time_point>> seen;  // address, last seen
    bool answered = false;
    Clock::time_point answered_at;
    bool looking = false;
    Clock::time_point wait_until;  // real time: callers stop waiting then
  };
  bool Seen(Name& name, std::uint32_t address, Clock::time_point now);
  bool StartLookup(const std::string& host, Name& name);
  void Work();
  void Prune(Clock::time_point now);

  const Lookup lookup_;
  const std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::condition_variable answered_;  // a lookup ended
  std::condition_variable queued_;    // a name waits for a lookup, or stop
  std::unordered_map<std::string, Name> names_;
  std::deque<std::string> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_threads_ = 0;
  bool stopping_ = false;
};

}  // namespace cacheproxy
