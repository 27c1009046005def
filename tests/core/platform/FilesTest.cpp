// File handles: the bounded copy, scratch files, putting a file in place, and the same-file and
// read-only tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "platform/SystemCalls.h"
#include "support/LockWaiter.h"
#include "support/OtherUser.h"
#include "support/PackBuilder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TTempDir;
using testing::WriteAll;

std::string Text(const fs::path& path) {
  auto bytes = ReadAll(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<fs::path> Listing(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const unsigned char> Bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(FilesTest, ReplacingOutputAppearsOnlyOnCommit) {
  TTempDir dir;
  const fs::path target = dir / "out.hak";
  WriteAll(target, std::string("old"));
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    TReplacingOutput output(target);
    output.File().Append(Bytes("new bytes"));
    EXPECT_EQ(Text(target), "old");
    EXPECT_EQ(output.TempPath(), fs::path());  // no name at all while it is written
  }
  EXPECT_EQ(Text(target), "old");
  EXPECT_EQ(Listing(dir.Path()), std::vector<fs::path>{"out.hak"});

  {
    TReplacingOutput output(target);
    output.File().Append(Bytes("new bytes"));
    output.Commit();
  }
  EXPECT_EQ(Text(target), "new bytes");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Listing(dir.Path()), std::vector<fs::path>{"out.hak"});
}

TEST(FilesTest, ReplacingOutputRefusesReadOnlyTargetsAndReplacesLinks) {
  TTempDir dir;
  const fs::path readOnly = dir / "ro.hak";
  WriteAll(readOnly, std::string("keep"));
  fs::permissions(readOnly, fs::perms::owner_read);
  EXPECT_TRUE(AttributesFor(readOnly).ReadOnly);
  EXPECT_THROW(TReplacingOutput{readOnly}, TFileError);  // also as root
  EXPECT_EQ(Text(readOnly), "keep");
  EXPECT_THROW(TReplacingOutput{dir.Path()}, TFileError);

  const fs::path other = dir / "other.bin";
  WriteAll(other, std::string("other"));
  fs::create_symlink(other, dir / "link.hak");
  {
    TReplacingOutput output(dir / "link.hak");
    output.File().Append(Bytes("through"));
    output.Commit();
  }
  EXPECT_FALSE(fs::is_symlink(dir / "link.hak"));
  EXPECT_EQ(Text(dir / "link.hak"), "through");
  EXPECT_EQ(Text(other), "other");
}

// Stand-ins for the system calls, each refusing as a file system or kernel without the feature does.
int RefuseUnnamed(int directoryFd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(directoryFd, path, flags, mode);
}
int RefuseLink(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}
int RefuseRenameKeeping(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

int OpenAsTheSystemDoes(int directoryFd, const char* path, int flags, mode_t mode) {
  return ::openat(directoryFd, path, flags, mode);
}

// The names in `dir` that a scratch file has while it is written, with their bits.
std::vector<std::pair<std::string, unsigned>> ScratchNames(const fs::path& dir) {
  std::vector<std::pair<std::string, unsigned>> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!IsScratchName(name)) continue;
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    names.emplace_back(name, info.st_mode & 07777);
  }
  return names;
}

