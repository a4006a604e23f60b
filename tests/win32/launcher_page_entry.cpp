// Launcher.exe's program entry for the whole-program test, with one addition:
// a few seconds after start the launcher window's browser control is told to
// navigate to LAUNCHER_TEST_GAME_URL, as the launcher page does when the
// player enters the game. Wine has no HTML engine, so no page can do that by
// itself; the navigation still goes through the control and its
// BeforeNavigate2, and everything after it is the program's own.
#include <cstdlib>
#include <string>

#include "shell/start_launcher.h"
#include "updater/lal_Update.h"

namespace {

// Passes every call on, and keeps the launcher window's browser.
class WatchedWindow : public seam::Window {
 public:
  // The pointer slot is held by reference, not copied: every window a WatchedApplication creates
  // is given that application's launcher_browser field, so any of them can fill it in, and no
  // window may outlive that application.
  WatchedWindow(std::unique_ptr<seam::Window> inner, seam::Browser*& launcher_browser)
      : inner_(std::move(inner)), launcher_browser_(launcher_browser) {}
  // Every member except AddBrowser forwards unchanged to inner_, so the program gets the backend's
  // own behaviour for ids, state, bounds, layering, hot keys, images and labels.
  seam::WindowId Id() const override { return inner_->Id(); }
  void SetEvents(seam::WindowEvents* e) override { inner_->SetEvents(e); }
  void Show() override { inner_->Show(); }
  void Hide() override { inner_->Hide(); }
  bool Visible() const override { return inner_->Visible(); }
  void SetState(seam::WindowState s) override { inner_->SetState(s); }
  seam::WindowState State() const override { return inner_->State(); }
  void SetBounds(seam::Rect b) override { inner_->SetBounds(b); }
  seam::Rect Bounds() const override { return inner_->Bounds(); }
  seam::Size ClientSize() const override { return inner_->ClientSize(); }
  void BringToTop() override { inner_->BringToTop(); }
  void BringToFront() override { inner_->BringToFront(); }
  void BeginMove(seam::MoveLoop l) override { inner_->BeginMove(l); }
  void SetColor(seam::Color c) override { inner_->SetColor(c); }
  void SetColorKey(seam::Color k) override { inner_->SetColorKey(k); }
  void MakeLayered() override { inner_->MakeLayered(); }
  bool PresentLayeredImage(const std::string& n, const std::string& t) override {
    return inner_->PresentLayeredImage(n, t);
  }
  bool RegisterHotKey(int id, unsigned m, unsigned k) override {
    return inner_->RegisterHotKey(id, m, k);
  }
  void UnregisterHotKey(int id) override { inner_->UnregisterHotKey(id); }
  std::unique_ptr<seam::Image> AddImage(const std::string& n, seam::Rect b, const seam::Picture& p,
                                        bool s) override {
    return inner_->AddImage(n, b, p, s);
  }
  std::unique_ptr<seam::Label> AddLabel(const std::string& n, seam::Point p, const std::string& c,
                                        const seam::FontDesign& f, bool t) override {
    return inner_->AddLabel(n, p, c, f, t);
  }
  std::unique_ptr<seam::Browser> AddBrowser(const std::string& n, seam::Rect b,
                                            const seam::BrowserOptions& o) override {
    // The browser is created first and only a raw pointer to it is kept; ownership still goes to
    // the caller. A later browser named "ewbcr1" on any watched form replaces the slot's value.
    auto browser = inner_->AddBrowser(n, b, o);
    if (n == "ewbcr1") launcher_browser_ = browser.get();
    return browser;
  }

 private:
  std::unique_ptr<seam::Window> inner_;
  seam::Browser*& launcher_browser_;
};

// Wraps the backend's application and forwards every call; only CreateForm changes anything, by
// handing out watched windows.
class WatchedApplication : public seam::Application {
 public:
  explicit WatchedApplication(seam::Application& inner) : inner_(inner) {}
  // Stays null until some form adds a browser named "ewbcr1"; the entering timer's handler checks
  // it before use.
  seam::Browser* launcher_browser = nullptr;

