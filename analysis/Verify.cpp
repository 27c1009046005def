// The checks behind VerifyPack, on the layout read through the one reader.
#include "analysis/Verify.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "analysis/Layout.h"
#include "analysis/Stack.h"
#include "format/Compression.h"
#include "format/ResTypes.h"
#include "format/Sha1.h"
#include "format/Text.h"

namespace tarnwick::analysis {
namespace {

std::string Bytes(std::uint64_t size, std::uint64_t offset) {
  return std::to_string(size) + " bytes at " + std::to_string(offset);
}

std::string Quoted(const TPackEntry& entry, const TTypeTable& types) {
  return "\"" + ShownFileName(entry.ResRef, entry.ResType, types) + "\"";
}

// "resource 3 ("sword.mdl", 512 bytes at 1234)"
std::string Resource(const std::vector<TPackEntry>& entries, std::uint32_t index, const TTypeTable& types) {
  const TPackEntry& entry = entries[index];
  return "resource " + std::to_string(index) + " (" + Quoted(entry, types) + ", " +
         Bytes(entry.StoredSize(), entry.OffsetToResource) + ")";
}

// Why a name cannot be a file name in a chosen directory, or is one that shells and file managers
// show garbled (a control byte), or nothing.
std::optional<std::string> UnsafeNameReason(const std::string& name) { return UnsafeFileNameReason(name); }

class TChecks {
 public:
  TChecks(const TInputFile& file, const TPackLayout& layout, const TTypeTable& types, std::uint64_t limit,
          const TFindingSink& sink)
      : file_(file), layout_(layout), entries_(layout.Entries), types_(types), limit_(limit), sink_(sink) {}

  // The checks run in the order of the severities they find (errors, warnings, notes), so the
  // findings go to the sink in that order as they are found and none is held.
  void Run() {
    Bounds();
    Contents();
    Duplicates();
    for (std::uint32_t i = 0; i < entries_.size(); ++i) UnsafeName(i);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) NonAsciiName(i);
    Overlaps();
    for (std::uint32_t i = 0; i < entries_.size(); ++i)
      if (!ResTypeToExt(entries_[i].ResType, types_))
        Add(TSeverity::Warning, kUnknownType,
            "resource " + std::to_string(i) + " (" + Quoted(entries_[i], types_) + ") has the type " +
                std::to_string(entries_[i].ResType) + ", which is not in the type table",
            {i});
    for (std::uint32_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].ResourceSize > limit_)
        Add(TSeverity::Warning, kOverContentServerLimit,
            Resource(entries_, i, types_) + " is over the " + std::to_string(limit_) +
                " bytes the content server hands out by default",
            {i});
    if (layout_.Header.FileSize >= kSigned32Limit)
      Add(TSeverity::Warning, kOver2GiB,
          "the pack is " + std::to_string(layout_.Header.FileSize) +
              " bytes long: readers that take offsets as signed 32-bit numbers fail on it");
    Notes();
  }

 private:
  void Add(TSeverity severity, const char* code, std::string message, std::vector<std::uint32_t> resources = {}) {
    sink_(TFinding{severity, code, std::move(message), std::move(resources)});
  }

  void Bounds() {
    if (layout_.Strings.Refusal) Add(TSeverity::Error, kOutOfBounds, layout_.Strings.Refusal->Reason);
    if (layout_.ListRefusal) Add(TSeverity::Error, kOutOfBounds, layout_.ListRefusal->Reason);
    for (const TPackRefusal& refusal : layout_.ResourceRefusals)
      Add(TSeverity::Error, kOutOfBounds, refusal.Reason, {refusal.Index});
  }

