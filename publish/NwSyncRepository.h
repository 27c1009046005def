// Reading a content server repository back: its manifests and `latest`, the check of every blob
// they name, and the removal of what no kept manifest uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Verify.h"
#include "format/ResTypes.h"
#include "format/Sha1.h"
#include "publish/NwSyncLayout.h"

namespace tarnwick::publish {

// The codes of the findings about a repository (beside verify's sha1-mismatch and
// bad-compressed-data).
inline constexpr char kNotAManifest[] = "not-a-manifest";        // a manifest that cannot be read as one
inline constexpr char kMissingBlob[] = "missing-blob";           // a blob a manifest names is not there
inline constexpr char kSizeMismatch[] = "size-mismatch";         // a blob of another size than the manifest's
inline constexpr char kMissingManifest[] = "missing-manifest";   // `latest` names no manifest that is there
inline constexpr char kBadLatest[] = "bad-latest";               // `latest` holds no SHA-1
inline constexpr char kNoLatest[] = "no-latest";                 // manifests, but no `latest`

// The manifests in manifests/ (files named by 40 hexadecimal digits), by name.
std::vector<TSha1Digest> ListManifests(const std::filesystem::path& repository);

// What `latest` names: nothing when there is no such file; `why` says what is wrong with one that
// holds no SHA-1 (then nothing too).
std::optional<TSha1Digest> ReadLatest(const std::filesystem::path& repository, std::string& why);

// The manifest manifests/SHA1, read whole (bounded by its file) and parsed; refused when it is not
// a manifest, or (Damaged, the field "SHA-1") when its bytes have another SHA-1 than its name.
// Throws TFileError when it cannot be read.
inline constexpr char kManifestDigestField[] = "SHA-1";
TRead<TManifest> ReadManifest(const std::filesystem::path& repository, const TSha1Digest& sha1);

// NAME.EXT of a manifest's resource, the extension by `types` (UTF-8).
std::string ResourceName(const std::string& name, std::uint16_t type, const TTypeTable& types);

// The findings about one file of the repository: `latest`, or a manifest and the blobs it names.
struct TRepositoryCheck {
  std::filesystem::path Path;  // below the repository: "latest" or manifests/SHA1
  std::vector<analysis::TFinding> Findings;
};

// Checks `latest` and every manifest, and every blob a manifest names: there, decodable, of the
// size and SHA-1 the manifest says. Each blob is read once, whatever number of manifests name it,
// on `threads` workers (0: every usable core). Throws TFileError when a folder cannot be read.
std::vector<TRepositoryCheck> VerifyRepository(const std::filesystem::path& repository, const TTypeTable& types,
                                               unsigned threads = 0);

struct TPruneReport {
  std::vector<TSha1Digest> Kept, Removed;  // manifests, newest first
  std::size_t BlobsKept = 0, BlobsRemoved = 0;
  std::uint64_t BytesRemoved = 0;
};

// Keeps the `keep` newest manifests (the one `latest` names first, then by when their .json was
// last written) and removes the others, their .json, and every blob that no kept manifest names;
// with `dryRun` only tells what it would remove. Files in data/sha1 not named as blobs are left,
// but for the hidden scratch files a killed write left there.
// Holds the repository's lock (TRepositoryBusy). Throws std::runtime_error, having removed nothing,
// when a kept manifest cannot be read.
TPruneReport PruneRepository(const std::filesystem::path& repository, std::size_t keep, bool dryRun);

}  // namespace tarnwick::publish
