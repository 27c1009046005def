// Module edits: each change of the hak list and talk table gives exactly the module.ifo the tools
// would write for the result; every other resource keeps its bytes; what is refused; a module that
// changes while it is written is left as the other writer made it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "analysis/ModuleEdit.h"
#include "contents/Gff.h"
#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/File.h"
#include "support/GffBuilder.h"
#include "support/PackBuilder.h"

namespace tarnwick::analysis {
namespace {

using testing::ModuleIfo;
using testing::TPackBuilder;
using TKind = THakEdit::TKind;

std::string Text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// An absent talk table leaves the module's own as it is, while an empty string clears it. The two
// must not be mixed up when a case is added.
TModuleRequest Edits(std::vector<THakEdit> haks, std::optional<std::string> tlk = std::nullopt, bool upgrade = false) {
  TModuleRequest request;
  request.Haks = std::move(haks);
  request.Tlk = std::move(tlk);
  request.UpgradeHakList = upgrade;
  return request;
}

class ModuleEdit : public ::testing::Test {
 protected:
  // A module of `ifo` between two other resources.
  std::filesystem::path Module(const std::vector<unsigned char>& ifo) {
    // Writes m.mod anew on each call, replacing the module before it. The module.ifo is at index 1
    // between its neighbours, and the tests rely on that position.
    return TPackBuilder()
        .Signature("MOD ", "V1.0")
        .Description("A module")
        .Add("area001", 2012, "ARE V3.2 area bytes")
        .Add("module", 2014, Text(ifo))
        .Add("script", 2009, "void main() {}")
        .WriteTo(dir_ / "m.mod");
  }
  // Each resource of the pack at `path` as name, type and bytes.
  static std::vector<std::tuple<std::string, std::uint32_t, std::string>> Resources(const std::filesystem::path& path) {
    // Keeps the order of the pack, so that callers can compare by index and notice a resource that
    // moved as well as one whose bytes changed.
    const TPackRead read = ReadPack(path);
    EXPECT_TRUE(read.Ok()) << read.Reason();
    std::vector<std::tuple<std::string, std::uint32_t, std::string>> out;
    const TInputFile file(path);
    for (const TPackEntry& entry : read.Value.Entries)
      out.emplace_back(NameFromResRef(entry.ResRef), entry.ResType, Text(ReadResourceBytes(file, entry)));
    return out;
  }
  testing::TTempDir dir_;
};

TEST_F(ModuleEdit, EachChangeGivesTheIfoTheToolsWouldWrite) {
  struct TCase {
    const char* Name;
    std::vector<unsigned char> Before;
    TModuleRequest Request;
    std::vector<unsigned char> After;
  };
  const std::vector<unsigned char> ab = ModuleIfo({"a", "b"}, "t");
  // Positions count from 0, and a hak added without one goes to the top. Edits apply one after
  // another, each to the result of the last: from a, b, adding x gives x, a, b, removing b gives
  // x, a, and moving a to 0 gives a, x. The endings in "new.HAK" and "cep.tlk" are not stored.
  const std::vector<TCase> cases = {
      {"add at the top", ab, Edits({{TKind::Add, "new", {}}}), ModuleIfo({"new", "a", "b"}, "t")},
      {"add at 1, named with its ending", ab, Edits({{TKind::Add, "new.HAK", 1}}), ModuleIfo({"a", "new", "b"}, "t")},
      {"add at the end", ab, Edits({{TKind::Add, "new", 2}}), ModuleIfo({"a", "b", "new"}, "t")},
      {"remove, letter case ignored", ab, Edits({{TKind::Remove, "A", {}}}), ModuleIfo({"b"}, "t")},
      {"move", ModuleIfo({"a", "b", "c"}, "t"), Edits({{TKind::Move, "c", 0}}), ModuleIfo({"c", "a", "b"}, "t")},
      {"set the talk table", ab, Edits({}, "cep.tlk"), ModuleIfo({"a", "b"}, "cep")},
      {"clear the talk table", ab, Edits({}, ""), ModuleIfo({"a", "b"}, "")},
      {"changes in the order given", ab,
       Edits({{TKind::Add, "x", {}}, {TKind::Remove, "b", {}}, {TKind::Move, "a", 0}}, "c"),
       ModuleIfo({"a", "x"}, "c")},
      {"a hak into a module without one", ModuleIfo({}, "t"), Edits({{TKind::Add, "one", {}}}), ModuleIfo({"one"}, "t")},
      {"the older Mod_Hak changed in place", ModuleIfo({"old"}, "t", false), Edits({{TKind::Remove, "old", {}}, {TKind::Add, "new", {}}}),
       ModuleIfo({"new"}, "t", false)},
      {"the older Mod_Hak made a list", ModuleIfo({"old"}, "t", false), Edits({{TKind::Add, "new", {}}}, std::nullopt, true),
       ModuleIfo({"new", "old"}, "t")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path module = Module(c.Before);
    // Taken before the edit, because EditModule writes to the same path.
    const std::vector<std::tuple<std::string, std::uint32_t, std::string>> before = Resources(module);
    const TModuleOutcome outcome = EditModule(module, c.Request, false);
    EXPECT_TRUE(outcome.Written);
    const std::vector<std::tuple<std::string, std::uint32_t, std::string>> after = Resources(module);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    // Compares bytes and not fields, so the layout inside the module.ifo has to match what the
    // builder makes of the same list.
    EXPECT_EQ(std::get<2>(after[1]), Text(c.After));
    EXPECT_EQ(ReadPack(module).Value.StoredDescription, "A module");
  }
}

TEST_F(ModuleEdit, RefusesWhatTheModuleCannotTake) {
  struct TCase {
    const char* Name;
    TModuleRequest Request;
    std::string Reason;
  };
  // The name with a NUL is built with its length, as a plain literal would end at the NUL and
  // leave just "a". The list has two haks, so a new one may go to 2 at most, while a hak being
  // moved has only 0 and 1 to go to. "B" clashes with the stored "b", since letter case is
  // ignored.
  const std::vector<TCase> cases = {
      {"a path", Edits({{TKind::Add, "../../outside", {}}}), "holds a character other than"},
      {"an absolute path", Edits({{TKind::Add, "/etc/passwd", {}}}), "holds a character other than"},
      {"a NUL", Edits({{TKind::Add, std::string("a\0b", 3), {}}}), "holds a character other than"},
      {"a control byte", Edits({{TKind::Add, "a\nb", {}}}), "\"a\\x0ab\""},
      {"17 characters", Edits({{TKind::Add, "seventeen_chars_x", {}}}), "longer than 16"},
      {"an empty name", Edits({{TKind::Add, "", {}}}), "is empty"},
      {"a talk table path", Edits({}, "../x"), "the talk table name"},
      {"a hak there already", Edits({{TKind::Add, "B", {}}}), "in the hak list already, at 1"},
      {"a hak not there", Edits({{TKind::Remove, "c", {}}}), "not in the hak list"},
      {"past the end", Edits({{TKind::Add, "c", 3}}), "--at 3 is past"},
      {"moved past the end", Edits({{TKind::Move, "a", 2}}), "--to 2 is past"},
  };
  const std::filesystem::path module = Module(ModuleIfo({"a", "b"}, "t"));
  // One module serves all the cases, which works because a refused edit must leave it byte for
  // byte as it was.
  const std::vector<unsigned char> bytes = testing::ReadAll(module);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      EditModule(module, c.Request, false);
      ADD_FAILURE() << "edited";
    } catch (const TModuleEditError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << error.what();
    }
    EXPECT_EQ(testing::ReadAll(module), bytes);
  }

