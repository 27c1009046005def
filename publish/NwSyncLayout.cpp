// The paths of a content server repository and the bytes of its manifests.
#include "publish/NwSyncLayout.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "format/Bytes.h"
#include "format/Cursor.h"

namespace tarnwick::publish {
namespace {

bool ByNameAndType(const TManifestEntry& a, const TManifestEntry& b) {
  return std::tie(a.Name, a.Type) < std::tie(b.Name, b.Type);
}

void PutResRef(unsigned char* out, const std::string& name) {
  std::memset(out, 0, kManifestResRefSize);
  std::memcpy(out, name.data(), std::min(name.size(), kManifestResRefSize));
}

void PutLe16(unsigned char* p, std::uint16_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

TManifest ManifestOf(std::vector<TManifestEntry> resources) {
  // The order of one sort by SHA-1, name and type, in about linear time: bucketed by the SHA-1's
  // first two bytes (evenly spread), then each bucket sorted.
  constexpr std::size_t kBuckets = 1 << 16;
  auto bucketOf = [](const TManifestEntry& resource) { return std::size_t{resource.Sha1[0]} << 8 | resource.Sha1[1]; };
  std::vector<std::size_t> starts(kBuckets + 1, 0);
  for (const TManifestEntry& resource : resources) ++starts[bucketOf(resource) + 1];
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) starts[bucket + 1] += starts[bucket];
  std::vector<std::size_t> order(resources.size());
  {
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < resources.size(); ++i) order[next[bucketOf(resources[i])]++] = i;
  }
  auto before = [&](std::size_t i, std::size_t j) {
    const TManifestEntry &a = resources[i], &b = resources[j];
    return a.Sha1 != b.Sha1 ? a.Sha1 < b.Sha1 : ByNameAndType(a, b);
  };
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket)
    if (starts[bucket + 1] - starts[bucket] > 1)
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(starts[bucket]),
                order.begin() + static_cast<std::ptrdiff_t>(starts[bucket + 1]), before);

  TManifest manifest;
  manifest.Entries.reserve(resources.size());
  for (const std::size_t i : order) {
    TManifestEntry& resource = resources[i];
    if (!manifest.Entries.empty() && manifest.Entries.back().Sha1 == resource.Sha1) {
      const auto entry = static_cast<std::uint32_t>(manifest.Entries.size() - 1);
      manifest.Mappings.push_back({entry, std::move(resource.Name), resource.Type});
      continue;
    }
    manifest.Entries.push_back(std::move(resource));
  }
  // Sorted by entry already: within one entry by name and type, as the resources were.
  return manifest;
}

std::vector<unsigned char> ManifestBytes(const TManifest& manifest) {
  std::vector<unsigned char> out(kManifestHeaderSize + manifest.Entries.size() * kManifestEntrySize +
                                 manifest.Mappings.size() * kManifestMappingSize);
  unsigned char* at = out.data();
  std::memcpy(at, kManifestMagic, 4);
  PutLe32(at + 4, kManifestVersion);
  PutLe32(at + 8, static_cast<std::uint32_t>(manifest.Entries.size()));
  PutLe32(at + 12, static_cast<std::uint32_t>(manifest.Mappings.size()));
  at += kManifestHeaderSize;
  for (const TManifestEntry& entry : manifest.Entries) {
    std::memcpy(at, entry.Sha1.data(), entry.Sha1.size());
    PutLe32(at + 20, entry.Size);
    PutResRef(at + 24, entry.Name);
    PutLe16(at + 40, entry.Type);
    at += kManifestEntrySize;
  }
  for (const TManifestMapping& mapping : manifest.Mappings) {
    PutLe32(at, mapping.Entry);
    PutResRef(at + 4, mapping.Name);
    PutLe16(at + 20, mapping.Type);
    at += kManifestMappingSize;
  }
  return out;
}

