// The extraction engine: either way of making files, what a replaced file keeps, records that share
// a file name, a pack that changed on disk, and the room check.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "archive/HAKFile.h"
#include "format/PackLayout.h"
#include "format/Text.h"
#include "support/PackBuilder.h"
#ifndef _WIN32
#include "support/OtherUser.h"
#include "support/SmallFileSystem.h"
#endif

namespace tarnwick::archive {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TPackBuilder;
using testing::TTempDir;

constexpr std::uint32_t kMdl = 2002;

// The ways the engine can be run: unnamed files or named temporary files, one writer or several.
struct TWay {
  const char* Case;
  TExtractSettings Settings;
};
std::vector<TWay> Ways() {
  return {{"unnamed files, 4 writers", {.Threads = 4, .UnnamedFiles = true, .FreeRoom = {}, .Copied = {}, .Cancelled = {}}},
          {"unnamed files, 1 writer", {.Threads = 1, .UnnamedFiles = true, .FreeRoom = {}, .Copied = {}, .Cancelled = {}}},
          {"named temporary files, 4 writers", {.Threads = 4, .UnnamedFiles = false, .FreeRoom = {}, .Copied = {}, .Cancelled = {}}},
          {"named temporary files, 1 writer", {.Threads = 1, .UnnamedFiles = false, .FreeRoom = {}, .Copied = {}, .Cancelled = {}}}};
}

std::string Bytes(std::size_t size, char seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + static_cast<char>(i * 13 % 251));
  return data;
}

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "out");
    out_ = (dir_ / "out").string() + "/";
  }
  THAKFile Load(const TPackBuilder& pack) {
    THAKFile file(1);
    EXPECT_TRUE(file.LoadFromFile(pack.WriteTo(dir_ / "a.hak").string()));
    return file;
  }
  // Every outcome in the order asked (none when refused), and the summary.
  std::vector<TExtractResult> Extract(const THAKFile& file, const std::vector<int>& order,
                                      const TExtractSettings& settings = {}, TExtractSummary* summary = nullptr) {
    std::vector<TExtractResult> results(order.size());
    std::size_t told = 0;
    const TExtractSummary got = file.ExtractEntries(
        order, out_,
        [&](std::size_t position, const TExtractResult& result) {
          EXPECT_EQ(position, told) << "told out of order";
          ++told;
          results.at(position) = result;
        },
        {}, settings);
    if (summary) *summary = got;
    if (got.Refusal != TExtractRefusal::None) {
      EXPECT_EQ(told, 0u);
      return {};
    }
    EXPECT_EQ(told, order.size());
    return results;
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
#ifndef _WIN32  // modes, owners, links and mounts of POSIX
  static struct stat Lstat(const fs::path& path) { struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  }
#endif
  TTempDir dir_;
  std::string out_;
};
#ifndef _WIN32  // modes, owners, links and mounts of POSIX

