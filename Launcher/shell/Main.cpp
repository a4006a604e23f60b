#include "Main.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "first_run.h"
#include "installation/install_paths.h"
#include "network_settings.h"
#include "seam/executable_version.h"
#include "seam/system_names.h"
#include "skin/form_create.h"

namespace shell {
namespace {

constexpr seam::Color kLime{0, 255, 0};
constexpr const char* kCacheClearedText = "清理缓存成功！";
constexpr const char* kNoticeCaption = "提示";

seam::Picture Art(const std::string& name) { return "main/" + name + ".png"; }

bool IsRightButtonMessage(unsigned id) {
  return id == seam::msg::kRButtonDown || id == seam::msg::kRButtonUp ||
         id == seam::msg::kContextMenu;
}

}  // namespace

TMainForm::TMainForm(seam::Platform platform, skin::TBgWindow& owner, skin::TIconManager& tray_sink,
                     ShellServices services)
    : platform_(platform), BgWindow(owner), tray_sink_(tray_sink), services_(std::move(services)) {
  seam::FormDesign design;
  design.name = "MainForm";
  design.caption = "url";
  design.bounds = {0, 0, 1175, 511};
  CreateParams(design);
  window_ = platform_.app.CreateForm(design);
  CreateComponents();
  window_->SetEvents(this);
  skin::RunFormCreate(platform_.app, [&] { FormCreate(); });
}

TMainForm::~TMainForm() {
  FormDestroy();
  window_->SetEvents(nullptr);
  ewbcr1->SetEvents(nullptr);
}

// The window is made while the background window is still creating it, so
// the background window becomes its owner: it always stays above it.
void TMainForm::CreateParams(seam::FormDesign& Params) {
  if (!BgWindow.MainForm()) Params.owner = &BgWindow.Form();
}

void TMainForm::CreateComponents() {
  seam::Window& w = *window_;
  Label_Version = w.AddLabel("Label_Version", {400, 505}, "1.0.0", {"宋体", 13, true}, true);
  Label_Version->SetColors(kLime, platform_.app.WindowColor());
  Minimize =
      std::make_unique<skin::TImgBtn>(w, "Minimize", seam::Rect{988, 124, 27, 27}, Art("minimize"),
                                      Art("minimize_down"), Art("minimize_up"));
  CloseButton = std::make_unique<skin::TImgBtn>(w, "CloseButton", seam::Rect{1019, 124, 27, 27},
                                                Art("close"), Art("close_down"), Art("close_up"));
  Minimize->OnClick = [this] { MinimizeClick(); };
  CloseButton->OnClick = [this] { CloseButtonClick(); };
  seam::BrowserOptions options;
  options.disable_text_select = true;
  options.no_3d_border = true;
  options.postpone_script_until_active = true;
  options.forms_autocomplete = true;
  options.force_same_window_navigation = true;
  options.themes = true;
  options.check_navigation_delegated_to_host = true;
  options.redirect_notification = true;
  options.dom_windowless_controls = true;
  options.windowed_controls = true;
  options.force_user_activation_on_activex = true;
  ewbcr1 = w.AddBrowser("ewbcr1", {483, 161, 557, 322}, options);
  launcher_page_ = std::make_unique<skin::UnreachablePage>(platform_.app, *ewbcr1);
  ewbcr1->SetEvents(this);
  CreatePopupMenu();
}

void TMainForm::CreatePopupMenu() {
  PopupMenu = platform_.app.CreatePopupMenu("PopupMenu");
  PopupMenu->AddItem("F51", "刷新          F5", [this] { F51Click(); });
  PopupMenu->AddItem("F91", "隐藏/显示   F9", [this] { F91Click(); });
  PopupMenu->AddItem("N1", "清理缓存", [this] { N1Click(); });
  PopupMenu->AddItem("HOSTS1", "打开HOSTS", [this] { HOSTS1Click(); });
  PopupMenu->AddSeparator("N2");
  PopupMenu->AddItem("N3", "退出", [this] { N3Click(); });
}

void TMainForm::FormCreate() {
  seam::Application& app = platform_.app;
  seam::System& sys = platform_.system;
  const std::string exe = platform_.process.ExecutablePath();

  // Any other name (another case, a copy number) is a downloaded file. It
  // installs a copy and ends; when that fails it still starts, and from
  // here on drops every error instead of showing boxes: the player started
  // a download, not the installed launcher, and the errors of a copy in the
  // downloads folder (no room beside it, no shortcut) are nothing the player
  // can act on. The installed copy reports as usual.
  if (installation::FileNameOf(exe) != seam::kExecutableName) {
    app.SetErrorHandler([this](const std::exception& e) { MyException(e); });
    if (FirstRunInstall(sys, platform_.process)) return;
  }
  if (sys.CreateSingleInstanceMutex(kMutexName)) {
    // Nothing of this start shows; the running launcher comes forward, so
    // a player who lost its windows gets them back by starting it again.
    sys.AskRunningInstanceToShow(kMutexName);
    platform_.process.ExitProcess(0);
    return;
  }
  sys.ListenForSecondStart(kMutexName, [this] { ShowForSecondStart(); });
  SetBrowserFeatures();
  app.MaskFloatingPointExceptions();

  ProxyReady.store(false, std::memory_order_release);
  if (services_.InstallShutdown) services_.InstallShutdown([this] { FormDestroy(); });
  // Without its worker there is no proxy; the hand-off must still go on.
  if (!StartWorkerThread([this] { StartupWorker(); }))
    ProxyReady.store(true, std::memory_order_release);

  window_->SetColor(kLime);
  window_->SetColorKey(kLime);

  Minimize->SetPic(Minimize->Picture());
  CloseButton->SetPic(CloseButton->Picture());

  // The result is not examined: with the key taken, the tray still toggles.
  hot_key_atom_ = sys.AddGlobalAtom(kHotKeyAtomName);
  window_->RegisterHotKey(hot_key_atom_, 0, seam::vk::kF9);

  tray_ = std::make_unique<skin::TTrayNotifyIcon>(tray_sink_);
  tray_->SetIcon(app.Icon());
  tray_->SetIconVisible(true);
  tray_->SetPopupMenu(PopupMenu);
  tray_->OnDblClick = [this] { trayDblClick(); };

  Label_Version->SetCaption(GetFileVersionString(exe));
  ShowUpdateProgress();
  launcher_page_->Navigate(services_.LauncherPageUrl);
}

void TMainForm::ShowUpdateProgress() {
  if (!services_.UpdateProgress) return;
  update_progress_ =
      std::make_unique<UpdateProgressLabel>(*Label_Version, *services_.UpdateProgress);
  update_progress_timer_ = platform_.app.CreateTimer();
  update_progress_timer_->SetHandler(
      [this] { update_progress_->Tick(UpdateProgressLabel::Clock::now()); });
  update_progress_timer_->SetInterval(kUpdateProgressTickMs);
  update_progress_timer_->SetEnabled(true);
}

void TMainForm::Log(const std::string& line) {
  if (services_.Log) services_.Log(line);
}

bool TMainForm::StartWorkerThread(std::function<void()> routine) {
  if (services_.StartWorkerThread) return services_.StartWorkerThread(std::move(routine));
  return workers_.StartWorkerThread(std::move(routine));
}

// Overlapping checks merge in the updater itself.
void TMainForm::RunUpdateCheck(std::function<void()> manifest_step_ended) {
  if (services_.RunUpdateCheck) services_.RunUpdateCheck(std::move(manifest_step_ended));
}

namespace {

// The moment the start-up worker may start the proxy: the check's manifest
// step has ended, or the check has.
class ProxyStartSignal {
 public:
  void Set(bool check_ended) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!set_) check_ended_first_ = check_ended;
    set_ = true;
    cv_.notify_all();
  }
  // Past the limit the proxy starts while the check still runs.
  void WaitAtMost(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, limit, [this] { return set_; });
    set_ = true;
  }
  bool check_ended_first() {
    std::lock_guard<std::mutex> lock(mu_);
    return check_ended_first_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  bool check_ended_first_ = false;
};

}  // namespace

