// tarnwick-cli extract: files written, paths printed, names matched, and nothing outside DIR.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "CliRunner.h"
#ifndef _WIN32
#include "support/SmallFileSystem.h"
#endif

namespace tarnwick {
namespace {

using testing::ReadAll;
using testing::TPackBuilder;
using testing::TRun;

class CliExtract : public testing::TCliFixture {
 protected:
  void SetUp() override {
    out_ = (dir_ / "out").string();
    std::filesystem::create_directory(out_);
    pack_ = Pack(TPackBuilder()
                     .Add("sword", 2002, "MODEL")
                     .Add("sixteen_chars_ab", 2017, "2DA V2.0")
                     .Add("odd", 0x00010002u, "")
                     .AddRaw({'c', 'a', 'f', 0xE9}, 10, "text!"));
  }
  // `name` is UTF-8, as the program prints it.
  std::string Written(const std::string& name) { return Text(PathFromUtf8(out_) / PathFromUtf8(name)); }
  std::string out_, pack_;
};

TEST_F(CliExtract, EveryResourceIsWrittenAndItsPathPrinted) {
  testing::WriteAll(std::filesystem::path(out_) / "sword.mdl", std::string("an older, longer file"));
  TRun run = Run({"extract", pack_, out_});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, out_ + "/sword.mdl\n" + out_ + "/sixteen_chars_ab.2da\n" + out_ + "/odd.65538\n" + out_ +
                         "/caf\xC3\xA9.txt\n");
  EXPECT_EQ(Written("sword.mdl"), "MODEL");
  EXPECT_EQ(Written("sixteen_chars_ab.2da"), "2DA V2.0");
  EXPECT_EQ(Written("odd.65538"), "");
  EXPECT_EQ(Written("caf\xC3\xA9.txt"), "text!");
}

TEST_F(CliExtract, NamedResourcesOnlyInTheOrderNamedAndLetterCaseIgnored) {
  TRun run = Run({"extract", pack_, out_ + "/", "CAF\xC3\xA9.TXT", "Sword.Mdl"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, out_ + "/caf\xC3\xA9.txt\n" + out_ + "/sword.mdl\n");
  EXPECT_EQ(Written("sword.mdl"), "MODEL");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out_) / "sixteen_chars_ab.2da"));
}

// "?" stands for one character of the name, a letter outside ASCII too, as combine's --include.
TEST_F(CliExtract, AQuestionMarkStandsForOneCharacterOutsideAsciiToo) {
  TRun run = Run({"extract", pack_, out_, "CAF?.TXT"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, out_ + "/caf\xC3\xA9.txt\n");
}

TEST_F(CliExtract, ANameNotInThePackFailsButTheOthersAreWritten) {
  TRun run = Run({"extract", pack_, out_, "shield.mdl", "odd.65538", "sword.tga"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, out_ + "/odd.65538\n");
  EXPECT_EQ(run.Err,
            "These files could not be extracted:\n"
            "shield.mdl: there is no resource of that name in the pack\n"
            "sword.tga: there is no resource of that name in the pack\n");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(out_) / "odd.65538"));
}

TEST_F(CliExtract, NothingIsWrittenOutsideTheDirectory) {
  const std::string hostile = Pack(TPackBuilder()
                                       .Add("../x", 2002, "ESCAPED")
                                       .Add("a/b", 2002, "ESCAPED")
                                       .Add("..", 2002, "ESCAPED")
                                       .Add("safe", 2002, "SAFE"),
                                   "hostile.hak");
  const std::string nested = out_ + "/sub";
  std::filesystem::create_directory(nested);
  TRun run = Run({"extract", hostile, nested});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, nested + "/safe.mdl\n");
  EXPECT_NE(run.Err.find("../x.mdl: "), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("a/b.mdl: "), std::string::npos) << run.Err;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out_) / "x.mdl"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(nested) / "a"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(out_)) ++entries;
  EXPECT_EQ(entries, 2u);  // sub and sub/safe.mdl

  // A named resource goes through the same rule.
  TRun named = Run({"extract", hostile, nested, "../X.MDL"});
  EXPECT_EQ(named.Status, 1);
  EXPECT_EQ(named.Out, "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out_) / "x.mdl"));
}

