// Reads a HAK pack by its offsets, one block at a time, checking every count, offset and size
// against the file's length before anything is allocated or read.
#include "format/PackReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "format/Bytes.h"
#include "format/Text.h"

namespace tarnwick {
namespace {

// A signature field as text: up to its first NUL, ASCII letters in capitals.
std::string SignatureText(const TCursor& header, std::uint32_t offset) {
  return ToUpperAscii(header.TextToNul(offset, kFieldSize));
}

bool IsFamilyFileType(const TCursor& header) {
  const std::string text = SignatureText(header, kOffFileType);
  return std::any_of(std::begin(kFamilyFileTypes), std::end(kFamilyFileTypes),
                     [&](const char* type) { return text == type; });
}

std::optional<TPackVersion> VersionOf(const TCursor& header) {
  const std::string text = SignatureText(header, kOffFileVersion);
  if (text == kFileVersion) return TPackVersion::V10;
  if (text == kE1FileVersion) return TPackVersion::E10;
  if (text == kV11FileVersion) return TPackVersion::V11;
  return std::nullopt;
}

// The header's eight fields in their order.
constexpr const char* kHeaderFieldNames[] = {"FileType",        "FileVersion",
                                             "LanguageCount",   "LocalizedStringSize",
                                             "EntryCount",      "OffsetToLocalizedString",
                                             "OffsetToKeyList", "OffsetToResourceList"};

// Reads localized string `index`, whose entry begins at `offset`, or tells why it cannot be read.
std::optional<TLocalizedString> ReadLocalizedString(const TInputFile& file, std::uint32_t index, std::uint64_t offset,
                                                    std::optional<TRefusal>& refusal) {
  const std::uint64_t fileSize = file.Size();
  // The first entry lies where the header says; a further one is missing when the list is shorter
  // than LanguageCount.
  const char* placedBy = index == 0 ? "OffsetToLocalizedString" : "LanguageCount";
  const std::string what = index == 0 ? "the description" : "localized string " + std::to_string(index);
  if (!Fits(offset, kStringEntryHeaderSize, fileSize)) {
    refusal = Outside(kBlockLocalizedStrings, index, placedBy, placedBy, offset, kStringEntryHeaderSize, fileSize,
                      what + " (" + (index == 0 ? "OffsetToLocalizedString " : "at ") + std::to_string(offset) +
                          ") lies past the end of the file");
    return std::nullopt;
  }
  std::array<unsigned char, kStringEntryHeaderSize> bytes{};
  file.ReadAt(offset, bytes);
  const TCursor fields(bytes, offset);
  TLocalizedString entry;
  entry.Offset = offset;
  entry.LanguageID = fields.U32(kOffLanguageID);
  entry.StringSize = fields.U32(kOffStringSize);
  const std::uint64_t textAt = offset + kStringEntryHeaderSize;
  if (!Fits(textAt, entry.StringSize, fileSize)) {
    refusal =
        Outside(kBlockLocalizedStrings, index, "StringSize", "StringSize", textAt, entry.StringSize, fileSize,
                what + " (StringSize " + std::to_string(entry.StringSize) + ") runs past the end of the file");
    return std::nullopt;
  }
  entry.Text.resize(entry.StringSize);
  file.ReadAt(textAt, std::span(reinterpret_cast<unsigned char*>(entry.Text.data()), entry.Text.size()));
  return entry;
}

}  // namespace

const char* VersionName(TPackVersion version) {
  switch (version) {
    case TPackVersion::V10:
      break;
    case TPackVersion::E10:
      return kE1FileVersion;
    case TPackVersion::V11:
      return kV11FileVersion;
  }
  return kFileVersion;
}

std::uint32_t KeyEntrySize(TPackVersion version) {
  return version == TPackVersion::E10   ? kE1KeyEntrySize
         : version == TPackVersion::V11 ? kLongKeyEntrySize
                                        : kKeyEntrySize;
}

std::uint32_t ResourceEntrySize(TPackVersion version) {
  return version == TPackVersion::E10 ? kE1ResourceEntrySize : kResourceEntrySize;
}

std::uint32_t NameSize(TPackVersion version) { return version == TPackVersion::V11 ? kLongResRefSize : kResRefSize; }

bool IsHAKV10(const TPackFormat& format) {
  return format.Version == TPackVersion::V10 && ToUpperAscii(format.FileType) == kFileType;
}

TRead<THeader> ReadHeader(const TInputFile& file) {
  const std::uint64_t fileSize = file.Size();
  std::array<unsigned char, kPublishedHeaderSize> bytes{};
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(file.ReadSomeAt(0, bytes), fileSize));
  const TCursor at{std::span<const unsigned char>(bytes).first(got)};

