/*
 * Implements the fake browser and the platform's network settings. Each FakeBrowser enters itself
 * under its name in the platform's browser map when built and removes that entry when destroyed,
 * so Platform::Browser finds only live browsers. Launcher calls are appended to the shared log as
 * text of the form "<name>.<Call> ...", and their answers come from public fields a test sets:
 * page functions, accelerator flags and dialog targets. The Raise methods fire browser events into
 * the events object set by SetEvents and do nothing while none is set.
 */
#include "fake/fake_platform.h"
#include "fake/record_text.h"

namespace fake {
namespace {

class FakeAccelerator : public seam::AcceleratorTarget {};

}  // namespace

// ---- FakeBrowser

FakeBrowser::FakeBrowser(Platform& platform, std::string name, seam::Rect bounds)
    : platform_(platform), name_(std::move(name)), bounds_(bounds) {
  // Keyed by name alone: a second browser with the same name replaces the first in the map, and
  // destroying the first then erases the second's entry.
  platform_.browsers_[name_] = this;
}

FakeBrowser::~FakeBrowser() { platform_.browsers_.erase(name_); }

void FakeBrowser::Navigate(const std::string& url) {
  platform_.log.Add(name_ + ".Navigate " + url);
}
// The record names the page by its title alone; the whole text is kept.
void FakeBrowser::ShowPage(const std::string& html) {
  shown_page = html;
  // 7 is the length of "<title>". For "<title>Home</title>", open is 0 and substr(7, close - 7)
  // yields "Home". If either tag is missing the logged title is empty, but shown_page still keeps
  // the whole HTML.
  const std::size_t open = html.find("<title>"), close = html.find("</title>");
  const std::string title = open != std::string::npos && close != std::string::npos
                                ? html.substr(open + 7, close - open - 7)
                                : "";
  platform_.log.Add(name_ + ".ShowPage " + title);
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
  // The call is logged before the lookup, so a call to a function the test did not arrange still
  // appears in the record before ScriptError is thrown.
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
  // The request is logged even when the test has made it fail by clearing accelerator_available.
  if (!accelerator_available) return nullptr;
  return std::make_unique<FakeAccelerator>();
}

bool FakeBrowser::OfferAccelerator(const seam::Message& message) {
  platform_.log.Add(name_ + ".OfferAccelerator " + Hex(message.id) + " " + Hex(message.wparam));
  return accelerator_consumes;
}

bool FakeBrowser::RaiseNavigate(const std::string& url) {
  // The flag starts false, so with no events object, or a handler that leaves it alone, the
  // navigation is reported as not cancelled.
  bool cancel = false;
  if (events_) events_->BeforeNavigate(url, cancel);
  return cancel;
}

void FakeBrowser::RaiseTitle(const std::string& title) {
  if (events_) events_->TitleChange(title);
}

void FakeBrowser::RaiseNavigateError(const std::string& url, int status) {
  if (events_) events_->NavigateError(url, status);
}

void FakeBrowser::RaiseDocumentComplete(const std::string& url) {
  if (events_) events_->DocumentComplete(url);
}

// ---- Platform: network

bool Platform::SetOption(int option, std::uint32_t value) {
  log.Add("net.SetOption " + std::to_string(option) + " " + std::to_string(value));
  // Every option is accepted unless the test listed its number in refused_options.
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
  // A proxy refusal is arranged by adding seam::option::kProxy to refused_options.
  return refused_options.count(seam::option::kProxy) == 0;
}

}  // namespace fake