  // E1.0's resources against their digests: each read once, a compressed one decoded as it is
  // read, bounded by its declared size.
  void Contents() {
    if (layout_.Header.Format.Version != TPackVersion::E10) return;
    std::vector<bool> outside(entries_.size(), false);
    for (const TPackRefusal& refusal : layout_.ResourceRefusals) outside[refusal.Index] = true;
    std::vector<unsigned char> piece;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      const TPackEntry& entry = entries_[i];
      if (outside[i]) continue;
      TSha1 digest;
      const auto feed = [&](std::span<const unsigned char> bytes) { digest.Update(std::as_bytes(bytes)); };
      try {
        if (entry.Stored.CompressionType > kCompressionTypeBuffer)
          throw TBadCompressedData("its compression type is " + std::to_string(entry.Stored.CompressionType) +
                                   ", neither 0 (none) nor 1 (a compressed buffer)");
        if (entry.Stored.InBuffer()) {
          DecompressBuffer(file_, entry.OffsetToResource, entry.StoredSize(), entry.ResourceSize, feed);
        } else {
          if (entry.StoredSize() != entry.ResourceSize)
            throw TBadCompressedData("it is stored uncompressed in " + std::to_string(entry.StoredSize()) +
                                     " bytes, but declared " + std::to_string(entry.ResourceSize) + " bytes long");
          piece.resize(std::min<std::size_t>(kPiece, entry.ResourceSize));
          for (std::uint64_t done = 0; done < entry.ResourceSize;) {
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, entry.ResourceSize - done));
            file_.ReadAt(entry.OffsetToResource + done, std::span(piece.data(), part));
            feed(std::span(piece.data(), part));
            done += part;
          }
        }
      } catch (const TBadCompressedData& bad) {
        Add(TSeverity::Error, kBadCompressedData, Resource(entries_, i, types_) + ": " + bad.what(), {i});
        continue;
      }
      const TSha1Digest sum = digest.Final();
      if (entry.Stored.Sha1 && !std::equal(sum.begin(), sum.end(), entry.Stored.Sha1->begin())) {
        TSha1Digest stored{};
        std::copy(entry.Stored.Sha1->begin(), entry.Stored.Sha1->end(), stored.begin());
        Add(TSeverity::Error, kSha1Mismatch,
            Resource(entries_, i, types_) + ": its stored SHA-1 is " + Sha1Hex(stored) +
                ", its uncompressed bytes have " + Sha1Hex(sum),
            {i});
      }
    }
  }

  void Duplicates() {
    // Keys held more than once, in the order of their first resource.
    std::map<std::uint32_t, std::vector<std::uint32_t>> byFirst;
    TKeyNumbers numbers(entries_.size());
    std::vector<std::uint32_t> first;  // by key number, the key's first resource
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      auto [number, added] = numbers.Insert(KeyOf(entries_[i]));
      if (added) {
        first.push_back(i);
        continue;
      }
      std::vector<std::uint32_t>& indices = byFirst[first[number]];
      if (indices.empty()) indices.push_back(first[number]);
      indices.push_back(i);
    }
    for (auto& [index, indices] : byFirst) {
      // Of a name held by very many, the message names the first few: a hostile pack of a million
      // namesakes would otherwise make one message of megabytes.
      constexpr std::size_t kListed = 100;
      std::string list;
      for (std::size_t k = 0; k < std::min(indices.size(), kListed); ++k)
        list += (list.empty() ? "" : ", ") + std::to_string(indices[k]);
      if (indices.size() > kListed) list += " and " + std::to_string(indices.size() - kListed) + " more";
      std::string message = std::to_string(indices.size()) + " resources are named " + Quoted(entries_[index], types_) +
                            " (letter case ignored): " + list + "; the game and the editor see only one";
      Add(TSeverity::Warning, kDuplicateName, std::move(message), std::move(indices));
    }
  }

  void UnsafeName(std::uint32_t i) {
    const std::string name = NameFromResRef(entries_[i].ResRef);
    if (std::optional<std::string> reason = UnsafeNameReason(name))
      Add(TSeverity::Warning, kUnsafeName,
          "resource " + std::to_string(i) + "'s name \"" + Cp1252ToUtf8(name) + "\" cannot be extracted: " + *reason,
          {i});
  }

  // Readers that take names as ASCII refuse the whole pack for one such name.
  void NonAsciiName(std::uint32_t i) {
    const std::string name = NameFromResRef(entries_[i].ResRef);
    const auto outside =
        std::find_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (outside == name.end()) return;
    constexpr char kHex[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(*outside);
    Add(TSeverity::Warning, kNonAsciiName,
        "resource " + std::to_string(i) + "'s name \"" + Cp1252ToUtf8(name) + "\" holds the byte 0x" + kHex[c >> 4] +
            kHex[c & 0xF] + ", outside ASCII: some readers refuse the whole pack for it",
        {i});
  }

  void Overlaps() {
    // A string list that runs past the end has no extent to speak of.
    const TByteRange strings = layout_.Strings.Refusal ? TByteRange{} : layout_.StringBytes();
    const std::pair<const char*, TByteRange> blocks[] = {{"the header", layout_.HeaderBytes()},
                                                         {"the localized strings", strings},
                                                         {"the key list", layout_.KeyListBytes()},
                                                         {"the resource list", layout_.ResourceListBytes()}};
    struct TPlaced {
      std::uint64_t Offset, End;
      std::uint32_t Index;
    };
    // A resource past the end is an error already; only those inside the file are placed.
    std::vector<bool> outside(entries_.size(), false);
    for (const TPackRefusal& refusal : layout_.ResourceRefusals) outside[refusal.Index] = true;
    std::vector<TPlaced> placed;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      const TPackEntry& entry = entries_[i];
      if (entry.StoredSize() == 0 || outside[i]) continue;
      const std::uint64_t end = std::uint64_t{entry.OffsetToResource} + entry.StoredSize();
      placed.push_back({entry.OffsetToResource, end, i});
      for (const auto& [what, block] : blocks)
        if (block.Size > 0 && entry.OffsetToResource < block.End() && block.Offset < end)
          Add(TSeverity::Warning, kOverlap,
              Resource(entries_, i, types_) + " lies over " + what + " (" + Bytes(block.Size, block.Offset) + ")", {i});
    }
    // In the order of their offsets, a resource that begins before the furthest end so far shares
    // bytes with the resource that reaches it: one finding per resource, however many it overlaps.
    std::sort(placed.begin(), placed.end(), [](const TPlaced& a, const TPlaced& b) {
      return a.Offset != b.Offset ? a.Offset < b.Offset : a.Index < b.Index;
    });
    const TPlaced* furthest = nullptr;
    for (const TPlaced& resource : placed) {
      if (furthest && resource.Offset < furthest->End)
        Add(TSeverity::Warning, kOverlap,
            Resource(entries_, resource.Index, types_) + " shares bytes with " +
                Resource(entries_, furthest->Index, types_),
            {std::min(resource.Index, furthest->Index), std::max(resource.Index, furthest->Index)});
      if (!furthest || resource.End > furthest->End) furthest = &resource;
    }
  }

  void Notes() {
    if (const std::optional<std::uint64_t> unused = layout_.UnusedBytes(); unused && *unused > 0)
      Add(TSeverity::Note, kUnusedBytes, std::to_string(*unused) + " bytes are covered by no block and no resource");
    for (std::uint32_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].ResourceSize == 0)
        Add(TSeverity::Note, kZeroSize,
            "resource " + std::to_string(i) + " (" + Quoted(entries_[i], types_) + ") has no bytes", {i});
    if (!layout_.Strings.Refusal && layout_.Header.LocalizedStringSize != layout_.StringBytes().Size)
      Add(TSeverity::Note, kStringSizeMismatch,
          "LocalizedStringSize is " + std::to_string(layout_.Header.LocalizedStringSize) +
              ", the localized strings take " + std::to_string(layout_.StringBytes().Size) + " bytes");
  }

  static constexpr std::size_t kPiece = 256 * 1024;
  const TInputFile& file_;
  const TPackLayout& layout_;
  const std::vector<TPackEntry>& entries_;
  const TTypeTable types_;
  const std::uint64_t limit_;
  const TFindingSink& sink_;
};

}  // namespace

