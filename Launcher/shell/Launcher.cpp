#include "Launcher.h"

#include "build_settings.h"

namespace shell {

ShellServices StandardServices(seam::BrowserNetwork& network,
                               std::function<void()> run_update_check) {
  ShellServices s;
  s.RunUpdateCheck = std::move(run_update_check);
  s.LauncherPageUrl = build_settings::kLauncherPageUrl;
  cacheproxy::UrlCache* url_cache = network.BrowserUrlCache();
  s.MakeCacheProxy = [url_cache] { return MakeCacheProxy(url_cache); };
  return s;
}

int RunLauncher(seam::Platform platform, const ShellServices& services) {
  // The tray's sink window exists before any window and outlives them all.
  skin::TIconManager TraySink(platform.tray, platform.app);
  platform.app.SetTitle(kApplicationTitle);

  TMainForm* main = nullptr;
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
  platform.app.SetMessageFilter(nullptr);

  // The game window goes first; the launcher window's end ends the process.
  main->SetGame(nullptr);
  game.reset();
  bg.reset();
  return 0;
}

}  // namespace shell