// New files, replaced files, a link at a name, and the names that are refused, each way; a replaced
// file keeps its bits and owner, a new one gets the bits of any new file, and no temporary file is
// left behind.
TEST_F(Extraction, EveryWayWritesTheSameFilesAndReplacesWhatIsThere) {
  const std::string big = Bytes(300000, 'b');
  THAKFile file = Load(TPackBuilder()
                           .Add("new", kMdl, "fresh")
                           .Add("old", kMdl, "replaced")
                           .Add("link", kMdl, "not through the link")
                           .Add("ro", kMdl, "refused")
                           .Add("dir", kMdl, "refused")
                           .Add("big", kMdl, big)
                           .Add("empty", kMdl, ""));
  const bool root = ::geteuid() == 0;
  for (const TWay& way : Ways()) {
    SCOPED_TRACE(way.Case);
    fs::remove_all(out_);
    fs::create_directory(out_);
    testing::WriteAll(out_ + "old.mdl", std::string("an older and longer file"));
    ::chmod((out_ + "old.mdl").c_str(), 0640);
    if (root) {
      ASSERT_EQ(::chown((out_ + "old.mdl").c_str(), 4321, 8765), 0);
    }
    testing::WriteAll(dir_ / "victim", std::string("keep"));
    fs::create_symlink(dir_ / "victim", out_ + "link.mdl");
    testing::WriteAll(out_ + "ro.mdl", std::string("mine"));
    fs::permissions(out_ + "ro.mdl", fs::perms::owner_read);
    fs::create_directory(out_ + "dir.mdl");

    const std::vector<TExtractResult> results = Extract(file, {0, 1, 2, 3, 4, 5, 6}, way.Settings);
    ASSERT_EQ(results.size(), 7u);
    const std::vector<bool> written = {true, true, true, false, false, true, true};
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].Written, written[i]) << i << " " << results[i].Reason;
      EXPECT_EQ(results[i].Target, fs::path(out_) / (NameFromResRef(file.Records[i].ResRef) + ".mdl"));
    }
    EXPECT_EQ(results[3].Reason, "Cannot create file \"" + out_ + "ro.mdl\": Permission denied");
    EXPECT_EQ(results[4].Reason, "Cannot create file \"" + out_ + "dir.mdl\": Is a directory");

    EXPECT_EQ(ReadText(out_ + "new.mdl"), "fresh");
    EXPECT_EQ(ReadText(out_ + "old.mdl"), "replaced");
    EXPECT_EQ(ReadText(out_ + "link.mdl"), "not through the link");
    EXPECT_FALSE(fs::is_symlink(out_ + "link.mdl"));
    EXPECT_EQ(ReadText(dir_ / "victim"), "keep");
    EXPECT_EQ(ReadText(out_ + "ro.mdl"), "mine");
    EXPECT_TRUE(ReadText(out_ + "big.mdl") == big);
    EXPECT_EQ(ReadText(out_ + "empty.mdl"), "");

    const struct stat old = Lstat(out_ + "old.mdl");
    EXPECT_EQ(old.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(old.st_uid, 4321u);
      EXPECT_EQ(old.st_gid, 8765u);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* name : {"new.mdl", "link.mdl", "big.mdl"})
      EXPECT_EQ(Lstat(out_ + name).st_mode & 07777, 0666u & ~mask) << name;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big.mdl", "dir.mdl", "empty.mdl", "link.mdl", "new.mdl", "old.mdl",
                                                   "ro.mdl"}));
    fs::permissions(out_ + "ro.mdl", fs::perms::owner_all);
    fs::remove(dir_ / "victim");
  }
}

// Extracted over a file that another user planted in a shared folder, a file gets no more than a
// new file would: the planter's set-uid bit would otherwise make it a program of the extracting
// user's that the planter can run. A pipe at a name is not replaced.
TEST_F(Extraction, APlantedFileGivesTheExtractedFileNoMoreThanANewFileGets) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
  THAKFile file = Load(TPackBuilder().Add("tool", 2010, "code").Add("pipe", kMdl, "data"));
  ::chmod(out_.c_str(), 0777);
  ::chmod(dir_.Path().c_str(), 0755);
  const std::string tool = out_ + "tool.ncs";
  for (const TWay& way : Ways()) {
    SCOPED_TRACE(way.Case);
    for (bool other : {true, false}) {
      SCOPED_TRACE(other ? "extracted by another user" : "extracted by root");
      fs::remove(tool);
      fs::remove(out_ + "pipe.mdl");
      testing::WriteAll(tool, std::string(""));
      ASSERT_EQ(::chown(tool.c_str(), testing::kThirdUser, testing::kThirdUser), 0);
      ASSERT_EQ(::chmod(tool.c_str(), 04777), 0);
      ASSERT_EQ(::mkfifo((out_ + "pipe.mdl").c_str(), 0666), 0);
      auto extract = [&] {
        const std::vector<TExtractResult> results = Extract(file, {0, 1}, way.Settings);
        const bool asExpected = results.size() == 2 && results[0].Written && !results[1].Written &&
                                results[1].Reason.find("it is a pipe, not a regular file") != std::string::npos;
        return asExpected ? 0 : 1;
      };
      EXPECT_EQ(other ? testing::RunAsOtherUser(extract) : extract(), 0);
      const struct stat info = Lstat(tool);
      EXPECT_EQ(ReadText(tool), "code");
      EXPECT_EQ(info.st_uid, other ? testing::kOtherUser : testing::kThirdUser);
      EXPECT_EQ(info.st_mode & 07777, other ? 0644u : 0777u);
      EXPECT_TRUE(fs::is_fifo(out_ + "pipe.mdl"));
    }
  }
}
#endif

