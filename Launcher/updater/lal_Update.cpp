#include "lal_Update.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>

#include "generated/build_settings.h"
#include "installation/install_paths.h"
#include "local_hash.h"
#include "os/files.h"
#include "update_manifest.h"
#include "update_paths.h"
#include "update_script.h"
#include "update_signature.h"

namespace lal_Update {

using installation::CacheRootBeside;
using installation::kExecutableName;
using installation::NamesSameFile;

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

// Made new, never through a link someone planted under the name.
os::File CreateForWriting(const std::string& path) {
  os::File file = os::CreateTemporaryFile(path, os::Share::Read);
  if (!file) throw UpdateError("cannot create " + path);
  return file;
}

// On the disk before the rename that publishes it: a power cut after the
// rename never leaves an empty file under the published name.
void Flush(os::File& file, const std::string& path) {
  if (!file.Sync()) throw UpdateError("cannot flush " + path);
}

struct TooLarge : std::runtime_error {
  TooLarge() : std::runtime_error("larger than the download limit") {}
};

// Downloaded code is checked before it runs. A digest is the same digest in
// either case, so a lower-case manifest hash passes here although it never
// counts as current.
bool HasDigest(const std::string& actual, const std::string& expected, std::size_t digits) {
  return actual.size() == digits && EqualsIgnoringCase(actual, expected);
}

// A file fetched beside its target; deleted unless it took the target's place.
struct TempFile {
  std::string path;
  bool kept = false;
  ~TempFile() {
    if (!kept) os::RemoveFile(path);
  }
};

}  // namespace

const char* OutcomeText(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::NoManifest:
      return "no manifest";
    case UpdateOutcome::RejectedManifest:
      return "rejected manifest";
    case UpdateOutcome::Current:
      return "current";
    case UpdateOutcome::UpdatedDataFiles:
      return "updated data files";
    case UpdateOutcome::Declined:
      return "declined";
    case UpdateOutcome::HandedOver:
      return "handed over";
    case UpdateOutcome::RefusedExecutable:
      return "refused executable";
    case UpdateOutcome::EndedOnError:
      return "ended on error";
  }
  return "";
}

UpdateOutcome UpdateCheck::Run(std::function<void()> manifest_step_ended) {
  return runs_.Run([this, &manifest_step_ended] {
    manifest_step_ended_ = manifest_step_ended;
    require_sha256_ = false;
    UpdateOutcome outcome = RunOnce();
    EndManifestStep();
    SetProgress(-1);
    Log(std::string("update check: ") + OutcomeText(outcome));
    if (outcome == UpdateOutcome::HandedOver || outcome == UpdateOutcome::EndedOnError)
      host_.EndProcess();
    return outcome;
  });
}

// A failed manifest request or a manifest without a valid signature returns
// quietly. Failures after the manifest has been taken end the process
// without a message (Run ends it, as after a hand-over), except those of
// single files, which are refused.
UpdateOutcome UpdateCheck::RunOnce() {
  try {
    std::unique_ptr<seam::HttpClient> http = seam::CreateHttpClient(settings_.http);
    const std::string cache_root = CacheRootBeside(settings_.executable_path);
    os::CreateDirectories(cache_root);
    return CheckManifest(*http, cache_root);
  } catch (const std::exception& e) {
    Log(std::string("update check: error: ") + e.what());
  } catch (...) {
  }
  return UpdateOutcome::EndedOnError;
}

void UpdateCheck::EndManifestStep() {
  if (!manifest_step_ended_) return;
  std::function<void()> told = std::move(manifest_step_ended_);
  manifest_step_ended_ = nullptr;
  told();
}

UpdateOutcome UpdateCheck::CheckManifest(seam::HttpClient& http, const std::string& cache_root) {
  const int n = DrawRequestNumber();
  bool rejected = false;
  std::optional<std::string> manifest = FetchManifest(n, rejected);
  if (rejected) return UpdateOutcome::RejectedManifest;
  if (!manifest) return UpdateOutcome::NoManifest;
  std::optional<seam::XmlNode> taken = TakeManifest(cache_root, *manifest);
  if (!taken) return UpdateOutcome::RejectedManifest;
  const seam::XmlNode& root = *taken;
  EndManifestStep();
  FirstPass pass = CompareAndDownload(http, cache_root, root);
  if (!pass.update_found) {
    if (pass.refused) return UpdateOutcome::RefusedExecutable;
    return pass.downloaded ? UpdateOutcome::UpdatedDataFiles : UpdateOutcome::Current;
  }
  if (!host_.AskYesNo(kQuestionText, kQuestionCaption)) return UpdateOutcome::Declined;
  // The staged file may have changed while the player was deciding.
  const std::string staged = cache_root + kExecutableName;
  if (std::string why = Mismatch(staged, pass.staged, true); !why.empty()) {
    Log("update check: refused the staged " + pass.staged.name + ": " + why);
    os::RemoveFile(staged);
    return UpdateOutcome::RefusedExecutable;
  }
  std::string script = WriteScript(cache_root, root);
  bool started = host_.StartScript(script);
  return started ? UpdateOutcome::HandedOver : UpdateOutcome::EndedOnError;
}

