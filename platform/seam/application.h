// The application object: the message loop, its filter, application-wide
// commands, and the factories of windows, timers and menus.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "seam/types.h"
#include "seam/window.h"

namespace seam {

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetInterval(unsigned milliseconds) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetHandler(std::function<void()> handler) = 0;
};

class PopupMenu {
 public:
  virtual ~PopupMenu() = default;
  // caption is UTF-8; the menu defines no accelerator letters or shortcuts.
  virtual void AddItem(const std::string& name, const std::string& caption,
                       std::function<void()> on_click) = 0;
  virtual void AddSeparator(const std::string& name) = 0;
  // Shows the menu with its top-left corner at a screen point; returns when
  // the menu has closed (its command has then run).
  virtual void Popup(Point screen) = 0;
};

// Buttons and icon of a message box, and its answers (the Windows numbers).
namespace box {
inline constexpr unsigned kOk = 0x00;
inline constexpr unsigned kYesNo = 0x04;
inline constexpr unsigned kIconQuestion = 0x20;
// Without an owner, above every window of the desktop; for a question asked
// from a worker thread while the windows go on.
inline constexpr unsigned kSystemModal = 0x1000;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
}  // namespace box

// Sees every message the loop takes from its queue, before it is dispatched;
// handled true drops it.
using MessageFilter = std::function<void(const Message& message, bool& handled)>;
using ErrorHandler = std::function<void(const std::exception& error)>;

class Application {
 public:
  virtual ~Application() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual IconHandle Icon() const = 0;

  // Runs the message loop until termination is requested.
  virtual void Run() = 0;
  // Handles every pending message, then returns.
  virtual void ProcessMessages() = 0;
  // Ends the loop once the current message has been handled.
  virtual void Terminate() = 0;
  // Minimises the whole application (all its windows go as one).
  virtual void Minimize() = 0;
  // Modal to all windows of the application (or, with kSystemModal, to the
  // desktop); text and caption in UTF-8. Any thread may ask; the caller
  // waits for the answer while the GUI thread goes on.
  virtual int ShowMessageBox(const std::string& text, const std::string& caption,
                             unsigned flags) = 0;
  virtual void SetMessageFilter(MessageFilter filter) = 0;
  // Errors that escape a handler go here; none restores the standard error
  // box with the error's text.
  virtual void SetErrorHandler(ErrorHandler handler) = 0;
  // What the loop does with an error that escaped a handler.
  virtual void HandleException(const std::exception& error) = 0;

  // Masks every floating-point exception on the calling (GUI) thread.
  virtual void MaskFloatingPointExceptions() = 0;
  virtual void Sleep(unsigned milliseconds) = 0;
  virtual Point CursorPos() const = 0;
  virtual int ScreenWidth() const = 0;
  virtual Rect WorkArea() const = 0;
  virtual unsigned DoubleClickTime() const = 0;
  // The system's colour for window backgrounds (the colour text labels may
  // be drawn in).
  virtual Color WindowColor() const = 0;

  virtual std::unique_ptr<Window> CreateForm(const FormDesign& design) = 0;
  virtual std::unique_ptr<Timer> CreateTimer() = 0;
  virtual std::unique_ptr<PopupMenu> CreatePopupMenu(const std::string& name) = 0;
};

}  // namespace seam
