// Reads a pack's layout block by block through the reader's block functions.
#include "analysis/Layout.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace tarnwick::analysis {
namespace {

TByteRange ListBytes(std::uint32_t offset, std::size_t count, std::uint32_t entrySize) {
  return {offset, std::uint64_t{count} * entrySize};
}

}  // namespace

TByteRange TPackLayout::StringBytes() const {
  std::uint64_t size = 0;
  for (const TLocalizedString& string : Strings.Value)
    size += kStringEntryHeaderSize + std::uint64_t{string.StringSize};
  return {Header.OffsetToLocalizedString, size};
}

TByteRange TPackLayout::KeyListBytes() const {
  return ListBytes(Header.OffsetToKeyList, EntryCount, KeyEntrySize(Header.Format.Version));
}

TByteRange TPackLayout::ResourceListBytes() const {
  return ListBytes(Header.OffsetToResourceList, EntryCount, ResourceEntrySize(Header.Format.Version));
}

const TRefusal* TPackLayout::ReaderRefusal() const {
  if (HeaderRefusal) return &*HeaderRefusal;
  if (Header.LanguageCount > 0 && Strings.Value.empty() && Strings.Refusal) return &*Strings.Refusal;
  if (ListRefusal) return &*ListRefusal;
  if (FirstResourceRefusal) return &*FirstResourceRefusal;
  return nullptr;
}

namespace {

// The bytes of the file that no block and no resource covers, from the resources' spans (each
// offset and size as two 32-bit numbers: 8 bytes a resource for the sort).
std::uint64_t Unused(const TPackLayout& layout, std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans) {
  std::sort(spans.begin(), spans.end());
  std::vector<TByteRange> blocks = {layout.HeaderBytes(), layout.StringBytes(), layout.KeyListBytes(),
                                    layout.ResourceListBytes()};
  std::sort(blocks.begin(), blocks.end(), [](const TByteRange& a, const TByteRange& b) { return a.Offset < b.Offset; });
  std::uint64_t used = 0, reached = 0;
  auto cover = [&](TByteRange range) {
    if (range.End() <= reached) return;
    used += range.End() - std::max(range.Offset, reached);
    reached = range.End();
  };
  // Both in the order of their offsets, merged as they go.
  std::size_t b = 0;
  for (const auto& [offset, size] : spans) {
    for (; b < blocks.size() && blocks[b].Offset <= offset; ++b) cover(blocks[b]);
    cover({offset, size});
  }
  for (; b < blocks.size(); ++b) cover(blocks[b]);
  return layout.Header.FileSize - used;
}

}  // namespace

TPackLayout ReadLayout(const TInputFile& file) {
  TPackLayout layout;
  TRead<THeader> header = ReadHeader(file);
  if (header.Refused()) {
    layout.HeaderRefusal = std::move(header.Refusal);
    return layout;
  }
  layout.Header = std::move(header.Value);
  layout.Strings = ReadLocalizedStrings(file, layout.Header);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // of the resources with bytes inside the file
  layout.ListRefusal =
      ReadEntryListPieces(file, layout.Header, [&](std::span<const TPackEntry> piece, std::uint32_t first) {
        for (std::uint32_t k = 0; k < piece.size(); ++k) {
          const TPackEntry& entry = piece[k];
          layout.resourceBytes_ += entry.StoredSize();
          if (std::optional<TRefusal> refusal = ResourceRefusal(entry, first + k, file.Size())) {
            if (layout.ResourceRefusalCount++ == 0) layout.FirstResourceRefusal = std::move(*refusal);
          } else if (entry.StoredSize() > 0) {
            spans.emplace_back(entry.OffsetToResource, entry.StoredSize());
          }
        }
      });
  if (!layout.ListRefusal) layout.EntryCount = ListedEntryCount(layout.Header);
  layout.PlacedCount = static_cast<std::uint32_t>(spans.size());
  if (layout.Bounded()) layout.unusedBytes_ = Unused(layout, spans);
  return layout;
}

void ForEachEntry(const TInputFile& file, const TPackLayout& layout,
                  const std::function<void(std::uint32_t index, const TPackEntry& entry)>& take) {
  if (layout.EntryCount == 0) return;
  // The lists were found inside the file when the layout was read: no refusal now.
  static_cast<void>(
      ReadEntryListPieces(file, layout.Header, [&](std::span<const TPackEntry> piece, std::uint32_t first) {
        for (std::uint32_t k = 0; k < piece.size(); ++k) take(first + k, piece[k]);
      }));
}

}  // namespace tarnwick::analysis
