// The launcher program in a real X server: the hand-off to the game window
// and the end on "close=true", the single instance, F9 while another window
// has the focus, and the desktop entry of the first-run installation.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "display_support.h"

extern char** environ;

namespace display {
namespace {

namespace fs = std::filesystem;

std::string Rig() {
  const char* rig = std::getenv("LAUNCHER_RIG");
  return rig ? rig : "";
}

// A launcher process with its own home and runtime folders, and the given
// variables ("NAME=value") in place of the suite's.
class LauncherProcess {
 public:
  LauncherProcess(const std::string& exe, const std::string& page, const fs::path& home,
                  const std::vector<std::string>& variables = {}) {
    std::vector<std::string> env = variables;
    auto replaced = [&](const std::string& v) {
      return std::any_of(variables.begin(), variables.end(), [&](const std::string& own) {
        return v.rfind(own.substr(0, own.find('=') + 1), 0) == 0;
      });
    };
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("HOME=", 0) && v.rfind("XDG_", 0) && !replaced(v)) env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    fs::create_directories(home / "run");
    std::vector<char*> envp,
        argv{const_cast<char*>(exe.c_str()), const_cast<char*>(page.c_str()), nullptr};
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~LauncherProcess() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code once the process has ended within timeout_ms.
  std::optional<int> Wait(int timeout_ms) {
    WaitUntil([&] { return Ended(); }, timeout_ms);
    return exit_code_;
  }
  bool Ended() {
    if (exit_code_) return true;
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Rig().empty()) GTEST_SKIP() << "LAUNCHER_RIG is not set";
    home = fs::temp_directory_path() /
           ("launcher-display-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    EndProcessesAndRemove(home);
    fs::create_directories(home);
    server.Put("/launcher", Page("启动器", "<h1>启动器</h1>"));
  }
  void TearDown() override { EndProcessesAndRemove(home); }

  static std::string Page(const std::string& title, const std::string& body,
                          const std::string& script = "") {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title + "</title><script>" +
           script + "</script></head><body>" + body + "</body></html>";
  }
  // A launcher page that enters the game after ms, and a game page running
  // the given script.
  void PutPagesEnteringTheGameAfter(int ms, const std::string& game_script = "") {
    server.Put("/launcher", Page("启动器", "<h1>启动器</h1>",
                                 "window.onload = function() { setTimeout(function() {"
                                 " location.href = '/game?wd_entergame=1'; }, " +
                                     std::to_string(ms) + "); };"));
    server.Put("/game", Page("Thornvale 测试", "<h1>游戏</h1>", game_script));
  }
  // The launcher window (caption "url") is on the screen.
  static bool LauncherVisible() {
    return Sh("xdotool search --onlyvisible --name '^url$' >/dev/null 2>&1") == 0;
  }
  static bool GameVisible() {
    return Sh("xdotool search --onlyvisible --name '^Game$' >/dev/null 2>&1") == 0;
  }

