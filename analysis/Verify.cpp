// The checks behind VerifyPack, on the layout read through the one reader.
#include "analysis/Verify.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "analysis/Layout.h"
#include "analysis/Stack.h"
#include "format/Bytes.h"
#include "format/Compression.h"
#include "format/PackReader.h"
#include "platform/Directory.h"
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
std::string Resource(const TPackEntry& entry, std::uint32_t index, const TTypeTable& types) {
  return "resource " + std::to_string(index) + " (" + Quoted(entry, types) + ", " +
         Bytes(entry.StoredSize(), entry.OffsetToResource) + ")";
}

// Why a name cannot be a file name in a chosen directory, or is one that shells and file managers
// show garbled (a control byte), or nothing.
std::optional<std::string> UnsafeNameReason(const std::string& name) { return UnsafeFileNameReason(name); }

bool NonAscii(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The checks read the lists a piece at a time, as often as there are checks that find something,
// and keep only what the checks across resources need: the names that were seen (once each) and
// the resources that have bytes inside the file (12 bytes each). A list of a hundred million
// zeroed entries costs one name and no span.
class TChecks {
 public:
  TChecks(const TInputFile& file, const TPackLayout& layout, const TTypeTable& types, std::uint64_t limit,
          const TFindingSink& sink, const TFindingWanted& wanted)
      : file_(file), layout_(layout), types_(types), limit_(limit), sink_(sink), wanted_(wanted) {}

  // The checks run in the order of the severities they find (errors, warnings, notes), so the
  // findings go to the sink in that order as they are found and none is held.
  void Run() {
    Gather();
    Bounds();
    Contents();
    Duplicates();
    if (any_.Unsafe) ForEach([&](std::uint32_t i, const TPackEntry& entry) { UnsafeName(i, entry); });
    if (any_.NonAscii) ForEach([&](std::uint32_t i, const TPackEntry& entry) { NonAsciiName(i, entry); });
    if (any_.Reserved) ForEach([&](std::uint32_t i, const TPackEntry& entry) { ReservedName(i, entry); });
    Overlaps();
    if (any_.Unknown)
      ForEach([&](std::uint32_t i, const TPackEntry& entry) {
        if (!ResTypeToExt(entry.ResType, types_) && !Bare(TSeverity::Warning, kUnknownType))
          Add(TSeverity::Warning, kUnknownType,
              "resource " + std::to_string(i) + " (" + Quoted(entry, types_) + ") has the type " +
                  std::to_string(entry.ResType) + ", which is not in the type table",
              {i});
      });
    if (any_.OverLimit)
      ForEach([&](std::uint32_t i, const TPackEntry& entry) {
        if (entry.ResourceSize > limit_ && !Bare(TSeverity::Warning, kOverContentServerLimit))
          Add(TSeverity::Warning, kOverContentServerLimit,
              Resource(entry, i, types_) + " is over the " + std::to_string(limit_) +
                  " bytes the content server hands out by default",
              {i});
      });
    if (layout_.Header.FileSize >= kSigned32Limit)
      Add(TSeverity::Warning, kOver2GiB,
          "the pack is " + std::to_string(layout_.Header.FileSize) +
              " bytes long: readers that take offsets as signed 32-bit numbers fail on it");
    Notes();
  }

 private:
  // A resource with bytes inside the file, where it lies.
  struct TPlaced {
    std::uint32_t Offset, Size, Index;
    std::uint64_t End() const { return std::uint64_t{Offset} + Size; }
  };

  void Add(TSeverity severity, const char* code, std::string message, TResourceIndices resources = {}) {
    sink_(TFinding{severity, code, std::move(message), std::move(resources)});
  }

  // A finding of `code` that the sink does not want whole goes to it bare: true then, and the
  // caller builds nothing.
  bool Bare(TSeverity severity, const char* code) {
    if (!wanted_ || (code != unwanted_ && wanted_(code))) return false;
    unwanted_ = code;
    sink_(TFinding{severity, code, {}, {}});
    return true;
  }

  template <typename TTake>
  void ForEach(const TTake& take) const {
    ForEachEntry(file_, layout_, take);
  }

  bool Inside(const TPackEntry& entry) const {
    return Fits(entry.OffsetToResource, entry.StoredSize(), layout_.Header.FileSize);
  }

  // One read of the lists for what the checks across resources need and for which checks of
  // single resources find anything.
  void Gather() {
    placed_.reserve(layout_.PlacedCount);
    ForEach([&](std::uint32_t i, const TPackEntry& entry) {
      auto [number, added] = keys_.Insert(KeyOf(entry));
      if (added) {
        firstOfKey_.push_back(i);
      } else {
        TResourceIndices& indices = repeated_[firstOfKey_[number]];
        if (indices.empty()) indices.push_back(firstOfKey_[number]);
        indices.push_back(i);
      }
      if (entry.StoredSize() > 0 && Inside(entry)) placed_.push_back({entry.OffsetToResource, entry.StoredSize(), i});
      if (!any_.Unsafe || !any_.NonAscii || !any_.Reserved) {
        const std::string name = NameFromResRef(entry.ResRef);
        any_.Unsafe = any_.Unsafe || UnsafeNameReason(name).has_value();
        any_.NonAscii = any_.NonAscii || NonAscii(name);
        any_.Reserved = any_.Reserved || WindowsReservedNameReason(name).has_value();
      }
      any_.Unknown = any_.Unknown || !ResTypeToExt(entry.ResType, types_);
      any_.OverLimit = any_.OverLimit || entry.ResourceSize > limit_;
      any_.ZeroSize = any_.ZeroSize || entry.ResourceSize == 0;
    });
  }

  void Bounds() {
    if (layout_.Strings.Refusal) Add(TSeverity::Error, kOutOfBounds, layout_.Strings.Refusal->Reason);
    if (layout_.ListRefusal) Add(TSeverity::Error, kOutOfBounds, layout_.ListRefusal->Reason);
    if (layout_.ResourceRefusalCount == 0) return;
    ForEach([&](std::uint32_t i, const TPackEntry& entry) {
      if (Inside(entry) || Bare(TSeverity::Error, kOutOfBounds)) return;
      if (std::optional<TRefusal> refusal = ResourceRefusal(entry, i, layout_.Header.FileSize))
        Add(TSeverity::Error, kOutOfBounds, std::move(refusal->Reason), {i});
    });
  }

  // What reading one span of resource bytes found: its digest, or why it has none.
  struct TSpanRead {
    std::optional<TSha1Digest> Sum;
    std::string Bad;        // a buffer that does not decode, or plain bytes of another size
    bool TooLarge = false;  // not read: past what the budget has left
  };

  TSpanRead ReadSpan(const TPackEntry& entry) {
    TSpanRead read;
    TSha1 digest;
    const auto feed = [&](std::span<const unsigned char> bytes) { digest.Update(std::as_bytes(bytes)); };
    try {
      if (entry.Stored.CompressionType > kCompressionTypeBuffer)
        throw TBadCompressedData("its compression type is " + std::to_string(entry.Stored.CompressionType) +
                                 ", neither 0 (none) nor 1 (a compressed buffer)");
      if (!entry.Stored.InBuffer() && entry.StoredSize() != entry.ResourceSize)
        throw TBadCompressedData("it is stored uncompressed in " + std::to_string(entry.StoredSize()) +
                                 " bytes, but declared " + std::to_string(entry.ResourceSize) + " bytes long");
      if (!budget_.Take(file_, entry.ResourceSize)) {
        read.TooLarge = true;
        return read;
      }
      if (entry.Stored.InBuffer()) {
        DecompressBuffer(file_, entry.OffsetToResource, entry.StoredSize(), entry.ResourceSize, feed);
      } else {
        piece_.resize(std::min<std::size_t>(kPiece, entry.ResourceSize));
        for (std::uint64_t done = 0; done < entry.ResourceSize;) {
          const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, entry.ResourceSize - done));
          file_.ReadAt(entry.OffsetToResource + done, std::span(piece_.data(), part));
          feed(std::span(piece_.data(), part));
          done += part;
        }
      }
    } catch (const TBadCompressedData& bad) {
      read.Bad = bad.what();
      return read;
    }
    read.Sum = digest.Final();
    return read;
  }

  // E1.0's resources against their digests: each span read once, a compressed one decoded as it
  // is read, bounded by its declared size; entries that share a span share what was found of it,
  // and all the spans together are bounded by the budget of what the file can honestly hold.
  void Contents() {
    if (layout_.Header.Format.Version != TPackVersion::E10) return;
    std::unordered_map<TResourceSpan, TSpanRead, TResourceSpanHash> spans;
    ForEach([&](std::uint32_t i, const TPackEntry& entry) {
      if (!Inside(entry)) return;
      const TResourceSpan span = SpanOf(entry);
      auto found = spans.find(span);
      if (found == spans.end()) found = spans.emplace(span, ReadSpan(entry)).first;
      const TSpanRead& read = found->second;
      if (read.TooLarge) {
        if (!Bare(TSeverity::Error, kTooLargeToCheck))
          Add(TSeverity::Error, kTooLargeToCheck,
              Resource(entry, i, types_) + " declares " + std::to_string(entry.ResourceSize) +
                  " bytes and is not read: " + TReadBudget::Refusal(file_),
              {i});
        return;
      }
      if (!read.Sum) {
        if (!Bare(TSeverity::Error, kBadCompressedData))
          Add(TSeverity::Error, kBadCompressedData, Resource(entry, i, types_) + ": " + read.Bad, {i});
        return;
      }
      const TSha1Digest& sum = *read.Sum;
      if (entry.Stored.Sha1 && !std::equal(sum.begin(), sum.end(), entry.Stored.Sha1->begin()) &&
          !Bare(TSeverity::Error, kSha1Mismatch)) {
        TSha1Digest stored{};
        std::copy(entry.Stored.Sha1->begin(), entry.Stored.Sha1->end(), stored.begin());
        Add(TSeverity::Error, kSha1Mismatch,
            Resource(entry, i, types_) + ": its stored SHA-1 is " + Sha1Hex(stored) + ", its uncompressed bytes have " +
                Sha1Hex(sum),
            {i});
      }
    });
  }

  // Keys held more than once, in the order of their first resource.
  void Duplicates() {
    for (auto& [index, indices] : repeated_) {
      if (Bare(TSeverity::Warning, kDuplicateName)) continue;
      // Of a name held by very many, the message names the first few: a hostile pack of a million
      // namesakes would otherwise make one message of megabytes.
      constexpr std::size_t kListed = 100;
      std::string list;
      std::size_t listed = 0;
      for (auto it = indices.begin(); listed < std::min(indices.size(), kListed); ++it, ++listed)
        list += (list.empty() ? "" : ", ") + std::to_string(*it);
      if (indices.size() > kListed) list += " and " + std::to_string(indices.size() - kListed) + " more";
      std::string message = std::to_string(indices.size()) + " resources are named " +
                            Quoted(ReadEntryAt(file_, layout_.Header, index), types_) +
                            " (letter case ignored): " + list + "; the game and the editor see only one";
      Add(TSeverity::Warning, kDuplicateName, std::move(message), std::move(indices));
    }
    repeated_.clear();
  }

  void UnsafeName(std::uint32_t i, const TPackEntry& entry) {
    const std::string name = NameFromResRef(entry.ResRef);
    if (std::optional<std::string> reason = UnsafeNameReason(name); reason && !Bare(TSeverity::Warning, kUnsafeName))
      Add(TSeverity::Warning, kUnsafeName,
          "resource " + std::to_string(i) + "'s name \"" + Cp1252ToUtf8(name) + "\" cannot be extracted: " + *reason,
          {i});
  }

  // A name that cannot be extracted anywhere is told as unsafe-name alone.
  void ReservedName(std::uint32_t i, const TPackEntry& entry) {
    const std::string name = NameFromResRef(entry.ResRef);
    if (UnsafeNameReason(name)) return;
    if (std::optional<std::string> reason = WindowsReservedNameReason(name);
        reason && !Bare(TSeverity::Warning, kWindowsReservedName))
      Add(TSeverity::Warning, kWindowsReservedName,
          "resource " + std::to_string(i) + "'s name \"" + Cp1252ToUtf8(name) +
              "\" cannot name a file on Windows: " + *reason,
          {i});
  }

  // Readers that take names as ASCII refuse the whole pack for one such name.
  void NonAsciiName(std::uint32_t i, const TPackEntry& entry) {
    const std::string name = NameFromResRef(entry.ResRef);
    const auto outside =
        std::find_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (outside == name.end() || Bare(TSeverity::Warning, kNonAsciiName)) return;
    constexpr char kHex[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(*outside);
    Add(TSeverity::Warning, kNonAsciiName,
        "resource " + std::to_string(i) + "'s name \"" + Cp1252ToUtf8(name) + "\" holds the byte 0x" + kHex[c >> 4] +
            kHex[c & 0xF] + ", outside ASCII: some readers refuse the whole pack for it",
        {i});
  }

  TPackEntry EntryAt(std::uint32_t index) const { return ReadEntryAt(file_, layout_.Header, index); }

  void Overlaps() {
    // A string list that runs past the end has no extent to speak of.
    const TByteRange strings = layout_.Strings.Refusal ? TByteRange{} : layout_.StringBytes();
    const std::pair<const char*, TByteRange> blocks[] = {{"the header", layout_.HeaderBytes()},
                                                         {"the localized strings", strings},
                                                         {"the key list", layout_.KeyListBytes()},
                                                         {"the resource list", layout_.ResourceListBytes()}};
    // A resource past the end is an error already; only those inside the file are placed, in the
    // order of their indices until the sort.
    for (const TPlaced& resource : placed_)
      for (const auto& [what, block] : blocks)
        if (block.Size > 0 && resource.Offset < block.End() && block.Offset < resource.End() &&
            !Bare(TSeverity::Warning, kOverlap))
          Add(TSeverity::Warning, kOverlap,
              Resource(EntryAt(resource.Index), resource.Index, types_) + " lies over " + what + " (" +
                  Bytes(block.Size, block.Offset) + ")",
              {resource.Index});
    // In the order of their offsets, a resource that begins before the furthest end so far shares
    // bytes with the resource that reaches it: one finding per resource, however many it overlaps.
    std::sort(placed_.begin(), placed_.end(), [](const TPlaced& a, const TPlaced& b) {
      return a.Offset != b.Offset ? a.Offset < b.Offset : a.Index < b.Index;
    });
    const TPlaced* furthest = nullptr;
    std::string furthestText;  // what the messages say of it, read once
    for (const TPlaced& resource : placed_) {
      if (furthest && resource.Offset < furthest->End() && !Bare(TSeverity::Warning, kOverlap)) {
        if (furthestText.empty()) furthestText = Resource(EntryAt(furthest->Index), furthest->Index, types_);
        Add(TSeverity::Warning, kOverlap,
            Resource(EntryAt(resource.Index), resource.Index, types_) + " shares bytes with " + furthestText,
            {std::min(resource.Index, furthest->Index), std::max(resource.Index, furthest->Index)});
      }
      if (!furthest || resource.End() > furthest->End()) {
        furthest = &resource;
        furthestText.clear();
      }
    }
    placed_ = {};
  }

  void Notes() {
    if (const std::optional<std::uint64_t> unused = layout_.UnusedBytes(); unused && *unused > 0)
      Add(TSeverity::Note, kUnusedBytes, std::to_string(*unused) + " bytes are covered by no block and no resource");
    if (any_.ZeroSize)
      ForEach([&](std::uint32_t i, const TPackEntry& entry) {
        if (entry.ResourceSize == 0 && !Bare(TSeverity::Note, kZeroSize))
          Add(TSeverity::Note, kZeroSize,
              "resource " + std::to_string(i) + " (" + Quoted(entry, types_) + ") has no bytes", {i});
      });
    if (!layout_.Strings.Refusal && layout_.Header.LocalizedStringSize != layout_.StringBytes().Size)
      Add(TSeverity::Note, kStringSizeMismatch,
          "LocalizedStringSize is " + std::to_string(layout_.Header.LocalizedStringSize) +
              ", the localized strings take " + std::to_string(layout_.StringBytes().Size) + " bytes");
  }

  static constexpr std::size_t kPiece = 256 * 1024;
  const TInputFile& file_;
  TReadBudget budget_;
  std::vector<unsigned char> piece_;
  const TPackLayout& layout_;
  const TTypeTable types_;
  const std::uint64_t limit_;
  const TFindingSink& sink_;
  const TFindingWanted& wanted_;
  const char* unwanted_ = nullptr;  // the code of the last bare finding

  TKeyNumbers keys_;                                    // every name and type seen, once
  std::vector<std::uint32_t> firstOfKey_;               // by key number, the key's first resource
  std::map<std::uint32_t, TResourceIndices> repeated_;  // by first resource, the keys held more than once
  std::vector<TPlaced> placed_;                         // the resources with bytes inside the file
  struct {
    bool Unsafe = false, NonAscii = false, Reserved = false, Unknown = false, OverLimit = false, ZeroSize = false;
  } any_;  // which checks of single resources find something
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
                std::uint64_t contentServerLimit, const TFindingWanted& wanted) {
  const TPackLayout layout = ReadLayout(file);
  if (const std::optional<TRefusal>& refusal = layout.HeaderRefusal) {
    sink(TFinding{
        TSeverity::Error, refusal->Kind == TRefusalKind::NotThisFormat ? kNotAPack : kOutOfBounds, refusal->Reason, {}});
    return;
  }
  TChecks(file, layout, types, contentServerLimit, sink, wanted).Run();
  // The checks read the lists more than once: a pack written in between could have given each
  // read other entries, and the findings would not agree with one another.
  if (file.WrittenSinceOpened()) throw TFileChanged(file.Path());
}

std::vector<TFinding> VerifyPack(const TInputFile& file, const TTypeTable& types, std::uint64_t contentServerLimit) {
  std::vector<TFinding> findings;
  VerifyPack(
      file, types, [&](TFinding finding) { findings.push_back(std::move(finding)); }, contentServerLimit);
  return findings;
}

}  // namespace tarnwick::analysis