  TRefusal refusal;
  refusal.Block = kBlockHeader;
  refusal.FileSize = fileSize;
  const bool typeRight = at.Holds(kOffFileType, kFieldSize) && IsFamilyFileType(at);
  const std::optional<TPackVersion> version =
      at.Holds(kOffFileVersion, kFieldSize) ? VersionOf(at) : std::nullopt;
  if (!typeRight || !version) {
    refusal.Kind = TRefusalKind::NotThisFormat;
    refusal.Field = typeRight ? "FileVersion" : "FileType";
    refusal.Offset = typeRight ? kOffFileVersion : kOffFileType;
    refusal.Size = kFieldSize;
    refusal.Reason = kNotAPackReason;
    return refusal;
  }
  if (!at.Holds(0, kHeaderFieldsSize)) {
    refusal.Field = kHeaderFieldNames[got / kFieldSize];
    refusal.Size = kHeaderFieldsSize;
    refusal.Reason = "the header is cut short: the file has only " + std::to_string(fileSize) + " bytes";
    return refusal;
  }
  // E1.0 places its lists by the same fields and identifies the pack by the OID behind them.
  if (*version == TPackVersion::E10 && !at.Holds(kOffOid, kOidSize)) {
    refusal.Field = "OID";
    refusal.Offset = kOffOid;
    refusal.Size = kOidSize;
    refusal.Reason = "the header is cut short before its OID: the file has only " + std::to_string(fileSize) + " bytes";
    return refusal;
  }
  if (*version == TPackVersion::V11 && at.Holds(kOffV11Flags, kFieldSize) && at.U32(kOffV11Flags) != 0) {
    refusal.Kind = TRefusalKind::NotThisFormat;
    refusal.Field = "Flags";
    refusal.Offset = kOffV11Flags;
    refusal.Size = kFieldSize;
    refusal.Reason = "an encrypted V1.1 pack: its lists and resources cannot be read without its key";
    return refusal;
  }

  THeader header;
  header.FileType = at.Text(kOffFileType, kFieldSize);
  header.FileVersion = at.Text(kOffFileVersion, kFieldSize);
  header.Format = {header.FileType, header.FileVersion, *version};
  header.LanguageCount = at.U32(kOffLanguageCount);
  header.LocalizedStringSize = at.U32(kOffLocalizedStringSize);
  header.EntryCount = at.U32(kOffEntryCount);
  header.OffsetToLocalizedString = at.U32(kOffOffsetToLocalizedString);
  header.OffsetToKeyList = at.U32(kOffOffsetToKeyList);
  header.OffsetToResourceList = at.U32(kOffOffsetToResourceList);
  // The fields behind the eight, as far as the file holds them.
  auto optionalField = [&](std::uint32_t offset) {
    return at.Holds(offset, kFieldSize) ? std::optional(at.U32(offset)) : std::nullopt;
  };
  header.BuildYear = optionalField(kOffBuildYear);
  header.BuildDay = optionalField(kOffBuildDay);
  header.DescriptionStrRef = optionalField(kOffDescriptionStrRef);
  if (*version == TPackVersion::E10) at.Copy(kOffOid, header.Oid.emplace());
  header.FileSize = fileSize;

