// The bounded reader of GFF V3.2 files, the generic field format of module info, areas, blueprints
// and dialogues: every count, offset and size checked against the file before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/Refusal.h"

namespace tarnwick::contents {

// A GFF file (all integers little-endian, offsets from the start of the file; each Count of the
// last three blocks is a byte count, of the first three an element count):
//   header        FileType[4] FileVersion[4] "V3.2", then six pairs Offset, Count for
//                 structs, fields, labels, field data, field indices, list indices (56 bytes)
//   structs       { Type, DataOrDataOffset, FieldCount }: with one field DataOrDataOffset is its
//                 index, with more a byte offset into the field indices (FieldCount indices)
//   fields        { Type, LabelIndex, DataOrDataOffset }: the value itself for the types of four
//                 bytes or less, else a byte offset into the field data; a Struct field holds a
//                 struct index, a List field a byte offset into the list indices ({Count, indices})
//   labels        16 bytes each, NUL-padded
// Struct 0 is the top-level struct. The structs form a tree below it: a struct is the value of at
// most one field (the top-level one of none), a field belongs to at most one struct. The reader
// refuses a file that breaks that, so whatever it gives can be walked from the top without a
// struct being met twice.
enum class TGffFieldType : std::uint32_t {
  Byte = 0,
  Char = 1,
  Word = 2,
  Short = 3,
  Dword = 4,
  Int = 5,
  Dword64 = 6,
  Int64 = 7,
  Float = 8,
  Double = 9,
  CExoString = 10,
  CResRef = 11,
  CExoLocString = 12,
  Void = 13,
  Struct = 14,
  List = 15,
  Orientation = 16,
  Vector = 17,
};
inline constexpr std::uint32_t kGffFieldTypeCount = 18;

// "BYTE", "CHAR", ... "CExoString", "Struct", "List", "Orientation", "Vector".
std::string_view GffFieldTypeName(TGffFieldType type);

inline constexpr std::uint32_t kGffHeaderSize = 56;
inline constexpr std::uint32_t kGffStructSize = 12;
inline constexpr std::uint32_t kGffFieldSize = 12;
inline constexpr std::uint32_t kGffLabelSize = 16;
inline constexpr std::uint32_t kGffTopLevelType = 0xFFFFFFFF;  // the Type the top-level struct has
inline constexpr std::uint32_t kGffNoStringRef = 0xFFFFFFFF;   // a CExoLocString without a talk table entry
// The values of CExoString, CResRef, CExoLocString and Void fields are copies of field data. Any
// number of fields may point at one stretch of it; the reader copies at most this many times the
// file's size in all and refuses a file that asks for more. A file whose fields each have their own
// data (as every writer lays them out) copies less than its own size.
inline constexpr std::uint32_t kGffCopyFactor = 2;
// The most a GFF resource is read up to: far above any area, blueprint or module the game writes.
inline constexpr std::uint64_t kMaxGffSize = std::uint64_t{256} << 20;
// How deep structs may nest below the top-level struct; game files nest a handful of levels.
inline constexpr std::uint32_t kGffMaxDepth = 100;

struct TGffExoString {
  std::string Text;  // the bytes as stored
  bool operator==(const TGffExoString&) const = default;
};
struct TGffResRef {
  std::string Text;  // the bytes as stored, at most 255
  bool operator==(const TGffResRef&) const = default;
};
struct TGffLocSubstring {
  std::uint32_t StringID = 0;  // language * 2 + gender (0 masculine, 1 feminine)
  std::string Text;
  bool operator==(const TGffLocSubstring&) const = default;
};
struct TGffLocString {
  std::uint32_t StringRef = kGffNoStringRef;  // entry of the talk table
  std::vector<TGffLocSubstring> Strings;
  bool operator==(const TGffLocString&) const = default;
};
struct TGffVoid {
  std::vector<unsigned char> Bytes;
  bool operator==(const TGffVoid&) const = default;
};
struct TGffStructRef {
  std::uint32_t Struct = 0;  // index in TGff::Structs
  bool operator==(const TGffStructRef&) const = default;
};
struct TGffList {
  std::vector<std::uint32_t> Structs;  // indices in TGff::Structs, in stored order
  bool operator==(const TGffList&) const = default;
};
struct TGffOrientation {
  std::array<float, 4> Values{};  // a quaternion
  bool operator==(const TGffOrientation&) const = default;
};
struct TGffVector {
  std::array<float, 3> Values{};
  bool operator==(const TGffVector&) const = default;
};

// A field's value; its alternative's index is the field's type number (TGffFieldType).
using TGffValue = std::variant<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t, std::int32_t,
                               std::uint64_t, std::int64_t, float, double, TGffExoString, TGffResRef, TGffLocString,
                               TGffVoid, TGffStructRef, TGffList, TGffOrientation, TGffVector>;

struct TGffField {
  std::string Label;  // up to 16 bytes, as stored up to the first NUL
  TGffValue Value;
  TGffFieldType Type() const { return static_cast<TGffFieldType>(Value.index()); }
};

struct TGffStruct {
  std::uint32_t Type = 0;             // the program's struct id; kGffTopLevelType for the top level
  std::vector<std::uint32_t> Fields;  // indices in TGff::Fields, in stored order
  // A struct without fields: the DataOrDataOffset it was stored with (which means nothing), so a
  // rewrite gives the same bytes; when not set, the writer stores the field indices' length so far.
  std::optional<std::uint32_t> EmptyData;
};

struct TGff {
  std::string FileType;             // the four bytes as stored: "IFO ", "ARE ", "UTC " ...
  std::string FileVersion;          // "V3.2" as stored
  std::vector<TGffStruct> Structs;  // every stored struct; Structs[0] is the top level
  std::vector<TGffField> Fields;    // every stored field

