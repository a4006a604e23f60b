#include "lal_Update.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

#include "build_settings.h"
#include "local_hash.h"
#include "os/files.h"
#include "update_manifest.h"
#include "update_paths.h"
#include "update_script.h"

namespace lal_Update {
namespace {

struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One generator per process, seeded once from the system's entropy and the
// clock, so successive processes send different numbers.
int DrawRequestNumber() {
  static std::mutex mu;
  static std::mt19937 generator = [] {
    std::seed_seq::result_type entropy = 0;
    try {
      entropy = std::random_device{}();
    } catch (const std::exception&) {
    }
    auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    std::seed_seq seed{entropy, std::seed_seq::result_type(now),
                       std::seed_seq::result_type(now >> 32)};
    return std::mt19937(seed);
  }();
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int>(0, 9999)(generator);
}

os::File CreateForWriting(const std::string& path) {
  os::File file =
      os::File::Open(path, os::Access::ReadWrite, os::Share::Read, os::Disposition::CreateAlways);
  if (!file) throw UpdateError("cannot create " + path);
  return file;
}

seam::HttpClient::Sink SinkInto(os::File& file) {
  return [&file](const char* data, std::size_t size) { file.WriteAll(data, size); };
}

// Downloaded code is checked before it runs. A digest is the same digest in
// either case, so a lower-case manifest hash passes here although it never
// counts as current.
bool HasDigest(const std::string& file, const std::string& hash) {
  std::string actual = LocalHashText(file);
  return actual.size() == 32 && EqualsIgnoringCase(actual, hash);
}

}  // namespace

const char* OutcomeText(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::NoManifest:
      return "no manifest";
    case UpdateOutcome::Current:
      return "current";
    case UpdateOutcome::UpdatedDataFiles:
      return "updated data files";
    case UpdateOutcome::Declined:
      return "declined";
    case UpdateOutcome::HandedOver:
      return "handed over";
    case UpdateOutcome::EndedOnError:
      return "ended on error";
  }
  return "";
}

UpdateOutcome UpdateCheck::Run() {
  return runs_.Run([this] { return RunOnce(); });
}

// Every failure after the manifest has arrived ends the process without a
// message; only a failed manifest request returns quietly.
UpdateOutcome UpdateCheck::RunOnce() {
  try {
    std::unique_ptr<seam::HttpClient> http = seam::CreateHttpClient(settings_.http);
    const std::string cache_root = CacheRootBeside(settings_.executable_path);
    os::CreateDirectories(cache_root);
    return CheckManifest(*http, cache_root);
  } catch (...) {
    host_.EndProcess();
    return UpdateOutcome::EndedOnError;
  }
}

UpdateOutcome UpdateCheck::CheckManifest(seam::HttpClient& http, const std::string& cache_root) {
  if (!FetchManifest(http, cache_root)) return UpdateOutcome::NoManifest;
  const seam::XmlNode root = seam::LoadXmlRoot(cache_root + kManifestName);
  FirstPass pass = CompareAndDownload(http, cache_root, root);
  if (!pass.update_found)
    return pass.downloaded ? UpdateOutcome::UpdatedDataFiles : UpdateOutcome::Current;
  if (!host_.AskYesNo(kQuestionText, kQuestionCaption)) return UpdateOutcome::Declined;
  std::string script = WriteScript(cache_root, root);
  bool started = host_.StartScript(script);
  host_.EndProcess();
  return started ? UpdateOutcome::HandedOver : UpdateOutcome::EndedOnError;
}

bool UpdateCheck::FetchManifest(seam::HttpClient& http, const std::string& cache_root) {
  os::File file = CreateForWriting(cache_root + kManifestName);
  try {
    http.Get(ManifestAddress(settings_.server, DrawRequestNumber()), SinkInto(file));
    return true;
  } catch (const std::exception&) {
    return false;  // the partial file stays
  }
}

