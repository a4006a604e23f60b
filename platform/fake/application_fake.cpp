/*
 * Test doubles for the application, timers and popup menus. Each call appends a line to the
 * platform's log instead of touching a window system. The hooks on_run, on_process_messages and
 * on_message_box let a test run code at those points. Platform keeps raw pointers to timers by
 * creation number and to menus by name, and the fakes' constructors and destructors keep those
 * tables in step, so a fake must not outlive its Platform. Tick and Click let a test fire a timer
 * or a menu item by hand.
 */
#include "fake/fake_platform.h"
#include "fake/record_text.h"

namespace fake {

// ---- FakeTimer

FakeTimer::~FakeTimer() { platform_.timers_[static_cast<std::size_t>(number_)] = nullptr; }

// Tick does not consult the interval; the value is kept and logged.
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

// A test drives time by calling Tick. A disabled timer, or one without a handler, does nothing.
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

// The first item with that name is used. A separator has no handler, so clicking it does nothing.
// An unknown name throws, so a test that names a wrong item fails.
void FakeMenu::Click(const std::string& item) {
  for (const Item& i : items_)
    if (i.name == item) {
      if (i.on_click) i.on_click();
      return;
    }
  throw std::out_of_range("no menu item " + item);
}

// ---- Platform: application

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

// The hook runs before the answer is read, so a test can change message_box_answer from inside it.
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

// Without a handler the error is only logged, as "app.ErrorBox" and its text.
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
  // The owner is found by pointer among the registered forms. An owner not found there adds
  // nothing to the log line.
  if (design.owner)
    for (const auto& [name, w] : forms_)
      if (w == design.owner) owner = " owner=" + name;
  log.Add("app.CreateForm " + design.name + " \"" + design.caption + "\" " +
          RectText(design.bounds) + owner);
  return std::make_unique<FakeWindow>(*this, design, next_id_++);
}

std::unique_ptr<seam::Timer> Platform::CreateTimer() {
  // The number is the timer's index in timers_. The destructor nulls that slot instead of erasing
  // it, so later timers keep their indices.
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

}  // namespace fake