// The manifest and, with a key, its signature, each request given what is
// left of the step's time. rejected: the signature did not hold.
std::optional<std::string> UpdateCheck::FetchManifest(int n, bool& rejected) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.manifest_step_ms);
  auto client = [&] {
    seam::HttpSettings http = settings_.http;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    http.total_timeout_ms = int(std::max<std::int64_t>(left.count(), 1));
    return seam::CreateHttpClient(http);
  };
  std::optional<std::string> manifest =
      Fetch(*client(), ManifestAddress(settings_.server, n), kMaxManifestBytes, "manifest");
  if (!manifest) return std::nullopt;
  if (settings_.public_key && !SignatureHolds(*client(), *manifest, n)) {
    // At the step's time the server was too slow, whatever it sent. The
    // HTTP client's own clock may end the request a moment before ours.
    constexpr auto kClockSlack = std::chrono::milliseconds(100);
    rejected = std::chrono::steady_clock::now() + kClockSlack < deadline;
    return std::nullopt;
  }
  return manifest;
}

// The body of url, at most limit bytes; none (logged) when the request fails.
std::optional<std::string> UpdateCheck::Fetch(seam::HttpClient& http, const std::string& url,
                                              std::uint64_t limit, const char* what) {
  std::string body;
  try {
    http.Get(
        url,
        [&](const char* data, std::size_t size) {
          if (body.size() + size > limit) throw TooLarge();
          body.append(data, size);
        },
        [&](std::uint64_t length) {
          if (length > limit) throw TooLarge();
        });
    return body;
  } catch (const std::exception& e) {
    Log(std::string("update check: ") + what + " request failed: " + e.what());
    return std::nullopt;
  }
}

bool UpdateCheck::SignatureHolds(seam::HttpClient& http, const std::string& manifest, int n) {
  std::optional<std::string> line =
      Fetch(http, SignatureAddress(settings_.server, n), kMaxSignatureBytes, "signature");
  const char* why = nullptr;
  std::optional<seam::EcSignature> signature;
  if (!line)
    why = "missing";
  else if (!(signature = ParseSignatureLine(*line)))
    why = "malformed";
  else if (!seam::VerifyEcdsaP256Sha256(*settings_.public_key, manifest, *signature))
    why = "does not verify";
  if (why) Log(std::string("update check: rejected the manifest: signature ") + why);
  return why == nullptr;
}

// Parsed beside its place first: a manifest that is refused, or a failed
// write, leaves the last manifest whole. The serial it carries is kept
// before any file is fetched, so no older manifest is taken again.
std::optional<seam::XmlNode> UpdateCheck::TakeManifest(const std::string& cache_root,
                                                       const std::string& manifest) {
  TempFile temp{cache_root + kManifestName + kDownloadSuffix};
  {
    os::File file = CreateForWriting(temp.path);
    file.WriteAll(manifest.data(), manifest.size());
    Flush(file, temp.path);
  }
  seam::XmlNode root = seam::LoadXmlRoot(temp.path);
  std::optional<ManifestOrder> order;
  if (std::string why = OrderRefusalOf(cache_root, root, order); !why.empty()) {
    Log("update check: rejected the manifest: " + why);
    return std::nullopt;
  }
  if (!os::RenameDurably(temp.path, cache_root + kManifestName))
    throw UpdateError("cannot store the manifest");
  temp.kept = true;
  const std::string kept_file = cache_root + kSerialName;
  if (order->serial > ReadKeptSerial(kept_file).value_or(0) &&
      !WriteKeptSerial(kept_file, order->serial))
    throw UpdateError("cannot keep the manifest's serial");
  require_sha256_ = order->has_serial;
  return root;
}

// Why the manifest's order refuses it; empty when it is taken.
std::string UpdateCheck::OrderRefusalOf(const std::string& cache_root, const seam::XmlNode& root,
                                        std::optional<ManifestOrder>& order) {
  order = ReadManifestOrder(root);
  if (!order) return "malformed serial or expiry";
  std::optional<std::uint64_t> kept = ReadKeptSerial(cache_root + kSerialName);
  // A kept serial that cannot be read is no reason to take an older
  // manifest: only one that carries a serial is then taken.
  if (!kept) {
    Log("update check: the kept serial cannot be read");
    if (!order->has_serial) return "no serial, and the kept serial cannot be read";
    kept = 0;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return OrderRefusal(*order, *kept, now);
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
    // A data file is written in CacheRoot itself and compared where it is
    // written: nothing outside the install is read for it.
    const std::string local =
        executable ? ManifestFilePath(cache_root, entry.path, entry.name) : cache_root + entry.name;
    if (entry.hash == LocalHashText(local)) continue;
    if (!executable) {
      if (DownloadVerified(http, entry, local, false)) pass.downloaded = true;
      continue;
    }
    if (StageExecutable(http, cache_root, entry)) {
      pass.update_found = true;
      pass.staged = entry;
    } else {
      pass.refused = true;
    }
  }
  return pass;
}

