// tarnwick-cli over one pack with both type tables: --extended-types names the newer types in list,
// extract, combine and edit, and lets create and edit inject them; without it nothing changes.
#include "CliRunner.h"
#include "support/ScopedTmpDir.h"

namespace tarnwick {
namespace {

using testing::NameBytes;
using testing::ReadAll;
using testing::TPackBuilder;
using testing::TRun;

constexpr char kExtended[] = "--extended-types";

class CliExtendedTypes : public testing::TCliFixture {
 protected:
  void SetUp() override {
    pack_ = Pack(TPackBuilder()
                     .Add("c_wyvern", 2060, "SSF V1.1")
                     .Add("sword", 2002, "MODEL")
                     .Add("map", 2080, "PNG")
                     .Add("odd", 0x00010002u, "")
                     .Add("inner", 2061, "HAK V1.0"));
    out_ = (dir_ / "out").string();
    std::filesystem::create_directory(out_);
  }
  std::string File(const std::string& name, const std::string& bytes) {
    testing::WriteAll(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  std::string pack_, out_;
};

TEST_F(CliExtendedTypes, ListNamesTheTypesByTheChosenTable) {
  TRun standard = Run({"list", pack_});
  EXPECT_EQ(standard.Status, 0) << standard.Err;
  EXPECT_EQ(standard.Out,
            "0: c_wyvern.2060 (8)\n1: sword.mdl (5)\n2: map.2080 (3)\n3: odd.65538 (0)\n4: inner.2061 (8)\n");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"list", pack_, kExtended}, {"list", kExtended, pack_}}) {
    TRun extended = Run(args);
    EXPECT_EQ(extended.Status, 0) << extended.Err;
    EXPECT_EQ(extended.Out,
              "0: c_wyvern.ssf (8)\n1: sword.mdl (5)\n2: map.png (3)\n3: odd.65538 (0)\n4: inner.hak (8)\n");
  }

  auto exts = [](const std::string& json) {
    std::string found;
    for (std::size_t at = json.find("\"ext\": "); at != std::string::npos; at = json.find("\"ext\": ", at + 1))
      found += json.substr(at + 7, json.find(',', at) - at - 7) + " ";
    return found;
  };
  TRun json = Run({"list", pack_, "--json"});
  EXPECT_EQ(exts(json.Out), "null \"mdl\" null null null ") << json.Out;
  TRun extendedJson = Run({"list", pack_, "--json", kExtended});
  EXPECT_EQ(exts(extendedJson.Out), "\"ssf\" \"mdl\" \"png\" null \"hak\" ") << extendedJson.Out;
  // Only the extensions differ.
  EXPECT_EQ(extendedJson.Out.size(), json.Out.size() + 5 + 5 + 5 - 4 - 4 - 4);
}

TEST_F(CliExtendedTypes, ExtractWritesAndFindsTheChosenNames) {
  TRun standard = Run({"extract", pack_, out_});
  EXPECT_EQ(standard.Status, 0) << standard.Err;
  EXPECT_EQ(standard.Out, out_ + "/c_wyvern.2060\n" + out_ + "/sword.mdl\n" + out_ + "/map.2080\n" + out_ +
                              "/odd.65538\n" + out_ + "/inner.2061\n");
  EXPECT_EQ(Text(std::filesystem::path(out_) / "c_wyvern.2060"), "SSF V1.1");

  TRun extended = Run({"extract", kExtended, pack_, out_, "C_WYVERN.SSF", "inner.hak"});
  EXPECT_EQ(extended.Status, 0) << extended.Err;
  EXPECT_EQ(extended.Out, out_ + "/c_wyvern.ssf\n" + out_ + "/inner.hak\n");
  EXPECT_EQ(Text(std::filesystem::path(out_) / "c_wyvern.ssf"), "SSF V1.1");
  EXPECT_EQ(Text(std::filesystem::path(out_) / "inner.hak"), "HAK V1.0");

  // Each table knows only its own names.
  TRun unknown = Run({"extract", pack_, out_, "c_wyvern.ssf"});
  EXPECT_EQ(unknown.Status, 1);
  EXPECT_NE(unknown.Err.find("c_wyvern.ssf: there is no resource of that name in the pack"), std::string::npos)
      << unknown.Err;
  EXPECT_EQ(Run({"extract", pack_, out_, "c_wyvern.2060", kExtended}).Status, 1);
}

TEST_F(CliExtendedTypes, CreateInjectsTheNewerTypesOnlyWithTheExtendedTable) {
  const std::string sound = File("bark.ssf", "SSF");
  const std::string image = File("Shield.PNG", "PNG!");
  const std::string out = (dir_ / "new.hak").string();
  TRun refused = Run({"create", out, sound});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err, "bark.ssf is an unsupported file type.\nNothing was written.\n");
  EXPECT_FALSE(std::filesystem::exists(out));

