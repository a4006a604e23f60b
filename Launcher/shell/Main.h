// The launcher window: the start-up sequence that runs while it is created,
// the shell's process-wide state, the hook that hands the player to the game
// window, the window's commands, and the way the launcher ends its process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gamewindow/GameWindowUnit.h"
#include "proxy_server.h"
#include "seam/platform.h"
#include "skin/Background.h"
#include "skin/ImgBtn.h"
#include "skin/TrayIcon.h"
#include "skin/unreachable_page.h"
#include "update_progress_label.h"
#include "worker_threads.h"

namespace shell {

inline constexpr const char* kMutexName = "MUTEX_CORVANE_KESTA";
inline constexpr const char* kHotKeyAtomName = "Corvane__MessageKey";
inline constexpr const char* kEnterGameMarker = "wd_entergame=1";
inline constexpr const char* kEmulationKey =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
inline constexpr const char* kGpuRenderingKey =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_GPU_RENDERING";
// The value name stays the Windows executable's name, whatever the running
// file is called.
inline constexpr const char* kFeatureValueName = "Launcher.exe";
inline constexpr unsigned kProxyWaitMs = 30;
// The proxy starts once the start-up check's manifest step has ended, and
// this long after the check began at the latest, whatever the update server
// does meanwhile.
inline constexpr int kProxyStartDelayMs = 3000;

// The self-updater's check. It tells manifest_step_ended (when it is given)
// once its manifest step has ended, then goes on with its downloads; it
// returns, or ends the process through FormDestroy.
using UpdateCheckFn = std::function<void(std::function<void()> manifest_step_ended)>;

// What the shell is given besides the platform.
struct ShellServices {
  // The self-updater's check. Empty: no update check.
  UpdateCheckFn RunUpdateCheck;
  ProxyFactory MakeCacheProxy;
  std::string LauncherPageUrl;
  // Hands the launcher's end (FormDestroy) to the self-updater, which ends
  // the process through it from a worker thread. Called before the first
  // update check can start. Empty: nothing to hand over.
  std::function<void(std::function<void()> shutdown)> InstallShutdown;
  // Starts a worker thread (start-up, refresh); false when none could be
  // started. Empty: the launcher window's own worker threads.
  std::function<bool(std::function<void()> routine)> StartWorkerThread;
  // The update check's download progress, which the version label shows.
  // None: the label shows only the version.
  const std::atomic<int>* UpdateProgress = nullptr;
  // A line for the launcher's log (the proxy's start and failures). Empty:
  // nothing is logged.
  std::function<void(const std::string& line)> Log;
};

class TMainForm : public skin::OwnedForm,
                  public gamewindow::GameHost,
                  public seam::WindowEvents,
                  public seam::BrowserEvents {
 public:
  // Creates the window owned by the background window and runs FormCreate.
  TMainForm(seam::Platform platform, skin::TBgWindow& owner, skin::TIconManager& tray_sink,
            ShellServices services);
  // Runs FormDestroy.
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  void SetGame(gamewindow::TGame* game) { Game = game; }
  seam::Window& Form() override { return *window_; }
  seam::PopupMenu* CommandMenu() override { return PopupMenu.get(); }
  seam::Browser& Browser() { return *ewbcr1; }

  // Shell state. CacheProxy is written by the start-up worker before it sets
  // ProxyReady (release); other threads read it only after seeing the flag
  // (acquire). InGame belongs to the GUI thread and is never reset.
  std::unique_ptr<ProxyServer> CacheProxy;
  std::atomic<bool> ProxyReady{false};
  bool InGame = false;

  void StartupWorker();
  void RefreshWorker();
  std::string GetFileVersionString(const std::string& path);
  void SetBrowserFeatures();
  void MyException(const std::exception& error);
  void FormCloseQuery(bool& CanClose);
  void FormClose();
  // Releases the hot key, its atom and the tray icon and ends the process;
  // also called by the self-updater from a worker thread. Runs once.
  void FormDestroy();

  void ewbcr1BeforeNavigate2(const std::string& URL, bool& Cancel);

  void F51Click() override;
  void F91Click() { trayDblClick(); }
  void trayDblClick();
  void HotKeyDown(const seam::Message& Msg);
  void N1Click();
  void HOSTS1Click();
  void N3Click();
  void MinimizeClick();
  void CloseButtonClick();
  void FormCanResize(bool& Resize);
  void ApplicationEvents1Message(const seam::Message& Msg, bool& Handled);

  // Waits for every worker thread (tests; the launcher itself never waits).
  void WaitForWorkers() { workers_.JoinAll(); }

  // Window and browser events.
  void CanResize(int, int, bool& allow) override { FormCanResize(allow); }
  void CloseQuery(bool& can_close) override { FormCloseQuery(can_close); }
  void Close() override { FormClose(); }
  void HotKey(const seam::Message& message) override { HotKeyDown(message); }
  void BeforeNavigate(const std::string& url, bool& cancel) override {
    ewbcr1BeforeNavigate2(url, cancel);
    if (!cancel) launcher_page_->BeforeNavigate(url);
  }
  // A launcher page that cannot be loaded shows the page of ours and is
  // tried again; the update check is not (the refresh command runs it).
  void NavigateError(const std::string& url, int status) override {
    launcher_page_->NavigateError(url, status);
  }
  void DocumentComplete(const std::string&) override { launcher_page_->DocumentComplete(); }

 private:
  void CreateParams(seam::FormDesign& Params);
  void CreateComponents();
  void CreatePopupMenu();
  void FormCreate();
  void RouteThroughProxy();
  void RunUpdateCheck(std::function<void()> manifest_step_ended = {});
  void StartCacheProxy();
  void ReloadCacheIndex();
  void ShowUpdateProgress();
  void Log(const std::string& line);
  bool StartWorkerThread(std::function<void()> routine);
  static void Toggle(seam::Window& w, bool can_hide);
  void ShowForSecondStart();
  void AwaitFormDestroy();

  seam::Platform platform_;
  skin::TBgWindow& BgWindow;
  skin::TIconManager& tray_sink_;
  ShellServices services_;
  gamewindow::TGame* Game = nullptr;

  std::unique_ptr<seam::Window> window_;
  std::unique_ptr<seam::Label> Label_Version;
  std::unique_ptr<UpdateProgressLabel> update_progress_;
  std::unique_ptr<seam::Timer> update_progress_timer_;
  std::unique_ptr<skin::TImgBtn> Minimize;
  std::unique_ptr<skin::TImgBtn> CloseButton;
  std::unique_ptr<seam::Browser> ewbcr1;
  std::unique_ptr<skin::UnreachablePage> launcher_page_;
  std::shared_ptr<seam::PopupMenu> PopupMenu;
  std::unique_ptr<skin::TTrayNotifyIcon> tray_;
  std::uint16_t hot_key_atom_ = 0;
  std::atomic<bool> destroyed_{false};
  std::atomic<bool> destroy_done_{false};
  const std::thread::id gui_thread_ = std::this_thread::get_id();
  // Last, so the workers are joined before the state they use goes away.
  WorkerThreads workers_;
};

}  // namespace shell
