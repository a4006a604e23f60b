#include "fake/fake_platform.h"

#include <cstdio>
#include <stdexcept>

namespace fake {
namespace {

std::string Hex(std::uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string ColorText(seam::Color c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c.red, c.green, c.blue);
  return buf;
}

std::string RectText(seam::Rect r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) +
         "x" + std::to_string(r.height);
}

const char* StateText(seam::WindowState s) {
  switch (s) {
    case seam::WindowState::Normal:
      return "normal";
    case seam::WindowState::Maximized:
      return "maximized";
    case seam::WindowState::Minimized:
      return "minimized";
  }
  return "?";
}

template <typename T>
T& Lookup(const std::map<std::string, T*>& objects, const std::string& name) {
  auto it = objects.find(name);
  if (it == objects.end()) throw std::out_of_range("no fake object " + name);
  return *it->second;
}

seam::MouseMessage Mouse(unsigned id, int x, int y) {
  seam::MouseMessage m;
  m.id = id;
  m.x = static_cast<std::int16_t>(x);
  m.y = static_cast<std::int16_t>(y);
  return m;
}

class FakeKey : public seam::RegistryKey {
 public:
  FakeKey(Platform& platform, std::string path) : platform_(platform), path_(std::move(path)) {}
  void WriteDword(const std::string& name, std::uint32_t value) override {
    if (platform_.registry_write_fails) throw seam::SystemError("registry write refused");
    platform_.log.Add("registry.WriteDword " + path_ + " " + name + "=" + std::to_string(value));
  }

 private:
  Platform& platform_;
  std::string path_;
};

class FakeAccelerator : public seam::AcceleratorTarget {};

}  // namespace

// ---- Log

void Log::Add(std::string entry) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Log::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

std::vector<std::string> Log::Starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : Entries())
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

bool Log::Contains(const std::string& entry) const {
  for (const std::string& e : Entries())
    if (e == entry) return true;
  return false;
}

void Log::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

// ---- FakeImage

FakeImage::FakeImage(Platform& platform, std::string name, seam::Rect bounds, seam::Picture picture)
    : platform_(platform), name_(std::move(name)), bounds_(bounds), picture_(std::move(picture)) {
  platform_.images_[name_] = this;
}

FakeImage::~FakeImage() { platform_.images_.erase(name_); }

void FakeImage::SetPicture(const seam::Picture& picture) {
  picture_ = picture;
  platform_.log.Add(name_ + ".SetPicture " + picture);
}

void FakeImage::SetBounds(seam::Rect bounds) {
  bounds_ = bounds;
  platform_.log.Add(name_ + ".SetBounds " + RectText(bounds));
}

void FakeImage::CaptureMouse() { platform_.log.Add(name_ + ".CaptureMouse"); }
void FakeImage::ReleaseMouse() { platform_.log.Add(name_ + ".ReleaseMouse"); }

void FakeImage::Press(int x, int y) {
  if (!events_) return;
  events_->MouseDown(seam::MouseButton::Left, {x, y});
  events_->LeftButtonDown(Mouse(seam::msg::kLButtonDown, x, y));
}
void FakeImage::Release(int x, int y) {
  if (events_) events_->LeftButtonUp(Mouse(seam::msg::kLButtonUp, x, y));
}
void FakeImage::DoubleClickPress(int x, int y) {
  if (events_) events_->LeftButtonDoubleClick(Mouse(seam::msg::kLButtonDblClk, x, y));
}
void FakeImage::Enter() {
  if (events_) events_->MouseEnter(Mouse(seam::msg::kMouseEnter, 0, 0));
}
void FakeImage::Leave() {
  if (events_) events_->MouseLeave(Mouse(seam::msg::kMouseLeave, 0, 0));
}
void FakeImage::MouseDown(seam::MouseButton button) {
  if (events_) events_->MouseDown(button, {1, 1});
}

// ---- FakeLabel

FakeLabel::FakeLabel(Platform& platform, std::string name, std::string caption, seam::Point position,
                     int pixel_height)
    : platform_(platform),
      name_(std::move(name)),
      caption_(std::move(caption)),
      position_(position),
      pixel_height_(pixel_height) {
  platform_.labels_[name_] = this;
}

FakeLabel::~FakeLabel() { platform_.labels_.erase(name_); }

void FakeLabel::SetCaption(const std::string& text) {
  caption_ = text;
  platform_.log.Add(name_ + ".SetCaption " + text);
}

void FakeLabel::SetColors(seam::Color background, seam::Color text) {
  platform_.log.Add(name_ + ".SetColors " + ColorText(background) + " " + ColorText(text));
}

