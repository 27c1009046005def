// The two resource type tables and their lookups.
#include "format/ResTypes.h"

#include <stdexcept>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tarnwick {
namespace {

constexpr std::array<TResTypeRow, 53> kStandardRows{{
    {0, "res"},    {1, "bmp"},    {2, "mve"},    {3, "tga"},    {4, "wav"},    {6, "plt"},    {7, "ini"},
    {8, "mp3"},    {10, "txt"},   {2002, "mdl"}, {2009, "nss"}, {2010, "ncs"}, {2011, "mod"}, {2012, "are"},
    {2013, "set"}, {2014, "ifo"}, {2015, "bic"}, {2016, "wok"}, {2017, "2da"}, {2022, "txi"}, {2023, "git"},
    {2025, "uti"}, {2026, "bti"}, {2027, "utc"}, {2029, "dlg"}, {2030, "itp"}, {2032, "utt"}, {2033, "dds"},
    {2035, "uts"}, {2036, "ltr"}, {2037, "gff"}, {2038, "fac"}, {2039, "bte"}, {2040, "ute"}, {2041, "btd"},
    {2042, "utd"}, {2043, "btp"}, {2044, "utp"}, {2045, "dft"}, {2046, "gic"}, {2047, "gui"}, {2048, "css"},
    {2049, "ccs"}, {2050, "btm"}, {2051, "utm"}, {2052, "dwk"}, {2053, "pwk"}, {2054, "btg"}, {2055, "utg"},
    {2056, "jrl"}, {2057, "sav"}, {2058, "utw"}, {2059, "4pc"},
}};

// Numbers of the fixed table that the engine's current release names otherwise: 8 is "bmu" there
// (sound), 2026 "btc" (creature palettes; "bti" moved to 2024).
constexpr std::array<TResTypeRow, 2> kRenamedRows{{{8, "bmu"}, {2026, "btc"}}};

// The current release's further rows, in ascending type order.
constexpr std::array<TResTypeRow, 40> kNewerRows{{
    {5, "wfx"},    {9, "mpg"},    {2000, "plh"}, {2001, "tex"}, {2003, "thg"}, {2005, "fnt"}, {2007, "lua"},
    {2008, "slt"}, {2018, "tlk"}, {2024, "bti"}, {2031, "btt"}, {2034, "bts"}, {2060, "ssf"}, {2061, "hak"},
    {2062, "nwm"}, {2063, "bik"}, {2064, "ndb"}, {2065, "ptm"}, {2066, "ptt"}, {2067, "bak"}, {2068, "dat"},
    {2069, "shd"}, {2070, "xbc"}, {2071, "wbm"}, {2072, "mtr"}, {2073, "ktx"}, {2074, "ttf"}, {2075, "sql"},
    {2076, "tml"}, {2077, "sq3"}, {2078, "lod"}, {2079, "gif"}, {2080, "png"}, {2081, "jpg"}, {2082, "caf"},
    {2083, "jui"}, {9996, "ids"}, {9997, "erf"}, {9998, "bif"}, {9999, "key"},
}};

// The fixed table's extensions for renamed numbers that the current release gives to no number:
// still taken when a loose file is injected, never used to name a resource.
constexpr std::array<TResTypeRow, 1> kFixedAliases{{{8, "mp3"}}};

constexpr bool TypeBefore(const TResTypeRow& a, const TResTypeRow& b) { return a.Type < b.Type; }

template <std::size_t N, std::size_t M>
constexpr std::array<TResTypeRow, N + M> Joined(const std::array<TResTypeRow, N>& first,
                                                const std::array<TResTypeRow, M>& second) {
  std::array<TResTypeRow, N + M> rows{};
  std::copy(first.begin(), first.end(), rows.begin());
  std::copy(second.begin(), second.end(), rows.begin() + N);
  return rows;
}

template <std::size_t N>
constexpr std::array<TResTypeRow, N> SortedByType(std::array<TResTypeRow, N> rows) {
  std::sort(rows.begin(), rows.end(), TypeBefore);
  return rows;
}

// Every number once, every extension once, and extensions of lower-case letters and digits.
template <std::size_t N>
constexpr bool IsSoundTable(const std::array<TResTypeRow, N>& byType) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0 && byType[i - 1].Type >= byType[i].Type) return false;
    if (byType[i].Ext.empty()) return false;
    for (char c : byType[i].Ext)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    for (std::size_t k = i + 1; k < N; ++k)
      if (byType[i].Ext == byType[k].Ext) return false;
  }
  return true;
}