UpdateCheck::FirstPass UpdateCheck::CompareAndDownload(seam::HttpClient& http,
                                                         const std::string& cache_root,
                                                         const seam::XmlNode& root) {
  FirstPass pass;
  for (const seam::XmlNode& node : root.children) {
    ManifestEntry entry = ReadEntry(node);
    if (!entry.usable()) continue;
    const bool executable = entry.name == kExecutableName;
    // An executable entry that points anywhere but at the running executable
    // would have the script delete the launcher and put the new one
    // elsewhere: it is passed over entirely.
    if (executable && !IsRunningExecutable(cache_root, entry.path, entry.name)) continue;
    if (entry.hash == LocalHashText(ManifestFilePath(cache_root, entry.path, entry.name))) continue;
    if (!executable) {
      // Data files land in CacheRoot itself, whatever their path says.
      Download(http, entry.name, cache_root + entry.name);
      pass.downloaded = true;
      continue;
    }
    pass.update_found = true;
    StageExecutable(http, cache_root, entry.hash);
  }
  return pass;
}

void UpdateCheck::StageExecutable(seam::HttpClient& http, const std::string& cache_root,
                                   const std::string& hash) {
  const std::string staged = cache_root + kExecutableName;
  if (!(os::FileExists(staged) && LocalHashText(staged) == hash))
    Download(http, kExecutableName, staged);
  if (!HasDigest(staged, hash))
    throw UpdateError("the staged executable does not match the manifest");
}

void UpdateCheck::Download(seam::HttpClient& http, const std::string& name,
                            const std::string& target) {
  os::File file = CreateForWriting(target);
  http.Get(UpdateAddress(settings_.server, name), SinkInto(file));
}

bool UpdateCheck::IsRunningExecutable(const std::string& cache_root, const std::string& path,
                                       const std::string& name) {
  return NamesSameFile(ManifestFilePath(cache_root, path, name), settings_.executable_path);
}

// The script reads the manifest a second time: a copy line for every entry
// of the executable with a path, whatever its hash.
std::string UpdateCheck::WriteScript(const std::string& cache_root, const seam::XmlNode& root) {
  std::vector<ScriptCopy> copies;
  for (const seam::XmlNode& node : root.children) {
    ManifestEntry entry = ReadEntry(node);
    if (entry.name != kExecutableName || entry.path.empty()) continue;
    if (!IsRunningExecutable(cache_root, entry.path, entry.name)) continue;
    copies.push_back(
        {cache_root + entry.name, ManifestFilePath(cache_root, entry.path, entry.name)});
  }
  const std::string text = UpdateScript(settings_.executable_path, copies, host_.ProcessId());
  const std::string path = cache_root + kUpdateScriptName;
  os::File file = CreateForWriting(path);
  file.WriteAll(text.data(), text.size());
  return path;
}

namespace {

struct HostRoutines {
  std::mutex mu;
  std::function<void()> shutdown;
  AskYesNoFn ask;
};

HostRoutines& Routines() {
  static HostRoutines routines;
  return routines;
}

void CallShutdown() {
  std::function<void()> shutdown;
  {
    std::lock_guard<std::mutex> lock(Routines().mu);
    shutdown = Routines().shutdown;
  }
  if (shutdown)
    shutdown();
  else
    std::_Exit(0);
}

}  // namespace

void SetUpdateHostRoutines(std::function<void()> shutdown, AskYesNoFn ask) {
  std::lock_guard<std::mutex> lock(Routines().mu);
  Routines().shutdown = std::move(shutdown);
  Routines().ask = std::move(ask);
}

void RunUpdateCheck() {
  static const std::unique_ptr<seam::Process> process = seam::OpenProcess();
  static SystemUpdateHost host = [] {
    std::lock_guard<std::mutex> lock(Routines().mu);
    return SystemUpdateHost(*process, Routines().ask, &CallShutdown);
  }();
  static UpdateCheck check(
      UpdateSettings{build_settings::kUpdateServerUrl, process->ExecutablePath(), {}}, host);
  check.Run();
}

}  // namespace lal_Update
