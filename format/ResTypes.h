// The tables of resource types: type number <-> file extension. The fixed table of 53 rows is the
// default everywhere; the extended one adds the types of the newer engine releases, by choice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

struct TResTypeRow {
  std::uint32_t Type;
  std::string_view Ext;  // lower-case letters and digits; every row of both tables has three
};

// One mapping between type numbers and extensions, in which every number and every extension
// occurs once, so that its two lookups are inverse to each other; besides, a table may take
// further extensions for a number (aliases) when a loose file is read, never when a resource is
// named. A table is a view of rows that live as long as the program: copy it freely.
class TTypeTable {
 public:
  // `rows` in the order in which they are offered (the injection filter's order); `byType` the
  // same rows in ascending type order, for the lookups.
  constexpr TTypeTable(std::span<const TResTypeRow> rows, std::span<const TResTypeRow> byType,
                       std::span<const TResTypeRow> aliases = {})
      : rows_(rows), byType_(byType), aliases_(aliases) {}

  std::span<const TResTypeRow> Rows() const { return rows_; }
  std::span<const TResTypeRow> ByType() const { return byType_; }
  // Extensions that ExtToResType takes besides the rows' (none of them a row's extension).
  std::span<const TResTypeRow> Aliases() const { return aliases_; }

  friend bool operator==(const TTypeTable& a, const TTypeTable& b) {
    return a.rows_.data() == b.rows_.data() && a.rows_.size() == b.rows_.size();
  }

 private:
  std::span<const TResTypeRow> rows_;
  std::span<const TResTypeRow> byType_;
  std::span<const TResTypeRow> aliases_;
};

// The fixed table: 53 rows, in ascending type order.
const TTypeTable& StandardTypes();
// The engine's current release: the fixed table's rows in their order, with the two numbers that
// release names otherwise renamed (8 "bmu", 2026 "btc"), followed by the types it added (5 wfx,
// 2024 bti, 2060 ssf, 2080 png, 9997 erf ...) in ascending type order. The fixed table's "mp3",
// which the release gives to no number, is still taken for 8 (an alias).
const TTypeTable& ExtendedTypes();
// ExtendedTypes() when `extended`, else StandardTypes().
const TTypeTable& TypeTable(bool extended);

// Extension of the row whose number equals `type` in all 32 bits; nothing when no row matches.
std::optional<std::string_view> ResTypeToExt(std::uint32_t type, const TTypeTable& table);

// Type number of the row (or else the alias) whose extension equals `ext` (ASCII letters folded,
// whole string); nothing when no row or alias has it.
std::optional<std::uint32_t> ExtToResType(std::string_view ext, const TTypeTable& table);
// The number of the fixed table's row of `ext`, for code that names a type by its extension
// rather than by a number of its own; throws std::logic_error for an extension the table lacks.
std::uint32_t StandardTypeOf(std::string_view ext);
// The same of the extended table, for a type the fixed one lacks.
std::uint32_t ExtendedTypeOf(std::string_view ext);

// The extension used wherever a resource is named: the table's, or for a type the table does not
// know, the type number in decimal (two unknown types thus never share a file name).
std::string ExtensionOf(std::uint32_t type, const TTypeTable& table);

// The type of a loose file's extension where numbered files are taken back (the command line): the
// table's, or for an extension that is a type number the way ExtensionOf writes it (decimal, no
// leading zero) from 1 to kMaxNumberedType, that number; else nothing.
inline constexpr std::uint32_t kMaxNumberedType = 65535;
std::optional<std::uint32_t> ExtToResTypeOrNumber(std::string_view ext, const TTypeTable& table);

}  // namespace tarnwick
