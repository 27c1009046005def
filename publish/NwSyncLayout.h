// The layout of a content server repository: where its blobs and manifests lie, and the bytes of a
// manifest.
//
// A repository is a folder that a plain HTTP server hands out:
//   data/sha1/AB/CD/ABCD...   one blob for each distinct resource, named by the SHA-1 (40 lower-case
//                             hexadecimal digits) of its uncompressed bytes, AB and CD its first two
//                             bytes; a compressed buffer under the magic "NSYC" (format/Compression.h)
//   manifests/SHA1            a manifest, named by the SHA-1 of its own bytes
//   manifests/SHA1.json       what the manifest is of, for people and for the server's tools
//   latest                    the SHA-1 of the newest manifest, as text
// A manifest, all integers little-endian:
//   "NSYM", version 3, entry count, mapping count (16 bytes)
//   entries   { SHA-1 (20 raw bytes), size (32 bits), ResRef (16 bytes, lower case, NUL-padded),
//               type (16 bits) }, 42 bytes each, sorted by SHA-1, one for each distinct SHA-1
//   mappings  { entry index (32 bits), ResRef, type }, 22 bytes each: a resource whose bytes the
//               entry holds, sorted by entry, then name and type
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/Refusal.h"

#include "format/Sha1.h"

namespace tarnwick::publish {

inline constexpr char kManifestMagic[] = "NSYM";
inline constexpr std::uint32_t kManifestVersion = 3;
inline constexpr std::size_t kManifestHeaderSize = 16;
inline constexpr std::size_t kManifestResRefSize = 16;
inline constexpr std::size_t kManifestEntrySize = 20 + 4 + kManifestResRefSize + 2;
inline constexpr std::size_t kManifestMappingSize = 4 + kManifestResRefSize + 2;

inline constexpr char kDataFolder[] = "data/sha1";
inline constexpr char kManifestsFolder[] = "manifests";
inline constexpr char kLatestFile[] = "latest";
// Held by the one process that writes or prunes the repository.
inline constexpr char kLockFile[] = ".lock";
// There from before a write's first blob until they are all flushed to the disk: a run stopped in
// between leaves it, and the next one flushes what that run wrote before it names it.
inline constexpr char kUnflushedFile[] = ".unflushed";

// One resource of a manifest. Name: the ResRef's bytes up to the first NUL, lower case.
struct TManifestEntry {
  TSha1Digest Sha1{};
  std::uint32_t Size = 0;
  std::string Name;
  std::uint16_t Type = 0;
  bool operator==(const TManifestEntry&) const = default;
};

// A resource whose bytes are those of entry Entry.
struct TManifestMapping {
  std::uint32_t Entry = 0;
  std::string Name;
  std::uint16_t Type = 0;
  bool operator==(const TManifestMapping&) const = default;
};

struct TManifest {
  std::vector<TManifestEntry> Entries;
  std::vector<TManifestMapping> Mappings;
  bool operator==(const TManifest&) const = default;
};

// The manifest of `resources` (each a name, lower case, of at most 16 bytes, and a distinct name and
// type): of the resources with one SHA-1, the least by name and type is the entry and the others are
// mappings. The same resources in any order give the same manifest.
TManifest ManifestOf(std::vector<TManifestEntry> resources);

std::vector<unsigned char> ManifestBytes(const TManifest& manifest);

// Reads a manifest held in `bytes`, every count checked against their size first; refused
// NotThisFormat without the "NSYM" signature or version 3, Damaged when the counts do not fit.
TRead<TManifest> ParseManifest(std::span<const unsigned char> bytes);

// The SHA-1 that 40 hexadecimal digits (either case) give; nothing for any other text.
std::optional<TSha1Digest> Sha1FromHex(std::string_view text);

// The blob's path below the repository: data/sha1/AB/CD/ABCD...
std::filesystem::path BlobPath(const TSha1Digest& sha1);
std::filesystem::path ManifestPath(const TSha1Digest& sha1);      // manifests/SHA1
std::filesystem::path ManifestJsonPath(const TSha1Digest& sha1);  // manifests/SHA1.json

}  // namespace tarnwick::publish