  TRun created = Run({"create", out, sound, image, kExtended});
  EXPECT_EQ(created.Status, 0) << created.Err;
  EXPECT_EQ(ReadAll(out),
            testing::WrittenLayout("", {{NameBytes("bark"), 2060, "SSF"}, {NameBytes("Shield"), 2080, "PNG!"}}));

  // A HAK pack is never injected into another, whichever table names its type.
  const std::string nested = File("inner.hak", "HAK V1.0");
  for (bool extended : {false, true}) {
    std::vector<std::string> args = {"create", (dir_ / "nested.hak").string(), nested};
    if (extended) args.push_back(kExtended);
    TRun run = Run(args);
    EXPECT_EQ(run.Status, 1) << extended;
    EXPECT_EQ(run.Err, "inner.hak is an unsupported file type.\nNothing was written.\n");
  }
}

TEST_F(CliExtendedTypes, EditAndCombineNameResourcesByTheChosenTable) {
  testing::TScopedTmpDir tmp(dir_ / "tmp");
  std::filesystem::create_directory(dir_ / "tmp");
  const std::vector<unsigned char> before = ReadAll(pack_);
  TRun unknown = Run({"edit", pack_, "--delete", "c_wyvern.ssf"});
  EXPECT_EQ(unknown.Status, 1);
  EXPECT_EQ(unknown.Err,
            "ERROR: There is no resource named \"c_wyvern.ssf\" in the HAK file.\nNo changes were saved.\n");
  EXPECT_EQ(ReadAll(pack_), before);

  const std::string sound = File("howl.ssf", "HOWL");
  TRun edited =
      Run({"edit", pack_, kExtended, "--delete", "c_wyvern.ssf", "--rename", "map.png=chart", "--inject", sound});
  EXPECT_EQ(edited.Status, 0) << edited.Err;
  TRun listed = Run({"list", pack_, kExtended});
  EXPECT_EQ(listed.Out, "0: sword.mdl (5)\n1: chart.png (3)\n2: odd.65538 (0)\n3: inner.hak (8)\n4: howl.ssf (4)\n");

  // The globs see the names of the chosen table.
  const std::string other = Pack(TPackBuilder().Add("cry", 2060, "CRY"), "other.hak");
  const std::string out = (dir_ / "combined.hak").string();
  TRun none = Run({"combine", out, pack_, other, "--include", "*.ssf"});
  EXPECT_EQ(none.Status, 0) << none.Err;
  EXPECT_EQ(ReadAll(out), testing::WrittenLayout("", {}));
  TRun combined = Run({"combine", out, pack_, other, "--include", "*.ssf", "--force", kExtended});
  EXPECT_EQ(combined.Status, 0) << combined.Err;
  EXPECT_EQ(ReadAll(out),
            testing::WrittenLayout("", {{NameBytes("howl"), 2060, "HOWL"}, {NameBytes("cry"), 2060, "CRY"}}));
}

TEST_F(CliExtendedTypes, TheOptionTakesNoValueAndComesOnce) {
  EXPECT_EQ(Run({"list", pack_, "--extended-types=yes"}).Status, 2);
  EXPECT_EQ(Run({"list", pack_, kExtended, kExtended}).Status, 2);
  EXPECT_EQ(Run({kExtended, "list", pack_}).Status, 2);
  TRun help = Run({"--help"});
  EXPECT_NE(help.Out.find("  --extended-types "), std::string::npos) << help.Out;
}

}  // namespace
}  // namespace tarnwick