// A scratch file goes unless it was named; naming it never replaces a file that took the name; it
// has no name while written where the system offers unnamed files, else a hidden, private one. The
// same holds on every way the system may refuse a step: unnamed files, linking them, renaming
// without replacing, and links altogether.
TEST(FilesTest, AScratchFileStaysOnlyUnderAFreeNameWhateverTheSystemRefuses) {
  struct TRow {
    const char* Case;
    decltype(TSystemCalls::OpenAt) OpenAt;
    decltype(TSystemCalls::LinkAt) LinkAt;
    decltype(TSystemCalls::RenameAt2) RenameAt2;
    bool Named;  // has a hidden name while written
  };
  for (const TRow& row : {
           TRow{"unnamed file", nullptr, nullptr, nullptr, false},
           TRow{"unnamed files refused", RefuseUnnamed, nullptr, nullptr, true},
           TRow{"linking an unnamed file refused", nullptr, RefuseLink, nullptr, false},
           TRow{"renaming without replacing refused", RefuseUnnamed, nullptr, RefuseRenameKeeping, true},
           TRow{"no renaming without replacing, no links", RefuseUnnamed, RefuseLink, RefuseRenameKeeping, true},
       }) {
    SCOPED_TRACE(row.Case);
    TSystemCallsOverride seam;
    if (row.OpenAt) seam.Calls().OpenAt = row.OpenAt;
    if (row.LinkAt) seam.Calls().LinkAt = row.LinkAt;
    if (row.RenameAt2) seam.Calls().RenameAt2 = row.RenameAt2;
    TTempDir dir;
    WriteAll(dir / "taken", std::string("other"));
    {
      auto scratch = TScratchFile::Create(dir.Path(), "out.hak", dir / "shown");
      scratch->File().Append(Bytes("lost"));
      const auto names = ScratchNames(dir.Path());
      EXPECT_EQ(scratch->Unnamed(), !row.Named);
      ASSERT_EQ(names.size(), row.Named ? 1u : 0u);
      if (row.Named) {
        EXPECT_EQ(names[0].second, 0600u);
        EXPECT_TRUE(names[0].first.starts_with(".out.hak."));
      }
    }
    EXPECT_EQ(Listing(dir.Path()), std::vector<fs::path>{"taken"});

    auto scratch = TScratchFile::Create(dir.Path(), "out.hak", dir / "shown");
    scratch->File().Append(Bytes("new"));
    EXPECT_FALSE(scratch->KeepAs(dir / "taken"));
    EXPECT_EQ(Text(dir / "taken"), "other");
    EXPECT_TRUE(scratch->KeepAs(dir / "free"));
    scratch.reset();
    EXPECT_EQ(Text(dir / "free"), "new");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<fs::path>{"free", "taken"}));

    {
      TReplacingOutput output(dir / "taken");
      output.File().Append(Bytes("replaced"));
      output.Commit();
    }
    EXPECT_EQ(Text(dir / "taken"), "replaced");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<fs::path>{"free", "taken"}));
  }
}

// A directory opened once serves the folders below it: they are made, looked at and filled by
// paths relative to it, the files getting their names there only once complete.
TEST(FilesTest, AnOpenDirectoryMakesAndFillsTheFoldersBelowIt) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "unnamed files refused");
    TSystemCallsOverride seam;
    if (!unnamed) seam.Calls().OpenAt = RefuseUnnamed;
    TTempDir dir;
    const TOpenDirectory top(dir.Path());
    ASSERT_EQ(top.Error(), 0);
    EXPECT_EQ(top.MakeFolderAt("ab"), 0);
    EXPECT_EQ(top.MakeFolderAt("ab/cd"), 0);
    EXPECT_EQ(top.MakeFolderAt("ab/cd"), EEXIST);
    EXPECT_EQ(top.MakeFolderAt("missing/cd"), ENOENT);
    EXPECT_FALSE(top.InfoAt("ab/cd/blob"));
    EXPECT_FALSE(top.InfoAt("missing/cd/blob"));
    EXPECT_EQ(top.InfoAt("ab/cd")->Kind, TFileKind::Directory);

    auto file = TFileInDirectory::CreateUnnamed(top, dir / "ab/cd/blob", 0666, "ab/cd");
    EXPECT_EQ(file != nullptr, unnamed);
    if (!file) file = TFileInDirectory::CreateNamed(top, dir / "ab/cd/blob", "ab/cd/.blob.tmp");
    file->File().Append(Bytes("bytes"));
    EXPECT_EQ(Listing(dir / "ab/cd").size(), unnamed ? 0u : 1u);
    EXPECT_TRUE(file->PlaceNew("ab/cd/blob", 0644));
    file.reset();
    EXPECT_EQ(Listing(dir / "ab/cd"), std::vector<fs::path>{"blob"});
    EXPECT_EQ(Text(dir / "ab/cd/blob"), "bytes");
    const std::optional<TFileInfo> info = top.InfoAt("ab/cd/blob");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Kind, TFileKind::Regular);
    EXPECT_EQ(info->Size, 5u);
    fs::create_symlink(dir / "ab/cd/blob", dir / "ab/link");
    EXPECT_EQ(top.InfoAt("ab/link")->Kind, TFileKind::Link);
  }
}