seam::Rect FakeLabel::Bounds() const {
  int characters = 0;
  for (unsigned char c : caption_)
    if ((c & 0xC0) != 0x80) ++characters;
  return {position_.x, position_.y, characters * pixel_height_ / 2, pixel_height_};
}

// ---- FakeBrowser

FakeBrowser::FakeBrowser(Platform& platform, std::string name, seam::Rect bounds)
    : platform_(platform), name_(std::move(name)), bounds_(bounds) {
  platform_.browsers_[name_] = this;
}

FakeBrowser::~FakeBrowser() { platform_.browsers_.erase(name_); }

void FakeBrowser::Navigate(const std::string& url) {
  platform_.log.Add(name_ + ".Navigate " + url);
}
void FakeBrowser::Refresh() { platform_.log.Add(name_ + ".Refresh"); }
void FakeBrowser::Stop() { platform_.log.Add(name_ + ".Stop"); }
void FakeBrowser::SetSilent(bool silent) {
  platform_.log.Add(name_ + ".SetSilent " + (silent ? "true" : "false"));
}

void FakeBrowser::SetBounds(seam::Rect bounds) {
  bounds_ = bounds;
  platform_.log.Add(name_ + ".SetBounds " + RectText(bounds));
}

seam::ScriptValue FakeBrowser::CallPageFunction(const std::string& name,
                                                const std::string& argument) {
  platform_.log.Add(name_ + ".Call " + name + "(\"" + argument + "\")");
  auto it = page.find(name);
  if (it == page.end()) throw seam::ScriptError("no function " + name);
  return it->second(argument);
}

bool FakeBrowser::DialogMessage(const seam::Message& message) {
  return dialog_targets.count(message.target) > 0;
}

std::unique_ptr<seam::AcceleratorTarget> FakeBrowser::AcquireAcceleratorTarget() {
  platform_.log.Add(name_ + ".AcquireAcceleratorTarget");
  if (!accelerator_available) return nullptr;
  return std::make_unique<FakeAccelerator>();
}

bool FakeBrowser::OfferAccelerator(const seam::Message& message) {
  platform_.log.Add(name_ + ".OfferAccelerator " + Hex(message.id) + " " + Hex(message.wparam));
  return accelerator_consumes;
}

bool FakeBrowser::RaiseNavigate(const std::string& url) {
  bool cancel = false;
  if (events_) events_->BeforeNavigate(url, cancel);
  return cancel;
}

void FakeBrowser::RaiseTitle(const std::string& title) {
  if (events_) events_->TitleChange(title);
}

// ---- FakeWindow

FakeWindow::FakeWindow(Platform& platform, const seam::FormDesign& design, seam::WindowId id)
    : platform_(platform),
      name_(design.name),
      id_(id),
      bounds_(design.bounds),
      normal_bounds_(design.bounds) {
  platform_.forms_[name_] = this;
}

FakeWindow::~FakeWindow() {
  platform_.log.Add(name_ + ".Destroy");
  platform_.forms_.erase(name_);
}

void FakeWindow::Show() {
  visible_ = true;
  platform_.log.Add(name_ + ".Show");
}

void FakeWindow::Hide() {
  visible_ = false;
  platform_.log.Add(name_ + ".Hide");
}

void FakeWindow::SetState(seam::WindowState state) {
  platform_.log.Add(name_ + ".SetState " + StateText(state));
  if (state == state_) return;
  if (state_ == seam::WindowState::Normal) normal_bounds_ = bounds_;
  state_ = state;
  if (state == seam::WindowState::Maximized) {
    std::optional<seam::Size> max = events_ ? events_->MaxSize() : std::nullopt;
    seam::Rect area = platform_.work_area;
    seam::Size size = max.value_or(seam::Size{area.width, area.height});
    TakeBounds({area.left, area.top, size.width, size.height});
  } else if (state == seam::WindowState::Normal) {
    TakeBounds(normal_bounds_);
  }
}

void FakeWindow::SetBounds(seam::Rect bounds) {
  platform_.log.Add(name_ + ".SetBounds " + RectText(bounds));
  TakeBounds(bounds);
}

void FakeWindow::TakeBounds(seam::Rect bounds) {
  bool resized = bounds.width != bounds_.width || bounds.height != bounds_.height;
  bool moved = bounds.left != bounds_.left || bounds.top != bounds_.top;
  if (resized && events_) {
    bool allow = true;
    events_->CanResize(bounds.width, bounds.height, allow);
    if (!allow) {
      bounds.width = bounds_.width;
      bounds.height = bounds_.height;
    }
  }
  bounds_ = bounds;
  if (moved && events_) events_->Moved();
}