// Two records with one file name end as the one asked for later, as if written one after the
// other, also when a writer finishes the later one first; both are told written.
TEST_F(Extraction, OfTwoRecordsWithOneFileNameTheOneAskedForLaterIsKept) {
  const std::string big = Bytes(1 << 20, 'b');
  THAKFile file = Load(TPackBuilder().Add("x", kMdl, big).Add("x", kMdl, "small").Add("x", kMdl, "third"));
  for (const TWay& way : Ways()) {
    SCOPED_TRACE(way.Case);
    for (bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "over an existing file" : "into an empty directory");
      for (const std::vector<int>& order :
           {std::vector<int>{0, 1}, std::vector<int>{1, 0}, std::vector<int>{0, 2, 1}}) {
        fs::remove_all(out_);
        fs::create_directory(out_);
        if (existing) testing::WriteAll(out_ + "x.mdl", std::string("old"));
        const std::vector<TExtractResult> results = Extract(file, order, way.Settings);
        ASSERT_EQ(results.size(), order.size());
        for (const TExtractResult& result : results) EXPECT_TRUE(result.Written) << result.Reason;
        EXPECT_TRUE(ReadText(out_ + "x.mdl") == (order.back() == 0   ? big
                                                 : order.back() == 1 ? "small"
                                                                     : "third"))
            << "the last asked for is " << order.back();
        EXPECT_EQ(Listing(), std::vector<std::string>{"x.mdl"});
      }
    }
  }
  // When the later one cannot be written, the earlier one's file stays.
  file.Records[1].SourcePath = TSourcePath(dir_ / "gone.mdl");
  const std::vector<TExtractResult> results = Extract(file, {2, 1});
  EXPECT_TRUE(results[0].Written);
  EXPECT_FALSE(results[1].Written);
  EXPECT_EQ(ReadText(out_ + "x.mdl"), "third");
}

