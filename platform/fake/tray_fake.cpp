/*
 * Implements the tray sink window and the platform's notification-area calls. CreateSinkWindow
 * builds a FakeSink with the next window id, and the sink enters itself as the platform's single
 * current sink. A test drives the sink through Send, which calls the handler directly. Post and
 * DefaultProc only log. Notify records each call twice, once in the log and once in the
 * notifications list.
 */
#include "fake/fake_platform.h"
#include "fake/record_text.h"

namespace fake {

// ---- FakeSink

FakeSink::FakeSink(Platform& platform, seam::SinkHandler handler, seam::WindowId id)
    : platform_(platform), handler_(std::move(handler)), id_(id) {
  platform_.sink_ = this;
}

FakeSink::~FakeSink() {
  platform_.log.Add("sink.Destroy");
  // The pointer is cleared only if it still points here. Destroying an older sink after a newer
  // one was created leaves the newer one reachable through Platform::Sink.
  if (platform_.sink_ == this) platform_.sink_ = nullptr;
}

void FakeSink::SetForeground() { platform_.log.Add("sink.SetForeground"); }

void FakeSink::Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  platform_.log.Add("sink.Post " + Hex(message) + " " + Hex(wparam) + " " +
                    Hex(static_cast<std::uintptr_t>(lparam)));
}

std::intptr_t FakeSink::DefaultProc(unsigned message, std::uintptr_t, std::intptr_t) {
  platform_.log.Add("sink.DefaultProc " + Hex(message));
  // Returns a fixed value, so a handler that forwards to DefaultProc passes that value back
  // through Send.
  return 0x5EED;
}

std::intptr_t FakeSink::Send(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  return handler_(message, wparam, lparam);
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
  // Message numbers 0 to 2 are logged by name and any other number as "?". The bound check keeps
  // the index inside kNames.
  log.Add(std::string("tray.Notify ") + (message < 3 ? kNames[message] : "?") +
          " flags=" + std::to_string(data.flags) + " icon=" + Hex(data.icon) + " tip=" + data.tip);
  notifications.emplace_back(message, data);
  return true;
}

void Platform::ShowTaskbarButton(bool show) {
  log.Add(std::string("tray.ShowTaskbarButton ") + (show ? "true" : "false"));
}

}  // namespace fake
