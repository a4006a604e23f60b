// The embedded web browser of a window.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "seam/types.h"

namespace seam {

// A script call into the page failed: no document yet, no such function,
// or the script raised an error.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value a page function returned.
struct ScriptValue {
  enum class Kind { Empty, Null, String, Number, Boolean, Other };
  Kind kind = Kind::Empty;
  std::string text;  // String: the text (UTF-8)
  double number = 0;
  bool boolean = false;
};

// Host user-interface options that the two browsers ask for.
struct BrowserOptions {
  bool no_3d_border = false;
  bool disable_text_select = false;
  bool forms_autocomplete = false;
  bool themes = false;
  bool postpone_script_until_active = false;
  bool force_same_window_navigation = false;
  bool check_navigation_delegated_to_host = false;
  bool redirect_notification = false;
  bool dom_windowless_controls = false;
  bool windowed_controls = false;
  bool force_user_activation_on_activex = false;
};

// The address of the page a browser shows with ShowPage: its events
// (BeforeNavigate aside) are not reported.
inline constexpr const char* kOwnPageAddress = "about:blank";

class BrowserEvents {
 public:
  virtual ~BrowserEvents() = default;
  // Every navigation, of the top document or of a frame, before it starts.
  virtual void BeforeNavigate(const std::string& url, bool& cancel) = 0;
  // The page's title changed (UTF-8).
  virtual void TitleChange(const std::string& /*title*/) {}
  // The top-level document of a navigation was not shown: status is the
  // HTTP status of an answer of 400 or above, or 0 when no answer came (no
  // connection, a name that was not found, a time-out, a failed TLS
  // handshake). Raised once per failed navigation, never for a load that
  // was stopped, cancelled or replaced by another, nor for frames and
  // sub-resources. A page shown from here with ShowPage takes the place of
  // the engine's own error page.
  virtual void NavigateError(const std::string& /*url*/, int /*status*/) {}
  // The top-level document of a navigation has loaded; not after a
  // NavigateError, and not for the page of ShowPage.
  virtual void DocumentComplete(const std::string& /*url*/) {}
};

// Proof that the browser's in-place active object could be obtained; the
// reference is released with this object.
class AcceleratorTarget {
 public:
  virtual ~AcceleratorTarget() = default;
};

class Browser {
 public:
  virtual ~Browser() = default;
  virtual void SetEvents(BrowserEvents* events) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Shows an HTML document (UTF-8) of the launcher's own in place of the
  // current page, without the network; its address is kOwnPageAddress.
  // Links on it navigate as any page's do (BeforeNavigate first).
  virtual void ShowPage(const std::string& html) = 0;
  virtual void Refresh() = 0;
  virtual void Stop() = 0;
  virtual void SetSilent(bool silent) = 0;
  virtual bool Busy() = 0;
  virtual void SetBounds(Rect bounds) = 0;
  virtual Rect Bounds() const = 0;

  // Calls a function of the page's top-level window object with one text
  // argument; throws ScriptError when the call fails.
  virtual ScriptValue CallPageFunction(const std::string& name, const std::string& argument) = 0;

  // True when target is a window inside the browser's own window (not the
  // browser's window itself).
  virtual bool IsDescendantWindow(WindowId target) const = 0;
  // Dialog-style keyboard handling of a message of the browser's windows;
  // false when the message belongs to some other window.
  virtual bool DialogMessage(const Message& message) = 0;
  // The in-place active object, or none when it cannot be obtained.
  virtual std::unique_ptr<AcceleratorTarget> AcquireAcceleratorTarget() = 0;
  // Offers a key message to the browser's accelerator handling, through an
  // in-place active object obtained afresh; true when it was consumed.
  virtual bool OfferAccelerator(const Message& message) = 0;
};

}  // namespace seam