// A pack rewritten or replaced since it was read is not read at its offsets: nothing is written and
// the refusal says so. Loose files of injected records alone do not read the pack.
TEST_F(Extraction, APackThatChangedOnDiskIsNeverReadAtItsOldOffsets) {
  const TPackBuilder pack = TPackBuilder().Add("a", kMdl, "AAAA").Add("b", kMdl, "BBBB");
  struct TCase {
    const char* Case;
    std::function<void(const fs::path&)> Change;
  };
  const TCase cases[] = {
      {"rewritten in place",
       [](const fs::path& path) {
         std::vector<unsigned char> bytes = testing::ReadAll(path);
         std::swap(bytes[bytes.size() - 1], bytes[bytes.size() - 5]);
         testing::WriteAll(path, bytes);
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
       }},
      {"replaced by another file",
       [&](const fs::path& path) {
         TPackBuilder().Add("a", kMdl, "other").WriteTo(dir_ / "new.hak");
         fs::rename(dir_ / "new.hak", path);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    THAKFile file = Load(pack);
    c.Change(dir_ / "a.hak");
    TExtractSummary summary;
    EXPECT_TRUE(Extract(file, {0, 1}, {}, &summary).empty());
    EXPECT_EQ(summary.Refusal, TExtractRefusal::PackChanged);
    EXPECT_EQ(summary.Changed, (TPackChanged{dir_ / "a.hak", TChangedDuring::Extraction}));
    EXPECT_EQ(summary.Message, "ERROR: The HAK file \"" + (dir_ / "a.hak").string() +
                                   "\" has changed on disk since it was opened. Nothing was extracted; open it "
                                   "again, then extract.");
    const TExtractResult single = file.ExtractEntry(1, out_);
    EXPECT_FALSE(single.Written);
    EXPECT_EQ(single.Reason, summary.Message);
    EXPECT_TRUE(fs::is_empty(out_));

    testing::WriteAll(dir_ / "loose.mdl", std::string("loose"));
    file.Records.push_back({{ResRefFromName("loose"), kMdl, 0, 5}, dir_ / "loose.mdl"});
    EXPECT_TRUE(file.ExtractEntry(2, out_).Written);
    fs::remove(out_ + "loose.mdl");
  }
}

// A pack written to in place while a file's bytes are copied from it: that file and the later ones
// do not get their names, the earlier ones stand as written. Small resources read together before
// the change (a window of the pack) are all of the version read, and all written.
TEST_F(Extraction, APackWrittenToWhileItIsReadGivesNoFileOfTheMixedBytes) {
  struct TRow {
    const char* Case;
    std::size_t Size;           // of each resource
    std::vector<bool> Written;  // of the three
  };
  for (const TRow& row : {TRow{"each read as it is copied", 70000, {true, false, false}},
                          TRow{"read together before the change", 4, {true, true, true}}}) {
    SCOPED_TRACE(row.Case);
    fs::remove_all(out_);
    fs::create_directory(out_);
    const std::vector<std::string> bytes = {std::string(row.Size, 'A'), std::string(row.Size, 'B'),
                                            std::string(row.Size, 'C')};
    THAKFile file = Load(TPackBuilder().Add("a", kMdl, bytes[0]).Add("b", kMdl, bytes[1]).Add("c", kMdl, bytes[2]));
    const fs::path pack = dir_ / "a.hak";
    TExtractSettings settings;
    settings.Threads = 1;
    settings.Copied = [&](std::size_t position) {
      if (position != 1) return;
      std::vector<unsigned char> changed = testing::ReadAll(pack);
      std::swap(changed[changed.size() - 1], changed[changed.size() - 5]);
#ifdef _WIN32
      // Windows lets no one write a file open for reading: the pack cannot change under the copy.
      EXPECT_THROW(testing::WriteAll(pack, changed), std::runtime_error);
#else
      testing::WriteAll(pack, changed);
      fs::last_write_time(pack, fs::last_write_time(pack) + std::chrono::seconds(1));
#endif
    };
#ifdef _WIN32
    const std::vector<bool> written = {true, true, true};
#else
    const std::vector<bool> written = row.Written;
#endif
    const std::vector<TExtractResult> results = Extract(file, {0, 1, 2}, settings);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(results[k].Written, written[k]) << k;
      if (results[k].Written)
        EXPECT_EQ(ReadText(out_ + std::string(1, static_cast<char>('a' + k)) + ".mdl"), bytes[k]) << k;
      else
        EXPECT_EQ(results[k].Reason, "\"" + pack.string() + "\" has changed on disk since it was read") << k;
    }
  }
}

// The sizes to be written, in whole blocks of the file system, are held against its free room
// before the first file is written.
TEST_F(Extraction, FilesThatWouldNotFitAreRefusedBeforeAnyIsWritten) {
  THAKFile file = Load(TPackBuilder().Add("one", kMdl, "1").Add("two", kMdl, Bytes(4097, 't')).Add("none", kMdl, ""));
  testing::WriteAll(dir_ / "loose.mdl", std::string(5000, 'l'));
  file.Records.push_back({{ResRefFromName("loose"), kMdl, 0, 1}, dir_ / "loose.mdl"});
  const std::uint64_t needed = 4096 + 2 * 4096 + 0 + 2 * 4096;  // the loose file as it is now
  std::vector<fs::path> asked;
  for (const std::uint64_t free : {needed - 1, needed}) {
    SCOPED_TRACE(free);
    TExtractSettings settings;
    settings.FreeRoom = [&](const fs::path& directory) {
      asked.push_back(directory);
      return TFreeRoom{free, 4096, std::nullopt};
    };
    TExtractSummary summary;
    const std::vector<TExtractResult> results = Extract(file, {0, 1, 2, 3, 7}, settings, &summary);
    if (free < needed) {
      EXPECT_EQ(summary.Refusal, TExtractRefusal::NoRoom);
      EXPECT_EQ(summary.Message, "ERROR: There is not enough room in \"" + out_ + "\": the files need " +
                                     std::to_string(needed) + " bytes and the disk has " + std::to_string(free) +
                                     " bytes free. Nothing was extracted.");
      EXPECT_TRUE(fs::is_empty(out_));
    } else {
      EXPECT_EQ(summary.Refusal, TExtractRefusal::None);
      EXPECT_EQ(summary.Written, 4u);
      EXPECT_EQ(summary.Failed, 1u);  // there is no record 7
      EXPECT_EQ(Listing(), (std::vector<std::string>{"loose.mdl", "none.mdl", "one.mdl", "two.mdl"}));
    }
  }
  EXPECT_EQ(asked, (std::vector<fs::path>{out_, out_}));
}

// An E1.0 pack's resources come out as the bytes that went in, whichever way they are stored, on
// every way of writing; a buffer that does not decode to its declared size fails that resource
// alone and leaves no file. The room check counts the uncompressed sizes.
TEST_F(Extraction, E1ResourcesAreDecompressedAndABadBufferFailsItsResourceAlone) {
  const std::string big = Bytes(300000, 'z'), small = Bytes(5000, 'l');
  std::string damaged = testing::ZstdBuffer(big);
  damaged.resize(damaged.size() - 10);
  THAKFile file = Load(TPackBuilder()
                           .Version(TPackVersion::E10)
                           .AddStored("zstd", kMdl, big, testing::ZstdBuffer(big))
                           .AddStored("zlib", kMdl, small, testing::ZlibBuffer(small))
                           .Add("plain", kMdl, "as it is")
                           .AddStored("cut", kMdl, big, damaged));
  for (const TWay& way : Ways()) {
    SCOPED_TRACE(way.Case);
    fs::remove_all(out_);
    fs::create_directory(out_);
    TExtractSettings settings = way.Settings;
    settings.FreeRoom = [&](const fs::path&) { return TFreeRoom{~std::uint64_t{0} >> 1, 1, {}}; };
    const std::vector<TExtractResult> results = Extract(file, {0, 1, 2, 3}, settings);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(ReadText(out_ + "zstd.mdl"), big);
    EXPECT_EQ(ReadText(out_ + "zlib.mdl"), small);
    EXPECT_EQ(ReadText(out_ + "plain.mdl"), "as it is");
    EXPECT_FALSE(results[3].Written);
    EXPECT_NE(results[3].Reason.find("compressed data"), std::string::npos) << results[3].Reason;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"plain.mdl", "zlib.mdl", "zstd.mdl"}));
  }
  TExtractSettings tight;
  tight.FreeRoom = [](const fs::path&) { return TFreeRoom{300000 + 5000 + 8 + 300000 - 1, 1, {}}; };
  TExtractSummary summary;
  fs::remove_all(out_);
  fs::create_directory(out_);
  Extract(file, {0, 1, 2, 3}, tight, &summary);
  EXPECT_EQ(summary.Refusal, TExtractRefusal::NoRoom);
}