  fs::path home;
  PageServer server;
};

TEST_F(Launcher, HandsOffToTheGameWindowAndEndsOnCloseWithCodeZero) {
  PutPagesEnteringTheGameAfter(1500,
                               "window.onload = function() { setTimeout(function() {"
                               " location.href = '/bye?close=true'; }, 3000); };");
  LauncherProcess launcher(Rig(), server.Url("/launcher"), home);
  ASSERT_GT(launcher.pid(), 0);
  EXPECT_TRUE(WaitUntil([&] { return LauncherVisible(); }, 15000));
  // The launcher window takes the skin's size once the skin is presented.
  std::string geometry;
  EXPECT_TRUE(WaitUntil([&] {
    geometry =
        ShOut("xdotool search --onlyvisible --name '^url$' getwindowgeometry | grep Geometry");
    return geometry.find("1191x549") != std::string::npos;
  })) << geometry;
  EXPECT_TRUE(WaitUntil([&] { return GameVisible(); }, 15000));
  EXPECT_FALSE(LauncherVisible());
  std::string game =
      ShOut("xdotool search --onlyvisible --name '^Game$' getwindowgeometry | grep Geometry");
  EXPECT_NE(game.find("1600x900"), std::string::npos) << "maximised: " << game;
  std::optional<int> code = launcher.Wait(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(server.Requests("/game"), 1);
  EXPECT_EQ(server.Requests("/bye"), 0);
}

// The game page's close function does not answer for longer than the page
// functions' limit: the quit question still comes, at the limit, and "no"
// keeps the game.
TEST_F(Launcher, ThePlayersCloseAsksEvenWhenThePageDoesNotAnswer) {
  // The page asks for /ready.png once its function is defined: a close
  // before that finds no function and asks at once.
  PutPagesEnteringTheGameAfter(1000,
                               "function getTips() { var t = Date.now();"
                               " while (Date.now() - t < 25000) {} return '1'; }"
                               " new Image().src = '/ready.png';");
  LauncherProcess launcher(Rig(), server.Url("/launcher"), home);
  ASSERT_TRUE(WaitUntil([&] { return GameVisible(); }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return server.Requests("/ready.png") > 0; }, 20000));
  Pump(1500);
  // The game window is maximised over the whole screen (1600 wide, no
  // panel): its close button is the last 20x20 of the title strip.
  ASSERT_EQ(ShPumping("xdotool mousemove 1586 13 sleep 0.2 click 1"), 0);
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] { return Sh("xdotool search --onlyvisible --name '^询问$' >/dev/null 2>&1") == 0; },
      15000));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  // At the limit, well before the page would answer (25 s): a loaded
  // machine may show the box late, never as late as the page.
  EXPECT_GE(seconds, 9.0);
  EXPECT_LT(seconds, 20.0);
  // "No" by Escape, sent again while the box stands: the box's window can be
  // replaced between xdotool's search and its key.
  EXPECT_TRUE(WaitUntil([&] {
    ShPumping("xdotool search --onlyvisible --name '^询问$' windowfocus --sync key Escape");
    Pump(300);
    return Sh("xdotool search --onlyvisible --name '^询问$' >/dev/null 2>&1") != 0;
  })) << "the question box stays";
  Pump(1000);
  EXPECT_FALSE(launcher.Ended());
  EXPECT_TRUE(GameVisible());
}

seam::Point PositionOf(const std::string& name);

// ---- under a window manager with a panel (the suite's last pass)

class WindowManager : public Launcher {
 protected:
  void SetUp() override {
    if (!std::getenv("LAUNCHER_UNDER_WM")) GTEST_SKIP() << "runs in the window manager's pass";
    Launcher::SetUp();
  }
  // The top-level windows the window manager manages: in the order they
  // were mapped (_NET_CLIENT_LIST) or bottom first (_NET_CLIENT_LIST_STACKING).
  static std::vector<std::string> Clients(const std::string& list) {
    std::istringstream in(ShOut("xprop -root -notype " + list + " | tr -cs '0-9a-fx' ' '"));
    std::vector<std::string> ids;
    for (std::string word; in >> word;)
      if (word.rfind("0x", 0) == 0) ids.push_back(std::to_string(std::stoul(word, nullptr, 16)));
    return ids;
  }
  static std::string Named(const std::string& name) {
    return ShOut("xdotool search --onlyvisible --name '^" + name + "$'");
  }
  // A text property of a window, as xprop quotes it.
  static std::string Property(const std::string& id, const std::string& name) {
    return ShOut("xprop -id " + id + " " + name + " | sed -n 's/^[^\"]*\"\\(.*\\)\"$/\\1/p'");
  }
  // The taskbar's entries as a panel reads them: the managed windows not
  // marked to skip it, each with the name the panel shows (the window
  // manager's visible name) and the caption tools find it by (WM_NAME).
  static std::vector<std::string> TaskbarEntries() {
    std::vector<std::string> entries;
    for (const std::string& id : Clients("_NET_CLIENT_LIST")) {
      if (ShOut("xprop -id " + id + " _NET_WM_STATE").find("SKIP_TASKBAR") != std::string::npos)
        continue;
      entries.push_back(Property(id, "_NET_WM_VISIBLE_NAME") + " for " + Property(id, "WM_NAME"));
      EXPECT_NE(ShOut("xprop -id " + id + " WM_CLASS").find(", \"Thornvale\""), std::string::npos)
          << "the application's class";
    }
    return entries;
  }
};

