// The resource type table and its two lookups.
#include "format/ResTypes.h"

#include <algorithm>
#include <array>

namespace tarnwick {
namespace {

constexpr std::array<TResTypeRow, 53> kTable{{
    {0, "res"},    {1, "bmp"},    {2, "mve"},    {3, "tga"},    {4, "wav"},    {6, "plt"},
    {7, "ini"},    {8, "mp3"},    {10, "txt"},   {2002, "mdl"}, {2009, "nss"}, {2010, "ncs"},
    {2011, "mod"}, {2012, "are"}, {2013, "set"}, {2014, "ifo"}, {2015, "bic"}, {2016, "wok"},
    {2017, "2da"}, {2022, "txi"}, {2023, "git"}, {2025, "uti"}, {2026, "bti"}, {2027, "utc"},
    {2029, "dlg"}, {2030, "itp"}, {2032, "utt"}, {2033, "dds"}, {2035, "uts"}, {2036, "ltr"},
    {2037, "gff"}, {2038, "fac"}, {2039, "bte"}, {2040, "ute"}, {2041, "btd"}, {2042, "utd"},
    {2043, "btp"}, {2044, "utp"}, {2045, "dft"}, {2046, "gic"}, {2047, "gui"}, {2048, "css"},
    {2049, "ccs"}, {2050, "btm"}, {2051, "utm"}, {2052, "dwk"}, {2053, "pwk"}, {2054, "btg"},
    {2055, "utg"}, {2056, "jrl"}, {2057, "sav"}, {2058, "utw"}, {2059, "4pc"},
}};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::span<const TResTypeRow> ResTypeTable() { return kTable; }

std::optional<std::string_view> ResTypeToExt(std::uint32_t type) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), type,
                             [](const TResTypeRow& row, std::uint32_t t) { return row.Type < t; });
  if (it != kTable.end() && it->Type == type) return it->Ext;
  return std::nullopt;
}

std::int32_t ExtToResType(std::string_view ext) {
  for (const TResTypeRow& row : kTable) {
    if (row.Ext.size() != ext.size()) continue;
    if (std::equal(ext.begin(), ext.end(), row.Ext.begin(),
                   [](char a, char b) { return FoldAscii(a) == b; }))
      return static_cast<std::int32_t>(row.Type);
  }
  return -1;
}

std::string ExtensionOf(std::uint32_t type) {
  if (auto ext = ResTypeToExt(type)) return std::string(*ext);
  return std::to_string(type);
}

}  // namespace tarnwick