#ifndef _WIN32  // modes, owners, links and mounts of POSIX
// The pack that would write 4 GiB from 1 MiB: 4,000 resources that each cover the whole file,
// extracted into a file system of 8 MiB (a tmpfs in a mount namespace of a child process, where
// the tests may make one). The room is checked against the file system itself, and nothing of
// the 4 GiB is begun.
TEST_F(Extraction, OnASmallFileSystemPackThatWouldNotFitWritesNothing) {
  TPackBuilder builder;
  for (int i = 0; i < 4000; ++i) builder.Add("r" + std::to_string(i), kMdl, Bytes(256, 'r'));
  std::vector<unsigned char> bytes = builder.Bytes();
  const std::uint32_t slots = testing::GetLe32(bytes, kOffOffsetToResourceList);
  for (std::uint32_t i = 0; i < 4000; ++i) {
    testing::SetLe32(bytes, slots + kResourceEntrySize * i + kOffOffsetToResource, 0);
    testing::SetLe32(bytes, slots + kResourceEntrySize * i + kOffResourceSize,
                     static_cast<std::uint32_t>(bytes.size()));
  }
  testing::WriteAll(dir_ / "whole.hak", bytes);
  THAKFile file(1);
  ASSERT_TRUE(file.LoadFromFile((dir_ / "whole.hak").string()));
  std::vector<int> all(4000);
  for (int i = 0; i < 4000; ++i) all[static_cast<std::size_t>(i)] = i;

  const std::optional<int> status = testing::InSmallFileSystem(out_, "8m", [&] {
    const TExtractSummary summary = file.ExtractEntries(all, out_, {});
    const bool refused = summary.Refusal == TExtractRefusal::NoRoom &&
                         summary.Message.rfind("ERROR: There is not enough room in \"" + out_ + "\": the files need " +
                                                   std::to_string(4000 * ((bytes.size() + 4095) / 4096 * 4096)) +
                                                   " bytes and the disk has ",
                                               0) == 0;
    return refused && fs::is_empty(out_) ? 0 : 1;
  });
  if (!status) GTEST_SKIP() << "cannot mount a file system here";
  EXPECT_EQ(*status, 0) << "refused with both figures, nothing written";
}
#endif

