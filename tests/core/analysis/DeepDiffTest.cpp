// Field-by-field and cell-by-cell differences: paths, values, what is added and removed.
#include <gtest/gtest.h>

#include "analysis/DeepDiff.h"
#include "support/GffBuilder.h"

namespace tarnwick::analysis {
namespace {

using testing::TGffBuilder;

// A refused GFF is recorded as a failure with the reader's reason, but the test runs on with
// whatever the value then holds, since EXPECT does not stop it.
contents::TGff Read(const std::vector<unsigned char>& bytes) {
  TRead<contents::TGff> read = contents::ReadGff(bytes);
  EXPECT_TRUE(read.Ok()) << read.Reason();
  return std::move(read.Value);
}

std::vector<std::string> Lines(const std::vector<TDeepChange>& changes) {
  std::vector<std::string> lines;
  for (const TDeepChange& change : changes) lines.push_back(change.Line());
  return lines;
}

TEST(DeepDiff, GffFieldsByPath) {
  // List elements are paired by position: index 1 differs, and index 2 exists only on the left, so
  // it is reported as removed and not traced further.
  EXPECT_EQ(Lines(GffChanges(Read(testing::ModuleIfo({"a", "cep2_top", "c"}, "t")),
                             Read(testing::ModuleIfo({"a", "cep3_top"}, "cep")))),
            (std::vector<std::string>{"Mod_HakList[1].Mod_Hak: \"cep2_top\" -> \"cep3_top\"", "Mod_HakList[2]: removed",
                                      "Mod_CustomTlk: \"t\" -> \"cep\""}));
  const contents::TGff same = Read(testing::EveryFieldType(1.5f));
  EXPECT_TRUE(GffChanges(same, same).empty());

  // Fields added and removed in a list's struct, a type and a struct id that change, a second
  // field of one label, another file type.
  auto items = [](bool after) {
    TGffBuilder gff(after ? "UTI " : "UTC ");
    const std::uint32_t list = gff.ListField(0, "ItemList");
    const std::uint32_t item = gff.AddToList(list, after ? 2 : 1);
    if (after) gff.ResRef(item, "InventoryRes", "nw_it_sword");
    // Type and value change together. The bits 0xFFFFFFFF are 4294967295 as a DWORD but -1 as an
    // INT, so the expected line gives the type on both sides.
    gff.Simple(item, after ? 5 : 4, "Stack", after ? 0xFFFFFFFF : 3);
    if (!after) gff.ExoString(item, "Gone", "x");
    // Fields that share a label are paired by occurrence. The first Tag is equal and gives no
    // line; the second is told apart as Tag#2.
    gff.ExoString(0, "Tag", "one").ExoString(0, "Tag", after ? "three" : "two");
    return gff.Bytes();
  };
  EXPECT_EQ(Lines(GffChanges(Read(items(false)), Read(items(true)))),
            (std::vector<std::string>{"__data_type: \"UTC \" -> \"UTI \"", "ItemList[0].__struct_id: 1 -> 2",
                                      "ItemList[0].Stack: DWORD 3 -> INT -1", "ItemList[0].Gone: removed",
                                      "ItemList[0].InventoryRes: added", "Tag#2: \"two\" -> \"three\""}));
}

TEST(DeepDiff, TableCellsByRowAndColumn) {
  // Label and LABEL count as one column, because the expected lines report neither as added or
  // removed.
  contents::TTwoDA a({"Label", "Cost", "Old"});
  const std::vector<std::string_view> a0 = {"Lion", "10", "x"}, a1 = {"Tiger"}, a2 = {"Bear", "5"};
  a.AppendRow("0", a0);
  // This row is shorter than the header, so its Cost reads as empty and the change to 7 shows as
  // "" -> "7". Rows are paired by position, which is why the label "one" is a change to row 1 and
  // not a new row.
  a.AppendRow("1", a1);
  a.AppendRow("2", a2);
  contents::TTwoDA b({"LABEL", "Cost", "New"});
  const std::vector<std::string_view> b0 = {"Lion", "12", "y"}, b1 = {"Tiger", "7"};
  b.AppendRow("0", b0);
  b.AppendRow("one", b1);
  EXPECT_EQ(Lines(TableChanges(a, b)),
            (std::vector<std::string>{"column Old: removed", "column New: added", "row 0 Cost: \"10\" -> \"12\"",
                                      "row 1 label: \"1\" -> \"one\"", "row 1 Cost: \"\" -> \"7\"", "row 2: removed"}));
  EXPECT_TRUE(TableChanges(a, a).empty());
}

}  // namespace
}  // namespace tarnwick::analysis
