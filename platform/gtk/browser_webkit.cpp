#include "browser_webkit.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "application_gtk.h"
#include "display_scale_gtk.h"
#include "gui_thread.h"

namespace gtkb {
namespace {

// A page function that never returns must not hold the launcher for ever.
constexpr guint kScriptTimeoutMs = 10000;

// Shared by the waiting caller and WebKit's answer: a page function that
// never returns gets no answer until it does, so the caller stops waiting
// at the time limit and the late answer finds the call still alive.
struct ScriptCall {
  GMainLoopRef loop{g_main_loop_new(nullptr, FALSE)};
  bool done = false;
  bool timed_out = false;
  GObjectRef<JSCValue> value;
  std::string error;
};
using ScriptCallRef = std::shared_ptr<ScriptCall>;

void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCallRef> ref(static_cast<ScriptCallRef*>(data));
  ScriptCall& call = **ref;
  GError* raw_error = nullptr;
  GObjectRef<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  GErrorOwned error(raw_error);
  if (error) call.error = error->message;
  if (call.timed_out) return;
  call.value = std::move(value);
  call.done = true;
  g_main_loop_quit(call.loop.get());
}

gboolean OnScriptTimeout(gpointer data) {
  auto& call = *static_cast<ScriptCall*>(data);
  call.timed_out = true;
  g_main_loop_quit(call.loop.get());
  return G_SOURCE_REMOVE;
}

// Text cannot be selected anywhere in the page.
constexpr const char* kNoTextSelection =
    "* { -webkit-user-select: none !important; user-select: none !important; }";

// A load that was stopped, cancelled, replaced by another or refused by the
// host is not a failure to reach the page.
bool Stopped(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR;
}

bool IsOwnPage(const char* uri) { return uri && std::strcmp(uri, seam::kOwnPageAddress) == 0; }

seam::ScriptValue ValueOf(JSCValue* value) {
  seam::ScriptValue v;
  using Kind = seam::ScriptValue::Kind;
  if (jsc_value_is_undefined(value)) {
    v.kind = Kind::Empty;
  } else if (jsc_value_is_null(value)) {
    v.kind = Kind::Null;
  } else if (jsc_value_is_string(value)) {
    v.kind = Kind::String;
    GText text(jsc_value_to_string(value));
    v.text = text ? text.get() : "";
  } else if (jsc_value_is_number(value)) {
    v.kind = Kind::Number;
    v.number = jsc_value_to_double(value);
  } else if (jsc_value_is_boolean(value)) {
    v.kind = Kind::Boolean;
    v.boolean = jsc_value_to_boolean(value);
  } else {
    v.kind = Kind::Other;
  }
  return v;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  // U+2028 and U+2029 end a line in older script engines.
  for (std::size_t at; (at = out.find("\xE2\x80\xA8")) != std::string::npos;)
    out.replace(at, 3, "\\u2028");
  for (std::size_t at; (at = out.find("\xE2\x80\xA9")) != std::string::npos;)
    out.replace(at, 3, "\\u2029");
  return out + "\"";
}

// ---- the shared network settings

WebKitNetwork::WebKitNetwork() : context_(webkit_web_context_new()) {
  // No resource cache of the browser's own: every game resource request
  // reaches the cache proxy, and there is no stale copy to purge.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

// WebKitGTK has no setting for the connection limits, time-outs, retries or
// a URL-cache session: accepted, and libsoup's own values stay in force.
bool WebKitNetwork::SetOption(int option, std::uint32_t) {
  switch (option) {
    case seam::option::kConnectTimeout:
    case seam::option::kConnectRetries:
    case seam::option::kSendTimeout:
    case seam::option::kReceiveTimeout:
    case seam::option::kDataSendTimeout:
    case seam::option::kDataReceiveTimeout:
    case seam::option::kMaxConnsPerServer:
    case seam::option::kMaxConnsPer10Server:
    case seam::option::kMaxConnsPerProxy:
      return true;
    default:
      return false;
  }
}

bool WebKitNetwork::SetOption(int option) { return option == seam::option::kResetUrlCacheSession; }

// WebKit's form: socks4a://host:port. "local" (hosts without a dot) has no
// WebKit form; "localhost" stands for it. Hosts written as numbers, loopback
// included, go through the proxy, so game resources served from 127.0.0.1
// reach the cache.
bool WebKitNetwork::SetProxy(const seam::SocksProxy& proxy) {
  if (proxy.host.empty() || proxy.port == 0) return false;
  const std::string uri = "socks4a://" + proxy.host + ":" + std::to_string(proxy.port);
  const char* const local[] = {"localhost", nullptr};
  const char* const none[] = {nullptr};
  const std::unique_ptr<WebKitNetworkProxySettings, FreeWith<&webkit_network_proxy_settings_free>>
      settings(webkit_network_proxy_settings_new(uri.c_str(), proxy.bypass_local ? local : none));
  RunOnGuiThread([&] {
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context_.get()),
        WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings.get());
  });
  return true;
}