// A name with a control byte is never given to a file, as verify says it cannot be extracted.
TEST_F(Extraction, ANameWithAControlByteIsNotExtracted) {
  THAKFile file = Load(TPackBuilder().AddRaw({'t', 'w', 'o', '\n', 'x'}, kMdl, "bytes").Add("fine", kMdl, "ok"));
  const std::vector<TExtractResult> results = Extract(file, {0, 1});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].Written);
  EXPECT_NE(results[0].Reason.find("cannot be used as a file name"), std::string::npos) << results[0].Reason;
  EXPECT_TRUE(results[1].Written);
  EXPECT_EQ(Listing(), std::vector<std::string>{"fine.mdl"});
}

// Device names are files of their own on POSIX; Windows opens the device, so they are refused there
// by the plan, before any file is written, with the reason.
TEST_F(Extraction, DeviceNamesAreRefusedOnWindowsBeforeAnyFileIsWritten) {
  THAKFile file = Load(TPackBuilder()
                           .Add("con", kMdl, "a")
                           .Add("Lpt1", kMdl, "b")
                           .Add("nul.x", kMdl, "c")
                           .Add("trail.", kMdl, "d")
                           .Add("console", kMdl, "e"));
  const std::vector<TExtractResult> results = Extract(file, {0, 1, 2, 3, 4});
  ASSERT_EQ(results.size(), 5u);
#ifdef _WIN32
  EXPECT_EQ(results[0].Reason, "its name \"con\" cannot be used as a file name: Windows reserves the device name \"con\"");
  EXPECT_EQ(results[1].Reason,
            "its name \"Lpt1\" cannot be used as a file name: Windows reserves the device name \"lpt1\"");
  EXPECT_EQ(results[2].Reason, "its name \"nul.x\" cannot be used as a file name: Windows reserves the device name \"nul\"");
  for (std::size_t k : {0u, 1u, 2u}) EXPECT_FALSE(results[k].Written) << k;
  EXPECT_EQ(Listing(), (std::vector<std::string>{"console.mdl", "trail..mdl"}));
#else
  for (const TExtractResult& result : results) EXPECT_TRUE(result.Written) << result.Reason;
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Lpt1.mdl", "con.mdl", "console.mdl", "nul.x.mdl", "trail..mdl"}));
#endif
  EXPECT_TRUE(results[3].Written && results[4].Written);
}

