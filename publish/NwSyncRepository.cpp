// The manifests and `latest` of a repository read back, the check of its blobs on workers, prune.
#include "publish/NwSyncRepository.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "format/Compression.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "platform/Process.h"
#include "format/Text.h"
#include "publish/NwSyncWrite.h"

namespace tarnwick::publish {
namespace {

std::vector<unsigned char> ReadWhole(const std::filesystem::path& path) {
  const TInputFile in(path);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.Size()));
  in.ReadAt(0, bytes);
  return bytes;
}

// A blob to check: its name and the size a manifest gives it.
using TBlobKey = std::pair<TSha1Digest, std::uint32_t>;

struct TBlobProblem {
  std::string Code, Message;
};

// What is wrong with the blob, if anything.
std::optional<TBlobProblem> CheckBlob(const std::filesystem::path& repository, const TBlobKey& blob) {
  const std::filesystem::path relative = BlobPath(blob.first);
  const std::filesystem::path path = repository / relative;
  const std::optional<TFileInfo> info = LookUp(path, false);
  if (!info || info->Kind != TFileKind::Regular)
    return TBlobProblem{kMissingBlob, Utf8Of(relative.generic_string()) + " is missing"};
  const TInputFile in(path);
  if (in.Size() > UINT32_MAX) return TBlobProblem{analysis::kBadCompressedData, "the blob is over 4 GiB"};
  std::array<unsigned char, kBufferLongestHeader> head{};
  const std::size_t count = std::min<std::uint64_t>(head.size(), in.Size());
  in.ReadAt(0, std::span(head.data(), count));
  std::string why;
  const std::optional<TBufferHeader> header = ParseBufferHeader(std::span(head.data(), count), why, kBlobMagic);
  if (!header) return TBlobProblem{analysis::kBadCompressedData, why};
  if (header->UncompressedSize != blob.second)
    return TBlobProblem{kSizeMismatch, "the blob holds " + std::to_string(header->UncompressedSize) +
                                           " bytes, the manifest says " + std::to_string(blob.second)};
  TSha1 digest;
  try {
    DecompressBuffer(
        in, 0, static_cast<std::uint32_t>(in.Size()), blob.second,
        [&](std::span<const unsigned char> piece) { digest.Update(std::as_bytes(piece)); }, kBlobMagic);
  } catch (const TBadCompressedData& bad) {
    return TBlobProblem{analysis::kBadCompressedData, bad.what()};
  }
  if (const TSha1Digest found = digest.Final(); found != blob.first)
    return TBlobProblem{analysis::kSha1Mismatch, "the blob's bytes have the SHA-1 " + Sha1Hex(found)};
  return std::nullopt;
}

// When the manifest was last written: its .json's time, else its own.
std::pair<std::int64_t, std::int64_t> WrittenAt(const std::filesystem::path& repository, const TSha1Digest& sha1) {
  for (const std::filesystem::path& path : {repository / ManifestJsonPath(sha1), repository / ManifestPath(sha1)}) {
    try {
      const TFileStamp stamp = TInputFile(path).Stamp();
      return {stamp.ChangedSeconds, stamp.ChangedNanoseconds};
    } catch (const TFileError&) {
    }
  }
  return {0, 0};
}

bool IsHexPair(const std::string& name) { return name.size() == 2 && Sha1FromHex(name + std::string(38, '0')); }

}  // namespace

std::vector<TSha1Digest> ListManifests(const std::filesystem::path& repository) {
  const std::filesystem::path folder = repository / kManifestsFolder;
  std::vector<TSha1Digest> manifests;
  if (!LookUp(folder, false)) return manifests;
  for (const TDirectoryEntry& entry : ReadDirectory(folder, false))
    if (entry.Info.Kind == TFileKind::Regular)
      if (const std::optional<TSha1Digest> sha1 = Sha1FromHex(entry.Name); sha1 && Sha1Hex(*sha1) == entry.Name)
        manifests.push_back(*sha1);
  std::sort(manifests.begin(), manifests.end());
  return manifests;
}

