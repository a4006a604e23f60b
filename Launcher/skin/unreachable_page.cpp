#include "unreachable_page.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>

#include "resources/markup_text.h"
#include "retry_schedule.h"

namespace skin {
namespace {

using std::chrono::seconds;

// An answer below this is the server's own page, which stays.
constexpr int kFirstServerError = 500;
// The count stops here; the waits stopped growing long before.
constexpr int kMostFailuresCounted = 64;
constexpr long long kSecondsPerDay = 24 * 60 * 60;

// Only the GUI thread asks, and nothing else in the launcher reads the
// local time, so localtime's shared result is not raced.
seconds LocalTimeOfDay() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (!local) return seconds(now % kSecondsPerDay);
  return seconds(local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec);
}

std::function<double()> RandomFractions() {
  std::seed_seq seed{std::random_device{}(), static_cast<unsigned>(std::time(nullptr))};
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

std::string ClockText(seconds time_of_day) {
  long long s = time_of_day.count() % kSecondsPerDay;
  if (s < 0) s += kSecondsPerDay;
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

bool IsWebAddress(const std::string& address) {
  auto starts = [&](const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i)
      if (i >= address.size() || std::tolower(static_cast<unsigned char>(address[i])) != prefix[i])
        return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

void ReplaceAll(std::string& text, const std::string& marker, const std::string& value) {
  for (std::size_t at = 0; (at = text.find(marker, at)) != std::string::npos; at += value.size())
    text.replace(at, marker.size(), value);
}

}  // namespace

std::string UnreachablePageHtml(seconds next_try, const std::string& address) {
  std::string html(kUnreachablePageTemplate);
  ReplaceAll(html, "{{next_try}}", ClockText(next_try));
  // Another scheme would run in the page of ours: the automatic tries and
  // the refresh command still go there.
  ReplaceAll(html, "{{address}}", IsWebAddress(address) ? markup::Escaped(address) : "#");
  return html;
}

UnreachablePage::UnreachablePage(seam::Application& app, seam::Browser& browser, Sources sources)
    : app_(app), browser_(browser), sources_(std::move(sources)) {
  if (!sources_.time_of_day) sources_.time_of_day = LocalTimeOfDay;
  if (!sources_.random_fraction) sources_.random_fraction = RandomFractions();
}

UnreachablePage::~UnreachablePage() = default;

void UnreachablePage::Navigate(const std::string& url) {
  if (url != address_) failures_ = 0;
  address_ = url;
  browser_.Navigate(url);
}

void UnreachablePage::Refresh() {
  if (shown_)
    Retry();
  else
    browser_.Refresh();
}

void UnreachablePage::Retry() {
  StopWaiting();
  if (!address_.empty()) browser_.Navigate(address_);
}

// The player's control goes to the address itself: the wait ends there.
void UnreachablePage::BeforeNavigate(const std::string& url) {
  if (shown_ && url == address_) StopWaiting();
}

void UnreachablePage::NavigateError(const std::string& url, int status) {
  if (address_.empty()) address_ = url;
  if (status != 0 && status < kFirstServerError) {
    // The server answered: its page is the page's business.
    DocumentComplete();
    return;
  }
  if (failures_ < kMostFailuresCounted) ++failures_;
  Show(RetryWait(failures_, sources_.random_fraction()));
}

void UnreachablePage::DocumentComplete() {
  failures_ = 0;
  shown_ = false;
  StopWaiting();
}

void UnreachablePage::Show(std::chrono::milliseconds wait) {
  Schedule(wait);
  shown_ = true;
  // The time shown is never earlier than the try.
  const seconds next = sources_.time_of_day() + std::chrono::ceil<seconds>(wait);
  browser_.ShowPage(UnreachablePageHtml(next, address_));
}

void UnreachablePage::Schedule(std::chrono::milliseconds wait) {
  if (!timer_) {
    timer_ = app_.CreateTimer();
    timer_->SetEnabled(false);
    timer_->SetHandler([this] { Retry(); });
  }
  timer_->SetInterval(static_cast<unsigned>(wait.count()));
  timer_->SetEnabled(true);
}

void UnreachablePage::StopWaiting() {
  if (timer_) timer_->SetEnabled(false);
}

}  // namespace skin
