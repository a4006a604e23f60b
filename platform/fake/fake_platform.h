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

#include "fake/application_fake.h"
#include "fake/browser_fake.h"
#include "fake/tray_fake.h"
#include "fake/window_fake.h"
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

class Platform : public seam::Application,
                 public seam::System,
                 public seam::BrowserNetwork,
                 public seam::TrayArea,
                 public seam::Process {
 public:
  Platform();
  ~Platform() override;
  seam::Platform seam() { return {*this, *this, *this, *this, *this}; }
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
  bool CreateSingleInstanceMutex(const std::string& name) override;
  void ListenForSecondStart(const std::string& name,
                            std::function<void()> on_second_start) override;
  bool AskRunningInstanceToShow(const std::string& name) override;
  std::uint16_t AddGlobalAtom(const std::string& name) override;
  void DeleteGlobalAtom(std::uint16_t atom) override;
  std::unique_ptr<seam::RegistryKey> OpenUserKey(const std::string& path) override;
  std::vector<seam::Drive> Drives() override;
  std::optional<seam::FreeSpace> DiskFreeSpace(const std::string& root) override;
  bool MakePrivateDirectory(const std::string& path) override;
  seam::FolderFacts InspectFolder(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool CopyFileReplacing(const std::string& from, const std::string& to) override;
  void WriteNewFile(const std::string& path, const std::string& bytes) override;
  void SaveShellLink(const seam::ShellLink& link, const std::string& path) override;
  std::string DesktopFolder() override;
  std::optional<seam::FileVersion> ReadFileVersion(const std::string& path) override;
  void NotifyAssociationsChanged() override;
  void StartBrowserCacheClearing() override;
  void OpenInTextEditor(const std::string& path) override;

  // Process (recorded under "sys.")
  std::string ExecutablePath() override { return exe_path; }
  std::uint32_t ProcessId() override { return process_id; }
  void ExitProcess(int code) override;
  bool StartScriptHidden(const std::string& script_path) override;
  void StartProgram(const std::string& path) override;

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
  bool IconShown(const seam::TrayIconData&) override { return tray_shown; }
  void SetIconMenu(const seam::TrayIconData&, seam::PopupMenu* menu) override { icon_menu = menu; }

  // Settings a test arranges before it drives the classes.
#ifdef _WIN32
  std::string exe_path = "C:\\Games\\Launcher.exe";
  std::string desktop = "C:\\Users\\player\\Desktop";
#else
  std::string exe_path = "/home/player/games/launcher";
  std::string desktop = "/home/player/Desktop";
#endif
  std::uint32_t process_id = 4242;
  bool mutex_exists = false;
  bool tray_shown = true;              // a notification area shows the icons
  std::set<std::string> failing_keys;  // registry keys that cannot be opened
  bool registry_write_fails = false;
  std::vector<seam::Drive> drives;
  std::map<std::string, seam::FreeSpace> free_space;  // roots without entry fail
  std::set<std::string> directories;
  std::set<std::string> foreign_directories;  // folders another account owns
  std::set<std::string> linked_directories;   // links (junctions) to a folder of the player's
  std::set<std::string> private_directories;  // folders for the user alone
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
  unsigned double_click_time = 500;
  seam::IconHandle app_icon = 0x1C0;
  seam::IconHandle fallback_icon = 0x7F05;
  seam::Color window_color{255, 255, 255};
  // Run inside the message loop, ProcessMessages and MessageBox, as pending
  // events would.
  std::function<void()> on_run;
  std::function<void()> on_process_messages;
  std::function<void()> on_message_box;
  // Run inside ExitProcess, on the calling thread, before it returns.
  std::function<void()> on_exit_process;

  // What the classes left behind.
  bool terminated = false;
  std::optional<int> exit_code;
  std::map<std::string, std::string> files;  // written files: path -> bytes
  std::function<void()> second_start;        // what a later start raises
  seam::PopupMenu* icon_menu = nullptr;      // the desktop's menu of the icon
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
