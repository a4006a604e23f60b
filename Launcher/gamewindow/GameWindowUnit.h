// The frameless game window: its own title bar, resize bands, drag, maximise
// toggle and maximised size around the browser that hosts the game page, and
// the traffic between the host and that page (quit confirmation, offline
// auto-play, the navigation that ends the program, the keyboard route).
#pragma once

#include <memory>
#include <string>

#include "seam/platform.h"
#include "skin/ImgBtn.h"
#include "skin/unreachable_page.h"

namespace gamewindow {

// What the game window asks of the launcher window.
class GameHost {
 public:
  virtual ~GameHost() = default;
  virtual void F51Click() = 0;  // the refresh command
  virtual seam::PopupMenu* CommandMenu() = 0;
};

class TGame : public seam::WindowEvents, public seam::BrowserEvents {
 public:
  static constexpr seam::Size kDesignSize{1283, 637};

  // Created hidden, centred over main_window (clamped to the screen's
  // top-left), with its creation steps run.
  TGame(seam::Platform platform, GameHost& host, const seam::Window& main_window);
  ~TGame() override;
  TGame(const TGame&) = delete;
  TGame& operator=(const TGame&) = delete;

  seam::Window& Form() { return *window_; }
  seam::Browser& Browser() { return *EwbCore1; }
  // Opens the game page: the address the page of ours tries again when the
  // game page cannot be loaded.
  void Navigate(const std::string& url) { game_page_->Navigate(url); }
  // The refresh command's reload of the game page.
  void RefreshPage() { game_page_->Refresh(); }

  // Frame.
  seam::HitCode WMNCHitTest(seam::Point screen);
  seam::Size WMGetMinMaxInfo();
  void FormCanResize(int NewWidth, int NewHeight, bool& Resize);
  void ArrangeTitleButtons(int width);
  void FormMouseDown();
  void TitleBarMouseDown() { FormMouseDown(); }
  void FormDblClick();
  void TitleBarDblClick() { FormDblClick(); }
  void imgbtn_MaximizeClick() { FormDblClick(); }
  void imgbtn_MinimizeClick();
  void imgbtn_CloseButtonClick();
  void imgbtn_toolClick();
  void EwbCore1TitleChange(const std::string& title);

  // Page bridge.
  bool ConfirmQuit();
  void FormCloseQuery(bool& CanClose);
  void imgbtn_hookClick();
  void EwbCore1BeforeNavigate2(const std::string& URL, bool& Cancel);
  void ApplicationEvents1Message(const seam::Message& Msg, bool& Handled);

  std::string Caption() const { return Label1->Caption(); }

  // Window and browser events.
  seam::HitCode HitTest(seam::Point screen) override { return WMNCHitTest(screen); }
  std::optional<seam::Size> MaxSize() override { return WMGetMinMaxInfo(); }
  void CanResize(int width, int height, bool& allow) override {
    FormCanResize(width, height, allow);
  }
  // The caption text and the emblem have no mouse handlers of their own, and
  // the platforms hand presses on them to the window: they stay inert.
  void MouseDown(seam::MouseButton, seam::Point client) override {
    if (!OnInertControl(client)) FormMouseDown();
  }
  void DoubleClick(seam::Point client) override {
    if (!OnInertControl(client)) FormDblClick();
  }
  void CloseQuery(bool& can_close) override { FormCloseQuery(can_close); }
  void BeforeNavigate(const std::string& url, bool& cancel) override {
    EwbCore1BeforeNavigate2(url, cancel);
    if (!cancel) game_page_->BeforeNavigate(url);
  }
  void NavigateError(const std::string& url, int status) override {
    game_page_->NavigateError(url, status);
  }
  void DocumentComplete(const std::string&) override { game_page_->DocumentComplete(); }
  void TitleChange(const std::string& title) override { EwbCore1TitleChange(title); }

 private:
  class TitleBarEvents;

  void CreateComponents();
  bool OnInertControl(seam::Point client) const;
  void FormCreate();
  void FormDestroy();

  seam::Platform platform_;
  GameHost& host_;
  std::unique_ptr<seam::Window> window_;
  std::unique_ptr<seam::Image> TitleBar;
  std::unique_ptr<TitleBarEvents> title_bar_events_;
  std::unique_ptr<seam::Image> Image1;
  std::unique_ptr<skin::TImgBtn> imgbtn_tool;
  std::unique_ptr<skin::TImgBtn> imgbtn_Minimize;
  std::unique_ptr<skin::TImgBtn> imgbtn_Maximize;
  std::unique_ptr<skin::TImgBtn> imgbtn_CloseButton;
  std::unique_ptr<seam::Label> Label1;
  std::unique_ptr<skin::TImgBtn> imgbtn_hook;
  std::unique_ptr<seam::Browser> EwbCore1;
  std::unique_ptr<skin::UnreachablePage> game_page_;
  std::unique_ptr<seam::AcceleratorTarget> FInPlaceActiveObject;
};

// A page function's value as text: a string unchanged, an integral number
// as its decimal digits, nothing or null as empty text.
std::string ScriptValueText(const seam::ScriptValue& value);

}  // namespace gamewindow