// Where the kernel refuses to link an unnamed file by its descriptor (before 6.10, to a process
// that may not look up any file), it is linked through its path under /proc, never over a taken
// name; the refusal is met once, not for every file.
TEST(FilesTest, AnUnnamedFileIsLinkedThroughProcWhereItsDescriptorIsRefused) {
  static int byDescriptor = 0;
  static int byPath = 0;
  byDescriptor = byPath = 0;
  TSystemCallsOverride seam;
  seam.Calls().LinkAt = [](int fromDirectoryFd, const char* from, int toDirectoryFd, const char* to, int flags) {
    if (flags & AT_EMPTY_PATH) {
      ++byDescriptor;
      errno = ENOENT;
      return -1;
    }
    if (flags & AT_SYMLINK_FOLLOW) ++byPath;
    return ::linkat(fromDirectoryFd, from, toDirectoryFd, to, flags);
  };
  TTempDir dir;
  WriteAll(dir / "taken", std::string("other"));
  for (const char* name : {"first", "second"}) {
    auto scratch = TScratchFile::Create(dir.Path(), "out.hak", dir / "shown");
    ASSERT_TRUE(scratch->Unnamed());
    scratch->File().Append(Bytes(name));
    EXPECT_FALSE(scratch->KeepAs(dir / "taken"));
    EXPECT_TRUE(scratch->KeepAs(dir / name));
  }
  EXPECT_EQ(Text(dir / "first"), "first");
  EXPECT_EQ(Text(dir / "second"), "second");
  EXPECT_EQ(Text(dir / "taken"), "other");
  EXPECT_EQ(Listing(dir.Path()), (std::vector<fs::path>{"first", "second", "taken"}));
  EXPECT_EQ(byDescriptor, 1);
  EXPECT_EQ(byPath, 4);  // each file: the taken name refused, then its own
}

// The kernel's copy falls back to the buffer for the files it does not serve, and goes on after an
// interruption; either way every byte arrives.
TEST(FilesTest, TheKernelCopyFallsBackToTheBufferWhereRefused) {
  static int calls = 0;
  static int refusal = 0;
  auto refuse = [](int, off_t*, int, off_t*, std::size_t, unsigned) -> ssize_t {
    ++calls;
    errno = refusal;
    return -1;
  };
  auto interruptOnce = [](int in, off_t* inOffset, int out, off_t* outOffset, std::size_t size,
                          unsigned flags) -> ssize_t {
    if (calls++ == 0) {
      errno = EINTR;
      return -1;
    }
    return ::copy_file_range(in, inOffset, out, outOffset, size, flags);
  };
  TTempDir dir;
  std::string bytes(3 << 20, '\0');
  std::mt19937 random(7);
  for (char& byte : bytes) byte = static_cast<char>(random());
  WriteAll(dir / "source", bytes);
  TInputFile source(dir / "source");
  struct TRow {
    const char* Case;
    int Error;
    int MaxCalls;  // copy_file_range is not tried again once refused
  };
  for (const TRow& row :
       {TRow{"EXDEV", EXDEV, 1}, TRow{"ENOSYS", ENOSYS, 1}, TRow{"EINVAL", EINVAL, 1}, TRow{"EINTR", EINTR, 1000}}) {
    SCOPED_TRACE(row.Case);
    TSystemCallsOverride seam;
    calls = 0;
    refusal = row.Error;
    seam.Calls().CopyFileRange = row.Error == EINTR ? +interruptOnce : +refuse;
    {
      TOutputFile out(dir / "copy", TOutputFile::TMode::Truncate);
      out.Append(Bytes("x"));
      out.AppendFrom(source.Fd(), source.Path(), 1, bytes.size() - 1, TOutputFile::TCopyWay::Kernel);
    }
    EXPECT_EQ(Text(dir / "copy"), "x" + bytes.substr(1));
    EXPECT_GE(calls, row.Error == EINTR ? 2 : 1);
    EXPECT_LE(calls, row.MaxCalls);
  }
}