std::string_view SeverityName(TSeverity severity) {
  switch (severity) {
    case TSeverity::Error:
      return "error";
    case TSeverity::Warning:
      return "warning";
    case TSeverity::Note:
      break;
  }
  return "note";
}

bool IsOk(const std::vector<TFinding>& findings) {
  return std::none_of(findings.begin(), findings.end(),
                      [](const TFinding& finding) { return finding.Severity != TSeverity::Note; });
}

void VerifyPack(const TInputFile& file, const TTypeTable& types, const TFindingSink& sink,
                std::uint64_t contentServerLimit) {
  const TPackLayout layout = ReadLayout(file);
  if (const std::optional<TPackRefusal>& refusal = layout.HeaderRefusal) {
    sink(TFinding{
        TSeverity::Error, refusal->Status == TReadStatus::NotAHAKPack ? kNotAPack : kOutOfBounds, refusal->Reason, {}});
    return;
  }
  TChecks(file, layout, types, contentServerLimit, sink).Run();
}

std::vector<TFinding> VerifyPack(const TInputFile& file, const TTypeTable& types, std::uint64_t contentServerLimit) {
  std::vector<TFinding> findings;
  VerifyPack(
      file, types, [&](TFinding finding) { findings.push_back(std::move(finding)); }, contentServerLimit);
  return findings;
}

}  // namespace tarnwick::analysis
