// What the previews of the windows decide without a window: where a resource's bytes are and how
// many of them are read, which viewer shows them, the hex dump, and what differs between two
// copies (lines of a text, cells of a table).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contents/TwoDA.h"
#include "format/PackLayout.h"
#include "platform/File.h"

namespace tarnwick::contents {

// What a preview shows of a resource too large to decode, and at most of any it shows as hex.
inline constexpr std::size_t kHexPreviewBytes = 64 << 10;

// Where the bytes of a previewed resource are: a resource of a pack as the version read, a loose
// file (a resource injected into the editor's pack and not saved yet), or bytes made here (a merged
// table before it is written).
struct TPreviewSource {
  std::string Title;  // "sword.mdl in base.hak", UTF-8
  std::string Ext;    // the extension of its type, lower case; empty for a type without one
  std::filesystem::path Path;
  std::optional<TFileStamp> Stamp;  // the version of the pack; nothing for a loose file
  TPackEntry Entry;                 // where in the pack; unused for a loose file
  std::shared_ptr<const std::string> Bytes;  // when set, the resource itself: Path and Entry are unused
};

struct TPreviewBytes {
  std::vector<unsigned char> Bytes;     // the whole resource, or its first kHexPreviewBytes when too large
  std::uint64_t Size = 0;               // the resource's size
  std::optional<std::string> TooLarge;  // why only the first bytes were read
};

// Reads the resource: all of it when it is at most kMaxDecodedBytes and within what its pack can
// honestly hold (a TReadBudget of its own; through ReadResourceContents), else its first
// kHexPreviewBytes and the reason. Throws TFileError (TFileChanged for a pack that is no longer
// the version read).
TPreviewBytes ReadPreviewBytes(const TPreviewSource& source);

enum class TViewer {
  Text,   // scripts, txi, set, ini, txt, ASCII models: any resource that reads as text
  Image,  // tga, png, jpg, bmp: decoded by the window's image readers
  Dds,
  Plt,
  TwoDA,
  Gff,   // by its signature: four letters and "V3.2"
  Talk,  // a talk table: tlk, or the signature "TLK V3.0"
  Hex,
};

// The viewer for a resource of extension `ext` holding `bytes` (a viewer's decoder may still
// refuse the bytes; the window then shows them as hex).
TViewer ViewerFor(std::string_view ext, std::span<const unsigned char> bytes);

// Lines of 16 bytes: "00000010  4e 43 53 20 ...  |NCS ...|", the offset in hexadecimal; at most
// kHexPreviewBytes of `bytes`.
std::string HexDump(std::span<const unsigned char> bytes);

// Which lines of two texts are not in a longest common run of lines of both: the line diff of
// two copies. When the lines between the common start and end are too many to compare (more than
// kMaxDiffCells pairs), all of them count as changed.
inline constexpr std::uint64_t kMaxDiffCells = 4u << 20;
struct TLineDiff {
  std::vector<bool> ChangedA, ChangedB;  // one a line of each text
};
TLineDiff DiffLines(std::span<const std::string_view> a, std::span<const std::string_view> b);
// The lines of `text`, split at LF (a CR before it is part of the break).
std::vector<std::string_view> SplitLines(std::string_view text);

// The cells of `table` that `other` does not hold alike: the same row (by position) in the column
// of the same name; a column that `other` lacks, or a row past its end, is changed. Asked cell by
// cell (a grid asks for the cells it shows), so it holds no more than the match of the columns;
// nothing is changed in an empty one.
class TChangedCells {
 public:
  TChangedCells() = default;
  TChangedCells(std::shared_ptr<const TTwoDA> table, std::shared_ptr<const TTwoDA> other);
  bool Changed(std::size_t row, std::size_t column) const;

 private:
  std::shared_ptr<const TTwoDA> table_, other_;
  std::vector<std::size_t> match_;  // by column of table_: other_'s column of that name
};

// A place where two copies of a table differ, as their grids mark it: its row, and its column in
// each copy (kNoColumn in a copy that lacks the column; a copy may lack the row too).
struct TCellPlace {
  std::size_t Row = 0;
  std::size_t ColumnA = kNoColumn, ColumnB = kNoColumn;
  friend bool operator==(const TCellPlace&, const TCellPlace&) = default;
};

// The next place after `from` where `a` and `b` differ (before it when not `forward`), in reading
// order: row by row, in each row a's columns, then the columns only b has, in b's order. A cell
// one copy holds and the other lacks differs. Cells side by side in a row that all differ are one
// place, the first of them. Without `from`, from the start (or the end); nothing when no place lies
// that way. In time linear in the cells passed over.
std::optional<TCellPlace> NextDifference(const TTwoDA& a, const TTwoDA& b, std::optional<TCellPlace> from,
                                         bool forward);

}  // namespace tarnwick::contents
