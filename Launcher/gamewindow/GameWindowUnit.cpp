/*
 * Builds and drives the frameless game window. The constructor centres a new form over the main
 * window and creates the title strip, emblem, caption label, five image buttons and the browser.
 * It wires their events to this object, runs the creation steps and lays the children out once for
 * the design size. Hit tests and resizes go through the geometry in game_frame. The page bridge
 * calls page functions, asks before quitting and ends the program on a close navigation, while the
 * message filter passes dialog keys, Enter and F5 to an accelerator target that is fetched on
 * first use and released before the browser.
 */
#include "GameWindowUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "game_frame.h"
#include "skin/form_create.h"

namespace gamewindow {
namespace {

constexpr const char* kQuitQuestion = "正在游戏中，是否确认退出系统？";
constexpr const char* kQuestionCaption = "询问";
constexpr const char* kCloseMarker = "close=true";
constexpr const char* kCaptionMarker = "Thorn";
constexpr seam::Color kTitleStrip{34, 30, 27};
constexpr seam::Color kCaptionText{194, 159, 94};

// Art names are relative picture paths: Art("close_down") gives "game/close_down.png".
seam::Picture Art(const std::string& name) { return "game/" + name + ".png"; }

// Only these two keys reach the browser's accelerator handling; every other message stops after
// the dialog-message step.
bool IsRoutedKey(std::uintptr_t key) { return key == seam::vk::kReturn || key == seam::vk::kF5; }

}  // namespace

// Whole numbers print as integers: 3.0 gives "3", where to_string would give "3.000000"; 2.5 gives
// "2.5" through %.15g.
std::string ScriptValueText(const seam::ScriptValue& value) {
  using Kind = seam::ScriptValue::Kind;
  switch (value.kind) {
    case Kind::String:
      return value.text;
    case Kind::Number: {
      // The 1e15 bound keeps the cast well inside long long's range; 1e20 fails it and prints
      // "1e+20", and NaN and infinities also take the %.15g path.
      if (std::isfinite(value.number) && value.number == std::floor(value.number) &&
          std::fabs(value.number) < 1e15)
        return std::to_string(static_cast<long long>(value.number));
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.15g", value.number);
      return buf;
    }
    case Kind::Boolean:
      // Booleans come out as "True" or "False", so a true never matches ConfirmQuit's "1".
      return value.boolean ? "True" : "False";
    case Kind::Empty:
    case Kind::Null:
    case Kind::Other:
      break;
  }
  // Every kind without its own case falls out of the switch to empty text.
  return "";
}

// The title strip reports its presses to the window.
class TGame::TitleBarEvents : public seam::ControlEvents {
 public:
  explicit TitleBarEvents(TGame& game) : game_(game) {}
  void MouseDown(seam::MouseButton, seam::Point) override { game_.TitleBarMouseDown(); }
  void LeftButtonDoubleClick(const seam::MouseMessage&) override { game_.TitleBarDblClick(); }