void FakeWindow::MoveTo(int left, int top) {
  TakeBounds({left, top, bounds_.width, bounds_.height});
}
void FakeWindow::ResizeTo(int width, int height) {
  TakeBounds({bounds_.left, bounds_.top, width, height});
}

void FakeWindow::BringToTop() { platform_.log.Add(name_ + ".BringToTop"); }

void FakeWindow::BeginMove(seam::MoveLoop loop) {
  platform_.log.Add(name_ + ".BeginMove " +
                    (loop == seam::MoveLoop::CaptionDrag ? "caption" : "syscommand"));
}

void FakeWindow::SetColor(seam::Color color) {
  platform_.log.Add(name_ + ".SetColor " + ColorText(color));
}
void FakeWindow::SetColorKey(seam::Color key) {
  platform_.log.Add(name_ + ".SetColorKey " + ColorText(key));
}
void FakeWindow::MakeLayered() { platform_.log.Add(name_ + ".MakeLayered"); }

bool FakeWindow::PresentLayeredImage(const std::string& name, const std::string& type) {
  platform_.log.Add(name_ + ".PresentLayeredImage " + name + " " + type);
  TakeBounds({bounds_.left, bounds_.top, 1191, 549});
  return true;
}

bool FakeWindow::RegisterHotKey(int id, unsigned modifiers, unsigned key) {
  platform_.log.Add(name_ + ".RegisterHotKey " + Hex(static_cast<unsigned>(id)) + " " +
                    std::to_string(modifiers) + " " + Hex(key));
  return true;
}

void FakeWindow::UnregisterHotKey(int id) {
  platform_.log.Add(name_ + ".UnregisterHotKey " + Hex(static_cast<unsigned>(id)));
}

std::unique_ptr<seam::Image> FakeWindow::AddImage(const std::string& name, seam::Rect bounds,
                                                  const seam::Picture& picture, bool) {
  return std::make_unique<FakeImage>(platform_, name, bounds, picture);
}

std::unique_ptr<seam::Label> FakeWindow::AddLabel(const std::string& name, seam::Point position,
                                                  const std::string& caption,
                                                  const seam::FontDesign& font, bool) {
  return std::make_unique<FakeLabel>(platform_, name, caption, position, font.pixel_height);
}

std::unique_ptr<seam::Browser> FakeWindow::AddBrowser(const std::string& name, seam::Rect bounds,
                                                      const seam::BrowserOptions&) {
  return std::make_unique<FakeBrowser>(platform_, name, bounds);
}

// ---- FakeTimer

FakeTimer::~FakeTimer() { platform_.timers_[static_cast<std::size_t>(number_)] = nullptr; }

void FakeTimer::SetInterval(unsigned milliseconds) {
  interval_ = milliseconds;
  platform_.log.Add("timer" + std::to_string(number_) + ".SetInterval " +
                    std::to_string(milliseconds));
}

void FakeTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  platform_.log.Add("timer" + std::to_string(number_) + ".SetEnabled " +
                    (enabled ? "true" : "false"));
}

void FakeTimer::Tick() {
  if (enabled_ && handler_) handler_();
}

// ---- FakeMenu

FakeMenu::FakeMenu(Platform& platform, std::string name)
    : platform_(platform), name_(std::move(name)) {
  platform_.menus_[name_] = this;
}

FakeMenu::~FakeMenu() { platform_.menus_.erase(name_); }

void FakeMenu::AddItem(const std::string& name, const std::string& caption,
                       std::function<void()> on_click) {
  items_.push_back({name, caption, std::move(on_click)});
}

void FakeMenu::AddSeparator(const std::string& name) { items_.push_back({name, "-", nullptr}); }

void FakeMenu::Popup(seam::Point screen) {
  platform_.log.Add(name_ + ".Popup " + std::to_string(screen.x) + "," + std::to_string(screen.y));
}

void FakeMenu::Click(const std::string& item) {
  for (const Item& i : items_)
    if (i.name == item) {
      if (i.on_click) i.on_click();
      return;
    }
  throw std::out_of_range("no menu item " + item);
}

// ---- FakeSink

FakeSink::FakeSink(Platform& platform, seam::SinkHandler handler, seam::WindowId id)
    : platform_(platform), handler_(std::move(handler)), id_(id) {
  platform_.sink_ = this;
}

FakeSink::~FakeSink() {
  platform_.log.Add("sink.Destroy");
  if (platform_.sink_ == this) platform_.sink_ = nullptr;
}

void FakeSink::SetForeground() { platform_.log.Add("sink.SetForeground"); }