// A slow or stalled update server must not keep the player out of the
// game: the proxy starts beside the check once its manifest step has ended,
// or after kProxyStartDelayMs. Maps the check fetches after that are loaded
// when they are whole, as a refresh does.
void TMainForm::StartupWorker() {
  ProxyStartSignal signal;
  std::thread starter;
  try {
    starter = std::thread([this, &signal] {
      signal.WaitAtMost(std::chrono::milliseconds(kProxyStartDelayMs));
      StartCacheProxy();
    });
  } catch (const std::system_error&) {
    // No thread for it: the proxy starts after the whole check.
  }
  try {
    RunUpdateCheck([&signal] { signal.Set(false); });
  } catch (...) {
    // The update check handles its own errors; the proxy starts regardless.
  }
  signal.Set(true);
  if (!starter.joinable()) {
    StartCacheProxy();
    return;
  }
  starter.join();
  if (!signal.check_ended_first()) ReloadCacheIndex();
}

void TMainForm::StartCacheProxy() {
  try {
    CacheProxy = services_.MakeCacheProxy();
    CacheProxy->Activate(seam::kLoopbackAddress, 0);
    Log("cache proxy: listening on " + std::string(seam::kLoopbackAddress) + ":" +
        std::to_string(CacheProxy->BoundPort()));
  } catch (const std::exception& e) {
    // No proxy, or an inactive one: the game then loads without the cache.
    Log(std::string("cache proxy: not started: ") + e.what());
  } catch (...) {
    Log("cache proxy: not started");
  }
  // Always last, so the hand-off never waits for ever.
  ProxyReady.store(true, std::memory_order_release);
}

