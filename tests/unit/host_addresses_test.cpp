// What names resolve to, as the proxy's check of a connection's destination
// sees it: a resolver the test answers, and a clock the test moves.
#include "cacheproxy/host_addresses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "cacheproxy/request_authority.h"

namespace cacheproxy {
namespace {

using namespace std::chrono_literals;

std::uint32_t A(const char* dotted) { return *ParseIPv4(dotted); }

// A resolver whose answers the test sets, which counts its lookups and can
// be held inside one until released.
class FakeResolver {
 public:
  std::vector<std::string> Lookup(const std::string& name) {
    std::unique_lock<std::mutex> lock(mu_);
    ++lookups_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_; });
    return answers_[name];
  }
  void Answer(const std::string& name, std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[name] = std::move(addresses);
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = hold;
    cv_.notify_all();
  }
  int lookups() {
    std::lock_guard<std::mutex> lock(mu_);
    return lookups_;
  }
  // Waits (bounded) until the lookups started reach n.
  bool WaitForLookups(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return lookups_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<std::string>> answers_;
  int lookups_ = 0;
  bool hold_ = false;
};

class HostAddressesTest : public ::testing::Test {
 protected:
  FakeResolver resolver;
  std::atomic<std::int64_t> advanced_s{0};
  HostAddresses hosts{
      [this](const std::string& n) { return resolver.Lookup(n); },
      [this] { return HostAddresses::Clock::now() + std::chrono::seconds(advanced_s); }};
  void Advance(std::chrono::seconds s) { advanced_s += s.count(); }
};

TEST_F(HostAddressesTest, AddressesCompareWithoutALookup) {
  EXPECT_TRUE(hosts.Resolves("127.0.0.1", A("127.0.0.1")));
  EXPECT_FALSE(hosts.Resolves("127.0.0.2", A("127.0.0.1")));
  EXPECT_EQ(resolver.lookups(), 0);
}

// An answer is used for a minute; after that it is asked for again, and an
// address the name had within ten minutes still counts.
TEST_F(HostAddressesTest, AnswersAreKeptAndRotatedAddressesCountForTenMinutes) {
  resolver.Answer("cdn.example.com", {"10.0.0.1", "10.0.0.2"});
  EXPECT_TRUE(hosts.Resolves("cdn.example.com", A("10.0.0.1")));
  EXPECT_TRUE(hosts.Resolves("cdn.example.com", A("10.0.0.2")));
  EXPECT_FALSE(hosts.Resolves("cdn.example.com", A("10.0.0.3")));
  EXPECT_EQ(resolver.lookups(), 1);

  resolver.Answer("cdn.example.com", {"10.0.0.3"});
  Advance(59s);
  EXPECT_FALSE(hosts.Resolves("cdn.example.com", A("10.0.0.3")));  // the kept answer decides
  Advance(1s);
  EXPECT_TRUE(hosts.Resolves("cdn.example.com", A("10.0.0.3")));  // asked again
  EXPECT_TRUE(hosts.Resolves("cdn.example.com", A("10.0.0.1")));  // seen a minute ago
  EXPECT_EQ(resolver.lookups(), 2);

  Advance(9min);  // 10.0.0.1 was seen ten minutes ago, 10.0.0.3 nine
  resolver.Answer("cdn.example.com", {});
  EXPECT_FALSE(hosts.Resolves("cdn.example.com", A("10.0.0.1")));
  EXPECT_TRUE(hosts.Resolves("cdn.example.com", A("10.0.0.3")));
  EXPECT_EQ(resolver.lookups(), 3);
}

TEST_F(HostAddressesTest, FailedLookupIsNo) {
  EXPECT_FALSE(hosts.Resolves("nowhere.example", A("10.0.0.1")));
  EXPECT_EQ(resolver.lookups(), 1);
}

// A lookup that takes longer than the wait means no for the requests that
// waited; its answer serves the ones after it.
TEST_F(HostAddressesTest, SlowLookupIsNoUntilItsAnswerComes) {
  hosts.LookupWaitMs = 100;
  resolver.Answer("slow.example", {"10.0.0.1"});
  resolver.Hold(true);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(hosts.Resolves("slow.example", A("10.0.0.1")));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  // Others asking meanwhile wait no longer than the lookup's own wait.
  EXPECT_FALSE(hosts.Resolves("slow.example", A("10.0.0.1")));
  resolver.Hold(false);
  for (int i = 0; i < 500 && !hosts.Resolves("slow.example", A("10.0.0.1")); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(hosts.Resolves("slow.example", A("10.0.0.1")));
  EXPECT_EQ(resolver.lookups(), 1);
}

// A known address is taken at once when its answer is old: the new lookup
// runs without anyone waiting for it.
TEST_F(HostAddressesTest, KnownAddressNeverWaitsForARenewal) {
  resolver.Answer("cdn.example.com", {"10.0.0.1"});
  EXPECT_TRUE(hosts.Resolves("cdn.example.com", A("10.0.0.1")));
  hosts.LookupWaitMs = 60000;
  resolver.Hold(true);
  Advance(61s);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(hosts.Resolves("cdn.example.com", A("10.0.0.1")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(resolver.WaitForLookups(2));
  resolver.Hold(false);
}

}  // namespace
}  // namespace cacheproxy
