// The one reader of HAK packs: signature test, then every count, offset and size bounds-checked.
// ReadPack reads a whole pack from one reader per block; the block readers are public so that code
// which reports on a pack's layout goes through the same bounds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/PackLayout.h"
#include "format/Refusal.h"
#include "platform/File.h"

namespace tarnwick {

// Reads the pack at `path`: ReadHeader, ReadDescription, ReadEntries. A file that cannot be opened
// throws TFileError; every other outcome is a result: the pack, or the refusal (NotThisFormat when
// the first eight bytes are no FileType and version of the family, ASCII letters folded; Damaged
// when a block or a resource does not lie inside the file). Nothing beyond the file's length is
// allocated or read.
using TPackRead = TRead<TPackContents>;
TPackRead ReadPack(const std::filesystem::path& path);

// Why a file that is no pack of the family is refused.
inline constexpr char kNotAPackReason[] =
    "not a HAK pack: the file does not begin with \"HAK V1.0\" or another type of the family (ERF, MOD, SAV, NWM)";

// The blocks of a pack that a refusal is about (TRefusal::Block). A refusal names the region
// [Offset, Offset + Size) that the pack asks for and that does not lie inside a file of FileSize
// bytes (for a wrong signature: the field that differs), and the field whose figure puts it
// outside: the offset that places it when the region begins at or past the end, else the count or
// size that makes it too long ("FileType", "OffsetToLocalizedString", "StringSize",
// "LanguageCount", "EntryCount", "OffsetToKeyList", "OffsetToResource", "ResourceSize" ...). For a
// header cut short, the field the file ends in. Index counts the localized string or resource.
inline constexpr char kBlockHeader[] = "header";
inline constexpr char kBlockLocalizedStrings[] = "localized strings";
inline constexpr char kBlockKeyList[] = "key list";
inline constexpr char kBlockResourceList[] = "resource list";
inline constexpr char kBlockResource[] = "resource";

// What every block reader gives: the block, or the refusal of what of it does not lie inside the
// file. A refused header, description or list gives an empty Value; the localized strings give
// those in front of the first that is refused. A file that cannot be read still throws TFileError.

// The header as stored.
struct THeader {
  std::string FileType, FileVersion;  // the four bytes of each, letter case as stored
  TPackFormat Format;                 // the same, with the version they name
  std::uint32_t LanguageCount = 0;
  std::uint32_t LocalizedStringSize = 0;
  std::uint32_t EntryCount = 0;
  std::uint32_t OffsetToLocalizedString = 0;
  std::uint32_t OffsetToKeyList = 0;
  std::uint32_t OffsetToResourceList = 0;
  // The published header's further fields; nothing when the file ends before them.
  std::optional<std::uint32_t> BuildYear, BuildDay, DescriptionStrRef;
  std::optional<TOid> Oid;  // E1.0's, at 44
  // How many bytes from the start belong to the header: up to the end of the published 160-byte
  // header, or up to the end of the file or the first list that the header places behind its eight
  // fields, whichever comes first (at least the eight fields).
  std::uint64_t Extent = 0;
  // The bytes from 44 up to Extent.
  std::vector<unsigned char> Reserved;
  std::uint64_t FileSize = 0;  // the file's length when it was opened
};

// The signature test and the header's fields. Refused NotThisFormat when the first eight bytes are
// not one of kFamilyFileTypes and "V1.0" (a file shorter than eight bytes included), Damaged when
// the file ends inside the first eight fields.
TRead<THeader> ReadHeader(const TInputFile& file);

// How many entries the key list and the resource list hold as the reader takes it: EntryCount,
// or none when EntryCount is not above 0 as a signed number.
std::uint32_t ListedEntryCount(const THeader& header);

// One entry of the localized-string list.
struct TLocalizedString {
  std::uint64_t Offset = 0;  // where the entry begins
  std::uint32_t LanguageID = 0;
  std::uint32_t StringSize = 0;
  std::string Text;  // all StringSize bytes as stored, NULs included
};

// The localized-string list as far as it lies inside the file: the strings in file order, each
// wholly inside the file, and the first entry that is not, after which no further entry can be found.
using TLocalizedStrings = TRead<std::vector<TLocalizedString>>;

// Reads the header's LanguageCount entries one after the other from OffsetToLocalizedString. An
// entry whose fields or text would run past the end of the file is not read: it ends the list and
// is told in Refusal. Memory taken is bounded by the file's length, whatever LanguageCount says.
TLocalizedStrings ReadLocalizedStrings(const TInputFile& file, const THeader& header);

// The description as stored (LF breaks): the first localized string's text up to its first NUL;
// nothing else of the list is read. LanguageCount 0 means no string and an empty description:
// nothing is read and OffsetToLocalizedString is not looked at. Refused when the first string does
// not lie inside the file.
TRead<std::string> ReadDescription(const TInputFile& file, const THeader& header);

// The key list and the resource list, ListedEntryCount entries in key-list order, each resource
// inside the file. Refused for the first list or resource that is not.
TRead<std::vector<TPackEntry>> ReadEntries(const TInputFile& file, const THeader& header);

// The two lists as ReadEntries reads them, without looking at where each resource lies: for code
// that reports on every resource, not only the first that does not fit. Refused when a list does
// not lie inside the file.
TRead<std::vector<TPackEntry>> ReadEntryLists(const TInputFile& file, const THeader& header);

// The entries of the two lists are read kEntryPiece at a time.
inline constexpr std::uint32_t kEntryPiece = 1u << 16;
// Takes one piece of the lists and the index of its first entry.
using TEntryPieceSink = std::function<void(std::span<const TPackEntry> piece, std::uint32_t first)>;
// The two lists as ReadEntryLists reads them, a piece at a time to `take`, in index order: the
// memory of one piece, however many entries the lists hold. Gives the refusal when a list does not
// lie inside the file, before any piece. Throws TFileError.
[[nodiscard]] std::optional<TRefusal> ReadEntryListPieces(const TInputFile& file, const THeader& header,
                                                              const TEntryPieceSink& take);
// Entry `index` of lists that lie inside the file (as ReadEntryListPieces found them). Throws TFileError.
TPackEntry ReadEntryAt(const TInputFile& file, const THeader& header, std::uint32_t index);

// For each resource in a compressed buffer that lies inside the file, the algorithm its buffer's
// header names (TStoredForm::Compression), or Unknown when the header cannot be read or names another
// size than the resource list. One small read a buffer; throws only TFileError.
void ReadBufferAlgorithms(const TInputFile& file, std::span<TPackEntry> entries);

// Why resource `index` does not lie inside a file of `fileSize` bytes (the test ReadEntries makes of
// each); nothing when it does.
std::optional<TRefusal> ResourceRefusal(const TPackEntry& entry, std::uint32_t index, std::uint64_t fileSize);

}  // namespace tarnwick