// A file planted in a folder two users may write gives the file that replaces it no more than a
// new file gets: its bits only where its owner and group are kept, its set-id and sticky bits
// never; and a pipe, device or socket at the name is not replaced at all.
TEST(FilesTest, APlantedFileGivesItsReplacementNoMoreThanANewFileGets) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
  TTempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  const fs::path target = dir / "tool.ncs";
  auto plant = [&] {
    fs::remove(target);
    WriteAll(target, std::string(""));
    ASSERT_EQ(::chown(target.c_str(), testing::kThirdUser, testing::kThirdUser), 0);
    ASSERT_EQ(::chmod(target.c_str(), 04777), 0);
  };
  using TReplace = std::function<bool()>;
  const std::vector<std::pair<const char*, TReplace>> ways = {
      {"replacing output",
       [&] {
         TReplacingOutput output(target);
         output.File().Append(Bytes("new"));
         output.Commit();
         return true;
       }},
      {"scratch file placed",
       [&] {
         auto scratch = TScratchFile::Create(dir.Path(), "save", target);
         scratch->File().Append(Bytes("new"));
         return bool(PlaceFile(*scratch, target));
       }},
      {"file placed",
       [&] {
         const fs::path source = dir / (".source" + std::to_string(::geteuid()));
         WriteAll(source, std::string("new"));
         return bool(PlaceFile(source, target));
       }},
  };
  for (const auto& [way, replace] : ways) {
    SCOPED_TRACE(way);
    struct stat info {};
    // Another user replaces it: the file is theirs, with a new file's bits.
    plant();
    EXPECT_EQ(testing::RunAsOtherUser([&] { return replace() ? 0 : 1; }), 0);
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(Text(target), "new");
    EXPECT_EQ(info.st_uid, testing::kOtherUser);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // Root keeps owner and group, and with them the bits, set-id bits taken off.
    plant();
    EXPECT_TRUE(replace());
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, testing::kThirdUser);
    EXPECT_EQ(info.st_mode & 07777, 0777u);
  }

  // Only a regular file, or a link to one (the link replaced), is replaced.
  fs::remove(target);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  fs::create_symlink(dir / "pipe", dir / "to-pipe");
  WriteAll(dir / "file", std::string("kept"));
  fs::create_symlink(dir / "file", dir / "to-file");
  for (const char* name : {"pipe", "to-pipe"}) {
    SCOPED_TRACE(name);
    try {
      TReplacingOutput output(dir / name);
      ADD_FAILURE() << "not refused";
    } catch (const TFileError& error) {
      EXPECT_NE(std::string(error.what()).find(", not a regular file"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(PlaceFile(dir / "file", dir / name));
  }
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  {
    TReplacingOutput output(dir / "to-file");
    output.File().Append(Bytes("new"));
    output.Commit();
  }
  EXPECT_FALSE(fs::is_symlink(dir / "to-file"));
  EXPECT_EQ(Text(dir / "to-file"), "new");
  EXPECT_EQ(Text(dir / "file"), "kept");
}

// A scratch file is private while it is written and when it is kept after a placement that failed;
// it gets the bits it is to have only as it is put in place.
TEST(FilesTest, AScratchFileIsPrivateUntilItIsPutInPlace) {
  TSystemCallsOverride seam;
  seam.Calls().OpenAt = RefuseUnnamed;  // so that it has a name to look at
  TTempDir dir;
  const fs::path target = dir / "out.hak";
  WriteAll(target, std::string("old"));
  ::chmod(target.c_str(), 0664);
  {
    TReplacingOutput output(target);
    output.File().Append(Bytes("new"));
    const auto names = ScratchNames(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].second, 0600u);
    output.Commit();
  }
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);

  // A placement that fails keeps the new file as private as it was made.
  const fs::path nowhere = dir / "missing" / "out.hak";
  WriteAll(dir / "source", std::string("new"));
  ::chmod((dir / "source").c_str(), 0600);
  EXPECT_FALSE(PlaceFile(dir / "source", nowhere));
  ASSERT_EQ(::stat((dir / "source").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  seam.Calls().OpenAt = OpenAsTheSystemDoes;
  auto scratch = TScratchFile::Create(dir.Path(), "save", dir / "shown");
  scratch->File().Append(Bytes("new"));
  EXPECT_FALSE(PlaceFile(*scratch, nowhere));
  ASSERT_TRUE(scratch->KeepAs(dir / "kept"));
  ASSERT_EQ(::stat((dir / "kept").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Whatever puts a file in place (a rename, a copy beside, a replacing output) gives it the bits and
// owner of the file it replaces, or those of any new file.
TEST(FilesTest, APlacedFileTakesOverTheBitsAndOwnerOfTheOneItReplaces) {
  TTempDir dir;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const bool root = ::geteuid() == 0;
  struct TRow {
    const char* Case;
    bool Existing;
    bool ThroughOutput;  // a TReplacingOutput instead of PlaceFile
  };
  for (const TRow& row :
       {TRow{"new file, placed", false, false}, TRow{"existing file, placed", true, false},
        TRow{"new file, replacing output", false, true}, TRow{"existing file, replacing output", true, true}}) {
    SCOPED_TRACE(row.Case);
    const fs::path target = dir / "target";
    fs::remove(target);
    if (row.Existing) {
      WriteAll(target, std::string("old"));
      ::chmod(target.c_str(), 0640);
      if (root) {
        ASSERT_EQ(::chown(target.c_str(), 4321, 4321), 0);
      }
    }
    if (row.ThroughOutput) {
      TReplacingOutput output(target);
      output.File().Append(Bytes("new"));
      output.Commit();
    } else {
      WriteAll(dir / "source", std::string("new"));
      ::chmod((dir / "source").c_str(), 0600);
      ASSERT_TRUE(PlaceFile(dir / "source", target));
      EXPECT_FALSE(fs::exists(dir / "source"));
    }
    EXPECT_EQ(Text(target), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, row.Existing ? 0640u : (0666u & ~mask));
    if (root && row.Existing) {
      EXPECT_EQ(info.st_uid, 4321u);
      EXPECT_EQ(info.st_gid, 4321u);
    }
  }

  // A read-only target is kept, and so is the file that was to replace it.
  WriteAll(dir / "source", std::string("newer"));
  ::chmod((dir / "target").c_str(), 0444);
  EXPECT_FALSE(PlaceFile(dir / "source", dir / "target"));
  EXPECT_EQ(Text(dir / "target"), "new");
  EXPECT_EQ(Text(dir / "source"), "newer");
}

TEST(FilesTest, ExclusiveOutputNeverOpensWhatIsThere) {
  TTempDir dir;
  WriteAll(dir / "taken", std::string("x"));
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_THROW(TOutputFile(dir / "taken", TOutputFile::TMode::Exclusive), TFileError);
  EXPECT_THROW(TOutputFile(dir / "dangling", TOutputFile::TMode::Exclusive), TFileError);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(Text(dir / "taken"), "x");
}

TEST(FilesTest, AppendFromCopiesExactlyTheRangeAsked) {
  TTempDir dir;
  std::string source(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (char& c : source) c = static_cast<char>(random());
  WriteAll(dir / "source", source);

  TInputFile input(dir / "source");
  TOutputFile out(dir / "out", TOutputFile::TMode::Truncate);
  out.Append(Bytes("head"));
  out.AppendFrom(input.Fd(), input.Path(), 5, source.size() - 10);
  out.AppendFrom(input.Fd(), input.Path(), 0, 0);
  out.PatchAt(0, Bytes("HE"));
  EXPECT_EQ(out.Position(), 4 + source.size() - 10);
  out.Close();
  EXPECT_EQ(Text(dir / "out"), "HEad" + source.substr(5, source.size() - 10));

  TOutputFile shortOut(dir / "short", TOutputFile::TMode::Truncate);
  EXPECT_THROW(shortOut.AppendFrom(input.Fd(), input.Path(), source.size() - 3, 4), TFileError);
  std::array<unsigned char, 4> tail{};
  EXPECT_THROW(input.ReadAt(source.size() - 3, tail), TFileError);
  EXPECT_EQ(input.ReadSomeAt(source.size() - 3, tail), 3u);
}

// The copy takes one way when source and output lie at the same place within a page and another
// when they do not (unless told to take the kernel's way always); each must give the same bytes,
// for runs shorter and longer than one piece of the copy, and each must refuse a source that ends
// early.
TEST(FilesTest, AppendFromGivesTheSameBytesAlignedOrNot) {
  TTempDir dir;
  std::string source(9 * 1024 * 1024 + 4096 + 333, '\0');
  std::mt19937 random(11);
  for (char& c : source) c = static_cast<char>(random());
  WriteAll(dir / "source", source);
  TInputFile input(dir / "source");

  struct TRow {
    const char* Case;
    std::size_t Lead;    // bytes written before the copy
    std::uint64_t From;  // first byte of the source
    std::uint64_t Size;
  };
  const TRow rows[] = {
      {"same place in the page, short", 100, 4096 + 100, 5000},
      {"same place in the page, longer than a piece", 7, 4096 + 7, source.size() - 4096 - 7},
      {"other place in the page, short", 100, 3, 5000},
      {"other place in the page, longer than a piece", 1, 0, source.size()},
  };
  for (const TOutputFile::TCopyWay way : {TOutputFile::TCopyWay::Matched, TOutputFile::TCopyWay::Kernel}) {
    for (const TRow& row : rows) {
      SCOPED_TRACE(std::string(row.Case) + (way == TOutputFile::TCopyWay::Kernel ? ", by the kernel" : ""));
      TOutputFile out(dir / "out", TOutputFile::TMode::Truncate);
      out.Append(std::vector<unsigned char>(row.Lead, 'L'));
      out.AppendFrom(input.Fd(), input.Path(), row.From, row.Size, way);
      EXPECT_EQ(out.Position(), row.Lead + row.Size);
      out.Close();
      EXPECT_TRUE(Text(dir / "out") == std::string(row.Lead, 'L') + source.substr(row.From, row.Size));

      TOutputFile shortOut(dir / "short", TOutputFile::TMode::Truncate);
      shortOut.Append(std::vector<unsigned char>(row.Lead, 'L'));
      EXPECT_THROW(shortOut.AppendFrom(input.Fd(), input.Path(), row.From, source.size() - row.From + 1, way),
                   TFileError);
    }
  }
}

TEST(FilesTest, OnlyARegularFileOpensForReading) {
  TTempDir dir;
  fs::create_directory(dir / "folder.hak");
  ASSERT_EQ(::mkfifo((dir / "pipe.hak").c_str(), 0600), 0);
  // A pipe with no writer must be refused at once, not wait for one to come along.
  const std::pair<fs::path, const char*> cases[] = {
      {dir / "folder.hak", "it is a directory, not a regular file"},
      {dir / "pipe.hak", "it is a pipe, not a regular file"},
      {"/dev/null", "it is a device, not a regular file"},
      {dir / "missing.hak", "No such file or directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    try {
      TInputFile input(path);
      ADD_FAILURE() << "opened";
    } catch (const TFileError& error) {
      EXPECT_EQ(error.what(), "Cannot open file \"" + path.string() + "\": " + reason);
    }
  }
}

// A placement that replaces a version puts its file there only while the target is that version,
// and tells the version it put there; otherwise it leaves the target and the source as they are.
TEST(FilesTest, APlacementReplacesOnlyTheVersionItWasToReplace) {
  TTempDir dir;
  const fs::path target = dir / "pack.hak";
  struct TRow {
    const char* Case;
    std::function<void()> Meanwhile;  // what happens to the target after its version was taken
    const char* Left;                 // the target's text afterwards
  };
  const TRow rows[] = {
      {"unchanged", [] {}, "new"},
      {"renamed over",
       [&] {
         WriteAll(dir / "other", std::string("other"));
         fs::rename(dir / "other", target);
       },
       "other"},
      {"written in place", [&] { WriteAll(target, std::string("old, longer")); }, "old, longer"},
      {"removed", [&] { fs::remove(target); }, nullptr},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    WriteAll(target, std::string("old"));
    const TFileStamp version = TInputFile(target).Stamp();
    row.Meanwhile();
    WriteAll(dir / "source", std::string("new"));
    const TPlaceResult placed = PlaceFile(dir / "source", target, version);
    if (std::string_view(row.Case) == "unchanged") {
      ASSERT_EQ(placed.Status, TPlaceResult::TStatus::Placed) << placed.Reason;
      EXPECT_EQ(placed.Stamp, TInputFile(target).Stamp()) << "the version now at the target";
      EXPECT_FALSE(fs::exists(dir / "source"));
    } else {
      EXPECT_EQ(placed.Status, TPlaceResult::TStatus::Changed);
      EXPECT_EQ(placed.Reason, "\"" + target.string() + "\" has changed on disk since it was read");
      EXPECT_EQ(Text(dir / "source"), "new");
    }
    if (row.Left)
      EXPECT_EQ(Text(target), row.Left);
    else
      EXPECT_FALSE(fs::exists(target));
  }
}

// Two placements over one version never both pass: the second waits while the first holds the
// target, then finds the first one's file at the name and leaves it.
TEST(FilesTest, ASecondPlacementWaitsForTheFirstAndThenFindsItsFile) {
  TTempDir dir;
  const fs::path target = dir / "pack.hak";
  WriteAll(target, std::string("old"));
  const TFileStamp version = TInputFile(target).Stamp();
  WriteAll(dir / "second", std::string("second"));

  // The test plays the first placement: it holds the lock of the version both were to replace.
  const int first = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::flock(first, LOCK_EX), 0);
  TPlaceResult placed;
  std::thread second([&] { placed = PlaceFile(dir / "second", target, version); });
  const bool waited = testing::SomeoneWaitsForLock(target);
  WriteAll(dir / "first", std::string("first"));
  fs::rename(dir / "first", target);
  ::close(first);
  second.join();
  EXPECT_TRUE(waited) << "the second placement did not wait for the lock";
  EXPECT_EQ(placed.Status, TPlaceResult::TStatus::Changed);
  EXPECT_EQ(Text(target), "first");
  EXPECT_EQ(Text(dir / "second"), "second");
}

// Why a file was not placed, as a message can tell it.
TEST(FilesTest, APlacementThatFailsSaysWhy) {
  TTempDir dir;
  WriteAll(dir / "source", std::string("new"));
  WriteAll(dir / "target", std::string("old"));
  ::chmod((dir / "target").c_str(), 0444);
  const TPlaceResult readOnly = PlaceFile(dir / "source", dir / "target");
  EXPECT_EQ(readOnly.Status, TPlaceResult::TStatus::ReadOnly);
  EXPECT_EQ(readOnly.Reason, "\"" + (dir / "target").string() + "\" is read-only");
  const TPlaceResult directory = PlaceFile(dir / "source", dir.Path());
  EXPECT_EQ(directory.Status, TPlaceResult::TStatus::Failed);
  EXPECT_EQ(directory.Reason, "Cannot replace \"" + dir.Path().string() + "\": Is a directory");
  EXPECT_EQ(Text(dir / "source"), "new");
}

// Room made ahead in the table of descriptors: the table holds that many, within the limit, and
// no descriptor stays open.
TEST(FilesTest, ReservedDescriptorsAreRoomInTheTableAndNoneStaysOpen) {
  auto openNow = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  auto tableSize = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
    return 0ul;
  };
  const auto before = openNow();
  const std::size_t wanted = std::min<std::size_t>(4000, OpenFilesLimit() - 16);
  ReserveDescriptors(wanted);
  EXPECT_GE(tableSize(), wanted);
  ReserveDescriptors(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(openNow(), before);
}

TEST(FilesTest, SameFileUnderAnotherPath) {
  TTempDir dir;
  WriteAll(dir / "a.hak", std::string("a"));
  WriteAll(dir / "b.hak", std::string("a"));
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "a.hak", dir / "link.hak");
  fs::create_hard_link(dir / "a.hak", dir / "hard.hak");
  EXPECT_TRUE(IsSameFile(dir / "a.hak", dir / "sub" / ".." / "a.hak"));
  EXPECT_TRUE(IsSameFile(dir / "a.hak", dir / "link.hak"));
  EXPECT_TRUE(IsSameFile(dir / "a.hak", dir / "hard.hak"));
  EXPECT_FALSE(IsSameFile(dir / "a.hak", dir / "b.hak"));
  EXPECT_FALSE(IsSameFile(dir / "a.hak", dir / "missing.hak"));
  EXPECT_FALSE(AttributesFor(dir / "a.hak").ReadOnly);
  EXPECT_FALSE(AttributesFor(dir / "missing.hak").ReadOnly);
}

}  // namespace
}  // namespace tarnwick