  // The reserved bytes end where the header does, or earlier where a list the pack has begins.
  std::uint64_t end = got;
  auto endBefore = [&](bool present, std::uint32_t offset) {
    if (present && offset >= kHeaderFieldsSize) end = std::min<std::uint64_t>(end, offset);
  };
  endBefore(header.LanguageCount > 0, header.OffsetToLocalizedString);
  endBefore(ListedEntryCount(header) > 0, header.OffsetToKeyList);
  endBefore(ListedEntryCount(header) > 0, header.OffsetToResourceList);
  header.Extent = end;
  if (end > kPublishedFieldsSize) {
    const std::span<const unsigned char> reserved = at.Span(kPublishedFieldsSize, end - kPublishedFieldsSize);
    header.Reserved.assign(reserved.begin(), reserved.end());
  }
  return header;
}

std::uint32_t ListedEntryCount(const THeader& header) {
  return static_cast<std::int32_t>(header.EntryCount) > 0 ? header.EntryCount : 0;
}

TLocalizedStrings ReadLocalizedStrings(const TInputFile& file, const THeader& header) {
  TLocalizedStrings list;
  std::uint64_t offset = header.OffsetToLocalizedString;
  for (std::uint32_t i = 0; i < header.LanguageCount; ++i) {
    std::optional<TLocalizedString> entry = ReadLocalizedString(file, i, offset, list.Refusal);
    if (!entry) break;
    offset += kStringEntryHeaderSize + std::uint64_t{entry->StringSize};
    list.Value.push_back(std::move(*entry));
  }
  return list;
}

TRead<std::string> ReadDescription(const TInputFile& file, const THeader& header) {
  // Packers that are given no description write no string, and their string offset points at
  // whatever follows the header (often the key list): it is not followed.
  if (header.LanguageCount == 0) return {};
  std::optional<TRefusal> refusal;
  std::optional<TLocalizedString> first = ReadLocalizedString(file, 0, header.OffsetToLocalizedString, refusal);
  if (!first) return std::move(*refusal);
  std::string& text = first->Text;
  text.resize(std::min(text.size(), text.find('\0')));
  return std::move(text);
}

namespace {

// The entry of one key and its resource list slot, each a cursor over its whole entry.
TPackEntry EntryFrom(TPackVersion version, const TCursor& key, const TCursor& slot) {
  TPackEntry entry;
  key.Copy(kOffResRef, std::span(entry.ResRef).first(NameSize(version)));
  entry.ResType = key.U32(version == TPackVersion::V11 ? kOffLongResType : kOffResType);  // not the ResID before it
  entry.OffsetToResource = slot.U32(kOffOffsetToResource);
  entry.ResourceSize = slot.U32(kOffResourceSize);
  if (version == TPackVersion::E10) {
    key.Copy(kOffSha1, entry.Stored.Sha1.emplace());
    entry.Stored.StoredSize = entry.ResourceSize;
    entry.Stored.CompressionType = slot.U32(kOffCompressionType);
    entry.ResourceSize = slot.U32(kOffUncompressedSize);
    // A type the layout does not have; a buffer's algorithm is read with its header.
    if (entry.Stored.CompressionType > kCompressionTypeBuffer) entry.Stored.Compression = TCompression::Unknown;
  }
  return entry;
}

// Entry `i` of a piece of entries of `size` bytes each.
TCursor EntryIn(const TCursor& piece, std::uint32_t i, std::uint32_t size) {
  return *piece.At(std::uint64_t{i} * size, size);
}

}  // namespace