namespace tarnwick {

// The size of the pieces ReadResourceChunks hands over.
inline constexpr std::size_t kResourceChunkSize = 1 << 20;

// The bytes of resource `entry` of the open pack `file`, as the resource holds them, handed to
// `take` in order, in pieces of at most kResourceChunkSize; `take` returns false to stop early.
// The one way resource bytes are read for looking at them (cat, find, hashes, the previews). A
// resource in a compressed buffer (E1.0) is decoded as it is read, never past its declared size.
// Throws TFileError when the file holds fewer bytes than the entry says, TBadCompressedData (a
// TFileError) when a buffer does not decode to it.
void ReadResourceChunks(const TInputFile& file, const TPackEntry& entry,
                        const std::function<bool(std::span<const unsigned char>)>& take);

// Reads many resources of one open pack for looking at them, as ReadResourceChunks does, through
// a read-ahead window: a resource that follows the one before it in the file is taken from the
// bytes already read, so a sweep over small resources costs about one read of the data, not one
// system call each.
class TResourceReader {
 public:
  // Small enough to stay in the processor's cache between the read and the look at it.
  static constexpr std::size_t kWindowSize = 128 << 10;

  explicit TResourceReader(const TInputFile& file) : file_(file) {}
  void Read(const TPackEntry& entry, const std::function<bool(std::span<const unsigned char>)>& take);

