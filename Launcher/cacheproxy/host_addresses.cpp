#include "host_addresses.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "request_authority.h"

namespace cacheproxy {

HostAddresses::HostAddresses(Lookup lookup, std::function<Clock::time_point()> now)
    : lookup_(std::move(lookup)), now_(std::move(now)) {}

HostAddresses::~HostAddresses() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  queued_.notify_all();
  answered_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool HostAddresses::Resolves(const std::string& host, std::uint32_t address) {
  if (std::optional<std::uint32_t> literal = ParseIPv4(host)) return *literal == address;
  Clock::time_point now = now_();
  std::unique_lock<std::mutex> lock(mu_);
  auto it = names_.find(host);
  if (it == names_.end()) {
    if (names_.size() >= kMaxNames) Prune(now);
    if (names_.size() >= kMaxNames) return false;
    it = names_.emplace(host, Name()).first;
  }
  // The map's nodes stay where they are while others are added, and a name
  // being looked up or freshly answered is never pruned.
  Name& name = it->second;
  bool stale = !name.answered || now - name.answered_at >= kAnswerKept;
  if (Seen(name, address, now)) {
    // Already known: the answer is renewed without anyone waiting for it.
    if (stale && !name.looking) StartLookup(host, name);
    return true;
  }
  if (!stale) return false;
  if (!name.looking && !StartLookup(host, name)) return false;
  answered_.wait_until(lock, name.wait_until, [&] { return !name.looking || stopping_; });
  return Seen(name, address, now_());
}

bool HostAddresses::Seen(Name& name, std::uint32_t address, Clock::time_point now) {
  std::erase_if(name.seen, [&](const auto& s) { return now - s.second >= kAddressKept; });
  return std::any_of(name.seen.begin(), name.seen.end(),
                     [&](const auto& s) { return s.first == address; });
}

bool HostAddresses::StartLookup(const std::string& host, Name& name) {
  if (stopping_ || queue_.size() >= kMaxQueued) return false;
  queue_.push_back(host);
  if (queue_.size() > idle_threads_ && threads_.size() < kMaxLookupThreads) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to spare: the threads there are take it, or, with none,
      // nobody does.
      if (threads_.empty()) {
        queue_.pop_back();
        return false;
      }
    }
  }
  name.looking = true;
  name.wait_until = Clock::now() + std::chrono::milliseconds(LookupWaitMs);
  queued_.notify_one();
  return true;
}

void HostAddresses::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_threads_;
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    if (stopping_) return;
    std::string host = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::vector<std::string> addresses;
    try {
      addresses = lookup_(host);
    } catch (...) {
      // A lookup that fails in any way is an answer without addresses.
    }
    Clock::time_point now = now_();
    lock.lock();
    // The name stays in the map while it is looked up.
    Name& name = names_[host];
    name.looking = false;
    name.answered = true;
    name.answered_at = now;
    for (const std::string& text : addresses) {
      std::optional<std::uint32_t> a = ParseIPv4(text);
      if (!a) continue;
      auto known = std::find_if(name.seen.begin(), name.seen.end(),
                                [&](const auto& s) { return s.first == *a; });
      if (known != name.seen.end())
        known->second = now;
      else
        name.seen.emplace_back(*a, now);
    }
    answered_.notify_all();
  }
}

void HostAddresses::Prune(Clock::time_point now) {
  for (auto it = names_.begin(); it != names_.end();) {
    Name& name = it->second;
    bool in_use = name.looking || (name.answered && now - name.answered_at < kAnswerKept);
    // Seen also drops the addresses too old to count.
    if (!in_use && !Seen(name, 0, now) && name.seen.empty())
      it = names_.erase(it);
    else
      ++it;
  }
}

}  // namespace cacheproxy
