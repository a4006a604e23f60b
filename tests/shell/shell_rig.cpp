/*
 * Supplies the launcher's main form with shell services the test controls and builds the
 * launcher's windows around them. Stage::Services returns hooks that count and gate update checks,
 * log lines, keep the handed-over shutdown routine, start or refuse worker threads and make fake
 * proxies. Rig builds the tray sink, background window, main form and game in that order and tears
 * them down in reverse.
 */
#include "shell_rig.h"

#include <stdexcept>

namespace shell::test {

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = true;
  cv_.notify_all();
}

void Gate::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return open_; });
}

void FakeProxy::Activate(const std::string& address, std::uint16_t port) {
  bound = address + ":" + std::to_string(port);
  // The address is recorded before the planned failure, so a test sees the attempt even when
  // activation throws and Active stays false.
  if (plan_.activation_fails) throw std::runtime_error("no port");
  active_ = true;
}

Stage::Stage() { platform.directories.insert("C:\\Games"); }

ShellServices Stage::Services() {
  ShellServices s;
  s.LauncherPageUrl = kPageUrl;
  s.RunUpdateCheck = [this](std::function<void()> manifest_step_ended) {
    ++update_checks;
    check_runs.Run([&] {
      if (tells_manifest_step && manifest_step_ended) manifest_step_ended();
      int now = ++checks_running;
      int seen = most_checks_at_once.load();
      // Raises the peak to now; a failed exchange reloads seen, so with two checks running and a
      // peak of 1 the peak becomes 2.
      while (now > seen && !most_checks_at_once.compare_exchange_weak(seen, now)) {
      }
      if (update_gate) update_gate->Wait();
      --checks_running;
      return 0;
    });
    // Shutdown runs after the guarded check has returned.
    if (update_ends_process && shutdown) shutdown();
  };
  s.Log = [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(log_mu);
    log_lines.push_back(line);
  };
  s.InstallShutdown = [this](std::function<void()> routine) {
    platform.log.Add("shell.InstallShutdown");
    shutdown = std::move(routine);
  };
  // With Workers::Own no StartWorkerThread hook is set.
  if (workers == Workers::Refused)
    s.StartWorkerThread = [](std::function<void()>) { return false; };
  if (workers == Workers::Recorded)
    s.StartWorkerThread = [this](std::function<void()> routine) {
      platform.log.Add("worker.Start");
      threads.emplace_back(std::move(routine));
      return true;
    };
  s.MakeCacheProxy = [this]() -> std::unique_ptr<ProxyServer> {
    if (proxy.construction_fails) throw std::runtime_error("damaged version map");
    return std::make_unique<FakeProxy>(proxy, refreshes);
  };
  return s;
}

void Stage::JoinThreads() {
  for (std::thread& t : threads) t.join();
  threads.clear();
}

Rig::Rig(Stage& s) : stage(s), p(s.platform) {
  seam::Platform platform = p.seam();
  tray_sink = std::make_unique<skin::TIconManager>(p, p);
  bg = std::make_unique<skin::TBgWindow>(platform, [&](skin::TBgWindow& owner) {
    auto form = std::make_unique<TMainForm>(platform, owner, *tray_sink, stage.Services());
    // main is set only when TBgWindow calls this factory; the game window below dereferences it.
    main = form.get();
    return form;
  });
  game = std::make_unique<gamewindow::TGame>(platform, *main, bg->Form());
  main->SetGame(game.get());
}

Rig::~Rig() {
  // Opens the gate first so a check waiting there can return before the workers are awaited.
  if (stage.update_gate) stage.update_gate->Open();
  if (bg) main->WaitForWorkers();
  stage.JoinThreads();
  if (bg) main->SetGame(nullptr);
  game.reset();
  bg.reset();
}

void Rig::EnterGame(const std::string& url) {
  FinishStartup();
  if (!p.Browser("ewbcr1").RaiseNavigate(url)) throw std::logic_error("no hand-off for " + url);
}

}  // namespace shell::test
