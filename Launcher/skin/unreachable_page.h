// What a window's browser shows when the window's page cannot be loaded (no
// connection, no such name, a time-out, a failed TLS handshake, a server
// error of 500 and above): instead of the engine's error text, a page of the
// launcher's own saying that the game's servers cannot be reached, with a
// "重试" control and the time of the next automatic try. Every try goes to
// the window's address again; a page that loads ends the tries.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "seam/application.h"
#include "seam/browser.h"

namespace skin {

// The page's text as built in: "{{next_try}}" and "{{address}}" are left for
// UnreachablePageHtml.
extern const std::string_view kUnreachablePageTemplate;

// The page for a next try at this local time of day, whose control goes to
// address (only an http or https address becomes its link).
std::string UnreachablePageHtml(std::chrono::seconds next_try, const std::string& address);

class UnreachablePage {
 public:
  struct Sources {
    // The local time of day, for the next try's time on the page.
    std::function<std::chrono::seconds()> time_of_day;
    // A number in [0, 1) for the waits' jitter.
    std::function<double()> random_fraction;
  };

  // Nothing is made until the first failure: a good day costs no timer.
  // Empty sources take the system's clock and a random generator.
  UnreachablePage(seam::Application& app, seam::Browser& browser, Sources sources = {});
  ~UnreachablePage();
  UnreachablePage(const UnreachablePage&) = delete;
  UnreachablePage& operator=(const UnreachablePage&) = delete;

  // Opens the window's page: the address every try goes to.
  void Navigate(const std::string& url);
  // The refresh command: while the page of ours shows, a try at once;
  // otherwise the browser's own reload.
  void Refresh();
  // A try at once.
  void Retry();
  bool Shown() const { return shown_; }
  // The failed tries in a row so far.
  int Failures() const { return failures_; }

  // The browser's events, passed on by the window that owns the browser
  // (BeforeNavigate only for navigations that go ahead).
  void BeforeNavigate(const std::string& url);
  void NavigateError(const std::string& url, int status);
  void DocumentComplete();

 private:
  void Show(std::chrono::milliseconds wait);
  void Schedule(std::chrono::milliseconds wait);
  void StopWaiting();

  seam::Application& app_;
  seam::Browser& browser_;
  Sources sources_;
  std::string address_;
  int failures_ = 0;
  bool shown_ = false;
  std::unique_ptr<seam::Timer> timer_;
};

}  // namespace skin