 private:
  const TInputFile& file_;
  std::vector<unsigned char> window_;
  std::uint64_t windowStart_ = 0;
};

// The first `limit` bytes of the resource (all of them when it is shorter), through ReadResourceChunks.
// What is allocated ahead is bounded by the bytes on disk; a compressed resource grows as it decodes.
std::vector<unsigned char> ReadResourceBytes(const TInputFile& file, const TPackEntry& entry,
                                             std::uint64_t limit = UINT64_MAX);

// Where and how a resource's bytes lie. Entries of one span read the same bytes: what is found of
// one holds for all of them, so a pack whose many names share a span is read once, not once a name.
struct TResourceSpan {
  std::uint32_t Offset = 0, StoredSize = 0, ResourceSize = 0, CompressionType = 0;
  bool operator==(const TResourceSpan&) const = default;
};
TResourceSpan SpanOf(const TPackEntry& entry);
struct TResourceSpanHash {
  std::size_t operator()(const TResourceSpan& span) const;
};

// How many bytes the resources of pack files may give when they are read for looking at them
// (digests, searches, comparisons, what they hold): what the files can honestly hold. Each file
// kMultiple times its own size, and all the files of the budget together kShared bytes more.
// Bytes are taken before they are read or decoded, at the size a resource declares, so that a
// small pack that declares gigabytes in its compressed buffers is refused at once, and a resource
// read whole is not read at all. Several threads may take from one budget.
class TReadBudget {
 public:
  static constexpr std::uint64_t kMultiple = 64;
  static constexpr std::uint64_t kShared = std::uint64_t{4} << 20;

  // Takes `bytes` from `file`'s share, and from the shared bytes what its share lacks; false, and
  // nothing taken, when they do not fit.
  bool Take(const TInputFile& file, std::uint64_t bytes);
  // Why a resource of `file` is refused: "the resources read of \"a.hak\" would give more than its
  // 25000 bytes can honestly hold (64 times as many, and 4194304 bytes more for all packs read)".
  static std::string Refusal(const TInputFile& file);

 private:
  std::mutex mutex_;
  std::unordered_map<const TInputFile*, std::uint64_t> used_;  // by file, of its own share
  std::uint64_t sharedUsed_ = 0;
};

// A resource not read because it declares more bytes than the read of it may give: what its
// contents are read up to, or what is left of a TReadBudget. Nothing was allocated or decoded.
class TResourceTooLarge : public TFileError {
 public:
  using TFileError::TFileError;
};

// What one read of a resource's contents gives at most, and how a refusal names that content.
struct TContentLimit {
  std::uint64_t Bytes = 0;
  std::string_view What;  // "a module.ifo", "a 2DA table"
};

// The bytes of resource `entry` of `file` (named `name` in refusals), whole, for reading what it
// holds: the one read that every reader of resource contents takes them through (GFF, 2DA,
// textures, the previews). A compressed resource is decoded, never past its declared size. The
// declared size is held against `limit`, and taken from `budget` when one is given, before a byte
// is allocated or decoded; past either, throws TResourceTooLarge ("\"module.ifo\" declares
// 4294967295 bytes, more than the 16777216 a module.ifo is read up to"). Throws TFileError and
// TBadCompressedData as ReadResourceChunks does.
std::vector<unsigned char> ReadResourceContents(const TInputFile& file, const TPackEntry& entry, std::string_view name,
                                                const TContentLimit& limit, TReadBudget* budget = nullptr);
// The same as text (a table's), read into the string itself.
std::string ReadResourceText(const TInputFile& file, const TPackEntry& entry, std::string_view name,
                             const TContentLimit& limit, TReadBudget* budget = nullptr);

}  // namespace tarnwick