void WebKitNetwork::ClearCaches() {
  RunOnGuiThread([&] {
    webkit_website_data_manager_clear(
        webkit_web_context_get_website_data_manager(context_.get()),
        WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE),
        0, nullptr, nullptr, nullptr);
  });
}

// ---- the browser

// WebKit draws at the window scale of its widget by itself, so pages are
// crisp at every integer scale; they get no zoom of their own.
WebKitBrowser::WebKitBrowser(GtkApp& app, WebKitNetwork& network, GtkWidget* fixed,
                             seam::Rect bounds, const seam::BrowserOptions& options)
    : app_(app),
      fixed_(fixed),
      view_(GTK_WIDGET(g_object_ref_sink(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", network.context(), nullptr)))),
      bounds_(bounds),
      same_window_(options.force_same_window_navigation) {
  if (options.disable_text_select) {
    const std::unique_ptr<WebKitUserStyleSheet, FreeWith<&webkit_user_style_sheet_unref>> sheet(
        webkit_user_style_sheet_new(kNoTextSelection, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    webkit_user_content_manager_add_style_sheet(
        webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view_.get())), sheet.get());
  }
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_.get(), "notify::title", G_CALLBACK(OnTitle), this);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(OnLoadChanged), this);
  const seam::Rect units = ToGtk(bounds);
  gtk_widget_set_size_request(view_.get(), units.width, units.height);
  gtk_fixed_put(GTK_FIXED(fixed_), view_.get(), units.left, units.top);
  gtk_widget_show(view_.get());
}

WebKitBrowser::~WebKitBrowser() {
  RunOnGuiThread([this] {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    gtk_widget_destroy(view_.get());
    view_.reset();
  });
}

void WebKitBrowser::Navigate(const std::string& url) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_.get()), url.c_str());
}

// Without a base address the page is "about:blank": its links and the
// engine's checks treat it as a page of nobody's.
void WebKitBrowser::ShowPage(const std::string& html) {
  page_shown_ = true;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view_.get()), html.c_str(), nullptr);
}

void WebKitBrowser::Refresh() { webkit_web_view_reload(WEBKIT_WEB_VIEW(view_.get())); }

void WebKitBrowser::Stop() { webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view_.get())); }

bool WebKitBrowser::Busy() { return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view_.get())); }

void WebKitBrowser::SetBounds(seam::Rect bounds) {
  bounds_ = bounds;
  const seam::Rect units = ToGtk(bounds);
  gtk_fixed_move(GTK_FIXED(fixed_), view_.get(), units.left, units.top);
  gtk_widget_set_size_request(view_.get(), units.width, units.height);
}

// The page's scripts run in the web process: a nested loop waits for the
// answer while the GUI thread goes on drawing.
seam::ScriptValue WebKitBrowser::CallPageFunction(const std::string& name,
                                                  const std::string& argument) {
  const std::string script = "window[" + JsonString(name) + "](" + JsonString(argument) + ")";
  auto call = std::make_shared<ScriptCall>();
  // WebKit hands the reference back to OnScriptDone, which owns it from there.
  auto answer = std::make_unique<ScriptCallRef>(call);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_.get()), script.c_str(), -1, nullptr,
                                      nullptr, nullptr, OnScriptDone, answer.release());
  guint timer = g_timeout_add(kScriptTimeoutMs, OnScriptTimeout, call.get());
  if (!call->done) g_main_loop_run(call->loop.get());
  if (!call->timed_out) g_source_remove(timer);
  if (call->timed_out) call->error = "the page did not answer";
  if (!call->value || !call->error.empty())
    throw seam::ScriptError(name + ": " + (call->error.empty() ? "no result" : call->error));
  return ValueOf(call->value.get());
}

