// The GFF writer: byte for byte on the layout the game's tools write, the same tree otherwise, the
// trees it refuses, and the edits that keep every other field.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "contents/Gff.h"
#include "contents/GffWriter.h"
#include "contents/ModuleInfo.h"
#include "support/GffBuilder.h"
#include "support/PackBuilder.h"

namespace tarnwick::contents {
namespace {

using testing::GetLe32;
using testing::SetLe32;
using testing::TGffBuilder;

// The reader's test has a helper of the same name; the unnamed namespaces keep the two apart when
// both are linked.
TGff ReadOk(const std::vector<unsigned char>& bytes) {
  TRead<TGff> result = ReadGff(bytes);
  EXPECT_TRUE(result.Ok()) << result.Reason();
  return std::move(result.Value);
}

// Every field type, with a NaN in its FLOAT.
std::vector<unsigned char> AllTypes() { return testing::EveryFieldType(std::numeric_limits<float>::quiet_NaN()); }

// Reads files in the tools' layout and writes them again. The trees are compared besides the
// bytes, and with a NaN in the first file SameTree can hold only if it does not compare floats by
// plain ==, for which a NaN is unequal to itself.
TEST(GffWriter, WritesTheToolsLayoutBackByteForByte) {
  const std::vector<std::pair<const char*, std::vector<unsigned char>>> files = {
      {"every field type", AllTypes()},
      {"module.ifo with Mod_HakList", testing::ModuleIfo({"top", "mid", "base"}, "custom")},
      {"module.ifo with Mod_Hak", testing::ModuleIfo({"old"}, "", false)},
      {"only the top level", TGffBuilder("IFO ").Bytes()},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const TGff read = ReadOk(bytes);
    const std::vector<unsigned char> written = WriteGff(read);
    EXPECT_EQ(written, bytes);
    EXPECT_TRUE(SameTree(ReadOk(written), read));
  }
  const TGff all = ReadOk(AllTypes());
  ASSERT_EQ(all.TopLevel().Fields.size(), 19u);
  // Shows that the first file really has the types 0 to 17, in order; its nineteenth field is
  // outside this check.
  for (std::uint32_t i = 0; i < 18; ++i) EXPECT_EQ(static_cast<std::uint32_t>(all.Fields[all.TopLevel().Fields[i]].Type()), i);
}

// Files another writer laid out differently come back as the same tree in the tools' layout.
TEST(GffWriter, WritesOtherLayoutsAsTheSameTree) {
  struct TCase {
    const char* Name;
    std::function<std::vector<unsigned char>()> Make;
  };
  // Both inputs hold something the writer does not keep. 0xAB01 is read as the BYTE 0x01, and the
  // bits above it are gone; A and B share the data at offset 0, and each gets its own when
  // written. So the bytes must differ while the trees are equal.
  const std::vector<TCase> cases = {
      {"a BYTE with bits above its byte",
       [] { return TGffBuilder().Simple(0, 0, "Byte", 0xAB01).ExoString(0, "Name", "n").Bytes(); }},
      {"two strings sharing their data",
       [] { return TGffBuilder().ExoString(0, "A", "shared").Raw(0, 10, "B", 0).Bytes(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<unsigned char> bytes = c.Make();
    const TRead<TGff> read = ReadGff(bytes);
    ASSERT_TRUE(read.Ok()) << read.Reason();
    const std::vector<unsigned char> written = WriteGff(read.Value);
    EXPECT_NE(written, bytes);
    EXPECT_TRUE(SameTree(ReadOk(written), read.Value));
    // Another round trip must change nothing, since the bytes are by now in the writer's own
    // layout.
    EXPECT_EQ(WriteGff(ReadOk(written)), written);
  }
}

TEST(GffWriter, RefusesTreesThatWouldNotReadBack) {
  struct TCase {
    const char* Name;
    std::function<void(TGff&)> Mutate;
    std::string Reason;
  };
  // In the tree to be spoiled, field 0 is Name, 1 is Child and 2 is Value, and struct 1 is the
  // child. Giving Name the list {1} therefore makes two fields hold struct 1, and adding field 0
  // to struct 1 puts Name in two structs.
  const std::vector<TCase> cases = {
      {"a label of 17 bytes", [](TGff& g) { g.Fields[0].Label = "SeventeenBytes___"; }, "at most 16 bytes"},
      {"a label with a NUL", [](TGff& g) { g.Fields[0].Label = std::string("a\0b", 3); }, "NUL"},
      {"a CResRef of 256 bytes", [](TGff& g) { g.Fields[0].Value = TGffResRef{std::string(256, 'r')}; }, "255"},
      {"a struct that does not exist", [](TGff& g) { g.Fields[0].Value = TGffStructRef{99}; }, "struct 99"},
      {"the top level as a value", [](TGff& g) { g.Fields[0].Value = TGffList{{0}}; }, "top-level"},
      {"a struct held twice", [](TGff& g) { g.Fields[0].Value = TGffList{{1}}; }, "two fields"},
      {"a field in two structs", [](TGff& g) { g.Structs[1].Fields.push_back(0); }, "two structs"},
      {"a field that does not exist", [](TGff& g) { g.Structs[0].Fields.push_back(50); }, "field 50"},
      {"another version", [](TGff& g) { g.FileVersion = "V3.3"; }, "V3.3"},
      {"a file type of 3 bytes", [](TGff& g) { g.FileType = "IFO"; }, "4 bytes"},
      {"no top level", [](TGff& g) { g.Structs.clear(); }, "top-level"},
  };
  TGffBuilder builder;
  builder.ExoString(0, "Name", "n");
  builder.Simple(builder.StructField(0, "Child", 3), 4, "Value", 1);
  const TGff valid = ReadOk(builder.Bytes());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGff gff = valid;
    c.Mutate(gff);
    // EXPECT_THROW would not check the message, so the exception is caught here; getting past
    // WriteGff is itself the failure.
    try {
      WriteGff(gff);
      ADD_FAILURE() << "written";
    } catch (const TGffWriteError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << error.what();
    }
  }

  TGff deep;
  deep.FileType = "GFF ";
  deep.FileVersion = "V3.2";
  deep.Structs.push_back({kGffTopLevelType, {}, std::nullopt});
  // Depth runs from 0 to kGffMaxDepth inclusive, which hangs kGffMaxDepth + 1 structs below the
  // top level, one more than the reader takes.
  for (std::uint32_t at = 0, depth = 0; depth <= kGffMaxDepth; ++depth) {
    const std::uint32_t next = deep.AddStruct(depth);
    deep.AddField(at, "Next", TGffStructRef{next});
    at = next;
  }
  EXPECT_THROW(WriteGff(deep), TGffWriteError);
}

// An edited module.ifo: a hak put first, one taken out, a field dropped; the rest as it was.
TEST(GffWriter, EditsKeepEveryOtherField) {
  TGff gff = ReadOk(testing::ModuleIfo({"a", "b", "c"}, "tlk"));
  const std::uint32_t listField = *gff.FindIndex(gff.TopLevel(), "Mod_HakList");
  const std::uint32_t added = gff.AddStruct(8);
  gff.AddField(added, "Mod_Hak", TGffExoString{"new"});
  // The reference is taken after AddField, since adding a field could move the storage of Fields
  // and leave an earlier reference dangling.
  auto& list = std::get<TGffList>(gff.Fields[listField].Value).Structs;
  // The braces are evaluated in full before the assignment, so at(0) and at(2) still read the old
  // "a" and "c".
  list = {added, list.at(0), list.at(2)};  // "new" first, "b" out
  gff.RemoveField(0, *gff.FindIndex(gff.TopLevel(), "Mod_MinPerHour"));
  const TGff compact = Compact(gff);
  // The struct of "b" is still in gff but nothing holds it any more, and SameTree must not count
  // it as a difference.
  EXPECT_TRUE(SameTree(compact, gff));
  EXPECT_LT(compact.Structs.size(), gff.Structs.size());  // "b"'s struct and field are gone

  const TGff read = ReadOk(WriteGff(compact));
  EXPECT_TRUE(SameTree(read, gff));
  EXPECT_EQ(ModuleInfoOf(read).Haks, (std::vector<std::string>{"new", "a", "c"}));
  EXPECT_EQ(read.Find(read.TopLevel(), "Mod_MinPerHour"), nullptr);
  std::vector<std::string> labels;
  for (std::uint32_t field : read.TopLevel().Fields) labels.push_back(read.Fields[field].Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Mod_ID", "Mod_Name", "Mod_Entry_Area", "Mod_HakList", "Mod_CustomTlk"}));
  // gff was edited in place, so the values to compare with come from a new build. Mod_HakList is
  // not in the loop because it did change.
  const TGff original = ReadOk(testing::ModuleIfo({"a", "b", "c"}, "tlk"));
  for (const char* label : {"Mod_ID", "Mod_Name", "Mod_Entry_Area", "Mod_CustomTlk"})
    EXPECT_EQ(read.Find(read.TopLevel(), label)->Value, original.Find(original.TopLevel(), label)->Value) << label;
}

}  // namespace
}  // namespace tarnwick::contents
