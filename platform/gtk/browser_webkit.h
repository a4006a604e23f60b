// The embedded browser of the gtk backend (a WebKitWebView) and the browsers'
// process-wide network settings (their shared WebKitWebContext).
#pragma once

#include <webkit2/webkit2.h>

#include "glib_owned.h"
#include "seam/browser.h"
#include "seam/network.h"

namespace gtkb {

class GtkApp;

class WebKitNetwork : public seam::BrowserNetwork {
 public:
  WebKitNetwork();
  bool SetOption(int option, std::uint32_t value) override;
  bool SetOption(int option) override;
  bool SetProxy(const seam::SocksProxy& proxy) override;
  seam::UrlCache* BrowserUrlCache() override { return nullptr; }

  WebKitWebContext* context() const { return context_.get(); }
  // Clears the browsers' disk and memory caches; does not wait.
  void ClearCaches();

 private:
  GObjectRef<WebKitWebContext> context_;
};

class WebKitBrowser : public seam::Browser {
 public:
  WebKitBrowser(GtkApp& app, WebKitNetwork& network, GtkWidget* fixed, seam::Rect bounds,
                const seam::BrowserOptions& options);
  ~WebKitBrowser() override;
  void SetEvents(seam::BrowserEvents* events) override { events_ = events; }
  void Navigate(const std::string& url) override;
  void ShowPage(const std::string& html) override;
  void Refresh() override;
  void Stop() override;
  void SetSilent(bool silent) override { silent_ = silent; }
  bool Busy() override;
  void SetBounds(seam::Rect bounds) override;
  seam::Rect Bounds() const override { return bounds_; }
  seam::ScriptValue CallPageFunction(const std::string& name, const std::string& argument) override;
  bool IsDescendantWindow(seam::WindowId target) const override;
  bool DialogMessage(const seam::Message& message) override;
  std::unique_ptr<seam::AcceleratorTarget> AcquireAcceleratorTarget() override;
  bool OfferAccelerator(const seam::Message& message) override;

 private:
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnTitle(GObject*, GParamSpec*, gpointer self);
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  // Raises NavigateError; true when a page of the host's took the place of
  // the engine's error page meanwhile.
  bool ReportFailure(const std::string& uri, int status);

  GtkApp& app_;
  GtkWidget* fixed_;
  GObjectRef<GtkWidget> view_;
  seam::Rect bounds_;
  bool same_window_;
  bool silent_ = false;
  bool load_failed_ = false;  // the current load failed, was stopped or was reported
  bool page_shown_ = false;   // ShowPage ran during the current event
  seam::BrowserEvents* events_ = nullptr;
};

// The text of a JSON string for text (UTF-8), quotes included.
std::string JsonString(const std::string& text);

}  // namespace gtkb