#ifndef _WIN32  // a file system of few inodes, mounted in a child
// 5,000 files into a file system with 1,000 free inodes: refused before the first is written, with
// both counts, though the bytes would fit.
TEST_F(Extraction, MoreFilesThanFreeInodesAreRefusedBeforeAnyIsWritten) {
  TPackBuilder builder;
  for (int i = 0; i < 5000; ++i) builder.Add("r" + std::to_string(i), kMdl, "x");
  THAKFile file = Load(builder);
  std::vector<int> all(5000);
  for (int i = 0; i < 5000; ++i) all[static_cast<std::size_t>(i)] = i;
  const std::optional<int> status = testing::InSmallFileSystem(out_, "64m,nr_inodes=1000", [&] {
    const TExtractSummary summary = file.ExtractEntries(all, out_, {});
    const bool refused = summary.Refusal == TExtractRefusal::NoRoom &&
                         summary.Message.rfind("ERROR: There is not enough room in \"" + out_ +
                                                   "\": the files are 5000 and the disk has room for ",
                                               0) == 0;
    return refused && fs::is_empty(out_) ? 0 : 1;
  });
  if (!status) GTEST_SKIP() << "cannot mount a file system here";
  EXPECT_EQ(*status, 0) << "refused with both counts, nothing written";
}
#endif

// The engine takes its records from any input, not only a loaded pack: here loose files alone, one
// gone since it was chosen, one asked twice (the later lands last), and a number of no record. The
// plan rounds each file up to whole blocks.
TEST_F(Extraction, AnInputOfLooseFilesAloneIsPlannedAndWritten) {
  const fs::path first = dir_ / "first.bin", second = dir_ / "second.bin";
  testing::WriteAll(first, std::string("first bytes"));
  testing::WriteAll(second, std::string("second"));
  const TSourcePath firstPath(first), secondPath(second), gonePath(dir_ / "gone");
  struct TAsked {
    const char* Name;
    const TSourcePath* Path;
  };
  const std::vector<TAsked> asked = {
      {"one", &firstPath}, {"gone", &gonePath}, {"one", &secondPath}, {nullptr, nullptr}};
  const TTypeTable types = StandardTypes();
  TExtractInput input{"", std::nullopt, &types, asked.size(), [&](std::size_t k) {
                        TExtractItem item;
                        item.Asked = static_cast<int>(k) + 7;
                        if (!asked[k].Name) return item;
                        item.Exists = true;
                        item.ResRef = ResRefFromName(asked[k].Name);
                        item.ResType = kMdl;
                        item.SourcePath = asked[k].Path;
                        return item;
                      }};

  const TExtractPlan plan = PlanExtraction(input, 4096);
  EXPECT_EQ(plan.Pending, 2u);
  EXPECT_FALSE(plan.ReadsPack);
  EXPECT_EQ(plan.Total, 17u);
  EXPECT_EQ(plan.Needed, 8192u);
  EXPECT_EQ(plan.Repeated, (std::vector<bool>{false, false, true, false}));

  for (const TWay& way : Ways()) {
    SCOPED_TRACE(way.Case);
    fs::remove_all(out_);
    fs::create_directory(out_);
    std::vector<TExtractResult> results;
    const TExtractSummary summary = archive::Extract(
        input, out_, [&](std::size_t, const TExtractResult& result) { results.push_back(result); }, {}, way.Settings);
    EXPECT_EQ(summary.Refusal, TExtractRefusal::None);
    EXPECT_EQ(summary.Written, 2u);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0].Written);
    EXPECT_NE(results[1].Reason.find("no longer exists"), std::string::npos) << results[1].Reason;
    EXPECT_TRUE(results[2].Written);
    EXPECT_EQ(results[3].Reason, "there is no resource number 10");
    EXPECT_EQ(ReadText(fs::path(out_) / "one.mdl"), "second");
    EXPECT_EQ(Listing(), std::vector<std::string>{"one.mdl"});
  }
}