void FakeSink::Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  platform_.log.Add("sink.Post " + Hex(message) + " " + Hex(wparam) + " " +
                    Hex(static_cast<std::uintptr_t>(lparam)));
}

std::intptr_t FakeSink::DefaultProc(unsigned message, std::uintptr_t, std::intptr_t) {
  platform_.log.Add("sink.DefaultProc " + Hex(message));
  return 0x5EED;
}

std::intptr_t FakeSink::Send(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  return handler_(message, wparam, lparam);
}

// ---- Platform: application

Platform::Platform() = default;
Platform::~Platform() = default;

void Platform::SetTitle(const std::string& title) { log.Add("app.SetTitle " + title); }
void Platform::Run() {
  log.Add("app.Run");
  if (on_run) on_run();
}

void Platform::ProcessMessages() {
  log.Add("app.ProcessMessages");
  if (on_process_messages) on_process_messages();
}

void Platform::Terminate() {
  terminated = true;
  log.Add("app.Terminate");
}

void Platform::Minimize() { log.Add("app.Minimize"); }

int Platform::ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  log.Add("app.MessageBox " + text + " | " + caption + " | " + std::to_string(flags));
  if (on_message_box) on_message_box();
  return message_box_answer;
}

void Platform::SetMessageFilter(seam::MessageFilter filter) {
  message_filter = std::move(filter);
  log.Add(std::string("app.SetMessageFilter ") + (message_filter ? "set" : "none"));
}

void Platform::SetErrorHandler(seam::ErrorHandler handler) {
  error_handler = std::move(handler);
  log.Add(std::string("app.SetErrorHandler ") + (error_handler ? "set" : "none"));
}

void Platform::HandleException(const std::exception& error) {
  if (error_handler)
    error_handler(error);
  else
    log.Add(std::string("app.ErrorBox ") + error.what());
}

void Platform::MaskFloatingPointExceptions() { log.Add("app.MaskFloatingPointExceptions"); }
void Platform::Sleep(unsigned milliseconds) {
  log.Add("app.Sleep " + std::to_string(milliseconds));
}

std::unique_ptr<seam::Window> Platform::CreateForm(const seam::FormDesign& design) {
  std::string owner;
  if (design.owner)
    for (const auto& [name, w] : forms_)
      if (w == design.owner) owner = " owner=" + name;
  log.Add("app.CreateForm " + design.name + " \"" + design.caption + "\" " +
          RectText(design.bounds) + owner);
  return std::make_unique<FakeWindow>(*this, design, next_id_++);
}

std::unique_ptr<seam::Timer> Platform::CreateTimer() {
  int number = static_cast<int>(timers_.size());
  auto timer = std::make_unique<FakeTimer>(*this, number);
  timers_.push_back(timer.get());
  log.Add("app.CreateTimer " + std::to_string(number));
  return timer;
}

std::unique_ptr<seam::PopupMenu> Platform::CreatePopupMenu(const std::string& name) {
  log.Add("app.CreatePopupMenu " + name);
  return std::make_unique<FakeMenu>(*this, name);
}

// ---- Platform: system

void Platform::ExitProcess(int code) {
  exit_code = code;
  log.Add("sys.ExitProcess " + std::to_string(code));
}

bool Platform::CreateSingleInstanceMutex(const std::string& name) {
  log.Add("sys.CreateMutex " + name);
  return mutex_exists;
}

std::uint16_t Platform::AddGlobalAtom(const std::string& name) {
  log.Add("sys.AddGlobalAtom " + name);
  return next_atom_++;
}

void Platform::DeleteGlobalAtom(std::uint16_t atom) {
  log.Add("sys.DeleteGlobalAtom " + Hex(atom));
}

std::unique_ptr<seam::RegistryKey> Platform::OpenUserKey(const std::string& path) {
  log.Add("registry.Open " + path);
  if (failing_keys.count(path)) return nullptr;
  return std::make_unique<FakeKey>(*this, path);
}

std::vector<seam::Drive> Platform::Drives() {
  log.Add("sys.Drives");
  return drives;
}

std::optional<seam::FreeSpace> Platform::DiskFreeSpace(const std::string& root) {
  log.Add("sys.DiskFreeSpace " + root);
  auto it = free_space.find(root);
  if (it == free_space.end()) return std::nullopt;
  return it->second;
}

void Platform::MakeDirectory(const std::string& path) {
  log.Add("sys.MakeDirectory " + path);
  if (!directory_creation_fails) directories.insert(path);
}

bool Platform::DirectoryExists(const std::string& path) {
  log.Add("sys.DirectoryExists " + path);
  return directories.count(path) > 0;
}