 private:
  // The owning window; this object lives in title_bar_events_, and the destructor detaches it from
  // the title strip before the members go.
  TGame& game_;
};

TGame::TGame(seam::Platform platform, GameHost& host, const seam::Window& main_window)
    : platform_(platform), host_(host) {
  seam::Rect over = main_window.Bounds();
  seam::FormDesign design;
  design.name = "Game";
  design.caption = "Game";
  // Example: main bounds {100, 50, 1000, 600} give left max(0, 100 + (-283)/2) = max(0, -41) = 0
  // and top 50 + (-37)/2 = 32.
  design.bounds = {std::max(0, over.left + (over.width - kDesignSize.width) / 2),
                   std::max(0, over.top + (over.height - kDesignSize.height) / 2),
                   kDesignSize.width, kDesignSize.height};
  window_ = platform_.app.CreateForm(design);
  CreateComponents();
  // Hooked only once the children exist, because the hit-test, resize and mouse handlers
  // dereference them.
  window_->SetEvents(this);
  skin::RunFormCreate(platform_.app, [&] { FormCreate(); });
  // The design size is the first size the window takes.
  bool allow = true;
  FormCanResize(kDesignSize.width, kDesignSize.height, allow);
}

// Sinks are detached first so that no callback reaches a half-destroyed window; the accelerator
// target, the page helper built on the browser, and then the browser go in that order.
TGame::~TGame() {
  window_->SetEvents(nullptr);
  EwbCore1->SetEvents(nullptr);
  TitleBar->SetEvents(nullptr);
  FormDestroy();
  game_page_.reset();
  EwbCore1.reset();
}

// The in-place active object is released before the browser it came from.
void TGame::FormDestroy() { FInPlaceActiveObject.reset(); }

void TGame::CreateComponents() {
  seam::Window& w = *window_;
  const int W = kDesignSize.width;
  TitleBar = w.AddImage("TitleBar", {0, 0, W, kTitleBarHeight}, Art("titlebar"), true);
  title_bar_events_ = std::make_unique<TitleBarEvents>(*this);
  TitleBar->SetEvents(title_bar_events_.get());
  Image1 = w.AddImage("Image1", {8, 0, 25, 25}, Art("emblem"), false);
  auto button = [&](const char* name, seam::Rect r, const std::string& art) {
    return std::make_unique<skin::TImgBtn>(w, name, r, Art(art), Art(art + "_down"),
                                           Art(art + "_up"));
  };
  // These lefts last only until the constructor's FormCanResize: TitleButtonsFor(1283) moves the
  // buttons to 1259, 1235, 1211, 1187 and 1119.
  imgbtn_tool = button("imgbtn_tool", {1188, 3, 20, 20}, "tool");
  imgbtn_Minimize = button("imgbtn_Minimize", {1212, 3, 20, 20}, "minimize");
  imgbtn_Maximize = button("imgbtn_Maximize", {1236, 3, 20, 20}, "maximize");
  imgbtn_CloseButton = button("imgbtn_CloseButton", {1258, 3, 20, 20}, "close");
  Label1 = w.AddLabel("Label1", {42, 5}, "QuessaThornvale", {"宋体", 16, true}, false);
  imgbtn_hook = button("imgbtn_hook", {1112, 3, 62, 20}, "hook");
  seam::BrowserOptions options;
  options.no_3d_border = true;
  options.forms_autocomplete = true;
  options.themes = true;
  // Placeholder bounds; the constructor's resize step sets BrowserRect(1283, 637) = {1, 26, 1281,
  // 610}.
  EwbCore1 = w.AddBrowser("EwbCore1", {1, 26, 300, 150}, options);
  // The browser's navigation, error and completion events arrive here and are passed on to this
  // helper.
  game_page_ = std::make_unique<skin::UnreachablePage>(platform_.app, *EwbCore1);
  EwbCore1->SetEvents(this);

  // The handlers capture this; the buttons are members, so they cannot outlive the window.
  imgbtn_tool->OnClick = [this] { imgbtn_toolClick(); };
  imgbtn_Minimize->OnClick = [this] { imgbtn_MinimizeClick(); };
  imgbtn_Maximize->OnClick = [this] { imgbtn_MaximizeClick(); };
  imgbtn_CloseButton->OnClick = [this] { imgbtn_CloseButtonClick(); };
  imgbtn_hook->OnClick = [this] { imgbtn_hookClick(); };
}

void TGame::FormCreate() {
  EwbCore1->SetSilent(true);
  platform_.app.MaskFloatingPointExceptions();
  window_->SetColor({0, 0, 0});
  Label1->SetColors(kTitleStrip, kCaptionText);
  for (skin::TImgBtn* b : {imgbtn_CloseButton.get(), imgbtn_Maximize.get(), imgbtn_Minimize.get(),
                           imgbtn_tool.get(), imgbtn_hook.get()})
    b->SetPic(b->Picture());
}

// A maximised window answers Client everywhere, so it offers no resize band. Otherwise the point
// becomes window-relative: screen (105, 55) over a window at (100, 50) is (5, 5), inside the
// 10-pixel corner, so TopLeft.
seam::HitCode TGame::WMNCHitTest(seam::Point screen) {
  if (window_->State() == seam::WindowState::Maximized) return seam::HitCode::Client;
  seam::Rect r = window_->Bounds();
  return FrameHitTest(screen.x - r.left, screen.y - r.top, r.width, r.height);
}

// The full screen width whatever edge the taskbar is on, and the work
// area's height.
seam::Size TGame::WMGetMinMaxInfo() {
  seam::Rect area = platform_.app.WorkArea();
  return {platform_.app.ScreenWidth(), area.height};
}

// Children move only when their size differs, and Resize is always true, so this re-lays the
// window and never refuses a size.
void TGame::FormCanResize(int NewWidth, int NewHeight, bool& Resize) {
  seam::Rect want = BrowserRect(NewWidth, NewHeight);
  seam::Rect now = EwbCore1->Bounds();
  if (now.height != want.height || now.width != want.width) EwbCore1->SetBounds(want);
  seam::Rect bar = TitleBar->Bounds();
  if (bar.width != NewWidth) TitleBar->SetBounds({0, 0, NewWidth, kTitleBarHeight});
  ArrangeTitleButtons(NewWidth);
  Resize = true;
}

void TGame::ArrangeTitleButtons(int width) {
  TitleButtonLefts t = TitleButtonsFor(width);
  imgbtn_CloseButton->SetLeft(t.close);
  imgbtn_Maximize->SetLeft(t.maximize);
  imgbtn_Minimize->SetLeft(t.minimize);
  imgbtn_tool->SetLeft(t.tool);
  imgbtn_hook->SetLeft(t.hook);
}

// Half-open rectangles, like the bands in game_frame: the right and bottom edges fall outside.
bool TGame::OnInertControl(seam::Point client) const {
  auto inside = [&](seam::Rect r) {
    return client.x >= r.left && client.x < r.left + r.width && client.y >= r.top &&
           client.y < r.top + r.height;
  };
  return inside(Label1->Bounds()) || inside(Image1->Bounds());
}

// Only a normal window starts a caption drag; a maximised or minimised one stays put.
void TGame::FormMouseDown() {
  if (window_->State() != seam::WindowState::Normal) return;
  window_->BeginMove(seam::MoveLoop::CaptionDrag);
}

// Only the maximise branch re-arranges the title buttons here, to the maximised width.
void TGame::FormDblClick() {
  if (window_->State() == seam::WindowState::Maximized) {
    window_->SetState(seam::WindowState::Normal);
    return;
  }
  window_->SetState(seam::WindowState::Maximized);
  ArrangeTitleButtons(window_->Bounds().width);
}

void TGame::imgbtn_MinimizeClick() { platform_.app.Minimize(); }

void TGame::imgbtn_CloseButtonClick() { ConfirmQuit(); }

void TGame::imgbtn_toolClick() {
  // Without a host menu nothing happens.
  if (seam::PopupMenu* menu = host_.CommandMenu()) menu->Popup(platform_.app.CursorPos());
}

void TGame::EwbCore1TitleChange(const std::string& title) {
  // Titles without the marker leave the caption as it was.
  if (title.find(kCaptionMarker) != std::string::npos) Label1->SetCaption(title);
}

// Returns true only after a Yes answer, once Terminate has been asked for.
bool TGame::ConfirmQuit() {
  try {
    // Only the text "1" means: do not ask and do not quit.
    if (ScriptValueText(EwbCore1->CallPageFunction("getTips", "")) == "1") return false;
  } catch (const std::exception&) {
    // No page yet, no such function or a script error: ask all the same.
  }
  int answer = platform_.app.ShowMessageBox(kQuitQuestion, kQuestionCaption,
                                            seam::box::kYesNo | seam::box::kIconQuestion);
  // Any answer but Yes keeps the program running.
  if (answer != seam::box::kIdYes) return false;
  platform_.app.Terminate();
  return true;
}

// CanClose is left as given when the quit was confirmed.
void TGame::FormCloseQuery(bool& CanClose) {
  if (!ConfirmQuit()) CanClose = false;
}

void TGame::imgbtn_hookClick() {
  try {
    // The page function's value is not used.
    EwbCore1->CallPageFunction("ShowOffLineHook", "");
  } catch (const std::exception&) {
    // A page without the offline function: nothing to show.
  }
}

void TGame::EwbCore1BeforeNavigate2(const std::string& URL, bool& Cancel) {
  // The marker may stand anywhere in the address. The cancel also keeps the header's
  // BeforeNavigate from passing this address on to the page helper.
  if (URL.find(kCloseMarker) == std::string::npos) return;
  Cancel = true;
  platform_.app.Terminate();
}

// Gives the hosted browser its dialog keys, and Enter and F5 to its
// accelerator handling; F5 also runs the launcher's refresh.
void TGame::ApplicationEvents1Message(const seam::Message& Msg, bool& Handled) {
  // With no browser, the message is left for the other filters.
  if (!EwbCore1) {
    Handled = false;
    return;
  }
  Handled = EwbCore1->DialogMessage(Msg);
  if (!Handled) return;
  // A busy browser gets no accelerators. The target is asked for once and kept until FormDestroy.
  if (EwbCore1->Busy()) return;
  if (!FInPlaceActiveObject) FInPlaceActiveObject = EwbCore1->AcquireAcceleratorTarget();
  if (!FInPlaceActiveObject) return;
  bool key_message = Msg.id == seam::msg::kKeyDown || Msg.id == seam::msg::kKeyUp;
  if (!key_message || !IsRoutedKey(Msg.wparam)) return;
  // Handled now carries the accelerator answer; F5 runs the host's refresh whether the browser
  // took the key or not.
  Handled = EwbCore1->OfferAccelerator(Msg);
  if (Msg.wparam == seam::vk::kF5) host_.F51Click();
}

}  // namespace gamewindow
