// The win32 backend's application object: the hidden application window that
// owns the taskbar button, the message loop and its filter, timers and pop-up
// menus on a message-only window, and the factory of forms.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "picture_wic.h"
#include "seam/application.h"

namespace win32 {

class Win32Application : public seam::Application {
 public:
  explicit Win32Application(HINSTANCE instance);
  ~Win32Application() override;
  Win32Application(const Win32Application&) = delete;
  Win32Application& operator=(const Win32Application&) = delete;

  void SetTitle(const std::string& title) override;
  seam::IconHandle Icon() const override;
  void Run() override;
  void ProcessMessages() override;
  void Terminate() override;
  void Minimize() override;
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void SetMessageFilter(seam::MessageFilter filter) override { filter_ = std::move(filter); }
  void SetErrorHandler(seam::ErrorHandler handler) override { error_handler_ = std::move(handler); }
  void HandleException(const std::exception& error) override;
  void MaskFloatingPointExceptions() override;
  void Sleep(unsigned milliseconds) override { ::Sleep(milliseconds); }
  seam::Point CursorPos() const override;
  int ScreenWidth() const override;
  seam::Rect WorkArea() const override;
  unsigned DoubleClickTime() const override { return GetDoubleClickTime(); }
  seam::Color WindowColor() const override;
  std::unique_ptr<seam::Window> CreateForm(const seam::FormDesign& design) override;
  std::unique_ptr<seam::Timer> CreateTimer() override;
  std::unique_ptr<seam::PopupMenu> CreatePopupMenu(const std::string& name) override;

  HINSTANCE instance() const { return instance_; }
  HWND AppWindow() const { return app_window_; }
  bool OnGuiThread() const { return GetCurrentThreadId() == gui_thread_; }
  // Runs a handler of the program; an error goes to HandleException and
  // never further (window procedures and COM methods call through here).
  void Guard(const std::function<void()>& fn) noexcept;
  PictureCache& Pictures() { return pictures_; }

  // The message-only window's timers (see CreateTimer).
  UINT_PTR AddTimer(std::function<void()>* handler);
  void StartTimer(UINT_PTR id, unsigned interval);
  void StopTimer(UINT_PTR id);
  void RemoveTimer(UINT_PTR id);

 private:
  static LRESULT CALLBACK DispatcherProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK AppWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void Dispatch(MSG& msg);

  HINSTANCE instance_;
  DWORD gui_thread_;
  HWND app_window_ = nullptr;
  HWND dispatcher_ = nullptr;
  std::wstring title_;
  std::atomic<bool> terminated_{false};
  bool app_window_shown_ = false;
  seam::MessageFilter filter_;
  seam::ErrorHandler error_handler_;
  std::map<UINT_PTR, std::function<void()>*> timers_;
  UINT_PTR next_timer_ = 1;
  PictureCache pictures_;
};

}  // namespace win32
