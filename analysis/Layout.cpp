// Reads a pack's layout block by block through the reader's block functions.
#include "analysis/Layout.h"

#include <algorithm>
#include <utility>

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
  return ListBytes(Header.OffsetToKeyList, Entries.size(), KeyEntrySize(Header.Format.Version));
}

TByteRange TPackLayout::ResourceListBytes() const {
  return ListBytes(Header.OffsetToResourceList, Entries.size(), ResourceEntrySize(Header.Format.Version));
}

std::uint64_t TPackLayout::ResourceBytes() const {
  std::uint64_t total = 0;
  for (const TPackEntry& entry : Entries) total += entry.StoredSize();
  return total;
}

std::optional<std::uint64_t> TPackLayout::UnusedBytes() const {
  if (!Bounded()) return std::nullopt;
  const std::uint64_t fileSize = Header.FileSize;
  // The resources' spans as two 32-bit numbers each (offset and size), half of what whole ranges
  // take: a pack of many millions of entries needs them all at once for the sort.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  spans.reserve(Entries.size());
  for (const TPackEntry& entry : Entries) spans.emplace_back(entry.OffsetToResource, entry.StoredSize());
  std::sort(spans.begin(), spans.end());
  std::vector<TByteRange> blocks = {HeaderBytes(), StringBytes(), KeyListBytes(), ResourceListBytes()};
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
  return fileSize - used;
}

const TPackRefusal* TPackLayout::ReaderRefusal() const {
  if (HeaderRefusal) return &*HeaderRefusal;
  if (Header.LanguageCount > 0 && Strings.Value.empty() && Strings.Refusal) return &*Strings.Refusal;
  if (ListRefusal) return &*ListRefusal;
  if (!ResourceRefusals.empty()) return &ResourceRefusals.front();
  return nullptr;
}

TPackLayout ReadLayout(const TInputFile& file) {
  TPackLayout layout;
  TBlockRead<THeader> header = ReadHeader(file);
  if (header.Refused()) {
    layout.HeaderRefusal = std::move(header.Refusal);
    return layout;
  }
  layout.Header = std::move(header.Value);
  layout.Strings = ReadLocalizedStrings(file, layout.Header);
  TBlockRead<std::vector<TPackEntry>> lists = ReadEntryLists(file, layout.Header);
  layout.Entries = std::move(lists.Value);
  layout.ListRefusal = std::move(lists.Refusal);
  for (std::uint32_t i = 0; i < layout.Entries.size(); ++i)
    if (std::optional<TPackRefusal> refusal = ResourceRefusal(layout.Entries[i], i, file.Size()))
      layout.ResourceRefusals.push_back(std::move(*refusal));
  ReadBufferAlgorithms(file, layout.Entries);
  return layout;
}

}  // namespace tarnwick::analysis
