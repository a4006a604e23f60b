/*
 * Builds the shipping services and runs the launcher's windows. StandardServices wires in the
 * launcher page address, a factory for cache proxies over the cache folder beside the executable,
 * the updater's progress, the process log, and the updater's shutdown and yes/no question.
 * RunLauncher creates the tray sink, then the background window with the main form inside it, then
 * the game window. It then runs the message loop and ends the windows in reverse order.
 */
#include "start_launcher.h"

#include "generated/build_settings.h"
#include "installation/install_paths.h"
#include "installation/launcher_log.h"
#include "updater/lal_Update.h"

namespace shell {

std::string LauncherPageUrl(const std::string& host, const std::string& game_number) {
  // The parts are joined as given, with nothing escaped: host "h" and game "7" give
  // "h/controller/client.php?game_id=7".
  return host + "/controller/client.php?game_id=" + game_number;
}

ShellServices StandardServices(seam::Platform platform, UpdateCheckFn run_update_check) {
  ShellServices s;
  s.RunUpdateCheck = std::move(run_update_check);
  s.LauncherPageUrl =
      LauncherPageUrl(build_settings::kLauncherPageHost, build_settings::kGameNumber);
  seam::UrlCache* url_cache = platform.network.BrowserUrlCache();
  const std::string cache_root = installation::CacheRootBeside(platform.process.ExecutablePath());
  // The path and the cache pointer are captured by value, so every call of the factory builds a
  // new proxy after StandardServices has returned.
  s.MakeCacheProxy = [cache_root, url_cache] { return MakeCacheProxy(cache_root, url_cache); };
  s.UpdateProgress = &lal_Update::UpdateProgress();
  s.Log = [](const std::string& line) { installation::ProcessLog().Write(line); };
  seam::Application* app = &platform.app;
  // The updater gets the routine that ends the process, and a question that reads true only when
  // the player picks Yes in a system-modal box.
  s.InstallShutdown = [app](std::function<void()> shutdown) {
    lal_Update::SetUpdateHostRoutines(
        std::move(shutdown), [app](const std::string& text, const std::string& caption) {
          return app->ShowMessageBox(text, caption,
                                     seam::box::kYesNo | seam::box::kIconQuestion |
                                         seam::box::kSystemModal) == seam::box::kIdYes;
        });
  };
  return s;
}

int RunLauncher(seam::Platform platform, const ShellServices& services) {
  // The tray's sink window exists before any window and outlives them all.
  skin::TIconManager TraySink(platform.tray, platform.app);
  platform.app.SetTitle(kApplicationTitle);

  TMainForm* main = nullptr;
  // The factory runs inside the background's constructor. An error there is caught by
  // RunFormCreate, so main stays null and the launcher returns 0 without a message loop.
  auto bg = std::make_unique<skin::TBgWindow>(platform, [&](skin::TBgWindow& owner) {
    auto form = std::make_unique<TMainForm>(platform, owner, TraySink, services);
    main = form.get();
    return form;
  });
  if (!main) return 0;
  auto game = std::make_unique<gamewindow::TGame>(platform, *main, bg->Form());
  main->SetGame(game.get());

  // The game window's keyboard route sees each message first; the two look
  // at the windows of different browsers.
  platform.app.SetMessageFilter([&](const seam::Message& message, bool& handled) {
    game->ApplicationEvents1Message(message, handled);
    main->ApplicationEvents1Message(message, handled);
  });
  platform.app.Run();
  // The filter is cleared before teardown, so no message reaches the game or main window once they
  // start going.
  platform.app.SetMessageFilter(nullptr);

  // The game window goes first; the launcher window's end ends the process.
  main->SetGame(nullptr);
  game.reset();
  bg.reset();
  return 0;
}

}  // namespace shell