// Placement, the pair's stacking, focus after the hand-off, minimise and
// restore, and the taskbar's entries, with openbox and a tint2 task list.
TEST_F(WindowManager, TheLauncherAndTheGameBehaveUnderOpenbox) {
  PutPagesEnteringTheGameAfter(4000);
  LauncherProcess launcher(Rig(), server.Url("/launcher"), home);
  ASSERT_TRUE(WaitUntil([&] { return LauncherVisible(); }, 15000));
  Pump(1000);
  const seam::Point at = PositionOf("url");
  EXPECT_EQ(PositionOf("background"), at) << "the pair is placed together";
  EXPECT_GE(at.x, 0);
  EXPECT_GE(at.y, 0);
  const std::vector<std::string> stack = Clients("_NET_CLIENT_LIST_STACKING");
  const auto main_at = std::find(stack.begin(), stack.end(), Named("url"));
  const auto bg_at = std::find(stack.begin(), stack.end(), Named("background"));
  ASSERT_TRUE(main_at != stack.end() && bg_at != stack.end());
  EXPECT_GT(main_at - bg_at, 0) << "the launcher window above its skin";
  // One entry for the pair, under the application's title, as on Windows.
  EXPECT_EQ(TaskbarEntries(), std::vector<std::string>{"Thornvale for background"});
  Screenshot("launcher-under-openbox");

  ASSERT_TRUE(WaitUntil([&] { return GameVisible(); }, 15000));
  Pump(1000);
  EXPECT_TRUE(WaitUntil([&] { return ShOut("xdotool getactivewindow") == Named("Game"); }))
      << "the game window has the focus after the hand-off";
  EXPECT_EQ(TaskbarEntries(), std::vector<std::string>{"Thornvale for Game"});
  ASSERT_EQ(ShPumping("xdotool search --onlyvisible --name '^Game$' windowminimize"), 0);
  EXPECT_TRUE(WaitUntil([&] { return !GameVisible(); }));
  ASSERT_EQ(ShPumping("xdotool search --name '^Game$' windowactivate"), 0);
  EXPECT_TRUE(WaitUntil([&] { return GameVisible(); }));
  EXPECT_TRUE(WaitUntil([&] { return ShOut("xdotool getactivewindow") == Named("Game"); }));
  Screenshot("launcher-under-openbox-game");
}

// The window's position on the screen, from xdotool.
seam::Point PositionOf(const std::string& name) {
  std::string line = ShOut("xdotool search --onlyvisible --name '^" + name +
                           "$' getwindowgeometry --shell | grep -E '^(X|Y)=' | tr '\\n' ' '");
  seam::Point p{-1, -1};
  std::sscanf(line.c_str(), "X=%d Y=%d", &p.x, &p.y);
  return p;
}

// ---- at twice the scale (GDK_SCALE=2 on a 3200x1800 screen, the suite's
// last pass)

class ScaledLauncher : public Launcher {
 protected:
  void SetUp() override {
    if (!std::getenv("LAUNCHER_SCALED_PASS")) GTEST_SKIP() << "runs in the scaled pass";
    Launcher::SetUp();
  }
  static seam::Rect GeometryOf(const std::string& name) {
    std::string line = ShOut("xdotool search --onlyvisible --name '^" + name +
                             "$' getwindowgeometry --shell | grep -E '^(X|Y|WIDTH|HEIGHT)=' | "
                             "tr '\\n' ' '");
    seam::Rect r{-1, -1, 0, 0};
    std::sscanf(line.c_str(), "X=%d Y=%d WIDTH=%d HEIGHT=%d", &r.left, &r.top, &r.width, &r.height);
    return r;
  }
};