bool Platform::CopyFileReplacing(const std::string& from, const std::string& to) {
  log.Add("sys.CopyFile " + from + " -> " + to);
  return !copy_fails;
}

void Platform::WriteNewFile(const std::string& path, const std::string& bytes) {
  log.Add("sys.WriteNewFile " + path);
  if (write_fails) throw seam::SystemError("cannot create " + path);
  files[path] = bytes;
}

void Platform::SaveShellLink(const seam::ShellLink& link, const std::string& path) {
  if (link_fails) throw seam::SystemError("no shell link object");
  log.Add("sys.SaveShellLink " + path + " target=" + link.target + " folder=" +
          link.working_folder + " icon=" + link.icon_path + "," + std::to_string(link.icon_index));
}

std::string Platform::DesktopFolder() {
  log.Add("sys.DesktopFolder");
  return desktop;
}

std::optional<seam::FileVersion> Platform::ReadFileVersion(const std::string& path) {
  log.Add("sys.ReadFileVersion " + path);
  if (version_read_fails) throw seam::SystemError("version information unreadable");
  return version;
}

bool Platform::StartScriptHidden(const std::string& script_path) {
  log.Add("sys.StartScriptHidden " + script_path);
  return !script_start_fails;
}

void Platform::StartProgram(const std::string& path) { log.Add("sys.StartProgram " + path); }
void Platform::NotifyAssociationsChanged() { log.Add("sys.NotifyAssociationsChanged"); }
void Platform::StartBrowserCacheClearing() { log.Add("sys.StartBrowserCacheClearing"); }
void Platform::OpenInTextEditor(const std::string& path) {
  log.Add("sys.OpenInTextEditor " + path);
}

// ---- Platform: network

bool Platform::SetOption(int option, std::uint32_t value) {
  log.Add("net.SetOption " + std::to_string(option) + " " + std::to_string(value));
  return refused_options.count(option) == 0;
}

bool Platform::SetOption(int option) {
  log.Add("net.SetOption " + std::to_string(option));
  return refused_options.count(option) == 0;
}

// Recorded in WinInet's form, the one the launcher's rules are written for.
bool Platform::SetProxy(const seam::SocksProxy& proxy) {
  log.Add("net.SetProxy SOCKS=" + proxy.host + ":" + std::to_string(proxy.port) +
          (proxy.bypass_local ? " local" : ""));
  return refused_options.count(seam::option::kProxy) == 0;
}

// ---- Platform: tray

unsigned Platform::RegisterMessage(const std::string& name) {
  log.Add("tray.RegisterMessage " + name);
  return 0xC123;
}

std::unique_ptr<seam::SinkWindow> Platform::CreateSinkWindow(seam::SinkHandler handler) {
  log.Add("tray.CreateSinkWindow");
  return std::make_unique<FakeSink>(*this, std::move(handler), next_id_++);
}

bool Platform::Notify(unsigned message, const seam::TrayIconData& data) {
  static const char* const kNames[] = {"add", "modify", "delete"};
  log.Add(std::string("tray.Notify ") + (message < 3 ? kNames[message] : "?") +
          " flags=" + std::to_string(data.flags) + " icon=" + Hex(data.icon) + " tip=" + data.tip);
  notifications.emplace_back(message, data);
  return true;
}

void Platform::ShowTaskbarButton(bool show) {
  log.Add(std::string("tray.ShowTaskbarButton ") + (show ? "true" : "false"));
}

// ---- Platform: lookups

FakeWindow& Platform::Form(const std::string& name) { return Lookup(forms_, name); }
FakeImage& Platform::Image(const std::string& name) { return Lookup(images_, name); }
std::vector<std::string> Platform::ImageNames() const {
  std::vector<std::string> names;
  for (const auto& entry : images_) names.push_back(entry.first);
  return names;
}
FakeLabel& Platform::Label(const std::string& name) { return Lookup(labels_, name); }
FakeBrowser& Platform::Browser(const std::string& name) { return Lookup(browsers_, name); }
FakeMenu& Platform::Menu(const std::string& name) { return Lookup(menus_, name); }

FakeTimer& Platform::Timer(int number) {
  FakeTimer* t = timers_.at(static_cast<std::size_t>(number));
  if (!t) throw std::out_of_range("timer destroyed");
  return *t;
}

FakeSink& Platform::Sink() {
  if (!sink_) throw std::out_of_range("no sink window");
  return *sink_;
}

bool Platform::Filter(const seam::Message& message) {
  bool handled = false;
  if (message_filter) message_filter(message, handled);
  return handled;
}

}  // namespace fake
