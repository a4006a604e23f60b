/*
 * Checks the retry schedule and UnreachablePage. The page watches a browser's navigations and,
 * when the server cannot be reached or answers with a status of 500 to 599, shows its own page
 * with a retry link and the time of the next automatic try. It then retries on a timer whose waits
 * double from five seconds up to two minutes, less a jitter of up to a fifth. The fixture feeds
 * the page a controllable clock and jitter fraction, so the waits and the times written on the
 * page are exact.
 */
#include "skin/unreachable_page.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "skin/retry_schedule.h"

namespace skin {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr const char* kAddress = "http://127.0.0.1:8680/controller/client.php?game_id=1";
// The log line the fake browser writes when the page's own HTML is shown; it is compared exactly
// as it stands.
constexpr const char* kShown = "b.ShowPage 无法连接游戏服务器";

// ---- the schedule

TEST(RetrySchedule, WaitsDoubleFromFiveSecondsToAtMostTwoMinutes) {
  struct Case {
    int failures;
    long long ms;
  } cases[] = {{1, 5000},
               {2, 10000},
               {3, 20000},
               {4, 40000},
               {5, 80000},
               {6, 120000},
               {7, 120000},
               {64, 120000},
               {2147483647, 120000},
               // No failure yet counts as the first.
               {0, 5000},
               {-1, 5000}};
  // For example, 3 failures give 5000 doubled twice, 20000. From 6 on, the doubling passes 120000
  // and is capped, and even the largest int stays at the cap.
  for (Case c : cases) EXPECT_EQ(RetryBaseWait(c.failures).count(), c.ms) << c.failures;
}

TEST(RetrySchedule, JitterTakesAtMostAFifthOff) {
  struct Case {
    double fraction;
    double share_off;
  } cases[] = {{0.0, 0.0}, {0.5, 0.1}, {0.999999, 0.2}, {-1.0, 0.0}, {7.0, 0.2}};
  for (int failures = 1; failures <= 8; ++failures) {
    const milliseconds base = RetryBaseWait(failures);
    for (Case c : cases) {
      const milliseconds wait = RetryWait(failures, c.fraction);
      EXPECT_LE(wait, base) << failures << " " << c.fraction;
      EXPECT_GE(wait.count(), base.count() * 4 / 5) << failures << " " << c.fraction;
      // The wait is base times (1 - fraction / 5), within one millisecond for rounding. For
      // example, a base of 10000 with fraction 0.5 gives 9000.
      EXPECT_NEAR(double(wait.count()), base.count() * (1 - c.share_off), 1.0)
          << failures << " " << c.fraction;
    }
  }
}

// ---- the page and the tries

class UnreachableTest : public ::testing::Test {
 protected:
  UnreachableTest() {
    seam::FormDesign design;
    design.name = "Form";
    form_ = p.CreateForm(design);
    browser_ = form_->AddBrowser("b", {0, 0, 557, 322}, {});
    // The Sources callbacks read the fixture's now and fraction at call time, so tests can change
    // them between steps.
    page = std::make_unique<UnreachablePage>(
        p, *browser_,
        UnreachablePage::Sources{[this] { return now; }, [this] { return fraction; }});
    // Cleared so each test sees only the calls its own steps make, not the form and browser
    // set-up.
    p.log.Clear();
  }
  fake::FakeBrowser& browser() { return p.Browser("b"); }
  fake::FakeTimer& timer() { return p.Timer(0); }
  // One failed try, then the schedule's tick that starts the next.
  unsigned FailAndWait(int status = 0) {
    page->NavigateError(kAddress, status);
    EXPECT_TRUE(timer().Enabled());
    // Read before the tick because the tick starts a try and disables the timer.
    const unsigned wait = timer().interval();
    timer().Tick();
    return wait;
  }