std::optional<TSha1Digest> ReadLatest(const std::filesystem::path& repository, std::string& why) {
  const std::filesystem::path path = repository / kLatestFile;
  if (!LookUp(path, false)) return std::nullopt;
  const TInputFile in(path);
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(in.Size(), 64)), '\0');
  in.ReadAt(0, std::span(reinterpret_cast<unsigned char*>(text.data()), text.size()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (std::optional<TSha1Digest> sha1 = Sha1FromHex(text); sha1 && in.Size() <= 64) return sha1;
  why = "latest holds no SHA-1";
  return std::nullopt;
}

TRead<TManifest> ReadManifest(const std::filesystem::path& repository, const TSha1Digest& sha1) {
  const std::vector<unsigned char> bytes = ReadWhole(repository / ManifestPath(sha1));
  if (const TSha1Digest found = Sha1Of(std::as_bytes(std::span(bytes))); found != sha1) {
    TRefusal refusal = Refused(TRefusalKind::Damaged,
                               "the manifest's bytes have the SHA-1 " + Sha1Hex(found) + ", not that of its name");
    refusal.Field = kManifestDigestField;
    refusal.FileSize = bytes.size();
    return refusal;
  }
  return ParseManifest(bytes);
}

std::string ResourceName(const std::string& name, std::uint16_t type, const TTypeTable& types) {
  return Cp1252ToUtf8(name) + "." + ExtensionOf(type, types);
}

std::vector<TRepositoryCheck> VerifyRepository(const std::filesystem::path& repository, const TTypeTable& types,
                                               unsigned threads) {
  std::vector<TRepositoryCheck> checks;
  const std::vector<TSha1Digest> names = ListManifests(repository);

  TRepositoryCheck latest{kLatestFile, {}};
  std::string why;
  if (const std::optional<TSha1Digest> named = ReadLatest(repository, why)) {
    if (!std::binary_search(names.begin(), names.end(), *named))
      latest.Findings.push_back({analysis::TSeverity::Error, kMissingManifest,
                                 "latest names " + Sha1Hex(*named) + ", which is not in manifests/", {}});
  } else if (!why.empty()) {
    latest.Findings.push_back({analysis::TSeverity::Error, kBadLatest, why, {}});
  } else if (!names.empty()) {
    latest.Findings.push_back({analysis::TSeverity::Warning, kNoLatest, "there is no latest", {}});
  }
  checks.push_back(std::move(latest));

  std::vector<std::optional<TManifest>> manifests;
  std::set<TBlobKey> wanted;
  for (const TSha1Digest& name : names) {
    TRepositoryCheck& check = checks.emplace_back(TRepositoryCheck{ManifestPath(name), {}});
    TRead<TManifest> read = ReadManifest(repository, name);
    std::optional<TManifest> manifest;
    if (read.Refused()) {
      const bool digest = read.Refusal->Field == kManifestDigestField;
      check.Findings.push_back(
          {analysis::TSeverity::Error, digest ? analysis::kSha1Mismatch : kNotAManifest, read.Reason(), {}});
    } else {
      manifest = std::move(read.Value);
      for (const TManifestEntry& entry : manifest->Entries) wanted.insert({entry.Sha1, entry.Size});
    }
    manifests.push_back(std::move(manifest));
  }

  // Every blob once, on workers.
  const std::vector<TBlobKey> blobs(wanted.begin(), wanted.end());
  std::vector<std::optional<TBlobProblem>> problems(blobs.size());
  std::atomic<std::size_t> next = 0;
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto work = [&] {
    try {
      for (std::size_t i; (i = next++) < blobs.size();) problems[i] = CheckBlob(repository, blobs[i]);
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      next = blobs.size();
    }
  };
  {
    const unsigned count = std::max(1u, std::min<unsigned>(threads ? threads : UsableCores(),
                                                           static_cast<unsigned>(std::max<std::size_t>(1, blobs.size()))));
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < count; ++t) workers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);

  for (std::size_t m = 0; m < manifests.size(); ++m) {
    if (!manifests[m]) continue;
    const TManifest& manifest = *manifests[m];
    for (std::size_t e = 0; e < manifest.Entries.size(); ++e) {
      const TManifestEntry& entry = manifest.Entries[e];
      const auto at = std::lower_bound(blobs.begin(), blobs.end(), TBlobKey{entry.Sha1, entry.Size});
      const std::optional<TBlobProblem>& problem = problems[static_cast<std::size_t>(at - blobs.begin())];
      if (!problem) continue;
      checks[m + 1].Findings.push_back({analysis::TSeverity::Error, problem->Code,
                                        ResourceName(entry.Name, entry.Type, types) + ": " + problem->Message,
                                        {static_cast<std::uint32_t>(e)}});
    }
  }
  return checks;
}

