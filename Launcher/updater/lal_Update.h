// The self-updater: compares the launcher's files with the update server's
// manifest, downloads what changed and hands the replacement of the running
// executable to a script.
#pragma once

#include <functional>
#include <string>

#include "merged_runs.h"
#include "seam/http_client.h"
#include "seam/xml_reader.h"
#include "update_host.h"

namespace lal_Update {

inline constexpr const char* kQuestionText = "发现新版本，是否更新游戏？";
inline constexpr const char* kQuestionCaption = "询问";
inline constexpr const char* kManifestName = "update_new.xml";

enum class UpdateOutcome {
  NoManifest,
  Current,
  UpdatedDataFiles,
  Declined,
  HandedOver,
  EndedOnError
};
// "no manifest", "current", "updated data files", "declined", "handed over",
// "ended on error".
const char* OutcomeText(UpdateOutcome outcome);

struct UpdateSettings {
  std::string server;           // base URL of the update server
  std::string executable_path;  // the running executable; CacheRoot lies beside it
  seam::HttpSettings http;      // time-outs of the requests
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
  // told to end the process.
  UpdateOutcome Run();

  // Callers waiting for the run in progress (for tests).
  int waiting() { return runs_.waiting(); }

 private:
  struct FirstPass {
    bool update_found = false;
    bool downloaded = false;
  };

  UpdateOutcome RunOnce();
  UpdateOutcome CheckManifest(seam::HttpClient& http, const std::string& cache_root);
  bool FetchManifest(seam::HttpClient& http, const std::string& cache_root);
  FirstPass CompareAndDownload(seam::HttpClient& http, const std::string& cache_root,
                               const seam::XmlNode& root);
  void StageExecutable(seam::HttpClient& http, const std::string& cache_root,
                       const std::string& hash);
  void Download(seam::HttpClient& http, const std::string& name, const std::string& target);
  bool IsRunningExecutable(const std::string& cache_root, const std::string& path,
                           const std::string& name);
  std::string WriteScript(const std::string& cache_root, const seam::XmlNode& root);

  UpdateSettings settings_;
  UpdateHost& host_;
  MergedRuns<UpdateOutcome> runs_;
};

// The launcher's own check against the built-in update server, for the
// running executable. The start-up worker and every refresh worker call it;
// their calls merge as Run's do.
void RunUpdateCheck();

// The main window's shutdown routine, through which the check ends the
// process, and the question to the player (the launcher's message box).
// Until the windows set them, the process ends with exit code 0 and the
// answer is No. The question is taken at the first check, so it is set
// before the start-up worker starts.
void SetUpdateHostRoutines(std::function<void()> shutdown, AskYesNoFn ask = {});

}  // namespace lal_Update
