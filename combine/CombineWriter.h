// Writing a combined pack, shared by the main window and the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/PackWriter.h"
#include "format/Progress.h"
#include "prompt/PackChanged.h"
#include "combine/Side.h"

namespace tarnwick::combine {

// One resource to combine: an entry of a pack as read (a side's record, or the reader's entry) and
// the pack that holds its bytes. The entry is taken by position, so two resources of one pack that
// share a name each bring their own bytes.
struct TCombineItem {
  TSourcePath Pack;  // copies of one TSourcePath share its path
  const TPackEntry* Entry = nullptr;
};

// The first pair of items whose file names (named by `types`) are equal, ASCII letter case ignored.
std::optional<std::pair<std::size_t, std::size_t>> FindDuplicate(std::span<const TCombineItem> items,
                                                                  const TTypeTable& types);
// The same for resources to write.
std::optional<std::pair<std::size_t, std::size_t>> FindDuplicate(std::span<const TOutputResource> resources,
                                                                  const TTypeTable& types);

// The resources the items name, in order, as WriteCombinedPack writes them.
std::vector<TOutputResource> ResourcesOf(std::span<const TCombineItem> items);

// A resource that an E1.0 pack would take as stored, with the digest its source stores, whose
// bytes do not have that digest: its index among the resources and what is wrong.
struct TDamagedResource {
  std::size_t Index = 0;
  std::string Reason;  // "its stored SHA-1 is ..., its bytes have ...", or why they cannot be had
};

// Of `resources` to write in `format`, those an E1.0 pack copies as stored (a compressed buffer,
// or plain bytes of an E1.0 pack, with their stored SHA-1) whose bytes, decoded, are not what that
// digest says, or cannot be had (a buffer that does not decode, or one past what its pack can
// honestly hold; see TReadBudget). Each span of a source is read once. Nothing for another format.
// Throws TFileError when a source cannot be read, TFileChanged when it is another version.
std::vector<TDamagedResource> DamagedStoredResources(const TWriteFormat& format,
                                                     std::span<const TOutputResource> resources);

// Writes the pack (description CRs removed, records in order) so that it appears at `target` only
// when complete; on any failure nothing new is left at `target` and an existing file there is kept.
// An item's pack that carries a version and is another one now throws TFileChanged with
// TPackChanged's Combine text before any of its bytes are copied. `progress` watches the writing (see WritePack).
void WriteCombinedPack(const std::filesystem::path& target, std::string_view descriptionWithCRs,
                       std::span<const TCombineItem> items, const TProgress& progress = {});
// The same in the kind of pack `format` names (the desktop's Combine writes HAK V1.0).
void WriteCombinedPack(const std::filesystem::path& target, const TWriteFormat& format,
                       std::string_view descriptionWithCRs, std::span<const TCombineItem> items,
                       const TProgress& progress = {});
// The same for resources already placed in their sources (the merge plan's, say).
void WriteCombinedPack(const std::filesystem::path& target, const TWriteFormat& format,
                       std::string_view descriptionWithCRs, std::span<const TOutputResource> resources,
                       const TProgress& progress = {});

}  // namespace tarnwick::combine
