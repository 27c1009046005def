// The duplicate test and the writing of a combined pack.
#include "combine/CombineWriter.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/Sha1.h"
#include "format/Text.h"
#include "platform/File.h"
#include "platform/Place.h"

namespace tarnwick::combine {

namespace {

// The first pair of `count` names that are equal: the pair whose second name comes first, with the
// first name of its kind.
std::optional<std::pair<std::size_t, std::size_t>> FirstPair(std::size_t count,
                                                             const std::function<std::string(std::size_t)>& upperName) {
  const std::vector<std::size_t> first = FirstOfNames(count, upperName);
  for (std::size_t second = 0; second < count; ++second)
    if (first[second] != second) return std::pair{first[second], second};
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> FindDuplicate(std::span<const TCombineItem> items,
                                                                  const TTypeTable& types) {
  for (const TCombineItem& item : items)
    if (!item.Entry) throw std::invalid_argument("FindDuplicate: an item without an entry");
  return FirstPair(items.size(), [&](std::size_t i) {
    return ToUpperAscii(ResourceFileName(items[i].Entry->ResRef, items[i].Entry->ResType, types));
  });
}

std::optional<std::pair<std::size_t, std::size_t>> FindDuplicate(std::span<const TOutputResource> resources,
                                                                  const TTypeTable& types) {
  return FirstPair(resources.size(), [&](std::size_t i) {
    return ToUpperAscii(ResourceFileName(resources[i].ResRef, resources[i].ResType, types));
  });
}

void WriteCombinedPack(const std::filesystem::path& target, std::string_view descriptionWithCRs,
                       std::span<const TCombineItem> items, const TProgress& progress) {
  WriteCombinedPack(target, TWriteFormat{}, descriptionWithCRs, items, progress);
}

std::vector<TOutputResource> ResourcesOf(std::span<const TCombineItem> items) {
  std::vector<TOutputResource> resources;
  resources.reserve(items.size());
  for (const TCombineItem& item : items) {
    if (!item.Entry) throw std::invalid_argument("WriteCombinedPack: an item without an entry");
    const TPackEntry& entry = *item.Entry;
    resources.push_back(
        {entry.ResRef, entry.ResType, item.Pack, entry.OffsetToResource, entry.ResourceSize, entry.Stored});
  }
  return resources;
}

std::vector<TDamagedResource> DamagedStoredResources(const TWriteFormat& format,
                                                     std::span<const TOutputResource> resources) {
  std::vector<TDamagedResource> damaged;
  if (format.Format.Version != TPackVersion::E10) return damaged;
  struct TSource {
    std::unique_ptr<TInputFile> File;
    std::unordered_map<TResourceSpan, std::string, TResourceSpanHash> Found;  // by span: what is wrong, or ""
  };
  std::vector<std::pair<TSourcePath, TSource>> sources;  // a few packs: found by a walk
  TReadBudget budget;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const TOutputResource& resource = resources[i];
    if (!resource.Stored.Sha1) continue;  // its digest is taken as it is written
    auto source =
        std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.first == resource.Source; });
    if (source == sources.end()) {
      sources.push_back({resource.Source, TSource{OpenSource(resource.Source), {}}});
      source = std::prev(sources.end());
    }
    TPackEntry entry;
    entry.OffsetToResource = static_cast<std::uint32_t>(resource.Offset);
    entry.ResourceSize = resource.Size;
    entry.Stored = resource.Stored;
    const TInputFile& file = *source->second.File;
    auto [found, added] = source->second.Found.try_emplace(SpanOf(entry));
    if (added) {
      if (!budget.Take(file, resource.Size)) {
        found->second = "its " + std::to_string(resource.Size) + " bytes are not read: " + TReadBudget::Refusal(file);
      } else {
        TSha1 digest;
        try {
          ReadResourceChunks(file, entry, [&](std::span<const unsigned char> piece) {
            digest.Update(std::as_bytes(piece));
            return true;
          });
          const TSha1Digest sum = digest.Final();
          if (!std::equal(sum.begin(), sum.end(), resource.Stored.Sha1->begin())) {
            TSha1Digest stored{};
            std::copy(resource.Stored.Sha1->begin(), resource.Stored.Sha1->end(), stored.begin());
            found->second = "its stored SHA-1 is " + Sha1Hex(stored) + ", its bytes have " + Sha1Hex(sum);
          }
        } catch (const TBadCompressedData& bad) {
          found->second = bad.what();
        }
      }
    }
    if (!found->second.empty()) damaged.push_back({i, found->second});
  }
  return damaged;
}

void WriteCombinedPack(const std::filesystem::path& target, const TWriteFormat& format,
                       std::string_view descriptionWithCRs, std::span<const TCombineItem> items,
                       const TProgress& progress) {
  const std::vector<TOutputResource> resources = ResourcesOf(items);
  WriteCombinedPack(target, format, descriptionWithCRs, std::span<const TOutputResource>(resources), progress);
}

void WriteCombinedPack(const std::filesystem::path& target, const TWriteFormat& format,
                       std::string_view descriptionWithCRs, std::span<const TOutputResource> resources,
                       const TProgress& progress) {
  TReplacingOutput output(target);
  try {
    WritePack(output.File(), format, descriptionWithCRs, resources, progress);
  } catch (const TFileChanged& changed) {
    throw TFileChanged(changed.Path(), TPackChanged{changed.Path(), TChangedDuring::Combine}.Text());
  }
  output.Commit();
}

}  // namespace tarnwick::combine