  const TGffStruct& TopLevel() const { return Structs.front(); }
  // The first field of `owner` labelled exactly `label`, or null.
  const TGffField* Find(const TGffStruct& owner, std::string_view label) const;
  TGffField* Find(const TGffStruct& owner, std::string_view label);
  // Index in Fields of that field, or nullopt.
  std::optional<std::uint32_t> FindIndex(const TGffStruct& owner, std::string_view label) const;

  // Edits that keep every other struct's and field's index: a new struct of `type` (to be made the
  // value of one Struct field or list), a new field at the end of struct `owner`'s fields.
  std::uint32_t AddStruct(std::uint32_t type);
  std::uint32_t AddField(std::uint32_t owner, std::string label, TGffValue value);
  // Takes field `field` out of struct `owner` (the field stays in Fields, owned by no struct, and
  // is left out by Compact).
  void RemoveField(std::uint32_t owner, std::uint32_t field);
  // The value of that field when it is of type T (one of TGffValue's), else null.
  template <typename T>
  const T* Get(const TGffStruct& owner, std::string_view label) const {
    const TGffField* field = Find(owner, label);
    return field ? std::get_if<T>(&field->Value) : nullptr;
  }
};

// The same tree with only what can be reached from the top level, structs and fields numbered as
// the game's tools number them: a struct's fields in order, each Struct or List field's structs
// (and their fields, and so on down) right after the field that holds them. Structs or fields
// nothing refers to (as RemoveField and a shortened list leave) are dropped.
TGff Compact(const TGff& gff);

// True when `a` and `b` hold the same tree below their top levels: the same file type, struct ids,
// fields in the same order with the same labels, types and values (floats and doubles by their
// bits), whatever the structs' and fields' numbers.
bool SameTree(const TGff& a, const TGff& b);

// Reads a GFF file held in `bytes`. Refused NotThisFormat when the version is not "V3.2" (ASCII
// letters folded) or the bytes are fewer than 8, Damaged when a block, a value or a reference does
// not lie inside them or the structs are no tree. Memory taken is bounded by the size of `bytes`,
// whatever the counts say or the fields share (see kGffCopyFactor).
TRead<TGff> ReadGff(std::span<const unsigned char> bytes);

}  // namespace tarnwick::contents
