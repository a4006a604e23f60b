// The test platform's embedded browser: records its calls, answers the
// page's functions as a test arranges, and raises its events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "seam/browser.h"

namespace fake {

class Platform;

class FakeBrowser : public seam::Browser {
 public:
  FakeBrowser(Platform& platform, std::string name, seam::Rect bounds);
  ~FakeBrowser() override;
  void SetEvents(seam::BrowserEvents* events) override { events_ = events; }
  void Navigate(const std::string& url) override;
  void ShowPage(const std::string& html) override;
  void Refresh() override;
  void Stop() override;
  void SetSilent(bool silent) override;
  bool Busy() override { return busy; }
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  seam::ScriptValue CallPageFunction(const std::string& name, const std::string& argument) override;
  bool IsDescendantWindow(seam::WindowId target) const override {
    return descendants.count(target) > 0;
  }
  bool DialogMessage(const seam::Message& message) override;
  std::unique_ptr<seam::AcceleratorTarget> AcquireAcceleratorTarget() override;
  bool OfferAccelerator(const seam::Message& message) override;

  // Raises a navigation; returns the cancel flag.
  bool RaiseNavigate(const std::string& url);
  void RaiseTitle(const std::string& title);
  void RaiseNavigateError(const std::string& url, int status);
  void RaiseDocumentComplete(const std::string& url);

  // What the page answers per function; a missing function fails.
  std::map<std::string, std::function<seam::ScriptValue(const std::string&)>> page;
  bool busy = false;
  std::string shown_page;                   // the HTML of the last ShowPage
  std::set<seam::WindowId> descendants;     // windows inside the browser
  std::set<seam::WindowId> dialog_targets;  // windows whose messages the dialog step takes
  bool accelerator_available = true;
  bool accelerator_consumes = true;

 private:
  Platform& platform_;
  std::string name_;
  seam::Rect bounds_;
  seam::BrowserEvents* events_ = nullptr;
};

}  // namespace fake
