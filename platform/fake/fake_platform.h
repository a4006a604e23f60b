// A platform for tests: every call lands in one ordered record, and the test
// raises the events (navigations, clicks, messages, hot key, tray, timers)
// that drive the launcher's classes. Reads of state the fake keeps itself
// (visibility, bounds, window state, pictures, captions, timer state, the
// browser's busy flag) answer without a record.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "seam/platform.h"

namespace fake {

// The ordered record of platform calls, shared by every fake object.
class Log {
 public:
  void Add(std::string entry);
  std::vector<std::string> Entries() const;
  // The entries that begin with prefix, in order.
  std::vector<std::string> Starting(const std::string& prefix) const;
  bool Contains(const std::string& entry) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

class Platform;

class FakeImage : public seam::Image {
 public:
  FakeImage(Platform& platform, std::string name, seam::Rect bounds, seam::Picture picture);
  ~FakeImage() override;
  void SetPicture(const seam::Picture& picture) override;
  seam::Picture GetPicture() const override { return picture_; }
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  void SetEvents(seam::ControlEvents* events) override { events_ = events; }
  void CaptureMouse() override;
  void ReleaseMouse() override;

  // Raise the control's mouse reports; x, y relative to the control.
  void Press(int x = 1, int y = 1);
  void Release(int x = 1, int y = 1);
  void DoubleClickPress(int x = 1, int y = 1);
  void Enter();
  void Leave();
  void MouseDown(seam::MouseButton button);

 private:
  Platform& platform_;
  std::string name_;
  seam::Rect bounds_;
  seam::Picture picture_;
  seam::ControlEvents* events_ = nullptr;
};

class FakeLabel : public seam::Label {
 public:
  FakeLabel(Platform& platform, std::string name, std::string caption, seam::Point position,
            int pixel_height);
  ~FakeLabel() override;
  void SetCaption(const std::string& text) override;
  std::string Caption() const override { return caption_; }
  void SetColors(seam::Color background, seam::Color text) override;
  // Every character half as wide as the font is high.
  seam::Rect Bounds() const override;

 private:
  Platform& platform_;
  std::string name_;
  std::string caption_;
  seam::Point position_;
  int pixel_height_;
};

class FakeBrowser : public seam::Browser {
 public:
  FakeBrowser(Platform& platform, std::string name, seam::Rect bounds);
  ~FakeBrowser() override;
  void SetEvents(seam::BrowserEvents* events) override { events_ = events; }
  void Navigate(const std::string& url) override;
  void Refresh() override;
  void Stop() override;
  void SetSilent(bool silent) override;
  bool Busy() override { return busy; }
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  seam::ScriptValue CallPageFunction(const std::string& name, const std::string& argument) override;
  bool IsDescendantWindow(seam::WindowId target) const override {
    return descendants.count(target) > 0;
  }
  bool DialogMessage(const seam::Message& message) override;
  std::unique_ptr<seam::AcceleratorTarget> AcquireAcceleratorTarget() override;
  bool OfferAccelerator(const seam::Message& message) override;

  // Raises a navigation; returns the cancel flag.
  bool RaiseNavigate(const std::string& url);
  void RaiseTitle(const std::string& title);

  // What the page answers per function; a missing function fails.
  std::map<std::string, std::function<seam::ScriptValue(const std::string&)>> page;
  bool busy = false;
  std::set<seam::WindowId> descendants;     // windows inside the browser
  std::set<seam::WindowId> dialog_targets;  // windows whose messages the dialog step takes
  bool accelerator_available = true;
  bool accelerator_consumes = true;

 private:
  Platform& platform_;
  std::string name_;
  seam::Rect bounds_;
  seam::BrowserEvents* events_ = nullptr;
};

class FakeWindow : public seam::Window {
 public:
  FakeWindow(Platform& platform, const seam::FormDesign& design, seam::WindowId id);
  ~FakeWindow() override;
  seam::WindowId Id() const override { return id_; }
  void SetEvents(seam::WindowEvents* events) override { events_ = events; }
  void Show() override;
  void Hide() override;
  bool Visible() const override { return visible_; }
  void SetState(seam::WindowState state) override;
  seam::WindowState State() const override { return state_; }
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  seam::Size ClientSize() const override { return {bounds_.width, bounds_.height}; }
  void BringToTop() override;
  void BeginMove(seam::MoveLoop loop) override;
  void SetColor(seam::Color color) override;
  void SetColorKey(seam::Color key) override;
  void MakeLayered() override;
  bool PresentLayeredImage(const std::string& name, const std::string& type) override;
  bool RegisterHotKey(int id, unsigned modifiers, unsigned key) override;
  void UnregisterHotKey(int id) override;
  std::unique_ptr<seam::Image> AddImage(const std::string& name, seam::Rect bounds,
                                        const seam::Picture& picture, bool stretch) override;
  std::unique_ptr<seam::Label> AddLabel(const std::string& name, seam::Point position,
                                        const std::string& caption, const seam::FontDesign& font,
                                        bool transparent) override;
  std::unique_ptr<seam::Browser> AddBrowser(const std::string& name, seam::Rect bounds,
                                            const seam::BrowserOptions& options) override;