#ifdef _WIN32
// Windows names ignore letter case: a file whose name differs from a resource's only in case is
// that resource's file and is replaced, and of two records whose names differ only in case the one
// asked for later is kept, whichever writer ends first. A read-only file stays as it is, and says why.
TEST_F(Extraction, OnWindowsNamesInAnyCaseAreOneAndReadOnlyFilesStay) {
  THAKFile file = Load(TPackBuilder()
                           .Add("sword", kMdl, "new")
                           .Add("Shield", kMdl, "first")
                           .Add("SHIELD", kMdl, "second")
                           .Add("locked", kMdl, "new"));
  for (const TWay& way : Ways()) {
    SCOPED_TRACE(way.Case);
    fs::remove_all(out_);
    fs::create_directory(out_);
    testing::WriteAll(fs::path(out_) / "SWORD.MDL", std::string("old"));
    testing::WriteAll(fs::path(out_) / "locked.mdl", std::string("old"));
    fs::permissions(fs::path(out_) / "locked.mdl", fs::perms::owner_write, fs::perm_options::remove);
    const std::vector<TExtractResult> results = Extract(file, {0, 1, 2, 3}, way.Settings);
    ASSERT_EQ(results.size(), 4u);
    for (std::size_t k : {0u, 1u, 2u}) EXPECT_TRUE(results[k].Written) << k << ": " << results[k].Reason;
    EXPECT_FALSE(results[3].Written);
    EXPECT_NE(results[3].Reason.find(": Permission denied"), std::string::npos) << results[3].Reason;
    std::vector<std::string> names = Listing();
    for (std::string& name : names) name = ToLowerAscii(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"locked.mdl", "shield.mdl", "sword.mdl"}));
    EXPECT_EQ(ReadText(fs::path(out_) / "sword.mdl"), "new");
    EXPECT_EQ(ReadText(fs::path(out_) / "shield.mdl"), "second");
    EXPECT_EQ(ReadText(fs::path(out_) / "locked.mdl"), "old");
    fs::permissions(fs::path(out_) / "locked.mdl", fs::perms::owner_write, fs::perm_options::add);
  }
}
#endif

// A cancel asked for between records stops the extraction, each way: the files complete by then are
// in place and counted, the records told are told in order, and nothing half-written is left.
TEST_F(Extraction, ACancelStopsBetweenRecordsAndCountsWhatIsInPlace) {
  TPackBuilder pack;
  for (int i = 0; i < 200; ++i) pack.Add("r" + std::to_string(i), kMdl, Bytes(100, static_cast<char>(i)));
  THAKFile file = Load(pack);
  std::vector<int> all(200);
  for (int i = 0; i < 200; ++i) all[static_cast<std::size_t>(i)] = i;
  for (TWay way : Ways()) {
    SCOPED_TRACE(way.Case);
    fs::remove_all(out_);
    fs::create_directory(out_);
    std::atomic<int> asked = 0;
    way.Settings.Cancelled = [&] { return ++asked > 20; };
    std::size_t told = 0;
    const TExtractSummary summary = file.ExtractEntries(
        all, out_, [&](std::size_t position, const TExtractResult&) { EXPECT_EQ(position, told++); }, {},
        way.Settings);
    EXPECT_TRUE(summary.Cancelled);
    EXPECT_EQ(summary.Refusal, TExtractRefusal::None);
    EXPECT_GT(summary.Written, 0u);
    EXPECT_LT(summary.Written, all.size());
    EXPECT_LE(told, summary.Written);
    EXPECT_EQ(Listing().size(), summary.Written) << "every file counted is there, and nothing else";
  }
}

}  // namespace
}  // namespace tarnwick::archive
