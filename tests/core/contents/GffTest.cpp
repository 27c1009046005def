// The GFF reader: every field type, module.ifo's hak list, and files that lie about their blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "contents/Gff.h"
#include "contents/ModuleInfo.h"
#include "support/GffBuilder.h"
#include "support/PackBuilder.h"

namespace tarnwick::contents {
namespace {

using testing::GetLe32;
using testing::SetLe32;
using testing::TGffBuilder;

std::vector<unsigned char> Le(std::uint64_t value, std::size_t size) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return out;
}

std::vector<unsigned char> Floats(std::initializer_list<float> values) {
  std::vector<unsigned char> out;
  for (float value : values) {
    const std::vector<unsigned char> bytes = Le(std::bit_cast<std::uint32_t>(value), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The value of `owner`'s field `label`, which must be of type T.
template <typename T>
const T& At(const TGff& gff, const TGffStruct& owner, std::string_view label) {
  const T* value = gff.Get<T>(owner, label);
  if (!value) throw std::runtime_error("no field \"" + std::string(label) + "\" of that type");
  return *value;
}

TGff ReadOk(const std::vector<unsigned char>& bytes) {
  TRead<TGff> result = ReadGff(bytes);
  EXPECT_TRUE(result.Ok()) << result.Reason();
  return std::move(result.Value);
}

TEST(Gff, ReadsEveryFieldType) {
  TGffBuilder gff("UTC ");
  gff.Simple(0, 0, "Byte", 0x1FE)  // only the low byte counts
      .Simple(0, 1, "Char", 0xFF)
      .Simple(0, 2, "Word", 0xFFFF)
      .Simple(0, 3, "Short", 0x8000)
      .Simple(0, 4, "Dword", 0xFFFFFFFF)
      .Simple(0, 5, "Int", 0xFFFFFFFE)
      .Complex(0, 6, "Dword64", Le(0x123456789ABCDEF0ull, 8))
      .Complex(0, 7, "Int64", Le(static_cast<std::uint64_t>(-5), 8))
      .Simple(0, 8, "Float", std::bit_cast<std::uint32_t>(1.5f))
      .Complex(0, 9, "Double", Le(std::bit_cast<std::uint64_t>(-2.25), 8))
      .ExoString(0, "ExoString", std::string("two\nlines\0and a NUL", 19))
      .ResRef(0, "ResRef", "nw_sword")
      .LocString(0, "LocString", 1234, {{0, "Hello"}, {3, "Bonjour"}})
      .Complex(0, 13, "Void", {4, 0, 0, 0, 0, 1, 2, 255});  // its size, then the bytes
  const std::uint32_t child = gff.StructField(0, "Struct", 7);
  gff.Simple(child, 4, "Inner", 42);
  const std::uint32_t list = gff.ListField(0, "List");
  const std::uint32_t first = gff.AddToList(list, 1);
  gff.AddToList(list, 2);
  gff.ExoString(first, "Tag", "x");
  gff.Complex(0, 16, "Orientation", Floats({0.f, 0.5f, -1.f, 2.f})).Complex(0, 17, "Vector", Floats({1.f, 2.f, 3.f}));

  const TGff read = ReadOk(gff.Bytes());
  EXPECT_EQ(read.FileType, "UTC ");
  EXPECT_EQ(read.FileVersion, "V3.2");
  const TGffStruct& top = read.TopLevel();
  EXPECT_EQ(top.Type, kGffTopLevelType);
  ASSERT_EQ(top.Fields.size(), 18u);
  for (std::uint32_t i = 0; i < 18; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<std::uint32_t>(read.Fields[top.Fields[i]].Type()), i);
  }
  EXPECT_EQ(At<std::uint8_t>(read, top, "Byte"), 0xFE);
  EXPECT_EQ(At<std::int8_t>(read, top, "Char"), -1);
  EXPECT_EQ(At<std::uint16_t>(read, top, "Word"), 0xFFFF);
  EXPECT_EQ(At<std::int16_t>(read, top, "Short"), -32768);
  EXPECT_EQ(At<std::uint32_t>(read, top, "Dword"), 0xFFFFFFFFu);
  EXPECT_EQ(At<std::int32_t>(read, top, "Int"), -2);
  EXPECT_EQ(At<std::uint64_t>(read, top, "Dword64"), 0x123456789ABCDEF0ull);
  EXPECT_EQ(At<std::int64_t>(read, top, "Int64"), -5);
  EXPECT_EQ(At<float>(read, top, "Float"), 1.5f);
  EXPECT_EQ(At<double>(read, top, "Double"), -2.25);
  EXPECT_EQ(At<TGffExoString>(read, top, "ExoString").Text, std::string("two\nlines\0and a NUL", 19));
  EXPECT_EQ(At<TGffResRef>(read, top, "ResRef").Text, "nw_sword");
  EXPECT_EQ(At<TGffLocString>(read, top, "LocString"), (TGffLocString{1234, {{0, "Hello"}, {3, "Bonjour"}}}));
  EXPECT_EQ(At<TGffVoid>(read, top, "Void").Bytes, (std::vector<unsigned char>{0, 1, 2, 255}));
  const TGffStruct& inner = read.Structs[At<TGffStructRef>(read, top, "Struct").Struct];
  EXPECT_EQ(inner.Type, 7u);
  EXPECT_EQ(At<std::uint32_t>(read, inner, "Inner"), 42u);
  const TGffList& items = At<TGffList>(read, top, "List");
  ASSERT_EQ(items.Structs.size(), 2u);
  EXPECT_EQ(read.Structs[items.Structs[0]].Type, 1u);
  EXPECT_EQ(At<TGffExoString>(read, read.Structs[items.Structs[0]], "Tag").Text, "x");
  EXPECT_TRUE(read.Structs[items.Structs[1]].Fields.empty());
  EXPECT_EQ(At<TGffOrientation>(read, top, "Orientation").Values, (std::array<float, 4>{0.f, 0.5f, -1.f, 2.f}));
  EXPECT_EQ(At<TGffVector>(read, top, "Vector").Values, (std::array<float, 3>{1.f, 2.f, 3.f}));
  EXPECT_EQ(read.Get<std::uint32_t>(top, "Byte"), nullptr);  // another type is not taken for it
  EXPECT_EQ(read.Find(top, "Missing"), nullptr);
}

TEST(Gff, ModuleInfoGivesTheHakListInPriorityOrder) {
  const TModuleInfo listed = ModuleInfoOf(ReadOk(testing::ModuleIfo({"top", "mid", "base"}, "custom")));
  EXPECT_EQ(listed.Haks, (std::vector<std::string>{"top", "mid", "base"}));
  EXPECT_EQ(listed.CustomTlk, "custom");

  // The older single field, when there is no list; names with their endings lose them.
  const TModuleInfo single = ModuleInfoOf(ReadOk(testing::ModuleIfo({"old.HAK"}, "talk.tlk", false)));
  EXPECT_EQ(single.Haks, (std::vector<std::string>{"old"}));
  EXPECT_EQ(single.CustomTlk, "talk");

  const TModuleInfo none = ModuleInfoOf(ReadOk(testing::ModuleIfo({}, "")));
  EXPECT_TRUE(none.Haks.empty());
  EXPECT_TRUE(none.CustomTlk.empty());

  // A list wins over a single field beside it, and empty entries are left out.
  TGffBuilder both("IFO ");
  both.ExoString(0, "Mod_Hak", "ignored");
  const std::uint32_t list = both.ListField(0, "Mod_HakList");
  both.ExoString(both.AddToList(list, 8), "Mod_Hak", "a");
  both.ExoString(both.AddToList(list, 8), "Mod_Hak", "");
  both.ExoString(both.AddToList(list, 8), "Mod_Hak", "b");
  EXPECT_EQ(ModuleInfoOf(ReadOk(both.Bytes())).Haks, (std::vector<std::string>{"a", "b"}));
}

// Header fields: block i's offset at 8 + 8 i, its count at 12 + 8 i.
constexpr std::size_t kStructCount = 12, kFieldOffset = 16, kFieldCount = 20, kLabelCount = 28, kFieldDataCount = 36,
                      kListIndicesOffset = 48, kListIndicesCount = 52;

// A small valid file: a string, a struct field and a list of two structs, each with one field.
std::vector<unsigned char> Sample() {
  TGffBuilder gff("ARE ");
  gff.ExoString(0, "Name", "hello");
  const std::uint32_t child = gff.StructField(0, "Child", 3);
  gff.Simple(child, 4, "Value", 1);
  const std::uint32_t list = gff.ListField(0, "Items");
  gff.Simple(gff.AddToList(list, 1), 0, "A", 1);
  gff.Simple(gff.AddToList(list, 2), 0, "B", 2);
  return gff.Bytes();
}

// The position of field `index`'s three words in Sample()'s bytes.
std::size_t FieldAt(const std::vector<unsigned char>& bytes, std::uint32_t index) {
  return GetLe32(bytes, kFieldOffset) + 12 * index;
}

struct TRefusedCase {
  const char* Name;
  std::function<void(std::vector<unsigned char>&)> Mutate;
  std::string Reason;  // part of the reason
};

TEST(Gff, RefusesFilesThatDoNotHoldTogether) {
  // Sample's fields: 0 Name, 1 Child, 2 Value (the child's), 3 Items, 4 A, 5 B; its structs: 0 the top
  // level, 1 the child, 2 and 3 the items.
  const std::vector<TRefusedCase> cases = {
      {"header cut short", [](auto& b) { b.resize(40); }, "header is cut short"},
      {"struct count past the end", [](auto& b) { SetLe32(b, kStructCount, 0x7FFFFFFF); }, "struct list"},
      {"field count past the end", [](auto& b) { SetLe32(b, kFieldCount, 0xFFFFFFFF); }, "field list"},
      {"label count past the end", [](auto& b) { SetLe32(b, kLabelCount, 1000000); }, "label list"},
      {"field data past the end", [](auto& b) { SetLe32(b, kFieldDataCount, 0xFFFFFFFF); }, "field data"},
      {"list indices offset past the end",
       [](auto& b) { SetLe32(b, kListIndicesOffset, static_cast<std::uint32_t>(b.size() + 1)); }, "list indices"},
      {"no structs", [](auto& b) { SetLe32(b, kStructCount, 0); }, "no top-level struct"},
      {"unknown field type", [](auto& b) { SetLe32(b, FieldAt(b, 4), 18); }, "type 18"},
      {"label index out of range", [](auto& b) { SetLe32(b, FieldAt(b, 4) + 4, 99); }, "label 99"},
      {"string offset past the field data", [](auto& b) { SetLe32(b, FieldAt(b, 0) + 8, 1000); }, "field data"},
      {"string length past the field data", [](auto& b) { SetLe32(b, GetLe32(b, 32) + 0, 0xFFFFFFF0); },
       "runs past the end of the field data"},
      {"struct field names a missing struct", [](auto& b) { SetLe32(b, FieldAt(b, 1) + 8, 77); }, "struct 77"},
      {"struct field holds the top level", [](auto& b) { SetLe32(b, FieldAt(b, 1) + 8, 0); }, "top-level"},
      {"struct used by two fields", [](auto& b) { SetLe32(b, FieldAt(b, 1) + 8, 2); }, "two fields"},
      {"list count past the list indices", [](auto& b) { SetLe32(b, GetLe32(b, kListIndicesOffset), 0x40000000); },
       "list indices"},
      {"list offset past the list indices", [](auto& b) { SetLe32(b, FieldAt(b, 3) + 8, 4000); }, "list indices"},
      {"list names a missing struct", [](auto& b) { SetLe32(b, GetLe32(b, kListIndicesOffset) + 4, 9); }, "struct 9"},
      {"struct field count past the field indices", [](auto& b) { SetLe32(b, GetLe32(b, 8) + 8, 0x10000000); },
       "field indices"},
      {"struct names a missing field", [](auto& b) { SetLe32(b, GetLe32(b, 8) + 12 + 4, 50); }, "field 50"},
      {"field in two structs", [](auto& b) { SetLe32(b, GetLe32(b, 8) + 24 + 4, 3); }, "two structs"},
  };
  const std::vector<unsigned char> valid = Sample();
  ASSERT_TRUE(ReadGff(valid).Ok()) << ReadGff(valid).Reason();
  for (const TRefusedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<unsigned char> bytes = valid;
    c.Mutate(bytes);
    const TRead<TGff> result = ReadGff(bytes);
    EXPECT_TRUE(result.RefusedAs(TRefusalKind::Damaged));
    EXPECT_NE(result.Reason().find(c.Reason), std::string::npos) << result.Reason();
  }
}

TEST(Gff, RefusesEveryCutAndOtherFiles) {
  const std::vector<unsigned char> valid = Sample();
  for (std::size_t size = 0; size < valid.size(); ++size) {
    const TRead<TGff> result = ReadGff(std::span(valid).first(size));
    EXPECT_TRUE(result.Refused()) << size;
    EXPECT_FALSE(result.Reason().empty());
  }
  std::vector<unsigned char> other = valid;
  std::memcpy(other.data() + 4, "V3.3", 4);
  EXPECT_TRUE(ReadGff(other).RefusedAs(TRefusalKind::NotThisFormat));
  std::memcpy(other.data() + 4, "v3.2", 4);  // letters in the version are folded
  EXPECT_TRUE(ReadGff(other).Ok());
}

// Fields of each copying type pointing at one stretch of field data: two read, each with its own
// copy; thousands would copy the stretch thousands of times, and are refused before they do.
TEST(Gff, BoundsTheCopiesOfSharedFieldData) {
  struct TCase {
    const char* Name;
    std::uint32_t Type;
    std::vector<unsigned char> Data;  // the stretch every field points at
  };
  const std::vector<unsigned char> text(4000, 'x');
  std::vector<unsigned char> exo = Le(text.size(), 4), voids = exo, resRef = {255}, loc = Le(8 + 8 + 4000, 4);
  exo.insert(exo.end(), text.begin(), text.end());
  voids.insert(voids.end(), text.begin(), text.end());
  resRef.insert(resRef.end(), text.begin(), text.begin() + 255);
  for (const std::uint64_t word : {0xFFFFFFFFull, 1ull, 0ull, 4000ull}) {
    const std::vector<unsigned char> bytes = Le(word, 4);
    loc.insert(loc.end(), bytes.begin(), bytes.end());
  }
  loc.insert(loc.end(), text.begin(), text.end());
  const std::vector<TCase> cases = {
      {"CExoString", 10, exo}, {"CResRef", 11, resRef}, {"CExoLocString", 12, loc}, {"Void", 13, voids}};
  for (const TCase& c : cases) {
    for (const std::uint32_t sharing : {2u, 5000u}) {
      SCOPED_TRACE(std::string(c.Name) + " x " + std::to_string(sharing));
      TGffBuilder gff;
      gff.Complex(0, c.Type, "First", c.Data);
      for (std::uint32_t i = 1; i < sharing; ++i) gff.Raw(0, c.Type, "Same", 0);  // offset 0: First's data
      const std::vector<unsigned char> bytes = gff.Bytes();
      const TRead<TGff> result = ReadGff(bytes);
      if (sharing == 2) {
        ASSERT_TRUE(result.Ok()) << result.Reason();
        EXPECT_EQ(result.Value.Fields.size(), 2u);
        EXPECT_EQ(result.Value.Fields[1].Value, result.Value.Fields[0].Value);
        continue;
      }
      ASSERT_TRUE(result.RefusedAs(TRefusalKind::Damaged));
      EXPECT_NE(result.Reason().find("fields share their data"), std::string::npos) << result.Reason();
      EXPECT_NE(result.Reason().find(std::to_string(bytes.size()) + " bytes"), std::string::npos) << result.Reason();
    }
  }
}

TEST(Gff, RefusesStructsNestedPastTheLimit) {
  for (const std::uint32_t depth : {kGffMaxDepth, kGffMaxDepth + 1}) {
    TGffBuilder gff;
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < depth; ++i) at = gff.StructField(at, "Next", i);
    EXPECT_EQ(ReadGff(gff.Bytes()).Refused(), depth > kGffMaxDepth) << depth;
  }
}

}  // namespace
}  // namespace tarnwick::contents
