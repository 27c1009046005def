// The resource type table in both directions.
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

TEST(ResTypesTest, EveryRowBothWays) {
  ASSERT_EQ(kExpected.size(), 53u);
  ASSERT_EQ(ResTypeTable().size(), kExpected.size());
  for (const auto& [type, ext] : kExpected) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(ResTypeToExt(type), ext);
    EXPECT_EQ(ExtToResType(ext), static_cast<std::int32_t>(type));
    EXPECT_EQ(ExtToResType(ToUpperAscii(ext)), static_cast<std::int32_t>(type));
    EXPECT_EQ(ExtensionOf(type), ext);
  }
}

TEST(ResTypesTest, NoOtherNumberHasAnExtension) {
  for (std::uint32_t type = 0; type <= 0x20000; ++type) {
    if (!kExpected.count(type)) {
      EXPECT_FALSE(ResTypeToExt(type).has_value()) << type;
    }
  }
  for (std::uint32_t type : {0x00010002u, 0x07D20000u, 0xFFFF0003u, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_FALSE(ResTypeToExt(type).has_value()) << type;
}

TEST(ResTypesTest, ExtensionLookupFoldsAsciiAndMatchesTheWholeString) {
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"tga", 3}, {"TGA", 3}, {"tGa", 3}, {"Tga", 3}, {"MDL", 2002}, {"2DA", 2017}, {"4Pc", 2059},
      {"", -1}, {".tga", -1}, {"tga ", -1}, {" tga", -1}, {"tg", -1}, {"tgaa", -1}, {"hak", -1},
      {std::string("tga\0", 4), -1}, {"t\xC3\xA0", -1}, {"\xE9", -1},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(ExtToResType(ext), type) << ext;
}

TEST(ResTypesTest, UnknownTypesAreNamedByTheirNumber) {
  EXPECT_EQ(ExtensionOf(2017), "2da");
  EXPECT_EQ(ExtensionOf(5), "5");
  EXPECT_EQ(ExtensionOf(0x00010002u), "65538");
  EXPECT_EQ(ExtensionOf(0xFFFFFFFFu), "4294967295");
}

}  // namespace
}  // namespace tarnwick