TPruneReport PruneRepository(const std::filesystem::path& repository, std::size_t keep, bool dryRun) {
  const TRepositoryLock lock(repository);
  TPruneReport report;
  std::vector<TSha1Digest> names = ListManifests(repository);
  std::string why;
  const std::optional<TSha1Digest> latest = ReadLatest(repository, why);
  // Newest first: the one latest names, then by when each was last written.
  std::vector<std::tuple<bool, std::pair<std::int64_t, std::int64_t>, TSha1Digest>> order;
  for (const TSha1Digest& name : names) order.emplace_back(latest && *latest == name, WrittenAt(repository, name), name);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a > b; });
  std::set<TSha1Digest> used;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TSha1Digest& name = std::get<2>(order[i]);
    if (i >= keep) {
      report.Removed.push_back(name);
      continue;
    }
    report.Kept.push_back(name);
    const TRead<TManifest> manifest = ReadManifest(repository, name);
    if (manifest.Refused())
      throw std::runtime_error("Cannot prune \"" + Utf8Of(repository) + "\": manifest " + Sha1Hex(name) +
                               " is kept but cannot be read: " + manifest.Reason());
    for (const TManifestEntry& entry : manifest.Value.Entries) used.insert(entry.Sha1);
  }

  // The blobs no kept manifest names, found before anything goes.
  struct TDoomed {
    std::filesystem::path Folder;
    std::string Name;
  };
  std::vector<TDoomed> doomed;
  std::vector<std::filesystem::path> folders;
  const std::filesystem::path data = repository / kDataFolder;
  if (LookUp(data, false)) {
    for (const TDirectoryEntry& first : ReadDirectory(data, false)) {
      if (first.Info.Kind != TFileKind::Directory || !IsHexPair(first.Name)) continue;
      for (const TDirectoryEntry& second : ReadDirectory(data / first.Name, false)) {
        if (second.Info.Kind != TFileKind::Directory || !IsHexPair(second.Name)) continue;
        const std::filesystem::path folder = data / first.Name / second.Name;
        folders.push_back(folder);
        for (const TDirectoryEntry& file : ReadDirectory(folder, false)) {
          const std::optional<TSha1Digest> sha1 = Sha1FromHex(file.Name);
          if (file.Info.Kind != TFileKind::Regular || !sha1 || Sha1Hex(*sha1) != file.Name ||
              file.Name.compare(0, 4, first.Name + second.Name) != 0)
            continue;
          if (used.count(*sha1)) {
            ++report.BlobsKept;
            continue;
          }
          ++report.BlobsRemoved;
          report.BytesRemoved += file.Info.Size;
          doomed.push_back({folder, file.Name});
        }
      }
    }
  }
  if (dryRun) return report;
  // The manifests first, so that nothing still served names a blob that goes.
  {
    const TOpenDirectory folder(repository / kManifestsFolder);
    for (const TSha1Digest& name : report.Removed) {
      folder.RemoveAt(Sha1Hex(name));
      folder.RemoveAt(Sha1Hex(name) + ".json");
      if (LookUp(repository / ManifestPath(name), false))
        throw TFileError("Cannot remove file \"" + Utf8Of(repository / ManifestPath(name)) + "\"");
    }
    folder.Sync();
  }
  for (const TDoomed& blob : doomed) {
    const TOpenDirectory folder(blob.Folder);
    folder.RemoveAt(blob.Name);
  }
  // What a write killed where files cannot be made without a name left under hidden names.
  for (const std::filesystem::path& folder : folders) RemoveScratchLeftovers(folder);
  return report;
}

}  // namespace tarnwick::publish