// Mean difference of the colour channels of a screen region and the same
// region of a picture of the screen's size there, over the picture's opaque
// pixels.
double MeanDifference(GdkPixbuf* screen, seam::Point at, GdkPixbuf* picture, seam::Rect region) {
  const guchar* s = gdk_pixbuf_read_pixels(screen);
  const guchar* p = gdk_pixbuf_read_pixels(picture);
  const int ss = gdk_pixbuf_get_rowstride(screen), sn = gdk_pixbuf_get_n_channels(screen);
  const int ps = gdk_pixbuf_get_rowstride(picture);
  double sum = 0;
  long count = 0;
  for (int y = region.top; y < region.top + region.height; ++y)
    for (int x = region.left; x < region.left + region.width; ++x) {
      const guchar* q = p + std::size_t(y) * ps + x * 4;
      if (q[3] != 255) continue;
      const guchar* o = s + std::size_t(at.y + y) * ss + (at.x + x) * sn;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(o[c]) - int(q[c]));
      ++count;
    }
  return count ? sum / (3.0 * count) : 1e9;
}

// The pair is 1191x549 design pixels, at twice the scale 2382x1098 device
// ones, at a font resolution of 144 ppi one and a half times that; the skin
// shows the picture of the scale through the main window's colour key, not
// an enlarged 1x one; the close button answers at its scaled place.
TEST_F(ScaledLauncher, ThePairShowsThePictureOfTheScaleAndItsButtonsAnswer) {
  struct Case {
    std::vector<std::string> variables;
    double scale;
    const char* picture;
  };
  for (const Case& c :
       {Case{{}, 2.0, "/launcher/200/Background.png"},
        Case{{"GDK_SCALE=1", "GDK_DPI_SCALE=1.5"}, 1.5, "/launcher/150/Background.png"}}) {
    SCOPED_TRACE(c.picture);
    EndProcessesAndRemove(home);
    fs::create_directories(home);
    LauncherProcess launcher(Rig(), server.Url("/launcher"), home, c.variables);
    ASSERT_TRUE(WaitUntil([&] { return LauncherVisible(); }, 15000));
    // Each edge is rounded: the size is within one device pixel.
    auto scaled = [&](int design, int device) {
      return std::abs(design * c.scale - device) <= 0.5;
    };
    seam::Rect pair;
    EXPECT_TRUE(WaitUntil([&] {
      pair = GeometryOf("url");
      return scaled(1191, pair.width) && scaled(549, pair.height);
    })) << pair.width
        << "x" << pair.height;
    EXPECT_EQ(GeometryOf("background"), pair);
    ASSERT_TRUE(WaitUntil([&] { return server.Requests("/launcher") > 0; }, 15000));
    Pump(1000);

    const std::string shot = (home / "screen.png").string();
    ASSERT_EQ(Sh("import -window root " + shot), 0);
    GdkPixbuf* screen = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    GdkPixbuf* picture = gdk_pixbuf_new_from_resource(c.picture, nullptr);
    GdkPixbuf* once = gdk_pixbuf_new_from_resource("/launcher/Background.png", nullptr);
    ASSERT_TRUE(screen && picture && once);
    const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    EXPECT_TRUE(scaled(1191, w) && scaled(549, h)) << w << "x" << h;
    GdkPixbuf* enlarged = gdk_pixbuf_scale_simple(once, w, h, GDK_INTERP_BILINEAR);
    // The crest and the title on the left of the skin: sharp edges, and no
    // control of the main window over them.
    const seam::Rect region{int(100 * c.scale), int(80 * c.scale), int(350 * c.scale),
                            int(280 * c.scale)};
    const double to_picture = MeanDifference(screen, {pair.left, pair.top}, picture, region);
    const double to_enlarged = MeanDifference(screen, {pair.left, pair.top}, enlarged, region);
    std::printf(
        "at %.1fx the skin region against the picture of the scale: %.2f, against the "
        "enlarged 1x one: %.2f\n",
        c.scale, to_picture, to_enlarged);
    EXPECT_LT(to_picture, 1.0);
    EXPECT_GT(to_enlarged, 4 * to_picture + 2);
    for (GdkPixbuf* p : {screen, picture, once, enlarged}) g_object_unref(p);

    // The close button (27x27 at 1019, 124 of the launcher window).
    ASSERT_EQ(ShPumping("xdotool mousemove " + std::to_string(pair.left + int(1032 * c.scale)) +
                        " " + std::to_string(pair.top + int(137 * c.scale)) + " sleep 0.2 click 1"),
              0);
    std::optional<int> code = launcher.Wait(10000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
  }
}

// The game window fills the 3200x1800 screen when maximised; a double click
// on its caption band restores its design size, 1283x637, at twice the
// scale; its bottom-right corner resizes it by design pixels.
TEST_F(ScaledLauncher, TheGameWindowsCaptionAndCornerAnswerAtTwiceTheScale) {
  PutPagesEnteringTheGameAfter(1000);
  LauncherProcess launcher(Rig(), server.Url("/launcher"), home);
  ASSERT_TRUE(WaitUntil([&] { return GameVisible(); }, 20000));
  seam::Rect game;
  EXPECT_TRUE(WaitUntil([&] {
    game = GeometryOf("Game");
    return game == seam::Rect{0, 0, 3200, 1800};
  })) << game.width
      << "x" << game.height;
  Pump(1000);

  // The caption band, 25 design pixels high, beside the caption label.
  ASSERT_EQ(ShPumping("xdotool mousemove 1200 30 click --repeat 2 --delay 80 1"), 0);
  EXPECT_TRUE(WaitUntil([&] {
    game = GeometryOf("Game");
    return game.width == 2566 && game.height == 1274;
  })) << game.width
      << "x" << game.height;
  Pump(500);
  // The corner band of 10 design pixels, where the window's own margin (1
  // design pixel, 2 device ones, beside the browser) takes the press.
  const int x = game.left + game.width - 1, y = game.top + game.height - 1;
  ASSERT_EQ(ShPumping("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                      " mousedown 1 sleep 0.2 mousemove " + std::to_string(x + 100) + " " +
                      std::to_string(y + 60) + " sleep 0.3 mouseup 1"),
            0);
  EXPECT_TRUE(WaitUntil([&] {
    const seam::Rect now = GeometryOf("Game");
    return now.width == 2666 && now.height == 1334;
  })) << GeometryOf("Game").width
      << "x" << GeometryOf("Game").height;
  if (const char* shots = std::getenv("LAUNCHER_SHOTS"))
    Sh(std::string("import -window root ") + shots + "/game-window-at-twice-the-scale.png");
}

TEST_F(Launcher, DraggingTheSkinMovesThePairAndTheCloseButtonEndsWithCodeZero) {
  LauncherProcess launcher(Rig(), server.Url("/launcher"), home);
  ASSERT_TRUE(WaitUntil([&] { return LauncherVisible(); }, 15000));
  ASSERT_TRUE(WaitUntil([&] { return server.Requests("/launcher") == 1; }, 15000));
  Pump(500);
  const seam::Point at = PositionOf("url");
  ASSERT_EQ(PositionOf("background"), at);
  // A press on the skin beside the page (the main window lets it through)
  // drags the background window, and the launcher window follows.
  const std::string from = std::to_string(at.x + 150) + " " + std::to_string(at.y + 400);
  const std::string to = std::to_string(at.x + 250) + " " + std::to_string(at.y + 450);
  ASSERT_EQ(ShPumping("xdotool mousemove " + from + " mousedown 1 sleep 0.2 mousemove " + to +
                      " sleep 0.3 mouseup 1"),
            0);
  const seam::Point moved{at.x + 100, at.y + 50};
  EXPECT_TRUE(WaitUntil([&] { return PositionOf("background") == moved; }));
  EXPECT_TRUE(WaitUntil([&] { return PositionOf("url") == moved; }));

  // The close button (27x27 at 1019, 124 of the launcher window).
  ASSERT_EQ(ShPumping("xdotool mousemove " + std::to_string(moved.x + 1032) + " " +
                      std::to_string(moved.y + 137) + " sleep 0.2 click 1"),
            0);
  std::optional<int> code = launcher.Wait(10000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

TEST_F(Launcher, ASecondInstanceEndsAtOnce) {
  LauncherProcess first(Rig(), server.Url("/launcher"), home);
  ASSERT_TRUE(WaitUntil([&] { return LauncherVisible(); }, 15000));
  ASSERT_TRUE(WaitUntil([&] { return server.Requests("/launcher") == 1; }, 15000));
  LauncherProcess second(Rig(), server.Url("/launcher"), home);
  std::optional<int> code = second.Wait(10000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(first.Ended());
  Pump(500);
  EXPECT_EQ(server.Requests("/launcher"), 1) << "the second one shows no page";
}

// F9 hides the windows only while a tray shows the icon, the way back;
// with the windows hidden, starting the launcher again brings them back.
// (A short name: the home's path holds the running launcher's socket.)
TEST_F(Launcher, F9HidesOnlyWithATray) {
  LauncherProcess launcher(Rig(), server.Url("/launcher"), home);
  ASSERT_TRUE(WaitUntil([&] { return LauncherVisible(); }, 15000));
  Pump(1000);
  const std::string pids = (home / "pids").string();
  // Run with the test's home, so the clean-up ends them also after a
  // failed assertion.
  const std::string in_home = "HOME=" + home.string() + " ";
  Sh(in_home + "xmessage -name focusholder -geometry 200x80+20+20 '别的窗口' & echo $! > " + pids);
  ASSERT_TRUE(FocusWindowNamed("focusholder"));
  ASSERT_EQ(ShPumping("xdotool key F9"), 0);
  Pump(1500);
  EXPECT_TRUE(LauncherVisible()) << "no tray: the windows stay";

  const char* rc = std::getenv("TINT2RC");
  Sh(in_home + "tint2 " + (rc ? std::string("-c ") + rc : "") + " >/dev/null 2>&1 & echo $! >> " +
     pids);
  ASSERT_TRUE(WaitUntil([&] { return SystemTrayPresent(); }, 20000));
  // The launcher's icon, embedded by the tray, carries the program's title.
  EXPECT_TRUE(WaitUntil(
      [&] { return Sh("xdotool search --onlyvisible --name '^Thornvale$' >/dev/null 2>&1") == 0; },
      10000));
  Pump(500);
  ASSERT_TRUE(FocusWindowNamed("focusholder"));
  ASSERT_EQ(ShPumping("xdotool key F9"), 0);
  EXPECT_TRUE(WaitUntil([&] { return !LauncherVisible(); }));
  ASSERT_EQ(ShPumping("xdotool key F9"), 0);
  EXPECT_TRUE(WaitUntil([&] { return LauncherVisible(); }));
  ASSERT_EQ(ShPumping("xdotool key F9"), 0);
  ASSERT_TRUE(WaitUntil([&] { return !LauncherVisible(); }));

  LauncherProcess second(Rig(), server.Url("/launcher"), home);
  std::optional<int> code = second.Wait(10000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(WaitUntil([&] { return LauncherVisible(); }));
  EXPECT_FALSE(launcher.Ended());
  Sh("kill $(cat " + pids + ")");
}

// The download's name differs from the product's, so the launcher installs
// itself: once in a home with a desktop folder, once in a home without one,
// where only the entry is skipped.
TEST_F(Launcher, TheFirstRunInstallsWithOrWithoutADesktopFolder) {
  for (bool with_desktop : {true, false}) {
    SCOPED_TRACE(with_desktop ? "with a desktop folder" : "without a desktop folder");
    EndProcessesAndRemove(home);
    if (with_desktop) fs::create_directories(home / "Desktop");
    fs::create_directories(home / "Downloads");
    const fs::path download = home / "Downloads" / "launcher (1)";
    fs::copy_file(Rig(), download);
    LauncherProcess launcher(download.string(), server.Url("/launcher"), home);
    std::optional<int> code = launcher.Wait(20000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);

    const fs::path installed = home / "QuessaThornvale" / "launcher";
    EXPECT_TRUE(fs::exists(installed));
    // The clean-up script removes the download within a few seconds.
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(download); }, 15000));
    const fs::path entry = home / "Desktop" / "QuessaThornvale.desktop";
    if (!with_desktop) {
      EXPECT_FALSE(fs::exists(home / "Desktop"));
      continue;
    }
    ASSERT_TRUE(fs::exists(entry));
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nName=QuessaThornvale\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nExec=\"" + installed.string() + "\"\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("\nPath=" + (home / "QuessaThornvale").string() + "/\n"),
              std::string::npos);
    const fs::path icon = home / "QuessaThornvale" / "icon.png";
    EXPECT_NE(text.str().find("\nIcon=" + icon.string() + "\n"), std::string::npos);
    // The class of the launcher's windows, so the desktop ties them to it.
    EXPECT_NE(text.str().find("\nStartupWMClass=Thornvale\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(icon));
    EXPECT_NE(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
}

// ---- a platform that cannot be reached

// The "重试" control: the lowest row inside the area (off its edges, where
// the skin's frame may show) with a run of 40 gold pixels is inside the
// button, below the crest and the texts.
std::optional<seam::Point> RetryControlIn(seam::Rect area) {
  constexpr int kMargin = 8;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.left, area.top,
                                               area.width, area.height);
  if (!shot) return std::nullopt;
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  std::optional<seam::Point> found;
  for (int y = area.height - kMargin; y >= kMargin && !found; --y) {
    int run = 0;
    for (int x = kMargin; x < area.width - kMargin && !found; ++x) {
      const guchar* p = px + std::size_t(y) * stride + x * n;
      const bool gold = p[0] > 150 && p[1] > 100 && p[0] - p[2] > 60;
      run = gold ? run + 1 : 0;
      if (run == 40) found = seam::Point{area.left + x - 20, area.top + y - 4};
    }
  }
  g_object_unref(shot);
  return found;
}

// What a browser area shows: the page of ours (the skin's dark walnut in its
// corners and the gold control), the test platform's page (blue), or
// something else (the engine's own error page, an empty browser).
enum class Showing { Ours, Platform, Other };

Showing ShownIn(seam::Rect area) {
  auto kind = [](seam::Color c) {
    if (c.blue > 150 && c.red < 100) return Showing::Platform;
    if (std::max({c.red, c.green, c.blue}) < 70 && c.red >= c.blue) return Showing::Ours;
    return Showing::Other;
  };
  const Showing a = kind(ScreenPixel(area.left + 8, area.top + 8));
  const Showing b = kind(ScreenPixel(area.left + area.width - 8, area.top + area.height - 8));
  if (a != b) return Showing::Other;
  if (a == Showing::Ours && !RetryControlIn(area)) return Showing::Other;
  return a;
}

class Unreachable : public Launcher {
 protected:
  // A loopback port on which nothing listens (yet).
  static int FreePort() {
    PageServer probe;
    return probe.port();
  }
  // A page of the platform's with a blue ground.
  static std::string PlatformPage(const std::string& title, const std::string& body = "",
                                  const std::string& script = "") {
    return Page(title, "<style>html, body { background: #3070d0; }</style>" + body, script);
  }
  // The launcher window's browser (557x322 at 483, 161), once the window
  // has taken the skin's size and place.
  static seam::Rect LauncherPage() {
    WaitUntil([] {
      return ShOut("xdotool search --onlyvisible --name '^url$' getwindowgeometry | grep Geometry")
                 .find("1191x549") != std::string::npos;
    });
    const seam::Point at = PositionOf("url");
    return {at.x + 483, at.y + 161, 557, 322};
  }
};

// The player starts the launcher while the platform refuses connections:
// our page, not the engine's error text. A try by itself fails too and our
// page stays; once the platform is up, the control brings its page at once,
// long before the next try of its own.
TEST_F(Unreachable, OurPageShowsAndItsControlBringsThePlatformsPage) {
  const int port = FreePort();
  LauncherProcess launcher(Rig(), "http://127.0.0.1:" + std::to_string(port) + "/launcher", home);
  ASSERT_TRUE(WaitUntil([&] { return LauncherVisible(); }, 15000));
  const seam::Rect page = LauncherPage();
  ASSERT_TRUE(WaitUntil([&] { return ShownIn(page) == Showing::Ours; }, 10000));
  Pump(1000);
  Screenshot("launcher-unreachable");
  Pump(5000);
  EXPECT_EQ(ShownIn(page), Showing::Ours) << "after the first try of its own";

  PageServer platform(port);
  ASSERT_EQ(platform.port(), port);
  platform.Put("/launcher", PlatformPage("启动器", "<h1>启动器</h1>"));
  const std::optional<seam::Point> control = RetryControlIn(page);
  ASSERT_TRUE(control.has_value());
  ASSERT_EQ(ShPumping("xdotool mousemove " + std::to_string(control->x) + " " +
                      std::to_string(control->y) + " sleep 0.2 click 1"),
            0);
  EXPECT_TRUE(WaitUntil([&] { return ShownIn(page) == Showing::Platform; }, 3000));
  EXPECT_EQ(platform.Requests("/launcher"), 1);
}

// A server error for the launcher page shows our page; the next try of its
// own brings the platform's page within its wait. An image of that page that
// is not found is the page's business: the page stays.
TEST_F(Unreachable, AServerErrorShowsOurPageUntilTheTryOfItsOwnSucceeds) {
  server.Put("/launcher", PlatformPage("维护中", "<h1>503</h1>"), 503);
  LauncherProcess launcher(Rig(), server.Url("/launcher"), home);
  ASSERT_TRUE(WaitUntil([&] { return LauncherVisible(); }, 15000));
  const seam::Rect page = LauncherPage();
  ASSERT_TRUE(WaitUntil([&] { return ShownIn(page) == Showing::Ours; }, 10000));
  ASSERT_EQ(server.Requests("/launcher"), 1);
  server.Put("/launcher", PlatformPage("启动器", "<h1>启动器</h1><img src='/missing.png'>"));
  EXPECT_TRUE(WaitUntil([&] { return ShownIn(page) == Showing::Platform; }, 6000))
      << "within the first wait (5 s at most)";
  EXPECT_TRUE(WaitUntil([&] { return server.Requests("/missing.png") == 1; }));
  Pump(1000);
  EXPECT_EQ(ShownIn(page), Showing::Platform);
  EXPECT_EQ(server.Requests("/launcher"), 2);
}

// The game page cannot be loaded after the hand-off: the game window shows
// our page and tries the game address by itself.
TEST_F(Unreachable, TheGameWindowShowsOurPageAndTriesTheGameAddress) {
  PutPagesEnteringTheGameAfter(500);
  server.Put("/game", PlatformPage("Thornvale 测试"), 502);
  LauncherProcess launcher(Rig(), server.Url("/launcher"), home);
  ASSERT_TRUE(WaitUntil([&] { return GameVisible(); }, 20000));
  // Maximised over the 1600x900 screen: the browser below the title strip.
  const seam::Rect page{1, 26, 1598, 873};
  ASSERT_TRUE(WaitUntil([&] { return ShownIn(page) == Showing::Ours; }, 10000));
  ASSERT_EQ(server.Requests("/game"), 1);
  Pump(500);
  Screenshot("game-unreachable");
  server.Put("/game", PlatformPage("Thornvale 测试"));
  EXPECT_TRUE(WaitUntil([&] { return ShownIn(page) == Showing::Platform; }, 6000));
  EXPECT_EQ(server.Requests("/game"), 2);
  EXPECT_EQ(server.Requests("/launcher"), 1);
}

}  // namespace
}  // namespace display
