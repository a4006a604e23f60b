/*
 * Drives RunLauncher and the launcher's main window through a Stage, which holds the fake platform
 * and the fake services, and a Rig built on it. Every fake call adds an entry such as
 * "MainForm.Show" to the platform's log, so each test states its behaviour as log entries. It
 * compares them exactly, as sorted multisets, or as ordered subsequences through InOrder and Only.
 * The sections cover start-up and shutdown, the first-run branch, the hand-off from the launcher
 * page to the game window, the commands, the retrying of unreachable pages, and the update
 * progress label. Worker threads are held with a Gate and awaited with WaitForWorkers or by
 * polling.
 */
#include "shell/Main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "generated/build_settings.h"
#include "installation/install_paths.h"
#include "seam/system_names.h"
#include "shell/first_run.h"
#include "shell/start_launcher.h"
#include "shell_rig.h"

namespace shell::test {
namespace {

using installation::FolderOf;
using seam::kHostsFile;
// A start under exactly this name goes on as the installed launcher; under any other name the
// first-run install runs first, as the FirstRunBranch tests show.
constexpr const char* kExpectedExeName = seam::kExecutableName;

using Entries = std::vector<std::string>;

// The log entries for opening the two feature keys; both tests that count registry calls expect an
// open before each write.
const std::string kEmulation = std::string("registry.Open ") + kEmulationKey;
const std::string kGpu = std::string("registry.Open ") + kGpuRenderingKey;

// One entry per line, so a failed comparison prints a readable listing rather than a vector dump.
std::string Joined(const Entries& entries) {
  std::string out;
  for (const std::string& e : entries) out += e + "\n";
  return out;
}

// Entries of the record that begin with any of the prefixes.
Entries Only(const fake::Log& log, std::initializer_list<const char*> prefixes) {
  Entries out;
  for (const std::string& e : log.Entries())
    for (const char* p : prefixes)
      if (e.rfind(p, 0) == 0) {
        out.push_back(e);
        break;
      }
  return out;
}

// The entries of chain stand in the record in this order, others between
// them allowed.
::testing::AssertionResult InOrder(const Entries& record, const Entries& chain) {
  // Each search starts just past the previous match, which makes this a subsequence test. A name
  // listed twice in chain needs two separate occurrences in the record, as with the two
  // floating-point masks.
  auto at = record.begin();
  for (const std::string& e : chain) {
    at = std::find(at, record.end(), e);
    if (at == record.end())
      return ::testing::AssertionFailure() << "\"" << e << "\" missing or out of order in\n"
                                           << Joined(record);
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// Sorting both sides compares them as multisets: every call must appear, and as often, while their
// order is left to InOrder.
Entries Sorted(Entries entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

seam::Message HotKeyMessage(unsigned key) {
  seam::Message m;
  m.id = seam::msg::kHotKey;
  // The key code goes in the high word of lparam, bits 16 and up, with the low word left zero.
  m.lparam = static_cast<std::intptr_t>(key) << 16;
  return m;
}

// ---- Start-up and shutdown

TEST(StartUp, WindowsAndStartUpSequenceInOrderThenShutdown) {
  Stage stage;
  fake::Platform& p = stage.platform;
  p.version = seam::FileVersion{0x00010001, 0x00030001};
  // RunLauncher runs the whole program entry. The fake app.Run returns, so one log holds the
  // start-up, the loop's filter set and reset, and the shutdown.
  RunLauncher(p.seam(), stage.Services());
  const std::string exe = p.exe_path;
  const Entries expected = {
      "tray.RegisterMessage VOZ.TrayNotifyIconMsg",
      "tray.CreateSinkWindow",
      "app.SetTitle Thornvale",
      "app.CreateForm BgWindow \"background\" 586,260 1175x556",
      "app.CreateForm MainForm \"url\" 0,0 1175x511 owner=BgWindow",
      "Label_Version.SetColors 00FF00 FFFFFF",
      "app.CreatePopupMenu PopupMenu",
      "sys.CreateMutex MUTEX_CORVANE_KESTA",
      "sys.ListenForSecondStart MUTEX_CORVANE_KESTA",
      kEmulation,
      std::string("registry.WriteDword ") + kEmulationKey + " Launcher.exe=9000",
      kGpu,
      std::string("registry.WriteDword ") + kGpuRenderingKey + " Launcher.exe=1",
      "app.MaskFloatingPointExceptions",
      "shell.InstallShutdown",
      "MainForm.SetColor 00FF00",
      "MainForm.SetColorKey 00FF00",
      "sys.AddGlobalAtom Corvane__MessageKey",
      "MainForm.RegisterHotKey C000 0 78",
      "app.CreateTimer 0",
      "timer0.SetEnabled false",
      "timer0.SetInterval 500",
      "tray.Notify add flags=7 icon=1C0 tip=",
      "sys.ReadFileVersion " + exe,
      "Label_Version.SetCaption 1.1.3.1",
      std::string("ewbcr1.Navigate ") + kPageUrl,
      "MainForm.SetBounds 586,260 1175x556",
      "MainForm.BringToTop",
      "MainForm.Show",
      "BgWindow.MakeLayered",
      "BgWindow.PresentLayeredImage Background png",
      "BgWindow.Show",
      "app.CreateForm Game \"Game\" 540,216 1283x637",
      "EwbCore1.SetSilent true",
      "app.MaskFloatingPointExceptions",
      "Game.SetColor 000000",
      "Label1.SetColors 221E1B C29F5E",
      "EwbCore1.SetBounds 1,26 1281x610",
      "imgbtn_CloseButton.SetBounds 1259,3 20x20",
      "imgbtn_Maximize.SetBounds 1235,3 20x20",
      "imgbtn_Minimize.SetBounds 1211,3 20x20",
      "imgbtn_tool.SetBounds 1187,3 20x20",
      "imgbtn_hook.SetBounds 1119,3 62x20",
      "app.SetMessageFilter set",
      "app.Run",
      "app.SetMessageFilter none",
      "Game.Destroy",
      "MainForm.UnregisterHotKey C000",
      "sys.DeleteGlobalAtom C000",
      "tray.Notify delete flags=7 icon=1C0 tip=",
      "sys.ExitProcess 0",
      "MainForm.Destroy",
      "BgWindow.Destroy",
      "sink.Destroy",
  };
  const Entries record = p.log.Entries();
  // Exactly these calls, each as often; their order is checked below only
  // where the start-up and the shutdown require it.
  EXPECT_EQ(Joined(Sorted(record)), Joined(Sorted(expected)));
  const std::string emulation_value =
      std::string("registry.WriteDword ") + kEmulationKey + " Launcher.exe=9000";
  const std::string gpu_value =
      std::string("registry.WriteDword ") + kGpuRenderingKey + " Launcher.exe=1";
  // The launcher window is created inside the background window's creation, so its own creation
  // steps sit between its CreateForm entry and its SetBounds in the chains below.
  const char* main_form = "app.CreateForm MainForm \"url\" 0,0 1175x511 owner=BgWindow";
  // The program entry: tray sink, title, the background window with the
  // launcher window inside its creation, the launcher window sized and shown
  // before the skin, then the game window, the loop, and the end.
  EXPECT_TRUE(InOrder(
      record, {"tray.RegisterMessage VOZ.TrayNotifyIconMsg", "tray.CreateSinkWindow",
               "app.SetTitle Thornvale", "app.CreateForm BgWindow \"background\" 586,260 1175x556",
               main_form, "MainForm.SetBounds 586,260 1175x556", "MainForm.Show",
               "BgWindow.MakeLayered", "BgWindow.PresentLayeredImage Background png",
               "BgWindow.Show", "app.CreateForm Game \"Game\" 540,216 1283x637",
               "app.SetMessageFilter set", "app.Run", "app.SetMessageFilter none", "Game.Destroy",
               "MainForm.Destroy", "BgWindow.Destroy", "sink.Destroy"}));
  // The launcher window's creation, in exactly its order.
  EXPECT_TRUE(InOrder(
      record, {main_form, "sys.CreateMutex MUTEX_CORVANE_KESTA",
               "sys.ListenForSecondStart MUTEX_CORVANE_KESTA", kEmulation, emulation_value, kGpu,
               gpu_value, "app.MaskFloatingPointExceptions", "MainForm.SetColor 00FF00",
               "MainForm.SetColorKey 00FF00", "sys.AddGlobalAtom Corvane__MessageKey",
               "MainForm.RegisterHotKey C000 0 78", "tray.Notify add flags=7 icon=1C0 tip=",
               "sys.ReadFileVersion " + exe, "Label_Version.SetCaption 1.1.3.1",
               std::string("ewbcr1.Navigate ") + kPageUrl, "MainForm.SetBounds 586,260 1175x556"}));
  // The game window's creation.
  EXPECT_TRUE(InOrder(
      record,
      {"app.CreateForm Game \"Game\" 540,216 1283x637", "EwbCore1.SetSilent true",
       "app.MaskFloatingPointExceptions", "Game.SetColor 000000", "Label1.SetColors 221E1B C29F5E",
       "EwbCore1.SetBounds 1,26 1281x610", "imgbtn_CloseButton.SetBounds 1259,3 20x20",
       "imgbtn_Maximize.SetBounds 1235,3 20x20", "imgbtn_Minimize.SetBounds 1211,3 20x20",
       "imgbtn_tool.SetBounds 1187,3 20x20", "imgbtn_hook.SetBounds 1119,3 62x20", "app.Run"}));
  // The shutdown: the game window first, then the launcher window's end.
  EXPECT_TRUE(InOrder(
      record,
      {"app.Run", "Game.Destroy", "MainForm.UnregisterHotKey C000", "sys.DeleteGlobalAtom C000",
       "tray.Notify delete flags=7 icon=1C0 tip=", "sys.ExitProcess 0", "MainForm.Destroy"}));
  EXPECT_EQ(p.exit_code, 0);
}

TEST(StartUp, MessageFilterRoutesGameKeysFirstThenTheLauncherPagesRightButton) {
  Stage stage;
  fake::Platform& p = stage.platform;
  constexpr seam::WindowId kGamePage = 0x700, kLauncherPage = 0x800;
  std::vector<bool> handled;
  // on_run runs while app.Run is in progress, so the filter installed by "app.SetMessageFilter
  // set" is live. dialog_targets and descendants tell the fake which windows belong to which
  // browser.
  p.on_run = [&] {
    p.Browser("EwbCore1").dialog_targets = {kGamePage};
    p.Browser("ewbcr1").descendants = {kLauncherPage};
    handled.push_back(p.Filter({kGamePage, seam::msg::kKeyDown, seam::vk::kF5, 0}));
    handled.push_back(p.Filter({kLauncherPage, seam::msg::kRButtonDown, 0, 0}));
    handled.push_back(p.Filter({kLauncherPage, seam::msg::kLButtonDown, 0, 0}));
    handled.push_back(p.Filter({0x999, seam::msg::kRButtonDown, 0, 0}));
  };
  RunLauncher(p.seam(), stage.Services());
  // F5 aimed at the game page and a right press in the launcher page are consumed. A left press
  // there, and any message for an unrelated window, pass on.
  EXPECT_EQ(handled, (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(p.log.Contains("ewbcr1.Refresh")) << "F5 in the game page runs the refresh command";
}

TEST(StartUp, SecondInstanceEndsAtOnceAndWritesNothing) {
  Stage stage;
  // The fake's CreateMutex then reports that another instance holds the name. The inner block
  // destroys the rig before the stage it borrows.
  stage.platform.mutex_exists = true;
  {
    Rig rig(stage);
    const Entries log = stage.platform.log.Entries();
    auto mutex = std::find(log.begin(), log.end(), "sys.CreateMutex MUTEX_CORVANE_KESTA");
    ASSERT_NE(mutex, log.end());
    // Nothing of its own: it asks the running launcher to come forward.
    ASSERT_GE(log.end() - mutex, 3);
    EXPECT_EQ(*(mutex + 1), "sys.AskRunningInstanceToShow MUTEX_CORVANE_KESTA");
    EXPECT_EQ(*(mutex + 2), "sys.ExitProcess 0");
    EXPECT_TRUE(Only(stage.platform.log, {"registry.", "tray.Notify", "ewbcr1.",
                                          "sys.AddGlobalAtom", "sys.ListenForSecondStart"})
                    .empty());
    // Only the first-run branch, taken for an unexpected executable name, sets an error handler.
    EXPECT_FALSE(rig.p.error_handler) << "a normal name installs no error handler";
  }
}

TEST(StartUp, FeatureKeyThatCannotBeOpenedIsPassedOver) {
  Stage stage;
  // Opening the emulation key fails, so its write is skipped. The GPU key is still opened and
  // written, and nothing is raised.
  stage.platform.failing_keys.insert(kEmulationKey);
  Rig rig(stage);
  EXPECT_EQ(Joined(Only(rig.p.log, {"registry."})),
            Joined({kEmulation, kGpu,
                    std::string("registry.WriteDword ") + kGpuRenderingKey + " Launcher.exe=1"}));
}

TEST(StartUp, VersionLabel) {
  struct Case {
    std::optional<seam::FileVersion> version;
    bool read_fails;
    const char* label;
  } cases[] = {
      {seam::FileVersion{0x00010001, 0x00030001}, false, "1.1.3.1"},
      {seam::FileVersion{0x000A0000, 0x0000FFFF}, false, "10.0.0.65535"},
      {std::nullopt, false, ""},
      {std::nullopt, true, "-1"},
  };
  for (const Case& c : cases) {
    Stage stage;
    stage.platform.version = c.version;
    stage.platform.version_read_fails = c.read_fails;
    Rig rig(stage);
    EXPECT_EQ(rig.p.Label("Label_Version").Caption(), c.label);
  }
}

TEST(StartUp, ErrorInStartUpGoesToTheStandardErrorBoxAndStopsTheSequence) {
  Stage stage;
  // The first registry write throws. The error reaches app.ErrorBox once, and the rest of the
  // window's creation, from the global atom to the page navigation, is skipped.
  stage.platform.registry_write_fails = true;
  Rig rig(stage);
  EXPECT_EQ(Only(rig.p.log, {"app.ErrorBox"}).size(), 1u);
  EXPECT_TRUE(Only(rig.p.log, {"sys.AddGlobalAtom", "ewbcr1.Navigate"}).empty());
}

TEST(StartUp, WorkerSetsProxyReadyWhateverHappensToTheProxy) {
  struct Case {
    const char* name;
    ProxyPlan plan;
    bool exists, active;
    const char* logged;  // the start of the launcher's log line
  } cases[] = {
      {"started", {}, true, true, "cache proxy: listening on 127.0.0.1:"},
      {"construction fails", {true, false, 0}, false, false, "cache proxy: not started"},
      {"activation fails", {false, true, 0}, true, false, "cache proxy: not started"},
  };
  for (const Case& c : cases) {
    Stage stage;
    stage.proxy = c.plan;
    Rig rig(stage);
    rig.FinishStartup();
    EXPECT_TRUE(rig.main->ProxyReady.load()) << c.name;
    ASSERT_EQ(rig.main->CacheProxy != nullptr, c.exists) << c.name;
    if (c.exists) {
      EXPECT_EQ(rig.main->CacheProxy->Active(), c.active) << c.name;
      // The worker binds the proxy to loopback with port 0, leaving the choice of port to the
      // system.
      EXPECT_EQ(static_cast<FakeProxy&>(*rig.main->CacheProxy).bound, "127.0.0.1:0") << c.name;
    }
    EXPECT_EQ(stage.update_checks.load(), 1) << c.name;
    ASSERT_EQ(stage.log_lines.size(), 1u) << c.name;
    EXPECT_EQ(stage.log_lines[0].rfind(c.logged, 0), 0u) << stage.log_lines[0];
  }
}

TEST(StartUp, WorkerStartsAfterTheMaskAndTheShutdownHandOverAndBeforeTheColourKey) {
  Stage stage;
  // Recorded workers log "worker.Start" in place of running at once, which lets the worker's start
  // be placed among the window's creation steps.
  stage.workers = Stage::Workers::Recorded;
  Rig rig(stage);
  rig.FinishStartup();
  EXPECT_EQ(Only(rig.p.log, {"registry.WriteDword", "app.MaskFloatingPointExceptions", "shell.",
                             "worker.", "MainForm.SetColorKey"}),
            (Entries{std::string("registry.WriteDword ") + kEmulationKey + " Launcher.exe=9000",
                     std::string("registry.WriteDword ") + kGpuRenderingKey + " Launcher.exe=1",
                     "app.MaskFloatingPointExceptions", "shell.InstallShutdown", "worker.Start",
                     "MainForm.SetColorKey 00FF00", "app.MaskFloatingPointExceptions"}))
      << "the last mask is the game window's";
  EXPECT_TRUE(rig.main->ProxyReady.load());
}

// A slow update server does not keep the player from the game: the proxy
// starts when the check's manifest step ends, or after the start delay while
// the check still runs; what the check fetched is loaded once it ends.
TEST(StartUp, ProxyStartsBesideASlowCheck) {
  struct Case {
    const char* name;
    bool tells_manifest_step;
  } cases[] = {
      {"manifest step ended", true},
      {"check still in its manifest step", false},
  };
  for (const Case& c : cases) {
    Stage stage;
    Gate gate;
    stage.update_gate = &gate;
    stage.tells_manifest_step = c.tells_manifest_step;
    const auto start = std::chrono::steady_clock::now();
    Rig rig(stage);
    // Polls for at most 1000 × 10 ms, ten seconds, so a proxy that never starts fails the test
    // instead of hanging it.
    for (int i = 0; i < 1000 && !rig.main->ProxyReady.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(rig.main->ProxyReady.load()) << c.name;
    // A check that reports the end of its manifest step lets the proxy start at once. Otherwise
    // the proxy waits out kProxyStartDelayMs while the check, still held by the gate, keeps
    // running.
    if (c.tells_manifest_step)
      EXPECT_LT(waited, std::chrono::milliseconds(kProxyStartDelayMs)) << c.name;
    else
      EXPECT_GE(waited, std::chrono::milliseconds(kProxyStartDelayMs)) << c.name;
    EXPECT_EQ(stage.checks_running.load(), 1) << c.name;
    ASSERT_TRUE(rig.main->CacheProxy && rig.main->CacheProxy->Active()) << c.name;
    // The cache index is loaded only after the check ends, so none may happen while the gate is
    // shut; opening it gives exactly one.
    EXPECT_EQ(stage.refreshes.load(), 0) << c.name;
    gate.Open();
    rig.FinishStartup();
    EXPECT_EQ(stage.refreshes.load(), 1) << c.name << ": the check's files are loaded";
  }
}

// No thread left for the start-up worker: no proxy, but the hand-off still
// goes on, to the game window maximised on the requested address.
TEST(StartUp, WorkerThatCannotStartStillLetsTheHandOffGoOn) {
  Stage stage;
  // No thread can be started, yet ProxyReady is still set, so a hand-off does not wait forever. No
  // update check runs, and the hand-off sets no proxy.
  stage.workers = Stage::Workers::Refused;
  Rig rig(stage);
  EXPECT_TRUE(rig.main->ProxyReady.load());
  EXPECT_EQ(rig.main->CacheProxy, nullptr);
  EXPECT_EQ(stage.update_checks.load(), 0);
  rig.p.log.Clear();
  const std::string url = "http://game/enter?wd_entergame=1";
  ASSERT_TRUE(rig.p.Browser("ewbcr1").RaiseNavigate(url));
  EXPECT_TRUE(rig.p.log.Starting("net.SetProxy").empty());
  EXPECT_EQ(rig.p.Form("Game").State(), seam::WindowState::Maximized);
  EXPECT_TRUE(rig.p.Form("Game").Visible());
  EXPECT_TRUE(rig.p.log.Contains("EwbCore1.Navigate " + url));
}

// ---- First run and MyException

// A start from a downloaded copy, on a machine whose fixed drive C: has room.
class FirstRunBranch : public ::testing::Test {
 protected:
  FirstRunBranch() {
    // The downloaded copy's name differs from the expected one, so every Rig here takes the
    // first-run branch. C: is the only drive and has free space.
    stage.platform.exe_path = FolderOf(stage.platform.exe_path) + "Launcher (1).exe";
    stage.platform.drives = {{"C:", seam::DriveKind::Fixed}};
    stage.platform.free_space["C:"] = {8, 512, 1000000};
  }
  Stage stage;
};

// The name test is exact and case-sensitive: "LAUNCHER.EXE" installs, and "launcher.exe" installs
// unless it is the expected name itself. The error handler is set exactly when the install is
// tried.
TEST_F(FirstRunBranch, OnlyTheExpectedNameStartsNormally) {
  const std::string folder = FolderOf(fake::Platform().exe_path);
  struct Case {
    std::string name;
    bool installs;
  } cases[] = {
      {kExpectedExeName, false},
      {"Launcher (1).exe", true},
      {"LAUNCHER.EXE", true},
      {"launcher.exe", std::string(kExpectedExeName) != "launcher.exe"},
      {"Launcher.exe", std::string(kExpectedExeName) != "Launcher.exe"},
      {"launcher2", true},
  };
  for (const Case& c : cases) {
    Stage named;
    named.platform.exe_path = folder + c.name;
    Rig rig(named);
    // An install attempt is recognised by its folder creation, which comes before any copy.
    bool installed = !Only(rig.p.log, {"sys.MakePrivateDirectory"}).empty();
    EXPECT_EQ(installed, c.installs) << c.name;
    EXPECT_EQ(static_cast<bool>(rig.p.error_handler), c.installs) << c.name;
  }
}

// A successful install exits before the single-instance mutex and the registry writes. The error
// handler is the first entry among these, set before the install begins.
TEST_F(FirstRunBranch, SuccessEndsTheProcessBeforeTheSingleInstanceTest) {
  Rig rig(stage);
  Entries tail = Only(rig.p.log, {"sys.", "app.SetErrorHandler"});
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail.front(), "app.SetErrorHandler set");
  EXPECT_EQ(tail.back(), "sys.ExitProcess 0");
  EXPECT_TRUE(Only(rig.p.log, {"sys.CreateMutex", "registry."}).empty());
}

TEST_F(FirstRunBranch, FailedInstallGoesOnWithMyExceptionDroppingErrors) {
  // The copy fails, so FirstRunInstall returns false and the start-up goes on. The later registry
  // failure then reaches the handler set for the branch, which shows no error box.
  stage.platform.copy_fails = true;
  stage.platform.registry_write_fails = true;  // a later error of the start-up
  Rig rig(stage);
  EXPECT_FALSE(Only(rig.p.log, {"sys.CreateMutex"}).empty());
  EXPECT_TRUE(Only(rig.p.log, {"app.ErrorBox"}).empty());
  // The failing registry write still ends the creation sequence, as it does without the handler.
  EXPECT_TRUE(Only(rig.p.log, {"sys.AddGlobalAtom"}).empty())
      << "the failing step ends the sequence";
}

TEST_F(FirstRunBranch, ShortcutFailureLeavesTheStartUpQuietly) {
  // The shortcut's save throws after the copy. The start-up then ends with no mutex, no error box
  // and no clean-up script.
  stage.platform.directories.insert(stage.platform.desktop);
  stage.platform.link_fails = true;
  Rig rig(stage);
  EXPECT_FALSE(Only(rig.p.log, {"sys.CopyFile"}).empty());
  EXPECT_TRUE(Only(rig.p.log, {"sys.CreateMutex", "app.ErrorBox", "sys.WriteNewFile"}).empty());
}

// ---- Hand-off

TEST(HandOff, MarkerRules) {
  struct Case {
    const char* url;
    // The marker is matched case-sensitively anywhere in the address, query or fragment, even as
    // part of "xwd_entergame". "=0" is not a hand-off, nor is the launcher's own page.
    bool handed;
  } cases[] = {
      {"http://page/enter?wd_entergame=1", true},
      {"http://page/enter?wd_entergame=10", true},
      {"http://page/enter?xwd_entergame=1&a=2", true},
      {"http://page/frame.html#wd_entergame=1", true},
      {"http://page/enter?WD_ENTERGAME=1", false},
      {"http://page/enter?wd_entergame=0", false},
      {kPageUrl, false},
  };
  for (const Case& c : cases) {
    Stage stage;
    Rig rig(stage);
    rig.FinishStartup();
    rig.p.log.Clear();
    // RaiseNavigate returns whether the launcher browser's navigation was cancelled. A handed
    // address is instead loaded in the game browser, and a refused one logs nothing.
    bool cancel = rig.p.Browser("ewbcr1").RaiseNavigate(c.url);
    EXPECT_EQ(cancel, c.handed) << c.url;
    EXPECT_EQ(rig.main->InGame, c.handed) << c.url;
    if (c.handed)
      EXPECT_EQ(Only(rig.p.log, {"EwbCore1.Navigate"}),
                Entries{std::string("EwbCore1.Navigate ") + c.url});
    else
      EXPECT_TRUE(rig.p.log.Entries().empty()) << c.url;
  }
}

TEST(HandOff, StepsInOrderWithTheProxy) {
  Stage stage;
  Rig rig(stage);
  rig.FinishStartup();
  rig.p.log.Clear();
  const std::string url = "http://game/enter?wd_entergame=1";
  ASSERT_TRUE(rig.p.Browser("ewbcr1").RaiseNavigate(url));
  // Each button sits 24 pixels left of the previous one, the close button 24 from the right edge:
  // 1920 − 24 = 1896, then 1872, 1848 and 1824. The 62-wide hook starts 68 before the tool button,
  // at 1756. The browser runs from x = 1 and is 2 narrower than the screen.
  const Entries expected = {
      "ewbcr1.Stop",
      "net.SetOption 74 10",
      "net.SetOption 73 10",
      "net.SetOption 103 10",
      "net.SetProxy SOCKS=127.0.0.1:4321 local",
      "net.SetOption 2 5000",
      "net.SetOption 5 1000",
      "net.SetOption 6 7000",
      "net.SetOption 7 1000",
      "net.SetOption 8 7000",
      "net.SetOption 3 5",
      "net.SetOption 60",
      "BgWindow.Hide",
      "MainForm.Hide",
      "Game.SetState maximized",
      "EwbCore1.SetBounds 1,26 1918x1013",
      "TitleBar.SetBounds 0,0 1920x25",
      "imgbtn_CloseButton.SetBounds 1896,3 20x20",
      "imgbtn_Maximize.SetBounds 1872,3 20x20",
      "imgbtn_Minimize.SetBounds 1848,3 20x20",
      "imgbtn_tool.SetBounds 1824,3 20x20",
      "imgbtn_hook.SetBounds 1756,3 62x20",
      "EwbCore1.Navigate " + url,
      "Game.Show",
  };
  EXPECT_EQ(Joined(rig.p.log.Entries()), Joined(expected));
  EXPECT_FALSE(rig.p.Form("BgWindow").Visible());
  EXPECT_FALSE(rig.p.Form("MainForm").Visible());
  EXPECT_TRUE(rig.p.Form("Game").Visible());
  EXPECT_EQ(rig.p.Form("Game").State(), seam::WindowState::Maximized);
}

TEST(HandOff, AfterTheProxyFailedTheGameStillShowsMaximisedOnTheAddress) {
  // Construction fails in the first plan and activation in the second. In both the proxy step is
  // skipped, but the window is still maximised, navigated and shown.
  for (ProxyPlan plan : {ProxyPlan{true, false, 0}, ProxyPlan{false, true, 0}}) {
    Stage stage;
    stage.proxy = plan;
    Rig rig(stage);
    rig.FinishStartup();
    rig.p.log.Clear();
    const std::string url = "http://game/enter?wd_entergame=1&server=3";
    ASSERT_TRUE(rig.p.Browser("ewbcr1").RaiseNavigate(url));
    EXPECT_TRUE(rig.p.log.Starting("net.SetProxy").empty()) << "no proxy to route through";
    EXPECT_EQ(Only(rig.p.log, {"Game.SetState", "EwbCore1.Navigate", "Game.Show"}),
              (Entries{"Game.SetState maximized", "EwbCore1.Navigate " + url, "Game.Show"}));
    EXPECT_EQ(rig.p.Form("Game").State(), seam::WindowState::Maximized);
  }
}

TEST(HandOff, OptionChainAndItsConditions) {
  const Entries limits = {"net.SetOption 74 10", "net.SetOption 73 10", "net.SetOption 103 10"};
  const Entries proxy = {"net.SetProxy SOCKS=127.0.0.1:4321 local",
                         "net.SetOption 2 5000",
                         "net.SetOption 5 1000",
                         "net.SetOption 6 7000",
                         "net.SetOption 7 1000",
                         "net.SetOption 8 7000",
                         "net.SetOption 3 5",
                         "net.SetOption 60"};
  // Appends b to a copy of a, building each case's expected chain.
  auto plus = [](Entries a, const Entries& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    ProxyPlan plan;
    std::set<int> refused;
    Entries expected;
  } cases[] = {
      {"proxy active", {}, {}, plus(limits, proxy)},
      {"proxy not constructed", {true, false, 4321}, {}, limits},
      {"proxy not activated", {false, true, 4321}, {}, limits},
      {"first limit refused", {}, {74}, plus({"net.SetOption 74 10"}, proxy)},
      {"second limit refused",
       {},
       {73},
       plus({"net.SetOption 74 10", "net.SetOption 73 10"}, proxy)},
      {"proxy option refused", {}, {38}, plus(limits, proxy)},
  };
  for (const Case& c : cases) {
    Stage stage;
    stage.proxy = c.plan;
    stage.platform.refused_options = c.refused;
    Rig rig(stage);
    rig.EnterGame();
    EXPECT_EQ(Joined(Only(rig.p.log, {"net."})), Joined(c.expected)) << c.name;
    EXPECT_TRUE(rig.p.Form("Game").Visible()) << c.name;
  }
}

TEST(HandOff, WaitsForTheWorkerWithMessagesPumped) {
  Stage stage;
  Gate gate;
  stage.update_gate = &gate;
  Rig rig(stage);
  int pumps = 0;
  // The hand-off sets the limits, then pumps messages and sleeps 30 ms until ProxyReady. The first
  // pump sees the worker unfinished and the launcher still shown, then opens the gate so the wait
  // can end.
  rig.p.on_process_messages = [&] {
    if (++pumps == 1) {
      EXPECT_FALSE(rig.main->ProxyReady.load());
      EXPECT_TRUE(rig.p.Form("MainForm").Visible()) << "the launcher page stays while waiting";
      gate.Open();
    }
  };
  ASSERT_TRUE(rig.p.Browser("ewbcr1").RaiseNavigate("http://game/?wd_entergame=1"));
  EXPECT_GE(pumps, 1);
  Entries seen =
      Only(rig.p.log, {"app.ProcessMessages", "app.Sleep", "net.SetOption 103", "net.SetProxy"});
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], "net.SetOption 103 10") << "limits come before the wait";
  EXPECT_EQ(seen[1], "app.ProcessMessages");
  EXPECT_EQ(seen[2], "app.Sleep 30");
  EXPECT_EQ(seen.back(), "net.SetProxy SOCKS=127.0.0.1:4321 local");
}

TEST(HandOff, NestedHandOffEndsOnTheFirstAddress) {
  Stage stage;
  Gate gate;
  stage.update_gate = &gate;
  Rig rig(stage);
  const std::string first = "http://game/first?wd_entergame=1";
  const std::string second = "http://game/second?wd_entergame=1";
  int pumps = 0;
  // The first pump raises a second marked navigation, which runs a whole hand-off inside the wait
  // and navigates first. The outer hand-off then finishes with its own address, so the game ends
  // on the first. Both set the proxy and show the window.
  rig.p.on_process_messages = [&] {
    ++pumps;
    if (pumps == 1) {
      EXPECT_TRUE(rig.p.Browser("ewbcr1").RaiseNavigate(second));
    } else if (pumps == 2) {
      gate.Open();
    }
  };
  ASSERT_TRUE(rig.p.Browser("ewbcr1").RaiseNavigate(first));
  EXPECT_EQ(Only(rig.p.log, {"EwbCore1.Navigate"}),
            (Entries{"EwbCore1.Navigate " + second, "EwbCore1.Navigate " + first}));
  EXPECT_EQ(Only(rig.p.log, {"net.SetProxy"}).size(), 2u);
  EXPECT_EQ(Only(rig.p.log, {"Game.Show"}).size(), 2u);
}

// ---- Commands

TEST(Toggle, HidesAndShowsTheLauncherBeforeTheHandOffAndOnlyTheGameAfter) {
  struct Gesture {
    const char* name;
    std::function<void(Rig&)> act;
  } gestures[] = {
      {"F9 hot key",
       [](Rig& r) { r.p.Form("MainForm").events()->HotKey(HotKeyMessage(seam::vk::kF9)); }},
      {"tray double click",
       [](Rig& r) {
         r.p.Sink().Send(r.tray_sink->CallbackMessage(), 1, seam::msg::kLButtonDblClk);
       }},
      {"menu item", [](Rig& r) { r.p.Menu("PopupMenu").Click("F91"); }},
  };
  for (const Gesture& g : gestures) {
    Stage stage;
    Rig rig(stage);
    fake::FakeWindow& bg = rig.p.Form("BgWindow");
    fake::FakeWindow& main = rig.p.Form("MainForm");
    fake::FakeWindow& game = rig.p.Form("Game");
    g.act(rig);
    EXPECT_FALSE(bg.Visible() || main.Visible()) << g.name;
    g.act(rig);
    EXPECT_TRUE(bg.Visible() && main.Visible()) << g.name;
    EXPECT_FALSE(game.Visible()) << g.name;

    rig.EnterGame();
    g.act(rig);
    EXPECT_FALSE(game.Visible()) << g.name;
    g.act(rig);
    EXPECT_TRUE(game.Visible()) << g.name;
    EXPECT_FALSE(bg.Visible() || main.Visible()) << g.name;
  }
}

// Without a notification area showing the icon nothing would bring hidden
// windows back: every gesture leaves them shown, and hidden ones still show.
TEST(Toggle, WithoutAShownTrayIconTheWindowsStay) {
  Stage stage;
  Rig rig(stage);
  // With tray_shown false a hide is refused, since no icon could bring the windows back. Showing
  // still works, so windows hidden while the icon was up come back.
  rig.p.tray_shown = false;
  fake::FakeWindow& bg = rig.p.Form("BgWindow");
  fake::FakeWindow& main = rig.p.Form("MainForm");
  rig.p.Form("MainForm").events()->HotKey(HotKeyMessage(seam::vk::kF9));
  rig.p.Menu("PopupMenu").Click("F91");
  EXPECT_TRUE(bg.Visible() && main.Visible());
  rig.p.tray_shown = true;
  rig.p.Menu("PopupMenu").Click("F91");
  EXPECT_FALSE(bg.Visible() || main.Visible());
  rig.p.tray_shown = false;  // the panel went away while they were hidden
  rig.p.Menu("PopupMenu").Click("F91");
  EXPECT_TRUE(bg.Visible() && main.Visible());

  rig.EnterGame();
  fake::FakeWindow& game = rig.p.Form("Game");
  rig.p.Menu("PopupMenu").Click("F91");
  EXPECT_TRUE(game.Visible());
}

// A later start asks the running launcher to show itself: the windows the
// player uses show and come to the front, hidden or minimised.
TEST(SecondStart, ShowsTheWindowsInUseAndBringsThemForward) {
  Stage stage;
  Rig rig(stage);
  // second_start is the callback registered through "sys.ListenForSecondStart"; calling it stands
  // for a later start of the program.
  ASSERT_TRUE(rig.p.second_start);
  fake::FakeWindow& bg = rig.p.Form("BgWindow");
  fake::FakeWindow& main = rig.p.Form("MainForm");
  rig.p.Menu("PopupMenu").Click("F91");
  ASSERT_FALSE(bg.Visible() || main.Visible());
  rig.p.log.Clear();
  rig.p.second_start();
  EXPECT_TRUE(bg.Visible() && main.Visible());
  EXPECT_EQ(Only(rig.p.log, {"BgWindow.BringToFront", "MainForm.BringToFront"}),
            (Entries{"BgWindow.BringToFront", "MainForm.BringToFront"}))
      << "the launcher window last, on top";

  rig.EnterGame();
  fake::FakeWindow& game = rig.p.Form("Game");
  game.Hide();
  rig.p.log.Clear();
  rig.p.second_start();
  EXPECT_TRUE(game.Visible());
  EXPECT_FALSE(bg.Visible() || main.Visible());
  EXPECT_EQ(
      Only(rig.p.log, {"BgWindow.BringToFront", "MainForm.BringToFront", "Game.BringToFront"}),
      Entries{"Game.BringToFront"});
}

TEST(Toggle, OtherHotKeysAreIgnored) {
  Stage stage;
  Rig rig(stage);
  rig.p.Form("MainForm").events()->HotKey(HotKeyMessage(seam::vk::kF5));
  EXPECT_TRUE(rig.p.Form("MainForm").Visible());
}

TEST(Refresh, ReloadsTheBrowserInUseAndRunsOneUpdateCheckAtATime) {
  Stage stage;
  Rig rig(stage);
  rig.FinishStartup();
  rig.p.log.Clear();
  rig.p.Menu("PopupMenu").Click("F51");
  rig.main->WaitForWorkers();
  // Before the hand-off the launcher browser reloads. Its check ends with one cache-index load.
  EXPECT_EQ(Only(rig.p.log, {"ewbcr1.Refresh", "EwbCore1.Refresh"}), Entries{"ewbcr1.Refresh"});
  EXPECT_EQ(stage.refreshes.load(), 1);

  rig.EnterGame();
  rig.p.log.Clear();
  Gate gate;
  stage.update_gate = &gate;
  rig.p.Menu("PopupMenu").Click("F51");
  rig.p.Menu("PopupMenu").Click("F51");
  // Three refreshes while the gate holds the check. Counting the start-up's check and the first
  // refresh, 2 + 3 = 5 checks run, never two at once. The cache index loads 1 + 3 = 4 times.
  rig.p.Menu("PopupMenu").Click("F51");
  // The reloads do not wait for the workers.
  EXPECT_EQ(Only(rig.p.log, {"ewbcr1.Refresh", "EwbCore1.Refresh"}),
            Entries(3, "EwbCore1.Refresh"));
  gate.Open();
  rig.main->WaitForWorkers();
  EXPECT_EQ(stage.update_checks.load(), 5);
  EXPECT_EQ(stage.most_checks_at_once.load(), 1);
  EXPECT_EQ(stage.refreshes.load(), 4);
}

// A refresh while the start-up worker is still in its update check: the
// refresh's check waits for it, so the two never overlap.
TEST(Refresh, DuringTheStartUpWorkersCheckTheChecksTakeTurns) {
  Stage stage;
  Gate gate;
  stage.update_gate = &gate;
  Rig rig(stage);
  // Called while the start-up worker's check is held by the gate. The page reloads at once, and
  // the refresh's check runs only after the first one ends: two checks, one at a time.
  rig.main->F51Click();
  EXPECT_TRUE(rig.p.log.Contains("ewbcr1.Refresh")) << "the page reloads at once";
  gate.Open();
  rig.main->WaitForWorkers();
  EXPECT_EQ(stage.update_checks.load(), 2);
  EXPECT_EQ(stage.most_checks_at_once.load(), 1);
  EXPECT_TRUE(rig.main->ProxyReady.load());
}

TEST(Refresh, IndexReloadIsSkippedWithoutAnActiveProxy) {
  // Without an active proxy the check still runs, 2 with the start-up's, but no cache index is
  // loaded after it.
  for (ProxyPlan plan : {ProxyPlan{true, false, 0}, ProxyPlan{false, true, 0}}) {
    Stage stage;
    stage.proxy = plan;
    Rig rig(stage);
    rig.FinishStartup();
    rig.main->F51Click();
    rig.main->WaitForWorkers();
    EXPECT_EQ(stage.update_checks.load(), 2);
    EXPECT_EQ(stage.refreshes.load(), 0);
  }
}

// ---- A platform that cannot be reached

constexpr const char* kOurPage = "无法连接游戏服务器";

// The timer made last: the one that schedules the next try.
fake::FakeTimer& NewestTimer(fake::Platform& p) {
  const Entries made = p.log.Starting("app.CreateTimer ");
  if (made.empty()) throw std::logic_error("no timer was made");
  // Reads the number after the prefix, so "app.CreateTimer 0" gives Timer(0); the last such entry
  // is the newest timer.
  return p.Timer(std::stoi(made.back().substr(std::string("app.CreateTimer ").size())));
}

// A launcher page that cannot be loaded shows our page and is tried again
// by itself; only the refresh command also runs the update check. Once the
// page loads, the enter address hands off as before.
TEST(Unreachable, TheLauncherPageIsTriedAgainAndOnlyTheRefreshRunsTheUpdateCheck) {
  Stage stage;
  Rig rig(stage);
  rig.FinishStartup();
  rig.p.log.Clear();
  fake::FakeBrowser& page = rig.p.Browser("ewbcr1");
  const Entries navigate = {std::string("ewbcr1.Navigate ") + kPageUrl};
  // Status 0, no answer at all, replaces the page with ours and arms a retry timer of 4 to 5
  // seconds. Its tick navigates again without a refresh or an update check.
  page.RaiseNavigateError(kPageUrl, 0);
  EXPECT_TRUE(rig.p.log.Contains(std::string("ewbcr1.ShowPage ") + kOurPage));
  fake::FakeTimer& timer = NewestTimer(rig.p);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_GE(timer.interval(), 4000u);
  EXPECT_LE(timer.interval(), 5000u);
  timer.Tick();
  EXPECT_EQ(Only(rig.p.log, {"ewbcr1.Navigate", "ewbcr1.Refresh"}), navigate);
  rig.main->WaitForWorkers();
  EXPECT_EQ(stage.update_checks.load(), 1) << "the start-up's check alone";

  page.RaiseNavigateError(kPageUrl, 503);
  // A 503 as the second failure sets a longer wait. A menu refresh then navigates in place of
  // reloading our page, stops the timer and runs a check.
  EXPECT_GE(timer.interval(), 8000u) << "the second wait is longer";
  rig.p.log.Clear();
  rig.p.Menu("PopupMenu").Click("F51");
  rig.main->WaitForWorkers();
  EXPECT_EQ(Only(rig.p.log, {"ewbcr1.Navigate", "ewbcr1.Refresh"}), navigate);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(stage.update_checks.load(), 2);

  // A completed load of the launcher page clears the failure state, so the marked address hands
  // off again.
  page.RaiseDocumentComplete(kPageUrl);
  rig.p.log.Clear();
  rig.EnterGame();
  EXPECT_TRUE(rig.main->InGame);
  EXPECT_EQ(Only(rig.p.log, {"EwbCore1.Navigate"}),
            Entries{"EwbCore1.Navigate http://game/enter?wd_entergame=1"});
}

// The server's own page for an error below 500 stays.
TEST(Unreachable, AClientErrorOfTheLauncherPageShowsTheServersPage) {
  Stage stage;
  Rig rig(stage);
  rig.FinishStartup();
  rig.p.log.Clear();
  // Below 500 the server's page stays: neither our page nor a retry timer.
  rig.p.Browser("ewbcr1").RaiseNavigateError(kPageUrl, 404);
  EXPECT_TRUE(rig.p.log.Starting("ewbcr1.ShowPage").empty());
  EXPECT_TRUE(rig.p.log.Starting("app.CreateTimer").empty());
}

// After the hand-off the game window has its own page of ours and tries the
// game address; the refresh command tries it too, and the launcher's page
// is left alone.
TEST(Unreachable, TheGamePageIsTriedAgainAtTheGameAddress) {
  Stage stage;
  Rig rig(stage);
  const std::string game = "http://game/enter?wd_entergame=1";
  rig.EnterGame(game);
  rig.p.log.Clear();
  rig.p.Browser("EwbCore1").RaiseNavigateError(game, 0);
  EXPECT_TRUE(rig.p.log.Contains(std::string("EwbCore1.ShowPage ") + kOurPage));
  // Our page in the game browser links to the game address. The tick and the refresh each navigate
  // there, giving the two entries, and the launcher browser is left untouched.
  EXPECT_NE(rig.p.Browser("EwbCore1").shown_page.find("href=\"" + game + "\""), std::string::npos);
  NewestTimer(rig.p).Tick();
  rig.p.Browser("EwbCore1").RaiseNavigateError(game, 0);
  rig.p.Menu("PopupMenu").Click("F51");
  rig.main->WaitForWorkers();
  EXPECT_EQ(Only(rig.p.log, {"EwbCore1.Navigate", "EwbCore1.Refresh", "ewbcr1."}),
            Entries(2, "EwbCore1.Navigate " + game));
}

TEST(Commands, CacheClearingShowsItsConfirmationAtOnce) {
  Stage stage;
  Rig rig(stage);
  rig.p.log.Clear();
  // The cache clearing is started and the confirmation box follows at once, without waiting for
  // the clearing to end.
  rig.p.Menu("PopupMenu").Click("N1");
  EXPECT_EQ(Joined(rig.p.log.Entries()),
            Joined({"sys.StartBrowserCacheClearing", "app.MessageBox 清理缓存成功！ | 提示 | 0"}));
}

TEST(Commands, MenuCaptionsAndHostsFile) {
  Stage stage;
  Rig rig(stage);
  Entries captions;
  for (const auto& item : rig.p.Menu("PopupMenu").items())
    captions.push_back(item.name + "=" + item.caption);
  EXPECT_EQ(captions, (Entries{"F51=刷新          F5", "F91=隐藏/显示   F9", "N1=清理缓存",
                               "HOSTS1=打开HOSTS", "N2=-", "N3=退出"}));
  rig.p.log.Clear();
  rig.p.Menu("PopupMenu").Click("HOSTS1");
  EXPECT_EQ(rig.p.log.Entries(), Entries{std::string("sys.OpenInTextEditor ") + kHostsFile});
}

TEST(Commands, ButtonsAndClosing) {
  Stage stage;
  Rig rig(stage);
  // Image buttons act on the release after a press. Minimize only minimises the application;
  // CloseButton ends it outside a game without asking.
  rig.p.Image("Minimize").Press();
  rig.p.Image("Minimize").Release();
  EXPECT_TRUE(rig.p.log.Contains("app.Minimize"));
  EXPECT_FALSE(rig.p.terminated);
  rig.p.Image("CloseButton").Press();
  rig.p.Image("CloseButton").Release();
  EXPECT_TRUE(rig.p.terminated);
  EXPECT_TRUE(Only(rig.p.log, {"app.MessageBox"}).empty()) << "no question outside a game";
}

TEST(Commands, ExitItemEndsLikeEveryOtherWayOut) {
  {
    Stage stage;
    Rig rig(stage);
    rig.p.Menu("PopupMenu").Click("N3");
    EXPECT_TRUE(rig.p.terminated);
    EXPECT_TRUE(Only(rig.p.log, {"app.MessageBox"}).empty());
  }
  // In a game the exit item asks once and ends only on Yes; a No leaves the program running.
  for (int answer : {seam::box::kIdYes, seam::box::kIdNo}) {
    Stage stage;
    Rig rig(stage);
    rig.EnterGame();
    rig.p.message_box_answer = answer;
    rig.p.Menu("PopupMenu").Click("N3");
    EXPECT_EQ(Only(rig.p.log, {"app.MessageBox"}).size(), 1u);
    EXPECT_EQ(rig.p.terminated, answer == seam::box::kIdYes);
  }
}

TEST(Commands, CloseQueryAsksOnlyDuringAGame) {
  struct Case {
    bool in_game;
    int answer;
    bool can_close, terminated, asked;
  } cases[] = {
      {false, seam::box::kIdNo, true, true, false},
      {true, seam::box::kIdNo, false, false, true},
      {true, seam::box::kIdYes, true, true, true},
  };
  for (const Case& c : cases) {
    Stage stage;
    Rig rig(stage);
    if (c.in_game) rig.EnterGame();
    rig.p.message_box_answer = c.answer;
    bool can_close = true;
    // CloseQuery clears can_close after a No during a game. Outside a game it neither asks nor
    // blocks, and the program ends.
    rig.p.Form("MainForm").events()->CloseQuery(can_close);
    EXPECT_EQ(can_close, c.can_close);
    EXPECT_EQ(rig.p.terminated, c.terminated);
    EXPECT_EQ(Only(rig.p.log, {"app.MessageBox"}).size(), c.asked ? 1u : 0u);
  }
}

TEST(Commands, MainFormComesToTheTopOnEveryResize) {
  Stage stage;
  Rig rig(stage);
  rig.p.log.Clear();
  // A move of the background window places the launcher window at the same origin, at 1191x549,
  // and raises it; this is the background picture's size.
  rig.p.Form("BgWindow").MoveTo(10, 20);
  EXPECT_EQ(Joined(rig.p.log.Entries()),
            Joined({"MainForm.SetBounds 10,20 1191x549", "MainForm.BringToTop"}));
}

TEST(Commands, RightButtonFilter) {
  constexpr seam::WindowId kInside = 0x900, kBrowserOwn = 0x901, kOther = 0x902;
  struct Case {
    unsigned id;
    seam::WindowId target;
    bool handled;
  } cases[] = {
      {seam::msg::kRButtonDown, kInside, true}, {seam::msg::kRButtonUp, kInside, true},
      {seam::msg::kContextMenu, kInside, true}, {seam::msg::kLButtonDown, kInside, false},
      {seam::msg::kKeyDown, kInside, false},    {seam::msg::kRButtonDown, kBrowserOwn, false},
      {seam::msg::kRButtonDown, kOther, false}, {seam::msg::kContextMenu, kOther, false},
  };
  Stage stage;
  Rig rig(stage);
  // Only kInside is listed as belonging to the launcher browser. kBrowserOwn and kOther lie
  // outside it, so their messages are never claimed.
  rig.p.Browser("ewbcr1").descendants = {kInside};
  for (const Case& c : cases) {
    seam::Message m{c.target, c.id, 0, 0};
    bool handled = false;
    rig.main->ApplicationEvents1Message(m, handled);
    EXPECT_EQ(handled, c.handled) << std::hex << c.id << " " << c.target;
    // A message already marked handled by an earlier filter is reset only
    // inside the launcher page.
    handled = true;
    rig.main->ApplicationEvents1Message(m, handled);
    // Inside the launcher page the filter sets handled to its own verdict, turning a true into
    // false for a left press or a key. Outside, handled is left as it came.
    EXPECT_EQ(handled, c.target == kInside ? c.handled : true);
  }
}

TEST(ShutDown, FormDestroyRunsOnceAndEndsTheProcess) {
  Stage stage;
  Rig rig(stage);
  rig.p.log.Clear();
  rig.main->FormDestroy();
  // The second call finds the teardown done and logs nothing, so each step appears once.
  rig.main->FormDestroy();
  EXPECT_EQ(Joined(rig.p.log.Entries()),
            Joined({"MainForm.UnregisterHotKey C000", "sys.DeleteGlobalAtom C000",
                    "tray.Notify delete flags=7 icon=1C0 tip=", "sys.ExitProcess 0"}));
}

// The self-updater ends the process through the routine the launcher
// window handed over before its worker started: FormDestroy's steps, once.
TEST(ShutDown, AnUpdateThatEndsTheProcessRunsFormDestroy) {
  Stage stage;
  // The check ends the process through the routine handed over at "shell.InstallShutdown". The
  // gate holds it until the Rig has built the windows.
  stage.update_ends_process = true;
  // The check ends the process once the window is complete, as a real one
  // does after its downloads.
  Gate gate;
  stage.update_gate = &gate;
  Rig rig(stage);
  gate.Open();
  rig.FinishStartup();
  EXPECT_EQ(Only(rig.p.log, {"MainForm.UnregisterHotKey", "sys.DeleteGlobalAtom",
                             "tray.Notify delete", "sys.ExitProcess"}),
            (Entries{"MainForm.UnregisterHotKey C000", "sys.DeleteGlobalAtom C000",
                     "tray.Notify delete flags=7 icon=1C0 tip=", "sys.ExitProcess 0"}));
  EXPECT_EQ(rig.p.exit_code, 0);
}

// The interleaving that used to hang: the update check ends the process on
// the worker, which needs the GUI thread to release the hot key and the
// tray, while the GUI thread destroys the launcher window and would join
// that worker.
TEST(ShutDown, AnUpdateEndingTheProcessWhileTheWindowIsDestroyedNeedsNoJoin) {
  Stage stage;
  stage.update_ends_process = true;
  Gate gate;
  stage.update_gate = &gate;
  Rig rig(stage);
  std::atomic<bool> worker_waits{false}, gui_served{false};
  rig.p.on_process_messages = [&] { gui_served = true; };
  rig.p.on_exit_process = [&] {
    // gui_served is set once the GUI thread pumps messages. Before that, a call can only come from
    // the worker, which spins for up to 5 s waiting to be served.
    if (gui_served) return;  // the GUI thread's own call
    worker_waits = true;
    // As a request to the GUI thread waits for it; bounded, so the old
    // deadlock shows as a failure rather than a hung test.
    for (int i = 0; i < 5000 && !gui_served; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  gate.Open();
  // Waits until the worker is inside its exit call, so the teardown below starts while the worker
  // waits on the GUI thread.
  for (int i = 0; i < 5000 && !worker_waits; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(worker_waits);
  // The window goes as the program entry's end destroys it.
  rig.main->SetGame(nullptr);
  rig.game.reset();
  rig.bg.reset();
  rig.main = nullptr;
  EXPECT_TRUE(gui_served) << "the GUI thread served the worker instead of joining it";
  EXPECT_EQ(rig.p.log.Starting("sys.ExitProcess").size(), 1u);
  EXPECT_EQ(rig.p.exit_code, 0);
}

TEST(StandardServices, BuildSettingsPageAndARealProxyFactory) {
  fake::Platform p;
  // The proxy's cache is the one beside the executable.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("launcher-services-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  p.exe_path = (folder / "Launcher.exe").string();
  const std::string cache_root = installation::CacheRootBeside(p.exe_path);
  int checks = 0;
  // The runner given here only counts, so RunUpdateCheck is checked to hand its work to the runner
  // rather than run a real check.
  ShellServices s = StandardServices(p.seam(), [&](std::function<void()>) { ++checks; });
  EXPECT_EQ(s.LauncherPageUrl, std::string(build_settings::kLauncherPageHost) +
                                   "/controller/client.php?game_id=" + build_settings::kGameNumber);
  EXPECT_EQ(LauncherPageUrl("https://play.example", "17"),
            "https://play.example/controller/client.php?game_id=17");
  ASSERT_TRUE(s.RunUpdateCheck && s.MakeCacheProxy);
  s.RunUpdateCheck({});
  EXPECT_EQ(checks, 1);

  std::unique_ptr<ProxyServer> proxy = s.MakeCacheProxy();
  EXPECT_FALSE(proxy->Active());
  proxy->Activate("127.0.0.1", 0);
  EXPECT_TRUE(proxy->Active());
  EXPECT_NE(proxy->BoundPort(), 0);
  // With no version maps in the cache root the index load has nothing to read and succeeds.
  EXPECT_NO_THROW(proxy->RefreshCacheIndex()) << "no version maps: nothing to load";
  // Two damaged maps there fail the index's load: it reads that folder.
  std::filesystem::create_directories(cache_root);
  for (const char* name : {"filesversion.dat", "filesversion_map.dat"})
    std::ofstream(cache_root + name, std::ios::binary) << "not a version map";
  EXPECT_THROW(proxy->RefreshCacheIndex(), std::exception);
  proxy.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The version label during an update's download: the progress after a
// second of downloading, the version once the check has ended.
TEST(UpdateProgressLabel, ShowsTheDownloadAfterASecond) {
  // Counts SetCaption calls so the last check can tell an unchanged label from one rewritten with
  // the same text.
  struct StubLabel : seam::Label {
    std::string caption = "1.0.0.1";
    int set = 0;
    void SetCaption(const std::string& text) override {
      caption = text;
      ++set;
    }
    std::string Caption() const override { return caption; }
    void SetColors(seam::Color, seam::Color) override {}
    seam::Rect Bounds() const override { return {}; }
  } label;
  std::atomic<int> progress{-1};
  UpdateProgressLabel shown(label, progress);
  using std::chrono::milliseconds;
  const auto t0 = UpdateProgressLabel::Clock::now();
  struct Step {
    int ms, progress;
    const char* caption;
  };
  // -1 means no download. A download starting at 200 ms still shows the version at 1000 (800 ms
  // in) and shows progress at 1200 (a full second). Going back to -1 restores the version. The
  // next download, starting at 1800, shows at 2900.
  const Step steps[] = {
      {0, -1, "1.0.0.1"},     {200, 5, "1.0.0.1"},      {1000, 20, "1.0.0.1"},
      {1200, 37, "更新 37%"}, {1400, 100, "更新 100%"}, {1600, -1, "1.0.0.1"},
      {1800, 3, "1.0.0.1"},   {2900, 4, "更新 4%"},     {3000, -1, "1.0.0.1"},
  };
  for (const Step& s : steps) {
    progress = s.progress;
    shown.Tick(t0 + milliseconds(s.ms));
    EXPECT_EQ(label.caption, s.caption) << s.ms;
  }
  // A short download never touches the label.
  label.set = 0;
  progress = 50;
  shown.Tick(t0 + milliseconds(4000));
  progress = -1;
  // 500 ms of download is under a second, so the label is never written, not even to restore the
  // version.
  shown.Tick(t0 + milliseconds(4500));
  EXPECT_EQ(label.set, 0);
}

}  // namespace
}  // namespace shell::test
