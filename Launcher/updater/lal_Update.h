// The self-updater: compares the launcher's files with the update server's
// manifest, downloads what changed and hands the replacement of the running
// executable to a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "installation/launcher_log.h"
#include "manifest_order.h"
#include "merged_runs.h"
#include "seam/executable_version.h"
#include "seam/http_client.h"
#include "seam/signature.h"
#include "seam/xml_reader.h"
#include "update_host.h"
#include "update_manifest.h"

namespace lal_Update {

inline constexpr const char* kQuestionText = "发现新版本，是否更新游戏？";
inline constexpr const char* kQuestionCaption = "询问";
inline constexpr const char* kManifestName = "update_new.xml";
// A download's temporary file beside its target: the target's name and this.
inline constexpr const char* kDownloadSuffix = ".download";

// Downloads stop here: no listed file of the launcher comes near it.
inline constexpr std::uint64_t kMaxDownloadBytes = 256u << 20;
// The manifest is held in memory while its signature is checked.
inline constexpr std::uint64_t kMaxManifestBytes = 4u << 20;
// The signature file is one line.
inline constexpr std::uint64_t kMaxSignatureBytes = 1024;
// The manifest and its signature together: a slow or stalled server must
// not keep the player from the game.
inline constexpr int kManifestStepMs = 15000;

enum class UpdateOutcome {
  NoManifest,
  RejectedManifest,
  Current,
  UpdatedDataFiles,
  Declined,
  HandedOver,
  RefusedExecutable,
  EndedOnError
};
// "no manifest", "rejected manifest", "current", "updated data files",
// "declined", "handed over", "refused executable", "ended on error".
const char* OutcomeText(UpdateOutcome outcome);

using VersionReader = std::function<std::optional<seam::FileVersion>(const std::string& path)>;

struct UpdateSettings {
  std::string server;           // base URL of the update server
  std::string executable_path;  // the running executable; CacheRoot lies beside it
  seam::HttpSettings http;      // time-outs of the requests
  // The publisher's key: with one, only a manifest it signed is used.
  std::optional<seam::EcPublicPoint> public_key = {};
  std::uint64_t max_download_bytes = kMaxDownloadBytes;
  // The running launcher's version. A staged executable must carry a
  // version, and none lower than this one.
  std::optional<seam::FileVersion> running_version = {};
  VersionReader read_version = seam::ReadExecutableVersion;
  installation::LauncherLog* log = nullptr;  // none: nothing is logged
  // The download's progress in percent while a file is fetched, -1 between
  // files; none: not told.
  std::atomic<int>* progress = nullptr;
  // Time for fetching the manifest and its signature together; past it the
  // run ends as without a manifest.
  int manifest_step_ms = kManifestStepMs;
};

class UpdateCheck {
 public:
  UpdateCheck(UpdateSettings settings, UpdateHost& host)
      : settings_(std::move(settings)), host_(host) {}

  // One check. Every run writes the same files in CacheRoot, so runs never
  // overlap: a call that arrives while a run is in progress waits for that
  // run to end and returns its outcome without a run of its own. That run is
  // as fresh as a new one would be, a refresh's index reload still comes
  // after its files are written, and the player is not asked a second time
  // right after answering. After a hand-over or an error the host has been
  // told to end the process. manifest_step_ended (when given) is told once,
  // on this thread, when the run's manifest step has ended (the manifest
  // taken, refused or not fetched), before any file is downloaded; a call
  // merged into a run in progress is not told.
  UpdateOutcome Run(std::function<void()> manifest_step_ended = {});

  // Callers waiting for the run in progress (for tests).
  int waiting() { return runs_.waiting(); }

 private:
  struct FirstPass {
    bool update_found = false;
    bool downloaded = false;
    bool refused = false;
    ManifestEntry staged;  // the entry the staged executable matched
  };

  UpdateOutcome RunOnce();
  UpdateOutcome CheckManifest(seam::HttpClient& http, const std::string& cache_root);
  std::optional<std::string> Fetch(seam::HttpClient& http, const std::string& url,
                                   std::uint64_t limit, const char* what);
  std::optional<std::string> FetchManifest(int n, bool& rejected);
  bool SignatureHolds(seam::HttpClient& http, const std::string& manifest, int n);
  std::optional<seam::XmlNode> TakeManifest(const std::string& cache_root,
                                            const std::string& manifest);
  std::string OrderRefusalOf(const std::string& cache_root, const seam::XmlNode& root,
                             std::optional<ManifestOrder>& order);
  void EndManifestStep();
  FirstPass CompareAndDownload(seam::HttpClient& http, const std::string& cache_root,
                               const seam::XmlNode& root);
  bool StageExecutable(seam::HttpClient& http, const std::string& cache_root,
                       const ManifestEntry& entry);
  bool DownloadVerified(seam::HttpClient& http, const ManifestEntry& entry,
                        const std::string& target, bool executable);
  void DownloadInto(seam::HttpClient& http, const std::string& name, const std::string& file);
  std::string Mismatch(const std::string& file, const ManifestEntry& entry, bool executable);
  std::string Sha256Missing(const ManifestEntry& entry);
  bool IsRunningExecutable(const std::string& cache_root, const std::string& path,
                           const std::string& name);
  std::string WriteScript(const std::string& cache_root, const seam::XmlNode& root);
  void Log(const std::string& text);
  void SetProgress(int percent);

  UpdateSettings settings_;
  UpdateHost& host_;
  // The run's manifest carries a serial: every entry must carry SHA-256.
  bool require_sha256_ = false;
  std::function<void()> manifest_step_ended_;
  MergedRuns<UpdateOutcome> runs_;
};

// The launcher's own check against the built-in update server, for the
// running executable. The start-up worker and every refresh worker call it;
// their calls merge as Run's do. manifest_step_ended (when given) is told
// when this call's own run has ended its manifest step; a call merged into
// a run in progress is not told.
void RunUpdateCheck(std::function<void()> manifest_step_ended = {});

// The progress of the launcher's own check: percent of the file being
// downloaded, -1 when none is. The worker only stores it; the version label's
// timer reads it on the GUI thread.
std::atomic<int>& UpdateProgress();

// The main window's shutdown routine, through which the check ends the
// process, and the question to the player (the launcher's message box).
// Until the windows set them, the process ends with exit code 0 and the
// answer is No. The question is taken at the first check, so it is set
// before the start-up worker starts.
void SetUpdateHostRoutines(std::function<void()> shutdown, AskYesNoFn ask = {});

}  // namespace lal_Update