// A staged copy from an earlier run is used when it still passes every
// check; a refused one is deleted, so nothing can hand it over later.
bool UpdateCheck::StageExecutable(seam::HttpClient& http, const std::string& cache_root,
                                  const ManifestEntry& entry) {
  const std::string staged = cache_root + kExecutableName;
  if (os::FileExists(staged) && LocalHashText(staged) == entry.hash &&
      Mismatch(staged, entry, true).empty())
    return true;
  if (DownloadVerified(http, entry, staged, true)) return true;
  os::RemoveFile(staged);
  return false;
}

// The file goes to a temporary file beside target and replaces target only
// once it matches its entry. Whatever fails is logged and leaves target as
// it was.
bool UpdateCheck::DownloadVerified(seam::HttpClient& http, const ManifestEntry& entry,
                                   const std::string& target, bool executable) {
  TempFile temp{target + kDownloadSuffix};
  // Refused before a byte is fetched; Mismatch says the same after.
  std::string why = Sha256Missing(entry);
  try {
    if (why.empty()) {
      DownloadInto(http, entry.name, temp.path);
      why = Mismatch(temp.path, entry, executable);
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (why.empty() && !os::RenameDurably(temp.path, target)) why = "cannot replace the old file";
  if (!why.empty()) {
    Log("update check: refused " + entry.name + ": " + why);
    return false;
  }
  temp.kept = true;
  return true;
}

void UpdateCheck::DownloadInto(seam::HttpClient& http, const std::string& name,
                               const std::string& path) {
  os::File file = CreateForWriting(path);
  const std::uint64_t limit = settings_.max_download_bytes;
  std::uint64_t length = 0, received = 0;
  SetProgress(0);
  http.Get(
      UpdateAddress(settings_.server, name),
      [&](const char* data, std::size_t size) {
        if (received + size > limit) throw TooLarge();
        file.WriteAll(data, size);
        received += size;
        if (length > 0) SetProgress(int(std::min<std::uint64_t>(received * 100 / length, 100)));
      },
      [&](std::uint64_t announced) {
        if (announced > limit) throw TooLarge();
        length = announced;
      });
  Flush(file, path);
}

// Why file does not pass for entry; empty when it does. An executable must
// also carry a version, and none lower than the running one.
std::string UpdateCheck::Mismatch(const std::string& file, const ManifestEntry& entry,
                                  bool executable) {
  if (std::string why = Sha256Missing(entry); !why.empty()) return why;
  if (!HasDigest(LocalHashText(file), entry.hash, 32)) return "MD5 differs from the manifest";
  if (!entry.sha256.empty() && !HasDigest(Sha256Text(file), entry.sha256, 64))
    return "SHA-256 differs from the manifest";
  if (!executable) return {};
  std::optional<seam::FileVersion> version =
      settings_.read_version ? settings_.read_version(file) : std::nullopt;
  if (!version) return "it carries no version";
  if (settings_.running_version && seam::IsLower(*version, *settings_.running_version))
    return "version " + seam::FormatFileVersion(*version) + " is lower than the running " +
           seam::FormatFileVersion(*settings_.running_version);
  return {};
}

// A manifest with a serial vouches for every file by SHA-256, not by MD5
// alone.
std::string UpdateCheck::Sha256Missing(const ManifestEntry& entry) {
  if (require_sha256_ && entry.sha256.empty()) return "no SHA-256 in a manifest with a serial";
  return {};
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

void UpdateCheck::Log(const std::string& text) {
  if (settings_.log) settings_.log->Write(text);
}

void UpdateCheck::SetProgress(int percent) {
  if (settings_.progress) settings_.progress->store(percent, std::memory_order_relaxed);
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

std::function<void()> CurrentShutdown() {
  std::lock_guard<std::mutex> lock(Routines().mu);
  return Routines().shutdown;
}

}  // namespace

void SetUpdateHostRoutines(std::function<void()> shutdown, AskYesNoFn ask) {
  std::lock_guard<std::mutex> lock(Routines().mu);
  Routines().shutdown = std::move(shutdown);
  Routines().ask = std::move(ask);
}

void RunUpdateCheck(std::function<void()> manifest_step_ended) {
  static const std::unique_ptr<seam::Process> process = seam::OpenProcess();
  // Until the windows hand over their shutdown routine, the process ends at
  // once.
  static SystemUpdateHost host = [] {
    std::lock_guard<std::mutex> lock(Routines().mu);
    return SystemUpdateHost(*process, Routines().ask, [] {
      if (std::function<void()> shutdown = CurrentShutdown())
        shutdown();
      else
        process->ExitProcess(0);
    });
  }();
  static UpdateCheck check(
      [] {
        UpdateSettings s{build_settings::kUpdateServerUrl, process->ExecutablePath(), {}};
        s.public_key = BuiltInUpdateKey();
        s.running_version = seam::ParseFileVersion(build_settings::kLauncherVersion);
        s.log = &installation::ProcessLog();
        s.progress = &UpdateProgress();
        return s;
      }(),
      host);
  check.Run(std::move(manifest_step_ended));
}

std::atomic<int>& UpdateProgress() {
  static std::atomic<int> progress{-1};
  return progress;
}

}  // namespace lal_Update