std::optional<TRefusal> ReadEntryListPieces(const TInputFile& file, const THeader& header,
                                                const TEntryPieceSink& take) {
  const std::uint64_t fileSize = file.Size();
  const std::uint32_t count = ListedEntryCount(header);
  if (count == 0) return std::nullopt;
  const TPackVersion version = header.Format.Version;
  const std::uint32_t keySize = KeyEntrySize(version), slotSize = ResourceEntrySize(version);

  const std::uint64_t keysSize = std::uint64_t{count} * keySize;
  if (!Fits(header.OffsetToKeyList, keysSize, fileSize))
    return Outside(kBlockKeyList, 0, "OffsetToKeyList", "EntryCount", header.OffsetToKeyList, keysSize, fileSize,
                   "the key list (" + std::to_string(count) + " entries at " + std::to_string(header.OffsetToKeyList) +
                       ") runs past the end of the file");
  const std::uint64_t slotsSize = std::uint64_t{count} * slotSize;
  if (!Fits(header.OffsetToResourceList, slotsSize, fileSize))
    return Outside(kBlockResourceList, 0, "OffsetToResourceList", "EntryCount", header.OffsetToResourceList,
                   slotsSize, fileSize,
                   "the resource list (" + std::to_string(count) + " entries at " +
                       std::to_string(header.OffsetToResourceList) + ") runs past the end of the file");

  std::vector<unsigned char> keys, slots;
  std::vector<TPackEntry> entries;
  // A piece of both lists in holes of a sparse file is zeroed entries, not read.
  const std::vector<unsigned char> zeros(std::max(keySize, slotSize), 0);
  const TCursor zero(zeros);
  const TPackEntry zeroed = EntryFrom(version, *zero.At(0, keySize), *zero.At(0, slotSize));
  for (std::uint32_t first = 0; first < count; first += kEntryPiece) {
    const std::uint32_t size = std::min(kEntryPiece, count - first);
    const std::uint64_t keysAt = header.OffsetToKeyList + std::uint64_t{first} * keySize;
    const std::uint64_t slotsAt = header.OffsetToResourceList + std::uint64_t{first} * slotSize;
    if (file.IsHole(keysAt, std::uint64_t{size} * keySize) && file.IsHole(slotsAt, std::uint64_t{size} * slotSize)) {
      entries.assign(size, zeroed);
      take(entries, first);
      continue;
    }
    keys.resize(std::size_t{size} * keySize);
    slots.resize(std::size_t{size} * slotSize);
    file.ReadAt(keysAt, keys);
    file.ReadAt(slotsAt, slots);
    entries.resize(size);  // each entry is written whole below
    const TCursor keyPiece(keys, keysAt), slotPiece(slots, slotsAt);
    for (std::uint32_t i = 0; i < size; ++i)
      entries[i] = EntryFrom(version, EntryIn(keyPiece, i, keySize), EntryIn(slotPiece, i, slotSize));
    take(entries, first);
  }
  return std::nullopt;
}

TPackEntry ReadEntryAt(const TInputFile& file, const THeader& header, std::uint32_t index) {
  const TPackVersion version = header.Format.Version;
  std::vector<unsigned char> key(KeyEntrySize(version)), slot(ResourceEntrySize(version));
  file.ReadAt(header.OffsetToKeyList + std::uint64_t{index} * key.size(), key);
  file.ReadAt(header.OffsetToResourceList + std::uint64_t{index} * slot.size(), slot);
  return EntryFrom(version, TCursor(key), TCursor(slot));
}

TRead<std::vector<TPackEntry>> ReadEntryLists(const TInputFile& file, const THeader& header) {
  std::vector<TPackEntry> entries;
  std::optional<TRefusal> refusal =
      ReadEntryListPieces(file, header, [&](std::span<const TPackEntry> piece, std::uint32_t first) {
        if (first == 0) entries.reserve(ListedEntryCount(header));  // the lists lie inside the file
        entries.insert(entries.end(), piece.begin(), piece.end());
      });
  if (refusal) return std::move(*refusal);
  return entries;
}