  fake::Platform p;
  // Ten hours past midnight, so the first five-second wait shows as 10:00:05.
  seconds now = hours(10);
  double fraction = 0;
  std::unique_ptr<seam::Window> form_;
  std::unique_ptr<seam::Browser> browser_;
  std::unique_ptr<UnreachablePage> page;
};

TEST_F(UnreachableTest, AGoodDayMakesNoTimerAndShowsNothingOfOurs) {
  page->Navigate(kAddress);
  page->DocumentComplete();
  page->Refresh();
  // Navigate and Refresh go straight to the browser. Without an error no timer is enabled and the
  // page's own HTML is never shown.
  EXPECT_EQ(p.log.Entries(),
            (std::vector<std::string>{std::string("b.Navigate ") + kAddress, "b.Refresh"}));
}

TEST_F(UnreachableTest, AFailureShowsOurPageWithTheControlAndTheNextTrysTime) {
  page->Navigate(kAddress);
  p.log.Clear();
  page->NavigateError(kAddress, 0);
  EXPECT_TRUE(page->Shown());
  EXPECT_EQ(p.log.Starting("b."), std::vector<std::string>{kShown});
  EXPECT_TRUE(timer().Enabled());
  EXPECT_EQ(timer().interval(), 5000u);
  const std::string& html = browser().shown_page;
  EXPECT_NE(html.find(">重试</a>"), std::string::npos);
  EXPECT_NE(html.find("下次自动重试：<b>10:00:05</b>"), std::string::npos);
  EXPECT_NE(html.find(std::string("href=\"") + kAddress + "\""), std::string::npos);
  EXPECT_NE(html.find("src=\"data:image/png;base64,iVBOR"), std::string::npos) << "the crest";
  // Every template placeholder is filled in the shown HTML.
  EXPECT_EQ(html.find("{{"), std::string::npos);
  // The page takes nothing from the server that just failed; its image is inline data.
  EXPECT_EQ(html.find("http://127.0.0.1:8680/res"), std::string::npos);
}

// Only a failure to reach the page and a server error show our page; the
// server's own answer below 500 stays the page's business.
TEST_F(UnreachableTest, WhichFailuresShowOurPage) {
  struct Case {
    int status;
    bool ours;
  } cases[] = {{0, true},    {500, true},  {503, true}, {599, true},
               {404, false}, {403, false}, {400, false}};
  for (Case c : cases) {
    // Each row starts from a loaded page, so failures from earlier rows do not raise the count or
    // leave the timer running.
    page->DocumentComplete();
    p.log.Clear();
    page->NavigateError(kAddress, c.status);
    EXPECT_EQ(page->Shown(), c.ours) << c.status;
    EXPECT_EQ(p.log.Contains(kShown), c.ours) << c.status;
    EXPECT_EQ(p.log.Contains("timer0.SetEnabled true"), c.ours) << c.status;
  }
}

// Each try that fails waits longer, up to two minutes; the time on the page
// is the try's, rounded up to the second and past midnight.
TEST_F(UnreachableTest, TheTriesGoToTheAddressWithGrowingWaits) {
  page->Navigate(kAddress);
  // Two seconds before midnight, so the times of the tries wrap past 00:00.
  now = hours(23) + minutes(59) + seconds(58);
  struct Step {
    double fraction;
    unsigned wait;
    const char* shown;
  } steps[] = {{0.0, 5000, "00:00:03"},    {0.5, 9000, "00:00:07"},  {0.0, 20000, "00:00:18"},
               {0.0, 40000, "00:00:38"},   {0.0, 80000, "00:01:18"}, {0.0, 120000, "00:01:58"},
               {0.999, 96024, "00:01:35"}, {0.0, 120000, "00:01:58"}};
  // now stays fixed, so each shown time is now plus the wait, rounded up. 23:59:58 plus 5 s gives
  // 00:00:03, and fraction 0.5 on the second failure gives 9000 and 00:00:07. Fraction 0.999 on
  // the seventh gives 120000 times 0.8002, which is 96024, so 23:59:58 plus 96.024 s rounds up to
  // 00:01:35.
  for (const Step& s : steps) {
    fraction = s.fraction;
    p.log.Clear();
    EXPECT_EQ(FailAndWait(), s.wait);
    EXPECT_NE(browser().shown_page.find(std::string("<b>") + s.shown + "</b>"), std::string::npos)
        << s.wait;
    // The tick tries the address once and waits no more until it fails.
    EXPECT_EQ(p.log.Starting("b.Navigate"),
              std::vector<std::string>{std::string("b.Navigate ") + kAddress});
    EXPECT_FALSE(timer().Enabled());
  }
}

TEST_F(UnreachableTest, ALoadedPageEndsTheTriesAndTheNextOutageStartsAfresh) {
  page->Navigate(kAddress);
  FailAndWait();
  FailAndWait();
  page->NavigateError(kAddress, 0);
  // This is the third failure in a row, so the wait is 20000.
  EXPECT_EQ(timer().interval(), 20000u);
  page->DocumentComplete();
  EXPECT_FALSE(page->Shown());
  EXPECT_FALSE(timer().Enabled());
  // A completed document hides the page, stops the timer and resets the count, so the next
  // failure, even one with status 503, waits 5000 again.
  EXPECT_EQ(page->Failures(), 0);
  page->NavigateError(kAddress, 503);
  EXPECT_EQ(timer().interval(), 5000u);
}

// The control links to the address: the navigation it starts ends the
// wait, as the refresh command's try does.
TEST_F(UnreachableTest, TheControlAndTheRefreshCommandTryAtOnce) {
  page->Navigate(kAddress);
  page->NavigateError(kAddress, 0);
  // An address that differs, even by one added parameter, is not a try of the watched address and
  // leaves the wait running.
  page->BeforeNavigate(std::string(kAddress) + "&other");
  EXPECT_TRUE(timer().Enabled()) << "another address is no try";
  page->BeforeNavigate(kAddress);
  // Navigating to the watched address itself, as the retry link does, counts as the try and stops
  // the timer.
  EXPECT_FALSE(timer().Enabled());

  page->NavigateError(kAddress, 0);
  // This is the second failure in a row, so the wait doubles to 10000.
  EXPECT_EQ(timer().interval(), 10000u) << "the control's failed try counts";
  p.log.Clear();
  page->Refresh();
  // Refresh while waiting cancels the timer and navigates to the watched address instead of
  // refreshing the page's own HTML.
  EXPECT_FALSE(timer().Enabled());
  EXPECT_EQ(p.log.Starting("b."), std::vector<std::string>{std::string("b.Navigate ") + kAddress});
}

// The game window's address comes from the launcher page: a new address
// starts its own count.
TEST_F(UnreachableTest, ANewAddressStartsItsOwnCount) {
  page->Navigate(kAddress);
  FailAndWait();
  page->NavigateError(kAddress, 0);
  p.log.Clear();
  page->Navigate("http://127.0.0.1:8680/game/play.php?game_id=1&wd_entergame=1");
  page->NavigateError("http://127.0.0.1:8680/game/play.php?game_id=1&wd_entergame=1", 0);
  // The count follows the address, so the new one starts again at the first wait of 5000.
  EXPECT_EQ(timer().interval(), 5000u);
  // The retry link on the page now points at the new address.
  EXPECT_NE(browser().shown_page.find("wd_entergame=1\""), std::string::npos);
}

TEST(UnreachablePageHtml, TheAddressIsEscapedAndOnlyAWebAddressIsLinked) {
  struct Case {
    const char* address;
    const char* href;
  } cases[] = {
      {"http://h/p?a=1&b=\"x\"<y>'", "href=\"http://h/p?a=1&amp;b=&quot;x&quot;&lt;y&gt;&#39;\""},
      {"HTTPS://h/", "href=\"HTTPS://h/\""},
      {"javascript:alert(1)", "href=\"#\""},
      {"about:blank", "href=\"#\""},
      {"", "href=\"#\""},
  };
  for (Case c : cases) {
    // Time zero shows as 00:00:00. The address is HTML-escaped into the href, and only http and
    // https in any letter case are linked; anything else, including an empty address, gets "#".
    const std::string html = UnreachablePageHtml(seconds(0), c.address);
    EXPECT_NE(html.find(c.href), std::string::npos) << c.address;
    EXPECT_NE(html.find("<b>00:00:00</b>"), std::string::npos);
  }
}

}  // namespace
}  // namespace skin
