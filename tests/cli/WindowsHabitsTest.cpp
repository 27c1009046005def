// tarnwick-cli as a Windows console expects it: wildcards the program expands, paths past the old
// length limit, device names, files held open by other programs, a quote after a backslash.
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>

#include "CliRunner.h"

namespace tarnwick {
namespace {

using testing::TRun;

class CliWindowsHabits : public testing::TCliFixture {
 protected:
  std::string File(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    testing::WriteAll(path, bytes);
    return Utf8Of(path);
  }
};

#ifdef _WIN32

// A folder below the test's own, given the prefix of long paths by hand.
std::wstring Long(const std::filesystem::path& path) { return L"\\\\?\\" + path.wstring(); }

// cmd.exe hands "*.nss" to the program as typed: the program expands it where a file is named.
TEST_F(CliWindowsHabits, WildcardsInFileArgumentsAreExpandedByTheProgram) {
  File("b.nss", "B");
  File("a.nss", "A");
  File("notes.txt", "-");
  TRun created = RunLine(L" create x.hak *.nss --build-date 2026-001", dir_.Path());
  ASSERT_EQ(created.Status, 0) << created.Err;
  EXPECT_EQ(Run({"list", Utf8Of(dir_ / "x.hak")}).Out, "0: a.nss (1)\n1: b.nss (1)\n");
  RunLine(L" create y.hak a.nss", dir_.Path());
  EXPECT_EQ(RunLine(L" verify *.hak", dir_.Path()).Out,
            "x.hak: ok (0 errors, 0 warnings, 0 notes)\ny.hak: ok (0 errors, 0 warnings, 0 notes)\n");

  // Quoted, or matching nothing, a pattern stays as typed and the error names it.
  const std::pair<const wchar_t*, const char*> unexpanded[] = {{L" create z.hak \"*.nss\"", "\"*.nss\""},
                                                                  {L" create z.hak *.mdl", "\"*.mdl\""}};
  for (const auto& [line, named] : unexpanded) {
    TRun refused = RunLine(line, dir_.Path());
    EXPECT_EQ(refused.Status, 1) << refused.Err;
    EXPECT_NE(refused.Err.find(named), std::string::npos) << refused.Err;
  }
  // Resource patterns and option values are not file names: never expanded.
  std::filesystem::create_directory(dir_ / "out");
  TRun extracted = RunLine(L" extract x.hak out b*", dir_.Path());
  EXPECT_EQ(extracted.Out, "out/b.nss\n") << extracted.Err;
  TRun combined = RunLine(L" combine both.hak x.hak y.hak --include a* --on-conflict first", dir_.Path());
  EXPECT_EQ(combined.Status, 0) << combined.Err;
  EXPECT_EQ(Run({"list", Utf8Of(dir_ / "both.hak")}).Out, "0: a.nss (1)\n");
}

// Paths of more than 260 characters, which Windows' calls refuse without their prefix.
TEST_F(CliWindowsHabits, PacksInAFolderDeeperThan260Characters) {
  std::filesystem::path folder = dir_.Path();
  for (int i = 0; folder.native().size() < 300; ++i) {
    folder /= std::string(40, static_cast<char>('a' + i));
    ASSERT_TRUE(::CreateDirectoryW(Long(folder).c_str(), nullptr)) << ::GetLastError();
  }
  const std::string loose = File("a.nss", "A"), pack = Utf8Of(folder / "p.hak");
  TRun created = Run({"create", pack, loose, "--build-date", "2026-001"});
  EXPECT_EQ(created.Status, 0) << created.Err;
  EXPECT_EQ(Run({"list", pack}).Out, "0: a.nss (1)\n");
  TRun replaced = Run({"create", pack, File("b.nss", "BB"), "--force"});
  EXPECT_EQ(replaced.Status, 0) << replaced.Err;
  EXPECT_EQ(Run({"list", pack}).Out, "0: b.nss (2)\n");
  ::DeleteFileW(Long(folder / "p.hak").c_str());
  for (; folder != dir_.Path(); folder = folder.parent_path()) ::RemoveDirectoryW(Long(folder).c_str());
}

// A pack that another program holds open sharing nothing (as some editors and games hold theirs):
// told so, rather than as a denied permission, and nothing is left beside it.
TEST_F(CliWindowsHabits, AFileHeldOpenByAnotherProgramIsToldSoAndNothingIsLeft) {
  const std::string loose = File("a.nss", "A");
  const std::string pack = Utf8Of(dir_ / "p.hak");
  ASSERT_EQ(Run({"create", pack, loose}).Status, 0);
  const std::vector<unsigned char> before = testing::ReadAll(dir_ / "p.hak");
  HANDLE held = ::CreateFileW((dir_ / "p.hak").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << ::GetLastError();
  const std::string open = "\"" + pack + "\": it is open in another program\n";
  TRun listed = Run({"list", pack});
  EXPECT_EQ(listed.Status, 1);
  EXPECT_EQ(listed.Err, "Cannot open file " + open);
  TRun created = Run({"create", pack, loose, "--force", "--description", "new"});
  EXPECT_EQ(created.Status, 1);
  EXPECT_NE(created.Err.find(open), std::string::npos) << created.Err;
  EXPECT_EQ(created.Err.find("Permission denied"), std::string::npos) << created.Err;
  ::CloseHandle(held);
  EXPECT_EQ(testing::ReadAll(dir_ / "p.hak"), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) names.push_back(Utf8Of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.nss", "p.hak", "stderr", "stdout"}));
}

// "C:\My Dir\" in cmd.exe: the backslash keeps the closing quote, which arrives in the argument
// (with all that follows it). The argument is named, and how to write it.
TEST_F(CliWindowsHabits, AQuoteKeptByATrailingBackslashIsNamedWithAHint) {
  std::filesystem::create_directory(dir_ / "My Dir");
  File("My Dir/a.nss", "A");
  const std::wstring folder = (dir_ / "My Dir").wstring();
  const std::string kept = Utf8Of(dir_ / "My Dir");
  const std::pair<std::wstring, std::string> cases[] = {
      {L" create x.hak \"" + folder + L"\\\"", kept + "\""},
      {L" create x.hak \"" + folder + L"\\\" --force", kept + "\" --force"},
  };
  for (const auto& [line, argument] : cases) {
    TRun run = RunLine(line, dir_.Path());
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err, "tarnwick-cli: no file is named \"" + argument +
                           "\": a \"\\\" just before a closing quote keeps the quote in the argument; write \"" + kept +
                           "\" or end the path in \"\\\\\"\nTry 'tarnwick-cli create --help'.\n");
  }
  // Written so, the folder is taken.
  TRun created = RunLine(L" create x.hak \"" + folder + L"\\\\\"", dir_.Path());
  EXPECT_EQ(created.Status, 0) << created.Err;
}

#endif

// What a replaced file keeps, told in the help as the system has it: Windows has attributes and
// access rights, no owner and permission bits.
TEST_F(CliWindowsHabits, TheHelpTellsWhatAReplacedFileKeepsOnThisSystem) {
  for (const char* command : {"extract", "gff", "module"}) {
    const std::string help = Run({command, "--help"}).Out;
#ifdef _WIN32
    EXPECT_NE(help.find("attributes and access rights"), std::string::npos) << command;
    EXPECT_EQ(help.find("owner"), std::string::npos) << command;
    EXPECT_EQ(help.find("bits"), std::string::npos) << command;
#else
    EXPECT_NE(help.find("owner"), std::string::npos) << command;
#endif
  }
}

// The names of Windows' devices ("nul.hak" opens the null device in any folder) are refused as
// such before anything is written; elsewhere they are names like any other.
TEST_F(CliWindowsHabits, DeviceNamesAsOutAreRefusedOnWindowsOnly) {
  const std::string loose = File("a.nss", "A");
  ASSERT_EQ(Run({"create", Utf8Of(dir_ / "p.hak"), loose}).Status, 0);
  const std::string pack = Utf8Of(dir_ / "p.hak");
  struct TCase {
    std::string out;
    std::vector<std::string> args;  // after OUT
    const char* device;
  };
  const TCase cases[] = {
      {"nul.hak", {loose}, "nul"},
      {"CON", {loose, "--force"}, "con"},
      {"Lpt9.tar.hak", {loose}, "lpt9"},
      {"conout$.hak", {loose}, "conout$"},
      {"com1.hak", {pack, pack, "--on-conflict", "first"}, "com1"},
  };
  for (const TCase& each : cases) {
    const std::string out = Utf8Of(dir_ / each.out);
    std::vector<std::string> args = {each.args.size() > 2 ? "combine" : "create", out};
    args.insert(args.end(), each.args.begin(), each.args.end());
    TRun run = Run(args);
#ifdef _WIN32
    EXPECT_EQ(run.Status, 1) << each.out;
    EXPECT_EQ(run.Err, "Cannot create file \"" + out + "\": Windows reserves the device name \"" + each.device + "\"\n");
#else
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / each.out)) << each.out;
#endif
  }
}

}  // namespace
}  // namespace tarnwick