void TMainForm::RefreshWorker() {
  try {
    RunUpdateCheck();
  } catch (...) {
  }
  // Before the start-up worker has started the proxy, the proxy is being
  // built and loads a fresh index anyway.
  if (!ProxyReady.load(std::memory_order_acquire)) return;
  ReloadCacheIndex();
}

void TMainForm::ReloadCacheIndex() {
  if (!CacheProxy || !CacheProxy->Active()) return;
  try {
    CacheProxy->RefreshCacheIndex();
  } catch (const std::exception& e) {
    // The proxy keeps serving from its previous index.
    Log(std::string("cache proxy: index reload failed: ") + e.what());
  } catch (...) {
    Log("cache proxy: index reload failed");
  }
}

std::string TMainForm::GetFileVersionString(const std::string& path) {
  try {
    std::optional<seam::FileVersion> v = platform_.system.ReadFileVersion(path);
    if (!v) return "";
    return seam::FormatFileVersion(*v);
  } catch (const std::exception&) {
    // Not the empty label of a file without a version: "-1" tells the player
    // (and whoever they report it to) that the version could not be read.
    return "-1";
  }
}

void TMainForm::SetBrowserFeatures() {
  struct Feature {
    const char* key;
    std::uint32_t value;
  };
  for (const Feature& f : {Feature{kEmulationKey, 9000}, Feature{kGpuRenderingKey, 1}}) {
    // A key that cannot be opened or created is passed over.
    if (std::unique_ptr<seam::RegistryKey> key = platform_.system.OpenUserKey(f.key))
      key->WriteDword(kFeatureValueName, f.value);
  }
}

// The error handler of a downloaded copy's run (see FormCreate): drops.
void TMainForm::MyException(const std::exception&) {}

void TMainForm::FormCloseQuery(bool& CanClose) {
  if (!InGame) {
    platform_.app.Terminate();
    return;
  }
  if (Game && !Game->ConfirmQuit()) CanClose = false;
}

void TMainForm::FormClose() { platform_.app.Terminate(); }

void TMainForm::FormDestroy() {
  if (destroyed_.exchange(true)) {
    AwaitFormDestroy();
    return;
  }
  if (hot_key_atom_) {
    window_->UnregisterHotKey(hot_key_atom_);
    platform_.system.DeleteGlobalAtom(hot_key_atom_);
  }
  tray_.reset();
  platform_.process.ExitProcess(0);
  destroy_done_.store(true, std::memory_order_release);
}