// The page has no widgets of its own: the web view counts as its window.
bool WebKitBrowser::IsDescendantWindow(seam::WindowId target) const {
  return target == reinterpret_cast<seam::WindowId>(view_.get());
}

// No dialog manager in GTK: an event of the web view is delivered to it here,
// once, and WebKit does its own keyboard navigation.
bool WebKitBrowser::DialogMessage(const seam::Message& message) {
  if (message.target != reinterpret_cast<seam::WindowId>(view_.get())) return false;
  app_.DeliverCurrentEvent();
  return true;
}

std::unique_ptr<seam::AcceleratorTarget> WebKitBrowser::AcquireAcceleratorTarget() {
  return std::make_unique<seam::AcceleratorTarget>();
}

// The dialog step has delivered the key to the web view already, which
// handles Enter itself: answering true keeps it from a second delivery.
bool WebKitBrowser::OfferAccelerator(const seam::Message&) { return true; }

gboolean WebKitBrowser::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* b = static_cast<WebKitBrowser*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = uri_text ? uri_text : "";
  // A link or script asking for a new window opens its page here instead;
  // that navigation passes the host's check like any other.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && b->same_window_) {
    webkit_policy_decision_ignore(decision);
    if (!uri.empty()) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(b->view_.get()), uri.c_str());
    return TRUE;
  }
  bool cancel = false;
  // The host's handler may run a nested loop: the decision stays ours meanwhile.
  const GObjectRef<WebKitPolicyDecision> held(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
  if (b->events_) Guarded([&] { b->events_->BeforeNavigate(uri, cancel); });
  if (cancel)
    webkit_policy_decision_ignore(decision);
  else
    webkit_policy_decision_use(decision);
  return TRUE;
}

void WebKitBrowser::OnTitle(GObject*, GParamSpec*, gpointer self) {
  auto* b = static_cast<WebKitBrowser*>(self);
  if (!b->events_) return;
  const gchar* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(b->view_.get()));
  std::string text = title ? title : "";
  Guarded([&] { b->events_->TitleChange(text); });
}

bool WebKitBrowser::ReportFailure(const std::string& uri, int status) {
  load_failed_ = true;
  page_shown_ = false;
  if (events_) Guarded([&] { events_->NavigateError(uri, status); });
  return page_shown_;
}

// Only the main frame's loads come here (a TLS failure too, after
// load-failed-with-tls-errors). Returning TRUE keeps WebKit's own error
// page away when the host has shown its page.
gboolean WebKitBrowser::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                     gpointer self) {
  auto* b = static_cast<WebKitBrowser*>(self);
  b->load_failed_ = true;
  if (Stopped(error) || IsOwnPage(uri)) return FALSE;
  return b->ReportFailure(uri ? uri : "", 0) ? TRUE : FALSE;
}

// An HTTP error is a load like any other for WebKit: its status is read
// once the answer is committed. Every load ends in FINISHED, failed or not.
void WebKitBrowser::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* b = static_cast<WebKitBrowser*>(self);
  const gchar* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) b->load_failed_ = false;
  if (IsOwnPage(uri) || b->load_failed_) return;
  if (event == WEBKIT_LOAD_COMMITTED) {
    WebKitWebResource* main = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status >= 400) b->ReportFailure(uri ? uri : "", int(status));
  } else if (event == WEBKIT_LOAD_FINISHED && b->events_) {
    std::string text = uri ? uri : "";
    Guarded([&] { b->events_->DocumentComplete(text); });
  }
}

// Silent: the page's alert, confirm and prompt boxes are not shown.
gboolean WebKitBrowser::OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self) {
  return static_cast<WebKitBrowser*>(self)->silent_ ? TRUE : FALSE;
}

}  // namespace gtkb