  // The older single field holds one hak.
  const std::filesystem::path single = Module(ModuleIfo({"old"}, "t", false));
  // A second hak does not fit the single field, and the request does not ask for it to be made a
  // list, so the edit is refused.
  EXPECT_THROW(EditModule(single, Edits({{TKind::Add, "new", {}}}), false), TModuleEditError);
}

TEST_F(ModuleEdit, ImportsAnErfRefusingClashesUnlessReplacing) {
  const std::filesystem::path module = Module(ModuleIfo({"a"}, "t"));
  // SCRIPT clashes with the module's script although the letter case differs, area001 clashes
  // exactly, and extra is new to the module.
  const std::filesystem::path erf = TPackBuilder()
                                        .Signature("ERF ", "V1.0")
                                        .Add("SCRIPT", 2009, "void main() { new(); }")
                                        .Add("area001", 2012, "new area")
                                        .Add("extra", 2027, "utp")
                                        .WriteTo(dir_ / "x.erf");
  const std::vector<unsigned char> bytes = testing::ReadAll(module);
  TModuleRequest request;
  request.Imports = {erf};
  try {
    EditModule(module, request, false);
    ADD_FAILURE() << "imported";
  } catch (const TModuleEditError& error) {
    // Both clashes are named in one refusal, in the ERF's order and spelling, so the user need not
    // find them one at a time.
    EXPECT_NE(std::string(error.what()).find("2 resources that the ERF holds too (--replace takes the ERF's):\n"
                                             "  SCRIPT.nss\n  area001.are"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(testing::ReadAll(module), bytes);

  request.Replace = true;
  // The last argument asks for a check alone: the change is reported, and the module's bytes must
  // stay the same.
  EXPECT_TRUE(EditModule(module, request, true).Changes.size() == 1);  // --check writes nothing
  EXPECT_EQ(testing::ReadAll(module), bytes);
  const TModuleOutcome outcome = EditModule(module, request, false);
  // The clashes are still reported when they are replaced, so a caller can tell what was
  // overwritten.
  EXPECT_EQ(outcome.Clashes, (std::vector<std::string>{"SCRIPT.nss", "area001.are"}));
  const auto after = Resources(module);
  ASSERT_EQ(after.size(), 4u);
  // A replaced resource keeps its place in the module but takes its name and bytes from the ERF,
  // which is why "SCRIPT" is now at index 2. The resource that had no counterpart goes to the end.
  EXPECT_EQ(after[0], std::make_tuple(std::string("area001"), 2012u, std::string("new area")));
  EXPECT_EQ(std::get<2>(after[1]), Text(ModuleIfo({"a"}, "t")));
  EXPECT_EQ(after[2], std::make_tuple(std::string("SCRIPT"), 2009u, std::string("void main() { new(); }")));
  EXPECT_EQ(after[3], std::make_tuple(std::string("extra"), 2027u, std::string("utp")));
}

// Another writer replaces the module between the read and the placement: the edit is refused and
// the module holds what the other writer put there.
TEST_F(ModuleEdit, AModuleChangedMeanwhileIsLeftAsItIs) {
  const std::filesystem::path module = Module(ModuleIfo({"a"}, "t"));
  const std::filesystem::path other = dir_ / "other.mod";
  TPackBuilder().Signature("MOD ", "V1.0").Add("module", 2014, Text(ModuleIfo({"theirs"}, ""))).WriteTo(other);
  const std::vector<unsigned char> theirs = testing::ReadAll(other);
  try {
    // The callback runs once the module has been read and before the result is put in place. The
    // rename swaps in the other module there, so the edit holds a result made from a file that is
    // gone.
    EditModule(module, Edits({{TKind::Add, "mine", {}}}), false, [&] { std::filesystem::rename(other, module); });
    ADD_FAILURE() << "written over the other writer's module";
  } catch (const TModuleEditError& error) {
    EXPECT_NE(std::string(error.what()).find("has changed since it was read: nothing was written"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(testing::ReadAll(module), theirs);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) left.push_back(entry.path().filename().string());
  // The other module was renamed onto m.mod and has no entry of its own any more, so any second
  // name would be something the refused edit left behind.
  EXPECT_EQ(left, std::vector<std::string>{"m.mod"});  // no scratch file behind
}

// The edits a list in a window turns into give exactly that list, applied to the module.
TEST_F(ModuleEdit, AHakListBecomesTheEditsThatGiveIt) {
  struct TCase {
    const char* Name;
    std::vector<unsigned char> Before;
    std::vector<std::string> Haks;
    std::string Tlk;
    std::vector<unsigned char> After;
    // How many hak edits are expected, so a list that is right but reached by needless steps fails
    // too. A change of the talk table is not counted.
    std::size_t Edits;
  };
  // Reversing a, b, c takes two moves: c to the top gives c, a, b, then b to 1 gives c, b, a. A
  // name such as "../x" that the module already holds may stay or be removed, though adding it
  // would be refused. For two haks in the older field the request itself has to ask for a list.
  const std::vector<TCase> cases = {
      {"the same list", ModuleIfo({"a", "b"}, "t"), {"a", "b"}, "t", ModuleIfo({"a", "b"}, "t"), 0},
      {"reversed", ModuleIfo({"a", "b", "c"}, "t"), {"c", "b", "a"}, "t", ModuleIfo({"c", "b", "a"}, "t"), 2},
      {"added, removed, moved", ModuleIfo({"a", "b", "c"}, "t"), {"x", "c", "a"}, "", ModuleIfo({"x", "c", "a"}, ""), 3},
      {"letter case ignored, kept as stored", ModuleIfo({"Top", "b"}, "t"), {"b", "top"}, "t",
       ModuleIfo({"b", "Top"}, "t"), 1},
      {"emptied", ModuleIfo({"a", "b"}, "t"), {}, "t", ModuleIfo({}, "t"), 2},
      {"the older field keeps one", ModuleIfo({"old"}, "t", false), {"new"}, "t", ModuleIfo({"new"}, "t", false), 2},
      {"the older field made a list for two", ModuleIfo({"old"}, "t", false), {"new", "old"}, "t",
       ModuleIfo({"new", "old"}, "t"), 1},
      {"a name that is no plain name taken out", ModuleIfo({"a", "../x"}, "t"), {"a"}, "t", ModuleIfo({"a"}, "t"), 1},
      {"a name that is no plain name kept in place", ModuleIfo({"../x", "a"}, "t"), {"../x", "b", "a"}, "t",
       ModuleIfo({"../x", "b", "a"}, "t"), 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path module = Module(c.Before);
    const TModuleOutcome read = ReadModule(module);
    TModuleRequest request = HakListRequest(read.Before, c.Haks, c.Tlk);
    EXPECT_EQ(request.Haks.size(), c.Edits);
    // Ties the request to the module as it was read, so the edits are not applied to a list other
    // than the one they were worked out from.
    request.Version = read.Version;
    // The unchanged list gives an empty request, so there is nothing to write or compare.
    if (request.Empty()) continue;
    EditModule(module, request, false);
    EXPECT_EQ(std::get<2>(Resources(module)[1]), Text(c.After));
  }

  // Against a version of the module that is no longer there, nothing is written.
  const std::filesystem::path module = Module(ModuleIfo({"a"}, "t"));
  const TModuleOutcome read = ReadModule(module);
  // Writes over the same path, which leaves the version read just before out of date.
  Module(ModuleIfo({"theirs"}, "t"));
  const std::vector<unsigned char> theirs = testing::ReadAll(module);
  TModuleRequest request = HakListRequest(read.Before, {"b", "a"}, "t");
  request.Version = read.Version;
  // A module that has changed has its own error type, so a caller can tell it from a request that
  // was refused for what it asks.
  EXPECT_THROW(EditModule(module, request, false), TModuleChangedError);
  EXPECT_EQ(testing::ReadAll(module), theirs);
}

#ifndef _WIN32
TEST_F(ModuleEdit, KeepsTheModulesBits) {
  const std::filesystem::path module = Module(ModuleIfo({"a"}, "t"));
  // The bits are set by hand after the module is written, so the edit has to carry them over to
  // what it leaves at that path.
  std::filesystem::permissions(module, std::filesystem::perms(0640));
  ASSERT_TRUE(EditModule(module, Edits({{TKind::Add, "b", {}}}), false).Written);
  EXPECT_EQ(std::filesystem::status(module).permissions(), std::filesystem::perms(0640));
}
#endif

}  // namespace
}  // namespace tarnwick::analysis