// The self-updater's FormDestroy on a worker releases the hot key and the
// tray icon through the GUI thread. When the window is closed meanwhile,
// the GUI thread must not go on to join that worker: it serves the
// worker's requests until the first call has ended the process.
void TMainForm::AwaitFormDestroy() {
  const bool gui_thread = std::this_thread::get_id() == gui_thread_;
  while (!destroy_done_.load(std::memory_order_acquire)) {
    if (gui_thread) platform_.app.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TMainForm::ewbcr1BeforeNavigate2(const std::string& URL, bool& Cancel) {
  if (URL.find(kEnterGameMarker) == std::string::npos) return;
  Cancel = true;
  ewbcr1->Stop();
  SetMaxConnections(platform_.network, kConnectionLimit, kConnectionLimit, kConnectionLimit);
  // The GUI stays responsive while the worker finishes: pending messages
  // run here, among them further navigations that nest a second hand-off.
  while (!ProxyReady.load(std::memory_order_acquire)) {
    platform_.app.ProcessMessages();
    platform_.app.Sleep(kProxyWaitMs);
  }
  RouteThroughProxy();
  InGame = true;
  BgWindow.Form().Hide();
  window_->Hide();
  if (!Game) return;
  Game->Form().SetState(seam::WindowState::Maximized);
  Game->Navigate(URL);
  Game->Form().Show();
}

void TMainForm::RouteThroughProxy() {
  if (!CacheProxy || !CacheProxy->Active()) return;
  SetSocksProxy(platform_.network, seam::kLoopbackAddress, CacheProxy->BoundPort());
  SetInternetTimeouts(platform_.network);
}

// While a page of ours stands in for the platform's, the reload is a try of
// the page's own address.
void TMainForm::F51Click() {
  if (InGame && Game)
    Game->RefreshPage();
  else
    launcher_page_->Refresh();
  StartWorkerThread([this] { RefreshWorker(); });
}

void TMainForm::Toggle(seam::Window& w, bool can_hide) {
  if (!w.Visible())
    w.Show();
  else if (can_hide)
    w.Hide();
}

// Hidden windows come back through the tray icon; F9 alone is no way back
// on every desktop (under XWayland an X grab sees keys only while an X
// window has the focus). So they hide only while the icon is shown.
void TMainForm::trayDblClick() {
  const bool can_hide = tray_ && tray_->Shown();
  if (InGame) {
    if (Game) Toggle(Game->Form(), can_hide);
    return;
  }
  Toggle(BgWindow.Form(), can_hide);
  Toggle(*window_, can_hide);
}

// Another start asked for the launcher: the windows the player is using
// show and come to the front.
void TMainForm::ShowForSecondStart() {
  if (InGame) {
    if (!Game) return;
    Game->Form().Show();
    Game->Form().BringToFront();
    return;
  }
  BgWindow.Form().Show();
  window_->Show();
  BgWindow.Form().BringToFront();
  window_->BringToFront();
}

void TMainForm::HotKeyDown(const seam::Message& Msg) {
  unsigned key = static_cast<unsigned>((static_cast<std::uintptr_t>(Msg.lparam) >> 16) & 0xFFFF);
  if (key == seam::vk::kF9) trayDblClick();
}

// The confirmation shows at once: the clearing runs on its own and its
// outcome is not known here.
void TMainForm::N1Click() {
  platform_.system.StartBrowserCacheClearing();
  platform_.app.ShowMessageBox(kCacheClearedText, kNoticeCaption, seam::box::kOk);
}

void TMainForm::HOSTS1Click() { platform_.system.OpenInTextEditor(seam::kHostsFile); }

// The exit item ends the launcher like every other way out: at once outside
// a game, through the quit confirmation during one.
void TMainForm::N3Click() {
  if (InGame && Game)
    Game->ConfirmQuit();
  else
    CloseButtonClick();
}

void TMainForm::MinimizeClick() { platform_.app.Minimize(); }

void TMainForm::CloseButtonClick() { platform_.app.Terminate(); }

void TMainForm::FormCanResize(bool& Resize) {
  window_->BringToTop();
  Resize = true;
}

// Keeps the right button away from the launcher page: no context menu, and
// its scripts never see right presses.
void TMainForm::ApplicationEvents1Message(const seam::Message& Msg, bool& Handled) {
  if (!ewbcr1->IsDescendantWindow(Msg.target)) return;
  Handled = IsRightButtonMessage(Msg.id);
}

}  // namespace shell