namespace {

// The header: "NSYM", Version, EntryCount, MappingCount; an entry: SHA-1, Size, ResRef, ResType;
// a mapping: Entry, ResRef, ResType.
constexpr std::uint32_t kOffManifestVersion = 4;
constexpr std::uint32_t kOffEntryCount = 8;
constexpr std::uint32_t kOffMappingCount = 12;
constexpr std::uint32_t kOffEntrySha1 = 0;
constexpr std::uint32_t kOffEntrySize = 20;
constexpr std::uint32_t kOffEntryResRef = 24;
constexpr std::uint32_t kOffEntryResType = 40;
constexpr std::uint32_t kOffMappingEntry = 0;
constexpr std::uint32_t kOffMappingResRef = 4;
constexpr std::uint32_t kOffMappingResType = 20;

TRefusal ManifestRefusal(TRefusalKind kind, std::string reason, std::uint64_t size) {
  TRefusal refusal = Refused(kind, std::move(reason));
  refusal.FileSize = size;
  return refusal;
}

}  // namespace

TRead<TManifest> ParseManifest(std::span<const unsigned char> bytes) {
  TCursor file(bytes);
  const std::optional<TCursor> header = file.Take(kManifestHeaderSize);
  if (!header) return ManifestRefusal(TRefusalKind::Damaged, "the manifest is shorter than its header", file.Size());
  if (std::memcmp(header->Span(0, 4).data(), kManifestMagic, 4) != 0)
    return ManifestRefusal(TRefusalKind::NotThisFormat, "the manifest does not begin with \"NSYM\"", file.Size());
  if (const std::uint32_t version = header->U32(kOffManifestVersion); version != kManifestVersion)
    return ManifestRefusal(TRefusalKind::NotThisFormat,
                           "the manifest's version is " + std::to_string(version) + ", not 3", file.Size());
  const std::uint64_t entries = header->U32(kOffEntryCount), mappings = header->U32(kOffMappingCount);
  const std::uint64_t size = kManifestHeaderSize + entries * kManifestEntrySize + mappings * kManifestMappingSize;
  if (size != bytes.size())
    return ManifestRefusal(TRefusalKind::Damaged,
                           "the manifest's " + std::to_string(entries) + " entries and " + std::to_string(mappings) +
                               " mappings take " + std::to_string(size) + " bytes, the file " +
                               std::to_string(bytes.size()),
                           file.Size());
  TManifest manifest;
  manifest.Entries.reserve(entries);
  manifest.Mappings.reserve(mappings);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const TCursor at = *file.Take(kManifestEntrySize);
    TManifestEntry& entry = manifest.Entries.emplace_back();
    at.Copy(kOffEntrySha1, entry.Sha1);
    entry.Size = at.U32(kOffEntrySize);
    entry.Name = at.TextToNul(kOffEntryResRef, kManifestResRefSize);
    entry.Type = at.U16(kOffEntryResType);
  }
  for (std::uint64_t i = 0; i < mappings; ++i) {
    const TCursor at = *file.Take(kManifestMappingSize);
    const std::uint32_t index = at.U32(kOffMappingEntry);
    if (index >= entries)
      return ManifestRefusal(TRefusalKind::Damaged,
                             "mapping " + std::to_string(i) + " names entry " + std::to_string(index) + " of " +
                                 std::to_string(entries),
                             file.Size());
    manifest.Mappings.push_back(
        {index, at.TextToNul(kOffMappingResRef, kManifestResRefSize), at.U16(kOffMappingResType)});
  }
  return manifest;
}

std::optional<TSha1Digest> Sha1FromHex(std::string_view text) {
  if (text.size() != 40) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  TSha1Digest sha1{};
  for (std::size_t i = 0; i < sha1.size(); ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    sha1[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return sha1;
}

std::filesystem::path BlobPath(const TSha1Digest& sha1) {
  const std::string hex = Sha1Hex(sha1);
  return std::filesystem::path(kDataFolder) / hex.substr(0, 2) / hex.substr(2, 2) / hex;
}

std::filesystem::path ManifestPath(const TSha1Digest& sha1) {
  return std::filesystem::path(kManifestsFolder) / Sha1Hex(sha1);
}

std::filesystem::path ManifestJsonPath(const TSha1Digest& sha1) {
  return std::filesystem::path(kManifestsFolder) / (Sha1Hex(sha1) + ".json");
}

}  // namespace tarnwick::publish
