// The GUI thread of the gtk backend: GTK may only be called from the thread
// that ran gtk_init, yet the self-updater asks its question and ends the
// process from a worker thread.
#pragma once

#include <exception>
#include <functional>

namespace gtkb {

// Marks the calling thread as the GUI thread (once, before any other call).
void SetGuiThread();
bool OnGuiThread();

// Runs fn on the GUI thread and returns when it has run: at once on the GUI
// thread itself, otherwise handed to the GUI thread's main context
// (g_main_context_invoke) while the caller waits. An exception of fn is
// passed on to the caller.
void RunOnGuiThread(const std::function<void()>& fn);

// Runs an event handler of the launcher's classes; an error goes to the
// application's error handling, never through a GTK signal.
void Guarded(const std::function<void()>& handler);
void SetErrorSink(std::function<void(const std::exception&)> sink);

}  // namespace gtkb