template <std::size_t N, std::size_t M>
constexpr std::array<TResTypeRow, N> Renamed(std::array<TResTypeRow, N> rows,
                                             const std::array<TResTypeRow, M>& renames) {
  for (TResTypeRow& row : rows)
    for (const TResTypeRow& rename : renames)
      if (row.Type == rename.Type) row.Ext = rename.Ext;
  return rows;
}

template <std::size_t N, std::size_t M>
constexpr bool NoExtensionIn(const std::array<TResTypeRow, N>& aliases, const std::array<TResTypeRow, M>& rows) {
  for (const TResTypeRow& alias : aliases)
    for (const TResTypeRow& row : rows)
      if (alias.Ext == row.Ext) return false;
  return true;
}

constexpr auto kExtendedRows = Joined(Renamed(kStandardRows, kRenamedRows), kNewerRows);
constexpr auto kExtendedByType = SortedByType(kExtendedRows);
static_assert(IsSoundTable(kStandardRows), "the fixed table is in ascending type order, each row once");
static_assert(IsSoundTable(kExtendedByType), "the extended table holds each number and extension once");
static_assert(std::is_sorted(kNewerRows.begin(), kNewerRows.end(), TypeBefore));
static_assert(NoExtensionIn(kFixedAliases, kExtendedRows), "an alias never shadows a named row");

constexpr TTypeTable kStandard{kStandardRows, kStandardRows};
constexpr TTypeTable kExtended{kExtendedRows, kExtendedByType, kFixedAliases};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const TTypeTable& StandardTypes() { return kStandard; }

const TTypeTable& ExtendedTypes() { return kExtended; }

const TTypeTable& TypeTable(bool extended) { return extended ? kExtended : kStandard; }

std::optional<std::string_view> ResTypeToExt(std::uint32_t type, const TTypeTable& table) {
  const std::span<const TResTypeRow> rows = table.ByType();
  auto it = std::lower_bound(rows.begin(), rows.end(), type,
                             [](const TResTypeRow& row, std::uint32_t t) { return row.Type < t; });
  if (it != rows.end() && it->Type == type) return it->Ext;
  return std::nullopt;
}

std::optional<std::uint32_t> ExtToResType(std::string_view ext, const TTypeTable& table) {
  // The named rows first; an alias only where no row has the extension.
  for (const std::span<const TResTypeRow> rows : {table.Rows(), table.Aliases()}) {
    for (const TResTypeRow& row : rows) {
      if (row.Ext.size() != ext.size()) continue;
      if (std::equal(ext.begin(), ext.end(), row.Ext.begin(), [](char a, char b) { return FoldAscii(a) == b; }))
        return row.Type;
    }
  }
  return std::nullopt;
}

std::string ExtensionOf(std::uint32_t type, const TTypeTable& table) {
  if (auto ext = ResTypeToExt(type, table)) return std::string(*ext);
  return std::to_string(type);
}

std::uint32_t StandardTypeOf(std::string_view ext) {
  const std::optional<std::uint32_t> type = ExtToResType(ext, StandardTypes());
  if (!type) throw std::logic_error("no resource type of the extension " + std::string(ext));
  return *type;
}

std::uint32_t ExtendedTypeOf(std::string_view ext) {
  const std::optional<std::uint32_t> type = ExtToResType(ext, ExtendedTypes());
  if (!type) throw std::logic_error("no resource type of the extension " + std::string(ext));
  return *type;
}

std::optional<std::uint32_t> ExtToResTypeOrNumber(std::string_view ext, const TTypeTable& table) {
  if (const std::optional<std::uint32_t> type = ExtToResType(ext, table)) return type;
  if (ext.empty() || ext.size() > 5 || ext[0] == '0') return std::nullopt;
  std::uint32_t number = 0;
  for (char c : ext) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (number > kMaxNumberedType) return std::nullopt;
  return number;
}

}  // namespace tarnwick