TEST_F(CliExtract, OfTwoResourcesWithOneFileNameTheFirstIsWrittenAndTheOtherReported) {
  const std::string twice =
      Pack(TPackBuilder().Add("x", 2002, "FIRST").Add("X", 2002, "upper").Add("x", 2002, "SECOND"), "twice.hak");
  TRun all = Run({"extract", twice, out_});
  EXPECT_EQ(all.Status, 1);
#ifdef _WIN32
  // Windows names ignore letter case: X.mdl is the name x.mdl has there.
  EXPECT_EQ(all.Out, out_ + "/x.mdl\n");
  EXPECT_EQ(all.Err,
            "These files could not be extracted:\nX.mdl: an earlier resource of the pack has the same file name\n"
            "x.mdl: an earlier resource of the pack has the same file name\n");
  EXPECT_EQ(Written("x.mdl"), "FIRST");
#else
  EXPECT_EQ(all.Out, out_ + "/x.mdl\n" + out_ + "/X.mdl\n");
  EXPECT_EQ(all.Err,
            "These files could not be extracted:\nx.mdl: an earlier resource of the pack has the same file name\n");
  EXPECT_EQ(Written("x.mdl"), "FIRST");
  EXPECT_EQ(Written("X.mdl"), "upper");
#endif

  TRun named = Run({"extract", twice, out_, "X.MDL"});
  EXPECT_EQ(named.Status, 0) << named.Err;
  EXPECT_EQ(named.Out, out_ + "/x.mdl\n");
}

TEST_F(CliExtract, RefusedDirectoriesAndPacks) {
  testing::WriteAll(dir_ / "file", std::string("x"));
  for (const std::string& target : {(dir_ / "missing").string(), (dir_ / "file").string()}) {
    TRun run = Run({"extract", pack_, target});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "ERROR: The specified directory doesn't exist.\n");
  }
  testing::WriteAll(dir_ / "other.hak", std::string("PK\x03\x04 a zip archive"));
  TRun other = Run({"extract", (dir_ / "other.hak").string(), out_});
  EXPECT_EQ(other.Status, 1);
  EXPECT_EQ(other.Err.rfind("ERROR: Not a valid HAK file.", 0), 0u) << other.Err;
  EXPECT_TRUE(std::filesystem::is_empty(out_));
}

// Into a file system too small for the files (a tmpfs of 1 MiB, mounted in the child's own mount
// namespace where the tests may make one): refused with both sizes, nothing written.
TEST_F(CliExtract, FilesThatWouldNotFitAreRefusedAndNothingIsWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "the small file system is a tmpfs in a mount namespace of Linux's";
#else
  const std::string big(600 * 1024, 'b');
  const std::string pack = Pack(TPackBuilder().Add("a", 2002, big).Add("b", 2002, big).Add("c", 2002, "c"), "big.hak");
  const std::string outPath = (dir_ / "stdout").string(), errPath = (dir_ / "stderr").string();
  const std::optional<int> status = testing::InSmallFileSystem(out_, "1m", [&] {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 126;
    ::execl(TARNWICK_CLI_PATH, TARNWICK_CLI_PATH, "extract", pack.c_str(), out_.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  if (!status) GTEST_SKIP() << "cannot mount a file system here";
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(Text(outPath), "");
  const std::string err = Text(errPath);
  EXPECT_EQ(err.rfind("ERROR: There is not enough room in \"" + out_ + "\": the files need " +
                          std::to_string(2 * 600 * 1024 + 4096) + " bytes and the disk has ",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find(" bytes free. Nothing was extracted.\n"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_empty(out_));
#endif
}

}  // namespace
}  // namespace tarnwick