  void SetTitle(const std::string& t) override { inner_.SetTitle(t); }
  seam::IconHandle Icon() const override { return inner_.Icon(); }
  void Run() override { inner_.Run(); }
  void ProcessMessages() override { inner_.ProcessMessages(); }
  void Terminate() override { inner_.Terminate(); }
  void Minimize() override { inner_.Minimize(); }
  int ShowMessageBox(const std::string& t, const std::string& c, unsigned f) override {
    return inner_.ShowMessageBox(t, c, f);
  }
  void SetMessageFilter(seam::MessageFilter f) override { inner_.SetMessageFilter(std::move(f)); }
  void SetErrorHandler(seam::ErrorHandler h) override { inner_.SetErrorHandler(std::move(h)); }
  void HandleException(const std::exception& e) override { inner_.HandleException(e); }
  void MaskFloatingPointExceptions() override { inner_.MaskFloatingPointExceptions(); }
  void Sleep(unsigned ms) override { inner_.Sleep(ms); }
  seam::Point CursorPos() const override { return inner_.CursorPos(); }
  int ScreenWidth() const override { return inner_.ScreenWidth(); }
  seam::Rect WorkArea() const override { return inner_.WorkArea(); }
  unsigned DoubleClickTime() const override { return inner_.DoubleClickTime(); }
  seam::Color WindowColor() const override { return inner_.WindowColor(); }
  std::unique_ptr<seam::Window> CreateForm(const seam::FormDesign& d) override {
    // Each form the program asks for is wrapped, so the launcher window's browser is caught
    // whichever form creates it.
    return std::make_unique<WatchedWindow>(inner_.CreateForm(d), launcher_browser);
  }
  std::unique_ptr<seam::Timer> CreateTimer() override { return inner_.CreateTimer(); }
  std::unique_ptr<seam::PopupMenu> CreatePopupMenu(const std::string& n) override {
    return inner_.CreatePopupMenu(n);
  }

 private:
  // A reference to the backend's application, which must outlive this wrapper.
  seam::Application& inner_;
};

// The watched application over the backend's, and the timer that enters
// the game.
class EnteringLayer : public shell::PlatformLayer {
 public:
  // real_ is declared before app_, so it is already set when app_ is built from real.app.
  // LAUNCHER_TEST_GAME_URL is read once here, and the timer comes from the backend's application
  // directly.
  explicit EnteringLayer(seam::Platform real) : real_(real), app_(real.app) {
    const char* game_url = std::getenv("LAUNCHER_TEST_GAME_URL");
    enter_ = real.app.CreateTimer();
    // The timer stays off while its interval and handler are set, and is switched on only at the
    // end.
    enter_->SetEnabled(false);
    enter_->SetInterval(3000);
    // One shot: the handler turns the timer off before anything else, so it acts once, about 3000
    // ms after start. If the variable is unset or no launcher browser exists yet, that tick passes
    // with nothing done and is not retried.
    enter_->SetHandler([this, game_url] {
      enter_->SetEnabled(false);
      if (game_url && app_.launcher_browser) app_.launcher_browser->Navigate(game_url);
    });
    enter_->SetEnabled(true);
  }
  // The same services as the backend's, except that the application is the watched one, so every
  // form the program creates goes through WatchedApplication.
  seam::Platform Services() override {
    return {app_, real_.system, real_.network, real_.tray, real_.process};
  }

 private:
  seam::Platform real_;
  WatchedApplication app_;
  // Declared last, so it is destroyed first, before app_, which its handler reads.
  std::unique_ptr<seam::Timer> enter_;
};

}  // namespace

int main() {
  // StartLauncher is given the update check, an empty string, and a factory that wraps the real
  // platform in an EnteringLayer.
  return shell::StartLauncher({&lal_Update::RunUpdateCheck, "", [](seam::Platform real) {
                                 return std::make_unique<EnteringLayer>(real);
                               }});
}
