// The launcher's windows on the test platform, built as the program entry
// builds them, with a proxy and an update check the test controls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_platform.h"
#include "shell/Main.h"
#include "updater/merged_runs.h"

namespace shell::test {

// A door the update check waits at until the test opens it.
class Gate {
 public:
  void Open();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct ProxyPlan {
  bool construction_fails = false;
  bool activation_fails = false;
  std::uint16_t port = 4321;
};

class FakeProxy : public ProxyServer {
 public:
  FakeProxy(const ProxyPlan& plan, std::atomic<int>& refreshes)
      : plan_(plan), refreshes_(refreshes) {}
  void Activate(const std::string& address, std::uint16_t port) override;
  bool Active() const override { return active_; }
  std::uint16_t BoundPort() const override { return plan_.port; }
  void RefreshCacheIndex() override { ++refreshes_; }
  std::string bound;

 private:
  ProxyPlan plan_;
  std::atomic<int>& refreshes_;
  bool active_ = false;
};

inline constexpr const char* kPageUrl = "http://127.0.0.1:8680/controller/client.php?game_id=1";

// The platform, the update check and the proxy that the services use.
struct Stage {
  fake::Platform platform;
  ProxyPlan proxy;
  std::atomic<int> refreshes{0};
  std::atomic<int> update_checks{0};  // calls of the check
  std::atomic<int> checks_running{0};
  std::atomic<int> most_checks_at_once{0};
  Gate* update_gate = nullptr;  // when set, update checks wait at it
  // The check tells the end of its manifest step before it waits at the
  // gate, as the updater does before its downloads.
  bool tells_manifest_step = false;
  // An update check that ends the process, as the updater does after it
  // has started its script, through the routine the shell handed over.
  bool update_ends_process = false;
  std::function<void()> shutdown;
  // How worker threads start: the launcher's own when empty; "refused" for
  // a system that has no thread left; "recorded" logs "worker.Start" and
  // runs the routine on a thread of the stage's.
  enum class Workers { Own, Refused, Recorded } workers = Workers::Own;
  std::vector<std::thread> threads;
  // The updater's own guard, as the launcher's check runs behind it.
  lal_Update::MergedRuns<int> check_runs;
  // The lines the shell gave the launcher's log.
  std::mutex log_mu;
  std::vector<std::string> log_lines;

  Stage();
  ShellServices Services();
  void JoinThreads();
};

// The three windows, alive for the test's length.
class Rig {
 public:
  explicit Rig(Stage& stage);
  ~Rig();
  Stage& stage;
  fake::Platform& p;
  std::unique_ptr<skin::TIconManager> tray_sink;
  std::unique_ptr<skin::TBgWindow> bg;
  TMainForm* main = nullptr;
  std::unique_ptr<gamewindow::TGame> game;

  // Waits for the start-up worker, so ProxyReady is true.
  void FinishStartup() {
    main->WaitForWorkers();
    stage.JoinThreads();
  }
  // Hands off to the game through the launcher page's navigation.
  void EnterGame(const std::string& url = "http://game/enter?wd_entergame=1");
};

}  // namespace shell::test
