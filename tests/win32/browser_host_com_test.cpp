// The system web browser control created in a real form: BeforeNavigate2
// reaches the events and its cancel goes back; a navigation that cannot
// connect is reported as a failure, and the page of the host's is asked for
// at its own address; page scripts fail cleanly (Wine has no HTML engine
// here, so only their failure path is shown and no page is drawn).
#include "win32/browser_host_com.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "backend_rig.h"

namespace {

using win32_test::Services;

struct Navigations : seam::BrowserEvents {
  std::vector<std::string> urls;
  void BeforeNavigate(const std::string& url, bool& cancel) override {
    urls.push_back(url);
    cancel = url.find("wd_entergame=1") != std::string::npos;
  }
};

// A shown form for a browser, 600x400 at 50, 50.
std::unique_ptr<seam::Window> ShownForm(const char* name) {
  seam::FormDesign d;
  d.name = name;
  d.bounds = {50, 50, 600, 400};
  auto form = Services().app.CreateForm(d);
  form->Show();
  return form;
}

TEST(BrowserHost, CreatedInPlaceAndBeforeNavigateCancels) {
  auto form = ShownForm("BrowserForm");
  seam::BrowserOptions options;
  options.no_3d_border = true;
  options.themes = true;
  auto browser = form->AddBrowser("browser", {1, 26, 598, 373}, options);
  EXPECT_EQ(browser->Bounds(), (seam::Rect{1, 26, 598, 373}));
  Navigations nav;
  browser->SetEvents(&nav);
  browser->SetSilent(true);
  browser->Navigate("http://127.0.0.1:9/launcher/?wd_entergame=1");
  ASSERT_TRUE(win32_test::PumpUntil([&] { return !nav.urls.empty(); }));
  EXPECT_EQ(nav.urls.front(), "http://127.0.0.1:9/launcher/?wd_entergame=1");
  // Cancelled: it never becomes the document, so no script can run in it.
  EXPECT_THROW(browser->CallPageFunction("getTips", ""), seam::ScriptError);

  // The control's own window lies inside the form; it is not its own descendant.
  HWND form_window = reinterpret_cast<HWND>(form->Id());
  HWND inner = GetWindow(form_window, GW_CHILD);
  ASSERT_NE(inner, nullptr);
  EXPECT_FALSE(browser->IsDescendantWindow(reinterpret_cast<seam::WindowId>(inner)));
  EXPECT_FALSE(browser->IsDescendantWindow(form->Id()));
  browser->SetBounds({1, 26, 300, 200});
  EXPECT_EQ(browser->Bounds(), (seam::Rect{1, 26, 300, 200}));
  browser->SetEvents(nullptr);
}

struct Loads : Navigations {
  std::vector<std::string> errors, completed;
  void NavigateError(const std::string& url, int status) override {
    errors.push_back(url + " " + std::to_string(status));
  }
  void DocumentComplete(const std::string& url) override { completed.push_back(url); }
};

TEST(BrowserHost, AnAddressThatRefusesIsReportedOnceAndThePageOfTheHostIsAskedFor) {
  auto form = ShownForm("FailingForm");
  auto browser = form->AddBrowser("browser", {0, 0, 600, 400}, {});
  Loads loads;
  browser->SetEvents(&loads);
  browser->SetSilent(true);
  const std::string refused = "http://127.0.0.1:9/launcher";
  browser->Navigate(refused);
  ASSERT_TRUE(win32_test::PumpUntil([&] { return !loads.errors.empty(); }));
  win32_test::PumpUntil([] { return false; }, 500);
  EXPECT_EQ(loads.errors, std::vector<std::string>{refused + " 0"});
  EXPECT_TRUE(loads.completed.empty()) << "a failed navigation does not complete";

  browser->ShowPage("<!DOCTYPE html><html><head><title>ours</title></head><body></body></html>");
  EXPECT_TRUE(win32_test::PumpUntil(
      [&] { return !loads.urls.empty() && loads.urls.back() == seam::kOwnPageAddress; }));
  win32_test::PumpUntil([] { return false; }, 500);
  EXPECT_EQ(loads.errors.size(), 1u);
  EXPECT_TRUE(loads.completed.empty()) << "the page of the host's is not reported";
  browser->SetEvents(nullptr);
}

TEST(BrowserHost, NavigateErrorStatusCodes) {
  struct Case {
    unsigned long code;
    std::optional<int> status;
  } cases[] = {
      {404, 404},
      {503, 503},
      {500, 500},
      {200, std::nullopt},
      {0x800C0004, 0},
      {0x800C0005, 0},
      {0x800C000B, 0},
      {0x800C0019, 0},
      {0x800C000E, 0},
      {0x80004004, std::nullopt},
      {0x800C0018, std::nullopt},
      {0x800704C7, std::nullopt},
  };
  for (Case c : cases)
    EXPECT_EQ(win32::NavigateErrorStatus(static_cast<long>(c.code)), c.status)
        << std::hex << c.code;
}

TEST(BrowserHost, HostFlagsOfTheOptions) {
  seam::BrowserOptions game;
  game.no_3d_border = game.forms_autocomplete = game.themes = true;
  EXPECT_EQ(win32::HostFlags(game), 0x4u | 0x4000u | 0x40000u);
  seam::BrowserOptions launcher;
  launcher.disable_text_select = launcher.no_3d_border = launcher.postpone_script_until_active =
      true;
  launcher.forms_autocomplete = launcher.force_same_window_navigation = launcher.themes = true;
  launcher.check_navigation_delegated_to_host = launcher.redirect_notification = true;
  launcher.dom_windowless_controls = launcher.windowed_controls = true;
  launcher.force_user_activation_on_activex = true;
  EXPECT_EQ(win32::HostFlags(launcher), 0x1u | 0x4u | 0x10u | 0x4000u | 0x10000u | 0x40000u |
                                            0x2000000u | 0x4000000u | 0x8000000u | 0x10000000u |
                                            0x20000000u);
}

}  // namespace
