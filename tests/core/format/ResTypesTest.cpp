// The two resource type tables in both directions.
#include <gtest/gtest.h>

#include <map>

#include "format/ResTypes.h"
#include "format/Text.h"

namespace tarnwick {
namespace {

const std::map<std::uint32_t, std::string> kExpected = {
    {0, "res"},    {1, "bmp"},    {2, "mve"},    {3, "tga"},    {4, "wav"},    {6, "plt"},    {7, "ini"},
    {8, "mp3"},    {10, "txt"},   {2002, "mdl"}, {2009, "nss"}, {2010, "ncs"}, {2011, "mod"}, {2012, "are"},
    {2013, "set"}, {2014, "ifo"}, {2015, "bic"}, {2016, "wok"}, {2017, "2da"}, {2022, "txi"}, {2023, "git"},
    {2025, "uti"}, {2026, "bti"}, {2027, "utc"}, {2029, "dlg"}, {2030, "itp"}, {2032, "utt"}, {2033, "dds"},
    {2035, "uts"}, {2036, "ltr"}, {2037, "gff"}, {2038, "fac"}, {2039, "bte"}, {2040, "ute"}, {2041, "btd"},
    {2042, "utd"}, {2043, "btp"}, {2044, "utp"}, {2045, "dft"}, {2046, "gic"}, {2047, "gui"}, {2048, "css"},
    {2049, "ccs"}, {2050, "btm"}, {2051, "utm"}, {2052, "dwk"}, {2053, "pwk"}, {2054, "btg"}, {2055, "utg"},
    {2056, "jrl"}, {2057, "sav"}, {2058, "utw"}, {2059, "4pc"},
};

// The numbers of the fixed table that the extended table (the engine's current release) names
// otherwise.
const std::map<std::uint32_t, std::string> kRenamed = {{8, "bmu"}, {2026, "btc"}};

// What the extended table adds to the fixed one.
const std::map<std::uint32_t, std::string> kNewer = {
    {5, "wfx"},    {2024, "bti"}, {9, "mpg"},    {2000, "plh"}, {2001, "tex"}, {2003, "thg"}, {2005, "fnt"},
    {2007, "lua"}, {2008, "slt"}, {2018, "tlk"}, {2031, "btt"}, {2034, "bts"}, {2060, "ssf"}, {2061, "hak"},
    {2062, "nwm"}, {2063, "bik"}, {2064, "ndb"}, {2065, "ptm"}, {2066, "ptt"}, {2067, "bak"}, {2068, "dat"},
    {2069, "shd"}, {2070, "xbc"}, {2071, "wbm"}, {2072, "mtr"}, {2073, "ktx"}, {2074, "ttf"}, {2075, "sql"},
    {2076, "tml"}, {2077, "sq3"}, {2078, "lod"}, {2079, "gif"}, {2080, "png"}, {2081, "jpg"}, {2082, "caf"},
    {2083, "jui"}, {9996, "ids"}, {9997, "erf"}, {9998, "bif"}, {9999, "key"},
};

std::map<std::uint32_t, std::string> ExtendedExpected() {
  std::map<std::uint32_t, std::string> all = kExpected;
  for (const auto& [type, ext] : kRenamed) all[type] = ext;
  all.insert(kNewer.begin(), kNewer.end());
  return all;
}

struct TTableCase {
  const char* Name;
  const TTypeTable& Types;
  std::map<std::uint32_t, std::string> Rows;
};

std::vector<TTableCase> Tables() {
  return {{"standard", StandardTypes(), kExpected}, {"extended", ExtendedTypes(), ExtendedExpected()}};
}

TEST(ResTypesTest, EveryRowBothWays) {
  ASSERT_EQ(kExpected.size(), 53u);
  for (const TTableCase& table : Tables()) {
    SCOPED_TRACE(table.Name);
    ASSERT_EQ(table.Types.Rows().size(), table.Rows.size());
    for (const auto& [type, ext] : table.Rows) {
      SCOPED_TRACE(ext);
      EXPECT_EQ(ResTypeToExt(type, table.Types), ext);
      EXPECT_EQ(ExtToResType(ext, table.Types), type);
      EXPECT_EQ(ExtToResType(ToUpperAscii(ext), table.Types), type);
      EXPECT_EQ(ExtensionOf(type, table.Types), ext);
    }
  }
}

TEST(ResTypesTest, NoOtherNumberHasAnExtension) {
  for (const TTableCase& table : Tables()) {
    SCOPED_TRACE(table.Name);
    for (std::uint32_t type = 0; type <= 0x20000; ++type) {
      if (!table.Rows.count(type)) {
        EXPECT_FALSE(ResTypeToExt(type, table.Types).has_value()) << type;
      }
    }
    for (std::uint32_t type : {0x00010002u, 0x07D20000u, 0xFFFF0003u, 0x80000000u, 0xFFFFFFFFu, 0x0001080Cu})
      EXPECT_FALSE(ResTypeToExt(type, table.Types).has_value()) << type;
  }
}

// The fixed rows come first and in their own order (renamed where the current release names
// them otherwise), as the injection filter offers them; the further rows follow in ascending type
// order.
TEST(ResTypesTest, TheExtendedTableListsTheFixedRowsFirst) {
  const std::span<const TResTypeRow> standard = StandardTypes().Rows();
  const std::span<const TResTypeRow> extended = ExtendedTypes().Rows();
  ASSERT_EQ(extended.size(), standard.size() + kNewer.size());
  for (std::size_t i = 0; i < standard.size(); ++i) {
    EXPECT_EQ(extended[i].Type, standard[i].Type);
    const auto renamed = kRenamed.find(standard[i].Type);
    EXPECT_EQ(extended[i].Ext, renamed == kRenamed.end() ? std::string(standard[i].Ext) : renamed->second);
  }
  auto newer = kNewer.begin();
  for (std::size_t i = standard.size(); i < extended.size(); ++i, ++newer) {
    EXPECT_EQ(extended[i].Type, newer->first);
    EXPECT_EQ(extended[i].Ext, newer->second);
  }
  EXPECT_TRUE(StandardTypes() == TypeTable(false));
  EXPECT_TRUE(ExtendedTypes() == TypeTable(true));
  EXPECT_FALSE(StandardTypes() == ExtendedTypes());
}

TEST(ResTypesTest, ExtensionLookupFoldsAsciiAndMatchesTheWholeString) {
  constexpr std::optional<std::uint32_t> kNone;
  struct TCase {
    std::string Ext;
    std::optional<std::uint32_t> Standard, Extended;
  };
  const std::vector<TCase> cases = {
      {"tga", 3, 3},
      {"TGA", 3, 3},
      {"tGa", 3, 3},
      {"Tga", 3, 3},
      {"MDL", 2002, 2002},
      {"2DA", 2017, 2017},
      {"4Pc", 2059, 2059},
      {"", kNone, kNone},
      {".tga", kNone, kNone},
      {"tga ", kNone, kNone},
      {" tga", kNone, kNone},
      {"tg", kNone, kNone},
      {"tgaa", kNone, kNone},
      {"hak", kNone, 2061},
      {"SSF", kNone, 2060},
      {"Sq3", kNone, 2077},
      {"png", kNone, 2080},
      {".png", kNone, kNone},
      {"pngx", kNone, kNone},
      {std::string("tga\0", 4), kNone, kNone},
      // Where the current release names a fixed number otherwise, the extended table takes the
      // release's extension, and still the fixed one that the release gives to no other number.
      {"bmu", kNone, 8},
      {"BMU", kNone, 8},
      {"mp3", 8, 8},
      {"Mp3", 8, 8},
      {"btc", kNone, 2026},
      {"bti", 2026, 2024},
      {"wfx", kNone, 5},
      {"t\xC3\xA0", kNone, kNone},
      {"\xE9", kNone, kNone},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ExtToResType(c.Ext, StandardTypes()), c.Standard) << c.Ext;
    EXPECT_EQ(ExtToResType(c.Ext, ExtendedTypes()), c.Extended) << c.Ext;
  }
}

TEST(ResTypesTest, UnknownTypesAreNamedByTheirNumber) {
  struct TCase {
    std::uint32_t Type;
    const char* Standard;
    const char* Extended;
  };
  const TCase cases[] = {
      {2017, "2da", "2da"},
      {8, "mp3", "bmu"},
      {2026, "bti", "btc"},
      {2060, "2060", "ssf"},
      {9999, "9999", "key"},
      {5, "5", "wfx"},
      {2024, "2024", "bti"},
      {2084, "2084", "2084"},
      {0x00010002u, "65538", "65538"},
      {0xFFFFFFFFu, "4294967295", "4294967295"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ExtensionOf(c.Type, StandardTypes()), c.Standard) << c.Type;
    EXPECT_EQ(ExtensionOf(c.Type, ExtendedTypes()), c.Extended) << c.Type;
  }
}

}  // namespace
}  // namespace tarnwick