  seam::WindowEvents* events() const { return events_; }
  // Moves or resizes as the player would, raising the window's events.
  void MoveTo(int left, int top);
  void ResizeTo(int width, int height);

 private:
  void TakeBounds(seam::Rect bounds);

  Platform& platform_;
  std::string name_;
  seam::WindowId id_;
  seam::WindowEvents* events_ = nullptr;
  bool visible_ = false;
  seam::WindowState state_ = seam::WindowState::Normal;
  seam::Rect bounds_;
  seam::Rect normal_bounds_;
};

class FakeTimer : public seam::Timer {
 public:
  FakeTimer(Platform& platform, int number) : platform_(platform), number_(number) {}
  ~FakeTimer() override;
  void SetInterval(unsigned milliseconds) override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }
  void SetHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
  unsigned interval() const { return interval_; }
  // The interval has passed (only an enabled timer ticks).
  void Tick();

 private:
  Platform& platform_;
  int number_;
  unsigned interval_ = 0;
  bool enabled_ = false;
  std::function<void()> handler_;
};

class FakeMenu : public seam::PopupMenu {
 public:
  FakeMenu(Platform& platform, std::string name);
  ~FakeMenu() override;
  void AddItem(const std::string& name, const std::string& caption,
               std::function<void()> on_click) override;
  void AddSeparator(const std::string& name) override;
  void Popup(seam::Point screen) override;

  struct Item {
    std::string name, caption;
    std::function<void()> on_click;
  };
  const std::vector<Item>& items() const { return items_; }
  // The player chooses an item.
  void Click(const std::string& item);

