// The fixed table of resource types: type number <-> three-letter file extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

struct TResTypeRow {
  std::uint32_t Type;
  std::string_view Ext;  // lower case, three characters
};

// The 53 rows, in ascending type order.
std::span<const TResTypeRow> ResTypeTable();

// Extension of the row whose number equals `type` in all 32 bits; nothing when no row matches.
std::optional<std::string_view> ResTypeToExt(std::uint32_t type);

// Type number of the row whose extension equals `ext` (ASCII letters folded, whole string), or -1.
std::int32_t ExtToResType(std::string_view ext);

// The extension used wherever a resource is named: the table's, or for a type the table does not
// know, the type number in decimal (two unknown types thus never share a file name).
std::string ExtensionOf(std::uint32_t type);

}  // namespace tarnwick