std::optional<TRefusal> ResourceRefusal(const TPackEntry& entry, std::uint32_t index, std::uint64_t fileSize) {
  if (Fits(entry.OffsetToResource, entry.StoredSize(), fileSize)) return std::nullopt;
  return Outside(kBlockResource, index, "OffsetToResource", "ResourceSize", entry.OffsetToResource,
                 entry.StoredSize(), fileSize,
                 "resource " + std::to_string(index) + " (" + VisibleText(Cp1252ToUtf8(NameFromResRef(entry.ResRef))) +
                     ", " + std::to_string(entry.StoredSize()) + " bytes at " + std::to_string(entry.OffsetToResource) +
                     ") runs past the end of the file");
}

void ReadBufferAlgorithms(const TInputFile& file, std::span<TPackEntry> entries) {
  for (TPackEntry& entry : entries) {
    if (entry.Stored.CompressionType != kCompressionTypeBuffer) continue;
    if (!Fits(entry.OffsetToResource, entry.StoredSize(), file.Size())) continue;
    try {
      entry.Stored.Compression =
          ReadBufferHeader(file, entry.OffsetToResource, entry.StoredSize(), entry.ResourceSize).Algorithm;
    } catch (const TBadCompressedData&) {
      entry.Stored.Compression = TCompression::Unknown;
    }
  }
}

TRead<std::vector<TPackEntry>> ReadEntries(const TInputFile& file, const THeader& header) {
  TRead<std::vector<TPackEntry>> lists = ReadEntryLists(file, header);
  if (lists.Refused()) return lists;
  std::vector<TPackEntry>& entries = lists.Value;
  for (std::uint32_t i = 0; i < entries.size(); ++i)
    if (std::optional<TRefusal> refusal = ResourceRefusal(entries[i], i, file.Size()))
      return std::move(*refusal);
  ReadBufferAlgorithms(file, entries);
  return lists;
}

TPackRead ReadPack(const std::filesystem::path& path) {
  TInputFile file(path);
  TRead<THeader> header = ReadHeader(file);
  if (header.Refused()) return std::move(*header.Refusal);
  TRead<std::string> description = ReadDescription(file, header.Value);
  if (description.Refused()) return std::move(*description.Refusal);
  TRead<std::vector<TPackEntry>> entries = ReadEntries(file, header.Value);
  if (entries.Refused()) return std::move(*entries.Refusal);
  TPackContents pack;
  pack.Format = header.Value.Format;
  pack.Oid = header.Value.Oid;
  pack.StoredDescription = std::move(description.Value);
  pack.Entries = std::move(entries.Value);
  pack.Stamp = file.Stamp();
  pack.Description = InsertCRs(pack.StoredDescription);
  return pack;
}

}  // namespace tarnwick

namespace tarnwick {

void ReadResourceChunks(const TInputFile& file, const TPackEntry& entry,
                        const std::function<bool(std::span<const unsigned char>)>& take) {
  if (entry.Stored.InBuffer()) {
    // Decoded as it is read, in the decoder's pieces; `take` ends the decoding when it has enough.
    struct TEnough {};
    try {
      DecompressBuffer(file, entry.OffsetToResource, entry.StoredSize(), entry.ResourceSize,
                       [&](std::span<const unsigned char> piece) {
                         if (!take(piece)) throw TEnough{};
                       });
    } catch (const TEnough&) {
    }
    return;
  }
  std::vector<unsigned char> buffer(std::min<std::uint64_t>(entry.ResourceSize, kResourceChunkSize));
  std::uint64_t done = 0;
  while (done < entry.ResourceSize) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), entry.ResourceSize - done));
    file.ReadAt(std::uint64_t{entry.OffsetToResource} + done, std::span(buffer.data(), piece));
    done += piece;
    if (!take(std::span<const unsigned char>(buffer.data(), piece))) return;
  }
}

