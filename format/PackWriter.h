// The one writer of HAK packs, used by the combine and by the editor's save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "Files.h"
#include "PackLayout.h"
#include "Progress.h"

namespace tarnwick {

// One resource to write: its key-list entry and where its bytes come from.
struct TOutputResource {
  TResRef ResRef{};             // written as given, all 16 bytes
  std::uint32_t ResType = 0;    // written as given, all 4 bytes
  std::filesystem::path Source; // file that holds the bytes
  std::uint64_t Offset = 0;     // first byte in Source
  std::uint32_t Size = 0;       // number of bytes
};

// Where a resource landed in the written pack.
struct TWrittenResource {
  std::uint32_t OffsetToResource = 0;
  std::uint32_t ResourceSize = 0;
};

// Writes the pack layout to `out` (which must be empty): header with placeholders patched by seeking
// back, 127 zero bytes, one localized string at 159 (LanguageID 0, the description with every CR
// removed), key list with ResID = index, resource list placeholders, then the bytes of each resource
// in order, back to back, each entry patched once its bytes are in. Consecutive resources that lie
// back to back in the same source go in one copy, and a source stays open while it repeats.
// Refuses with TFileError before writing a byte when the pack would exceed 4 GiB - 1.
// Throws TFileError when a source cannot be opened or holds fewer bytes than asked.
// `progress`, when set, hears of the bytes written so far of the pack's size after each run of
// resources, and within a long run every kProgressStep bytes; the bytes written are the same.
std::vector<TWrittenResource> WritePack(TOutputFile& out, std::string_view descriptionWithCRs,
                                        std::span<const TOutputResource> resources,
                                        const TProgress& progress = {});

// The size WritePack would give, for the 4 GiB check.
std::uint64_t PackSizeFor(std::string_view descriptionWithCRs, std::span<const TOutputResource> resources);

}  // namespace tarnwick
