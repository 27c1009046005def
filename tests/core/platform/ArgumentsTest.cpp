// The program's arguments: the command line split as Windows splits it, with the patterns no quote
// protects; on Windows the expansion of those patterns and paths past the old length limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Process.h"
#include "support/PackBuilder.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Place.h"
#include "platform/Win32.h"
#endif

namespace tarnwick {
namespace {

TEST(Arguments, TheCommandLineSplitsAsWindowsSplitsIt) {
  struct TCase {
    const char* line;
    std::vector<std::pair<std::string, bool>> arguments;  // text, pattern
  };
  const TCase cases[] = {
      {"prog", {}},
      {"\"C:\\My Programs\\prog.exe\" a  b\t c ", {{"a", false}, {"b", false}, {"c", false}}},
      {"prog create x.hak *.nss", {{"create", false}, {"x.hak", false}, {"*.nss", true}}},
      {"prog \"*.nss\" \"a b\"?.hak", {{"*.nss", false}, {"a b?.hak", true}}},
      // A wildcard both inside and outside quotes: taken as given, not guessed at.
      {"prog \"*\"*", {{"**", false}}},
      {"prog \"\" x", {{"", false}, {"x", false}}},
      // Backslashes are themselves but before a quote: 2n give n, 2n+1 give n and the quote.
      {"prog C:\\a\\b\\ \"C:\\My Dir\\\\\" \"C:\\My Dir\\\" next", {{"C:\\a\\b\\", false},
                                                                      {"C:\\My Dir\\", false},
                                                                      {"C:\\My Dir\" next", false}}},
      {"prog a\\\\\\\"b \\\"c\\\"", {{"a\\\"b", false}, {"\"c\"", false}}},
      {"prog \"open end", {{"open end", false}}},
  };
  for (const TCase& each : cases) {
    std::vector<std::pair<std::string, bool>> got;
    for (const TProgramArgument& argument : SplitCommandLine(each.line)) got.emplace_back(argument.Text, argument.Pattern);
    EXPECT_EQ(got, each.arguments) << each.line;
  }
}

#ifdef _WIN32

using testing::TTempDir;
using testing::WriteAll;

// The current directory of the test, set back when it ends.
class TInDirectory {
 public:
  explicit TInDirectory(const std::filesystem::path& directory) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~TInDirectory() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

TEST(ArgumentsWin32, PatternsExpandToTheNamesOfAFolderInListingOrder) {
  TTempDir dir;
  for (const char* name : {"b.nss", "A.NSS", "c.nss", "d.nssx", "e.txt", ".hidden.nss"})
    WriteAll(dir.Path() / name, std::string("x"));
  std::filesystem::create_directories(dir.Path() / "sub" / "f.nss");
  WriteAll(dir.Path() / "sub" / "g1.nss", std::string("x"));
  const std::string folder = Utf8Of(dir.Path());
  TInDirectory here(dir.Path());

  struct TCase {
    std::string pattern;
    std::vector<std::string> expanded;
  };
  const TCase cases[] = {
      // Letter case ignored, sorted so; ".nssx" is not ".nss" (its 8.3 name would be).
      {"*.nss", {".hidden.nss", "A.NSS", "b.nss", "c.nss"}},
      {"?.NsS", {"A.NSS", "b.nss", "c.nss"}},
      // The folder as typed, its separator kept; a folder is named too.
      {"sub/*", {"sub/f.nss", "sub/g1.nss"}},
      {".\\sub\\g?.nss", {".\\sub\\g1.nss"}},
      {folder + "\\*.txt", {folder + "\\e.txt"}},
      // Nothing matched, a wildcard in a folder, no wildcard: as given.
      {"*.mdl", {"*.mdl"}},
      {"s*\\g1.nss", {"s*\\g1.nss"}},
      {"c.nss", {"c.nss"}},
      {"missing\\*.nss", {"missing\\*.nss"}},
  };
  for (const TCase& each : cases) EXPECT_EQ(ExpandPattern(each.pattern), each.expanded) << each.pattern;
}

TEST(ArgumentsWin32, LongPathsTakeThePrefixThatLiftsTheLimit) {
  const std::wstring deep(300, L'd');
  EXPECT_EQ(Wide(L"C:\\short\\a.hak"), L"C:\\short\\a.hak");
  EXPECT_EQ(Wide(L"C:/x/" + deep + L"/./a.hak"), L"\\\\?\\C:\\x\\" + deep + L"\\a.hak");
  EXPECT_EQ(Wide(L"\\\\server\\share\\" + deep), L"\\\\?\\UNC\\server\\share\\" + deep);
  EXPECT_EQ(Wide(L"\\\\?\\C:\\" + deep), L"\\\\?\\C:\\" + deep);
}

// A pack written, replaced and read in a folder deeper than the old limit of 260 characters.
TEST(ArgumentsWin32, FilesInAFolderPastTheOldLengthLimit) {
  TTempDir dir;
  std::filesystem::path folder = dir.Path();
  for (int i = 0; Wide(folder).size() < 300; ++i) {
    folder /= std::string(40, static_cast<char>('a' + i));
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder).c_str(), nullptr)) << ::GetLastError();
  }
  const std::filesystem::path pack = folder / "a.hak";
  ASSERT_GT(pack.native().size(), 300u);
  for (const std::string bytes : {"first", "second"}) {
    TReplacingOutput out(pack);
    out.File().Append(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    out.Commit();
  }
  TInputFile in(pack);
  std::vector<unsigned char> read(in.Size());
  in.ReadAt(0, read);
  EXPECT_EQ(std::string(read.begin(), read.end()), "second");
  // Taken down here: the test's folder is removed by calls that know no prefix.
  ::DeleteFileW(Wide(pack).c_str());
  for (; folder != dir.Path(); folder = folder.parent_path()) ::RemoveDirectoryW(Wide(folder).c_str());
}

#endif

}  // namespace
}  // namespace tarnwick