 private:
  Platform& platform_;
  std::string name_;
  std::vector<Item> items_;
};

class FakeSink : public seam::SinkWindow {
 public:
  FakeSink(Platform& platform, seam::SinkHandler handler, seam::WindowId id);
  ~FakeSink() override;
  seam::WindowId Id() const override { return id_; }
  void SetForeground() override;
  void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::intptr_t DefaultProc(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::intptr_t Send(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

 private:
  Platform& platform_;
  seam::SinkHandler handler_;
  seam::WindowId id_;
};

class Platform : public seam::Application,
                 public seam::System,
                 public seam::BrowserNetwork,
                 public seam::TrayArea {
 public:
  Platform();
  ~Platform() override;
  seam::Platform seam() { return {*this, *this, *this, *this}; }
  Log log;

  // Application
  void SetTitle(const std::string& title) override;
  seam::IconHandle Icon() const override { return app_icon; }
  void Run() override;
  void ProcessMessages() override;
  void Terminate() override;
  void Minimize() override;
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void SetMessageFilter(seam::MessageFilter filter) override;
  void SetErrorHandler(seam::ErrorHandler handler) override;
  void HandleException(const std::exception& error) override;
  void MaskFloatingPointExceptions() override;
  void Sleep(unsigned milliseconds) override;
  seam::Point CursorPos() const override { return cursor; }
  int ScreenWidth() const override { return screen_width; }
  seam::Rect WorkArea() const override { return work_area; }
  unsigned DoubleClickTime() const override { return double_click_time; }
  seam::Color WindowColor() const override { return window_color; }
  std::unique_ptr<seam::Window> CreateForm(const seam::FormDesign& design) override;
  std::unique_ptr<seam::Timer> CreateTimer() override;
  std::unique_ptr<seam::PopupMenu> CreatePopupMenu(const std::string& name) override;

  // System
  std::string ExecutablePath() override { return exe_path; }
  void ExitProcess(int code) override;
  bool CreateSingleInstanceMutex(const std::string& name) override;
  std::uint16_t AddGlobalAtom(const std::string& name) override;
  void DeleteGlobalAtom(std::uint16_t atom) override;
  std::unique_ptr<seam::RegistryKey> OpenUserKey(const std::string& path) override;
  std::vector<seam::Drive> Drives() override;
  std::optional<seam::FreeSpace> DiskFreeSpace(const std::string& root) override;
  void MakeDirectory(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool CopyFileReplacing(const std::string& from, const std::string& to) override;
  void WriteNewFile(const std::string& path, const std::string& bytes) override;
  void SaveShellLink(const seam::ShellLink& link, const std::string& path) override;
  std::string DesktopFolder() override;
  std::optional<seam::FileVersion> ReadFileVersion(const std::string& path) override;
  bool StartScriptHidden(const std::string& script_path) override;
  void StartProgram(const std::string& path) override;
  void NotifyAssociationsChanged() override;
  void StartBrowserCacheClearing() override;
  void OpenInTextEditor(const std::string& path) override;

  // BrowserNetwork
  bool SetOption(int option, std::uint32_t value) override;
  bool SetOption(int option) override;
  bool SetProxy(const seam::SocksProxy& proxy) override;
  seam::UrlCache* BrowserUrlCache() override { return nullptr; }

  // TrayArea
  unsigned RegisterMessage(const std::string& name) override;
  std::unique_ptr<seam::SinkWindow> CreateSinkWindow(seam::SinkHandler handler) override;
  bool Notify(unsigned message, const seam::TrayIconData& data) override;
  seam::IconHandle FallbackIcon() override { return fallback_icon; }
  void ShowTaskbarButton(bool show) override;

  // Settings a test arranges before it drives the classes.
#ifdef _WIN32
  std::string exe_path = "C:\\Games\\Launcher.exe";
  std::string desktop = "C:\\Users\\player\\Desktop";
#else
  std::string exe_path = "/home/player/games/launcher";
  std::string desktop = "/home/player/Desktop";
#endif
  bool mutex_exists = false;
  std::set<std::string> failing_keys;  // registry keys that cannot be opened
  bool registry_write_fails = false;
  std::vector<seam::Drive> drives;
  std::map<std::string, seam::FreeSpace> free_space;  // roots without entry fail
  std::set<std::string> directories;
  bool directory_creation_fails = false;
  bool copy_fails = false;
  bool link_fails = false;
  bool write_fails = false;
  bool script_start_fails = false;
  std::optional<seam::FileVersion> version;
  bool version_read_fails = false;
  std::set<int> refused_options;
  int message_box_answer = seam::box::kIdOk;
  seam::Point cursor{640, 400};
  int screen_width = 1920;
  seam::Rect work_area{0, 0, 1920, 1040};
  seam::Color window_color{255, 255, 255};
  unsigned double_click_time = 500;
  seam::IconHandle app_icon = 0x1C0;
  seam::IconHandle fallback_icon = 0x7F05;
  // Run inside the message loop, ProcessMessages and MessageBox, as pending
  // events would.
  std::function<void()> on_run;
  std::function<void()> on_process_messages;
  std::function<void()> on_message_box;

  // What the classes left behind.
  bool terminated = false;
  std::optional<int> exit_code;
  std::map<std::string, std::string> files;  // written files: path -> bytes
  std::vector<std::pair<unsigned, seam::TrayIconData>> notifications;
  seam::MessageFilter message_filter;
  seam::ErrorHandler error_handler;

  // Live objects by component name.
  FakeWindow& Form(const std::string& name);
  FakeImage& Image(const std::string& name);
  // The names of every live image control, in name order.
  std::vector<std::string> ImageNames() const;
  FakeLabel& Label(const std::string& name);
  FakeBrowser& Browser(const std::string& name);
  FakeMenu& Menu(const std::string& name);
  FakeTimer& Timer(int number);
  FakeSink& Sink();
  bool HasForm(const std::string& name) const { return forms_.count(name) > 0; }
  // Passes a message through the application's filter; returns handled.
  bool Filter(const seam::Message& message);

 private:
  friend class FakeImage;
  friend class FakeLabel;
  friend class FakeBrowser;
  friend class FakeWindow;
  friend class FakeMenu;
  friend class FakeSink;
  friend class FakeTimer;
  std::map<std::string, FakeWindow*> forms_;
  std::map<std::string, FakeImage*> images_;
  std::map<std::string, FakeLabel*> labels_;
  std::map<std::string, FakeBrowser*> browsers_;
  std::map<std::string, FakeMenu*> menus_;
  std::vector<FakeTimer*> timers_;
  FakeSink* sink_ = nullptr;
  seam::WindowId next_id_ = 0x100;
  std::uint16_t next_atom_ = 0xC000;
};

}  // namespace fake