void TResourceReader::Read(const TPackEntry& entry, const std::function<bool(std::span<const unsigned char>)>& take) {
  const std::uint64_t offset = entry.OffsetToResource, size = entry.ResourceSize;
  if (size > kWindowSize || entry.Stored.InBuffer()) return ReadResourceChunks(file_, entry, take);
  if (offset < windowStart_ || offset + size > windowStart_ + window_.size()) {
    window_.resize(kWindowSize);
    window_.resize(file_.ReadSomeAt(offset, window_));
    windowStart_ = offset;
    if (window_.size() < size) return ReadResourceChunks(file_, entry, take);  // which tells the short read
  }
  if (size > 0) take(std::span<const unsigned char>(window_.data() + (offset - windowStart_), size));
}

std::vector<unsigned char> ReadResourceBytes(const TInputFile& file, const TPackEntry& entry, std::uint64_t limit) {
  std::vector<unsigned char> bytes;
  if (!entry.Stored.InBuffer())
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.ResourceSize, limit)));
  ReadResourceChunks(file, entry, [&](std::span<const unsigned char> piece) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - bytes.size()));
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(wanted));
    return bytes.size() < limit;
  });
  return bytes;
}

TResourceSpan SpanOf(const TPackEntry& entry) {
  return {entry.OffsetToResource, entry.StoredSize(), entry.ResourceSize, entry.Stored.CompressionType};
}

std::size_t TResourceSpanHash::operator()(const TResourceSpan& span) const {
  const std::uint64_t a = (std::uint64_t{span.Offset} << 32) | span.StoredSize;
  const std::uint64_t b = (std::uint64_t{span.ResourceSize} << 32) | span.CompressionType;
  return std::hash<std::uint64_t>{}(a)*1000003u ^ std::hash<std::uint64_t>{}(b);
}

bool TReadBudget::Take(const TInputFile& file, std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  std::uint64_t& used = used_[&file];
  const std::uint64_t share = kMultiple * file.Size();
  const std::uint64_t fromShare = std::min(bytes, share - std::min(share, used));
  const std::uint64_t fromShared = bytes - fromShare;
  if (fromShared > kShared - sharedUsed_) return false;
  used += fromShare;
  sharedUsed_ += fromShared;
  return true;
}

std::string TReadBudget::Refusal(const TInputFile& file) {
  return "the resources read of \"" + Utf8Of(file.Path()) + "\" would give more than its " +
         std::to_string(file.Size()) + " bytes can honestly hold (" + std::to_string(kMultiple) +
         " times as many, and " + std::to_string(kShared) + " bytes more for all packs read)";
}

namespace {

template <typename TBuffer>
TBuffer ReadWhole(const TInputFile& file, const TPackEntry& entry, std::string_view name, const TContentLimit& limit,
                  TReadBudget* budget) {
  if (entry.ResourceSize > limit.Bytes)
    throw TResourceTooLarge("\"" + std::string(name) + "\" declares " + std::to_string(entry.ResourceSize) +
                            " bytes, more than the " + std::to_string(limit.Bytes) + " " + std::string(limit.What) +
                            " is read up to");
  if (budget && !budget->Take(file, entry.ResourceSize))
    throw TResourceTooLarge("\"" + std::string(name) + "\" (" + std::to_string(entry.ResourceSize) +
                            " bytes) is not read: " + TReadBudget::Refusal(file));
  TBuffer bytes;
  bytes.reserve(entry.ResourceSize);
  ReadResourceChunks(file, entry, [&](std::span<const unsigned char> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return true;
  });
  return bytes;
}

}  // namespace

std::vector<unsigned char> ReadResourceContents(const TInputFile& file, const TPackEntry& entry, std::string_view name,
                                                const TContentLimit& limit, TReadBudget* budget) {
  return ReadWhole<std::vector<unsigned char>>(file, entry, name, limit, budget);
}

std::string ReadResourceText(const TInputFile& file, const TPackEntry& entry, std::string_view name,
                             const TContentLimit& limit, TReadBudget* budget) {
  return ReadWhole<std::string>(file, entry, name, limit, budget);
}

}  // namespace tarnwick
