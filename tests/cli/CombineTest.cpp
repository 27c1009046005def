// tarnwick-cli combine: the written layout, globs, conflicts, and the refusals that write nothing.
#include "CliRunner.h"

namespace tarnwick {
namespace {

using testing::NameBytes;
using testing::ReadAll;
using testing::TPackBuilder;
using testing::TRun;
using testing::TWritten;

// Combines small packs written into the test's own directory and checks the result either byte by
// byte against WrittenLayout or through the list command. Out() is the same path throughout a
// test, so repeated runs need --force or have to remove the file in between; a run that finds it
// there without --force is refused.
class CliCombine : public testing::TCliFixture {
 protected:
  std::string Out() const { return (dir_ / "out.hak").string(); }
  // The listed names of OUT, in order.
  std::string Listed() {
    // The status is checked with a non-fatal expectation, so a failed list is reported with its
    // error text and the caller still gets whatever was printed.
    TRun run = Run({"list", Out()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    return run.Out;
  }
};

TEST_F(CliCombine, WritesTheDesktopLayoutByteForByte) {
  // Bytes behind a name's NUL and all four bytes of a type are copied as read.
  const std::vector<unsigned char> oddRef = {'a', 0, 'z', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'q'};
  // The description of an input pack is dropped. The text given here must not turn up in the
  // result, whose description comes from the option alone.
  const std::string first = Pack(TPackBuilder().Description("ignored").AddRaw(oddRef, 2002, "0123456789"), "1.hak");
  const std::string second = Pack(TPackBuilder().Add("b", 2017, "abcdefghijklmnopqrst"), "2.hak");
  // The line end \r\n is stored as \n, so the four characters become the three bytes that the
  // offsets below count on.
  TRun run = Run({"combine", Out(), first, second, "--description", "x\r\nz"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "");
  const auto bytes = ReadAll(Out());
  EXPECT_EQ(bytes, testing::WrittenLayout(
                       "x\nz", {{oddRef, 2002, "0123456789"}, {NameBytes("b"), 2017, "abcdefghijklmnopqrst"}}));
  // The worked example: three description bytes, resources of 10 and 20 bytes.
  EXPECT_EQ(testing::GetLe32(bytes, 20), 159u);
  // The key list follows the description block: 159 + 8 bytes of language and length + 3 bytes of
  // text = 170.
  EXPECT_EQ(testing::GetLe32(bytes, 24), 170u);
  // Two keys of 24 bytes lie in between: 170 + 48 = 218.
  EXPECT_EQ(testing::GetLe32(bytes, 28), 218u);
  // The resource list has two entries of 8 bytes, so the data starts at 218 + 16 = 234.
  EXPECT_EQ(testing::GetLe32(bytes, 218), 234u);
  // The second entry lies 8 bytes after the first, at 226. Its data follows the 10 bytes of the
  // first resource, 234 + 10 = 244, and 20 more bytes end the file at 264.
  EXPECT_EQ(testing::GetLe32(bytes, 226), 244u);
  EXPECT_EQ(bytes.size(), 264u);
}

TEST_F(CliCombine, DescriptionsFromTextOrFile) {
  const std::string a = Pack(TPackBuilder().Add("a", 10, "A"), "a.hak");
  const std::string b = Pack(TPackBuilder().Add("b", 10, "B"), "b.hak");
  // The explicit length keeps the NUL and what follows it. These are 12 bytes, and 11 are stored
  // because the \r is dropped.
  testing::WriteAll(dir_ / "desc", std::string("line\r\n\xE9\x81\0end", 12));
  struct TCase {
    std::vector<std::string> Options;
    std::string Stored;
  };
  // Text from the command line is UTF-8 and is converted to one byte per character: C3 A9 becomes
  // E9 and the euro sign E2 82 AC becomes 80. A file is taken as bytes that are already in stored
  // form, so E9, 81 and the NUL pass through and only the line end changes.
  const std::vector<TCase> cases = {
      {{}, ""},
      {{"--description", "caf\xC3\xA9 \xE2\x82\xAC"}, "caf\xE9 \x80"},
      {{"--description-file", (dir_ / "desc").string()}, std::string("line\n\xE9\x81\0end", 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    std::vector<std::string> args = {"combine", Out(), a, b, "--force"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    TRun run = Run(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadAll(Out()), testing::WrittenLayout(c.Stored, {{NameBytes("a"), 10, "A"}, {NameBytes("b"), 10, "B"}}));
  }
  // Without this the next run would be refused for the existing file and not for the snowman, and
  // the last check would find the old result.
  std::filesystem::remove(Out());
  TRun snowman = Run({"combine", Out(), a, b, "--description", "\xE2\x98\x83"});
  EXPECT_EQ(snowman.Status, 1);
  EXPECT_EQ(snowman.Err, "ERROR: The description holds a character that cannot be stored in a HAK file.\n");
  EXPECT_FALSE(std::filesystem::exists(Out()));
}

TEST_F(CliCombine, IncludeAndExcludeGlobs) {
  const std::string a =
      Pack(TPackBuilder().Add("sword", 2002, "1").Add("Shield", 2002, "2").Add("sword", 3, "3").Add("[x]", 10, "4"),
           "a.hak");
  const std::string b = Pack(TPackBuilder().Add("swords", 2017, "5").Add("s", 10, "6"), "b.hak");
  struct TCase {
    std::vector<std::string> Options;
    std::string Listed;
  };
  const std::vector<TCase> cases = {
      {{}, "0: sword.mdl (1)\n1: Shield.mdl (1)\n2: sword.tga (1)\n3: [x].txt (1)\n4: swords.2da (1)\n5: s.txt (1)\n"},
      {{"--include", "*.MDL"}, "0: sword.mdl (1)\n1: Shield.mdl (1)\n"},
      {{"--include", "s*", "--exclude", "*.txt", "--exclude", "sword.*"}, "0: Shield.mdl (1)\n1: swords.2da (1)\n"},
      {{"--include", "s?????.*"}, "0: Shield.mdl (1)\n1: swords.2da (1)\n"},
      {{"--include", "*w*d*.*"}, "0: sword.mdl (1)\n1: sword.tga (1)\n2: swords.2da (1)\n"},
      {{"--include", "[x].txt"}, "0: [x].txt (1)\n"},  // brackets stand for themselves
      {{"--include", "[?].txt"}, "0: [x].txt (1)\n"},
      {{"--include", "*.t??", "--include", "s"}, "0: sword.tga (1)\n1: [x].txt (1)\n2: s.txt (1)\n"},
      {{"--exclude", "*"}, ""},
      {{"--include", "\xE2\x98\x83*"}, ""},  // no name can hold it
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& option : c.Options) joined += option + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = {"combine", Out(), a, b, "--force"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    TRun run = Run(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Listed(), c.Listed);
  }
}

TEST_F(CliCombine, ConflictsAreRefusedOrResolvedKeepingTheOrder) {
  const std::string a = Pack(TPackBuilder().Add("one", 10, "a1").Add("two", 10, "a2").Add("three", 10, "a3"), "a.hak");
  const std::string b = Pack(TPackBuilder().Add("TWO", 10, "b2").Add("four", 10, "b4"), "b.hak");
  const std::string c = Pack(TPackBuilder().Add("One", 10, "c1"), "c.hak");

  // one and One clash as well, but TWO in the second pack comes before One in the third, so only
  // the pair of two and TWO is named.
  TRun refused = Run({"combine", Out(), a, b, c});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err,
            "You have selected two files with the same name. You may only combine uniquely named files.\n"
            "\"two.txt\" in \"" +
                a + "\"\n\"TWO.txt\" in \"" + b + "\"\n");
  EXPECT_FALSE(std::filesystem::exists(Out()));

  struct TCase {
    std::string Mode;
    std::vector<TWritten> Expected;
  };
  // With first, the earliest holder of a name keeps its place. With last, the latest holder stays
  // where it was found and does not move up into the earlier slot: one and two of the first pack
  // leave, so the result begins with three.
  const std::vector<TCase> cases = {
      {"first",
       {{NameBytes("one"), 10, "a1"},
        {NameBytes("two"), 10, "a2"},
        {NameBytes("three"), 10, "a3"},
        {NameBytes("four"), 10, "b4"}}},
      {"last",
       {{NameBytes("three"), 10, "a3"},
        {NameBytes("TWO"), 10, "b2"},
        {NameBytes("four"), 10, "b4"},
        {NameBytes("One"), 10, "c1"}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Mode);
    TRun run = Run({"combine", Out(), a, b, c, "--on-conflict", test.Mode, "--force"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadAll(Out()), testing::WrittenLayout("", test.Expected));
  }
  // Within one pack, too.
  const std::string twice = Pack(TPackBuilder().Add("x", 10, "1").Add("X", 10, "2"), "twice.hak");
  // --force is about an existing output file only and does not settle a name clash.
  EXPECT_EQ(Run({"combine", Out(), twice, c, "--force"}).Status, 1);
  EXPECT_EQ(Run({"combine", Out(), twice, c, "--force", "--on-conflict=last"}).Status, 0);
  EXPECT_EQ(Listed(), "0: X.txt (1)\n1: One.txt (2)\n");
}

TEST_F(CliCombine, RefusalsWriteNothing) {
  const std::string a = Pack(TPackBuilder().Add("a", 10, "A"), "a.hak");
  const std::string b = Pack(TPackBuilder().Add("b", 10, "B"), "b.hak");
  const auto aBytes = ReadAll(a);
  std::filesystem::create_directory(dir_ / "sub");
  // The paths all lead to the same file, so a comparison of the path text would catch only the
  // first.
  std::vector<std::string> targets = {a, (dir_ / "sub" / ".." / "a.hak").string()};
#ifndef _WIN32
  // The Windows runtime makes no links to files.
  std::filesystem::create_symlink(a, dir_ / "link.hak");
  targets.push_back((dir_ / "link.hak").string());
#endif

  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    TRun run = Run({"combine", target, a, b, "--force"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "You may not overwrite either of the files being combined.\n");
    EXPECT_EQ(ReadAll(a), aBytes);
  }

  testing::WriteAll(Out(), std::string("keep me"));
  TRun existing = Run({"combine", Out(), a, b});
  EXPECT_EQ(existing.Status, 1);
  EXPECT_EQ(existing.Err, "ERROR: \"" + Out() + "\" already exists. Give --force to replace it.\n");
  // A program that opened the target for writing before checking for --force would already have
  // emptied it.
  EXPECT_EQ(Text(Out()), "keep me");
  EXPECT_EQ(Run({"combine", Out(), a, b, "--force"}).Status, 0);
  EXPECT_EQ(Listed(), "0: a.txt (1)\n1: b.txt (1)\n");

  // With the target gone, the check after the two failing runs can tell that neither of them
  // created it.
  std::filesystem::remove(Out());
  auto cut = ReadAll(b);
  cut.pop_back();
  testing::WriteAll(dir_ / "cut.hak", cut);
  TRun damaged = Run({"combine", Out(), a, (dir_ / "cut.hak").string()});
  EXPECT_EQ(damaged.Status, 1);
  EXPECT_EQ(damaged.Err.rfind("ERROR: Not a valid HAK file. \"" + (dir_ / "cut.hak").string() + "\": ", 0), 0u)
      << damaged.Err;
  TRun missing = Run({"combine", Out(), a, (dir_ / "missing.hak").string()});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("Cannot open file"), std::string::npos) << missing.Err;
  EXPECT_FALSE(std::filesystem::exists(Out()));
  // Nothing is left behind beside the packs.
  std::size_t files = 0;
  // The iterator does not enter subfolders, so sub counts as one. A temporary file left here by
  // one of the refused runs would raise the count.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Path())) ++files;
#ifdef _WIN32
  EXPECT_EQ(files, 6u);  // a, b, cut, sub, stdout, stderr
#else
  EXPECT_EQ(files, 7u);  // a, b, cut, link, sub, stdout, stderr
#endif
}

}  // namespace
}  // namespace tarnwick
