// A combine onto an existing pack, an editor save and an extraction over older files, each killed
// while it writes or stopped by a full disk: afterwards the user sees the old file byte for byte or
// the complete new one, never a half-written file.
//
// The operation runs in a forked child whose file size limit is set to a chosen byte count. In the
// kill rows, the first write past the limit raises SIGXFSZ and the child's handler turns it into
// SIGKILL, so the process dies at exactly that byte of its output, with no destructor or handler of
// the code under test running, as when it is killed from outside at that moment. In the disk-full
// rows SIGXFSZ is ignored, so the write fails with EFBIG and the code reports it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/HAKFile.h"
#include "combine/CombineWriter.h"
#include "combine/Side.h"
#include "format/PackReader.h"
#include "platform/Place.h"
#include "platform/SystemCalls.h"
#include "support/PackBuilder.h"
#include "support/ScopedTmpDir.h"
#include "support/ScriptedPrompter.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TPackBuilder;
using testing::TScriptedPrompter;
using testing::TTempDir;

enum class TAtLimit {
  Kill,  // the first write past the limit kills the process
  Fail,  // the write fails with EFBIG, as on a full disk
};

struct TChildResult {
  bool Killed = false;  // died by SIGKILL
  int ExitCode = -1;    // when it exited: 0 done, 1 failed with an exception
  std::string Error;    // the exception's text
};

void KillSelf(int) { ::kill(::getpid(), SIGKILL); }

// Runs `body` in a child process whose files may grow to `limit` bytes, and reports how it ended.
// With `killWhen`, the parent polls it (with the child's id) while the child runs and kills the
// child once it holds.
TChildResult RunLimited(rlim_t limit, TAtLimit atLimit, const std::function<void()>& body,
                        const std::function<bool(pid_t)>& killWhen = {}) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(pipeFds[0]);
    struct sigaction action {};
    action.sa_handler = atLimit == TAtLimit::Kill ? KillSelf : SIG_IGN;
    ::sigaction(SIGXFSZ, &action, nullptr);
    rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    int code = 0;
    try {
      body();
    } catch (const std::exception& error) {
      std::string text = error.what();
      [[maybe_unused]] ssize_t put = ::write(pipeFds[1], text.data(), text.size());
      code = 1;
    }
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  int status = 0;
  bool reaped = false;
  if (killWhen) {
    while (!reaped) {
      if (killWhen(child)) {
        ::kill(child, SIGKILL);
        break;
      }
      reaped = ::waitpid(child, &status, WNOHANG) == child;
    }
  }
  TChildResult result;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
    result.Error.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeFds[0]);
  if (!reaped) ::waitpid(child, &status, 0);
  result.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  return result;
}

// Runs `body` as the next command: in a process of its own (a command sweeps the leftovers of a
// folder once, when it first writes there), expecting it to succeed.
void RunAsNextCommand(const std::function<void()>& body) {
  const TChildResult result = RunLimited(RLIM_INFINITY, TAtLimit::Kill, body);
  EXPECT_EQ(result.ExitCode, 0) << result.Error;
}

std::set<std::string> FilesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// Names in `directory` beyond `expected`, hidden ones included.
std::set<std::string> UnexpectedFiles(const fs::path& directory, const std::set<std::string>& expected) {
  std::set<std::string> extra;
  for (const std::string& name : FilesIn(directory))
    if (!expected.count(name)) extra.insert(name);
  return extra;
}

// Where the file system refuses unnamed files: every scratch file is made under a hidden name.
int RefuseUnnamed(int directoryFd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(directoryFd, path, flags, mode);
}

// Runs `body` with unnamed files refused, or as the system offers them.
void WithUnnamedFiles(bool offered, const std::function<void()>& body) {
  TSystemCallsOverride seam;
  if (!offered) seam.Calls().OpenAt = RefuseUnnamed;
  body();
}

// The scratch files a killed command left in `directory`, named by the pattern the next command
// knows and private, but for the one killed as it was put in place: it has been given its final
// bits just before its rename. Their times are put back an hour, as for a command that ran before
// this one.
std::set<std::string> AgedLeftovers(const fs::path& directory) {
  std::set<std::string> left;
  int withFinalBits = 0;
  for (const std::string& name : FilesIn(directory)) {
    if (name.front() != '.') continue;
    left.insert(name);
    EXPECT_TRUE(IsScratchName(name)) << name;
    struct stat info {};
    ::stat((directory / name).c_str(), &info);
    withFinalBits += (info.st_mode & 0077) != 0;
    EXPECT_LE(withFinalBits, 1) << name << " is not private";
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    ::utimensat(AT_FDCWD, (directory / name).c_str(), times, 0);
  }
  return left;
}

std::string Data(std::size_t size, char seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
  return data;
}

// Byte positions in a written pack where a death is worth trying: in the header, in the
// description, in each list, at and inside resources, one short of the end, the end.
std::vector<rlim_t> KillPoints(const std::vector<unsigned char>& pack) {
  const std::uint32_t keys = testing::GetLe32(pack, kOffOffsetToKeyList);
  const std::uint32_t slots = testing::GetLe32(pack, kOffOffsetToResourceList);
  const std::uint32_t count = testing::GetLe32(pack, kOffEntryCount);
  const std::uint32_t data = slots + kResourceEntrySize * count;
  const auto size = static_cast<std::uint32_t>(pack.size());
  std::vector<rlim_t> points = {0,         20,   kHeaderSize, kHeaderSize + 10,         keys + 30,
                                slots + 4, data, data + 1,    data + (size - data) / 3, data + (size - data) / 2,
                                size - 1,  size};
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// ---- combine --------------------------------------------------------------------------------------

class CombineCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    TPackBuilder a, b;
    a.Description("left");
    b.Description("right");
    for (int i = 0; i < 6; ++i) {
      a.Add("left" + std::to_string(i), 2009, Data(i % 2 ? 40000 : 300, char('a' + i)));
      b.Add("right" + std::to_string(i), 2002, Data(i % 2 ? 300 : 70000, char('A' + i)));
    }
    a.WriteTo(dir / "a.hak");
    b.WriteTo(dir / "b.hak");
    TPackBuilder().Description("the old pack").Add("old", 10, "old bytes").WriteTo(dir / "out.hak");
    oldTarget = ReadAll(dir / "out.hak");

    for (const char* name : {"a.hak", "b.hak"}) {
      TPackRead read = ReadPack(dir / name);
      ASSERT_TRUE(read.Ok());
      records.push_back(combine::RecordsFrom(read.Value, StandardTypes()));
    }
    for (std::size_t side = 0; side < 2; ++side)
      for (const auto& record : records[side]) items.push_back({dir / (side ? "b.hak" : "a.hak"), &record});

    combine::WriteCombinedPack(reference.Path() / "new.hak", "new\r\npack", items);
    newTarget = ReadAll(reference.Path() / "new.hak");
  }

  void Combine() const { combine::WriteCombinedPack(dir / "out.hak", "new\r\npack", items); }

  TTempDir dir, reference;
  std::vector<std::vector<combine::tHAKFileRecord>> records;
  std::vector<combine::TCombineItem> items;
  std::vector<unsigned char> oldTarget, newTarget;
};

// A kill leaves nothing beside the packs: the scratch file has no name until it is put in place.
// Where unnamed files are refused, the hidden file a kill left is removed by the next combine there.
TEST_F(CombineCrash, KilledWhileWritingLeavesTheOldTargetOrTheCompleteNewOneAndNothingElse) {
  const std::set<std::string> packs = {"a.hak", "b.hak", "out.hak"};
  const auto sourceA = ReadAll(dir / "a.hak"), sourceB = ReadAll(dir / "b.hak");
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "unnamed files refused");
    for (rlim_t point : KillPoints(newTarget)) {
      SCOPED_TRACE("killed at byte " + std::to_string(point));
      TChildResult result = RunLimited(point, TAtLimit::Kill, [&] { WithUnnamedFiles(unnamed, [&] { Combine(); }); });
      const bool complete = point >= newTarget.size();
      EXPECT_EQ(result.Killed, !complete);
      EXPECT_EQ(ReadAll(dir / "out.hak"), complete ? newTarget : oldTarget);
      const std::set<std::string> left = AgedLeftovers(dir.Path());
      EXPECT_EQ(left.size(), unnamed || complete ? 0u : 1u);
      EXPECT_EQ(ReadAll(dir / "a.hak"), sourceA);
      EXPECT_EQ(ReadAll(dir / "b.hak"), sourceB);
      // The next combine into the folder removes what the killed one left, and only that.
      testing::WriteAll(dir / ".keep.0123456789.tmp", std::string("written just now"));
      RunAsNextCommand([&] { WithUnnamedFiles(unnamed, [&] { Combine(); }); });
      EXPECT_EQ(ReadAll(dir / "out.hak"), newTarget);
      EXPECT_EQ(UnexpectedFiles(dir.Path(), packs), std::set<std::string>{".keep.0123456789.tmp"});
      fs::remove(dir / ".keep.0123456789.tmp");
      testing::WriteAll(dir / "out.hak", oldTarget);
    }
  }
}

TEST_F(CombineCrash, FullDiskReportsTheErrorAndKeepsTheOldTarget) {
  for (rlim_t limit : {rlim_t{0}, rlim_t{kHeaderSize + 3}, rlim_t{newTarget.size() - 1}}) {
    SCOPED_TRACE("disk full at byte " + std::to_string(limit));
    TChildResult result = RunLimited(limit, TAtLimit::Fail, [&] { Combine(); });
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Error, "Cannot write file \"" + (dir / "out.hak").string() + "\": " + std::strerror(EFBIG));
    EXPECT_EQ(ReadAll(dir / "out.hak"), oldTarget);
    // A failed write removes its own temporary file: nothing at all is left beside the packs.
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"a.hak", "b.hak", "out.hak"}));
  }
}

// ---- editor save ----------------------------------------------------------------------------------

class SaveCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    TPackBuilder pack;
    pack.Description("under edit");
    for (int i = 0; i < 8; ++i)
      pack.Add("res" + std::to_string(i), i % 2 ? 2009 : 3, Data(i % 3 ? 500 : 60000, char('k' + i)));
    pack.WriteTo(dir / "edit.hak");
    testing::WriteAll(dir / "loose.nss", Data(20000, 'z'));
    oldPack = ReadAll(dir / "edit.hak");
    fs::create_directory(dir / "tmp");

    fs::copy_file(dir / "edit.hak", reference / "edit.hak");
    EXPECT_EQ(Save(reference / "edit.hak", reference.Path()), "The changes have been saved.");
    newPack = ReadAll(reference / "edit.hak");
  }

  // Loads the pack, renames its first resource, injects a loose file and saves with a scripted Yes,
  // the system's temporary directory being `tempDir`; gives the last message shown. With
  // `limitOnceWritten`, the process's file size limit drops to it as soon as the temporary pack is
  // complete, so what the save writes after that stops at that byte.
  std::string Save(const fs::path& packPath, const fs::path& tempDir,
                   std::optional<rlim_t> limitOnceWritten = std::nullopt) const {
    testing::TScopedTmpDir temporaryDirectory(tempDir);
    archive::THAKFile file(7);
    if (!file.LoadFromFile(packPath)) throw std::runtime_error("the pack was refused");
    TScriptedPrompter prompter;
    prompter.Text("renamed");
    file.RenameEntry(0, prompter);
    file.InjectFile((dir / "loose.nss").string(), prompter);
    prompter.Answer(TAnswer::Yes);
    auto lowerTheLimit = [&](std::uint64_t done, std::uint64_t total) {
      if (!limitOnceWritten || done != total) return;
      const rlimit size{*limitOnceWritten, *limitOnceWritten};
      ::setrlimit(RLIMIT_FSIZE, &size);
    };
    if (!archive::SaveResult(file.SaveChanges({.Prompter = prompter, .Progress = lowerTheLimit})).Written)
      throw std::runtime_error("the save did not write");
    std::vector<std::string> messages = prompter.Messages();
    return messages.empty() ? "" : messages.back();
  }

  TTempDir dir, reference;
  std::vector<unsigned char> oldPack, newPack;
};

TEST_F(SaveCrash, KilledWhileWritingLeavesThePackAsItWasOrTheCompleteNewOne) {
  const std::set<std::string> files = {"edit.hak", "loose.nss", "tmp"};
  for (rlim_t point : KillPoints(newPack)) {
    SCOPED_TRACE("killed at byte " + std::to_string(point));
    TChildResult result = RunLimited(point, TAtLimit::Kill, [&] { Save(dir / "edit.hak", dir / "tmp"); });
    const bool complete = point >= newPack.size();
    EXPECT_EQ(result.Killed, !complete) << result.Error;
    EXPECT_EQ(ReadAll(dir / "edit.hak"), complete ? newPack : oldPack);
    EXPECT_EQ(UnexpectedFiles(dir.Path(), files), std::set<std::string>{});
    // Nothing at all is left in the temporary directory: the new pack had no name there.
    EXPECT_EQ(FilesIn(dir / "tmp"), std::set<std::string>{});
    testing::WriteAll(dir / "edit.hak", oldPack);
  }
}

// With the temporary directory on another file system the new pack is copied beside the old one
// and renamed over it. A kill at a chosen byte of that copy (the temporary pack being complete by
// then) must leave the pack as it was and nothing else, beside it or in the temporary directory;
// where unnamed files are refused, the next save removes what the killed one left.
TEST_F(SaveCrash, KilledWhileCopyingAcrossFileSystemsLeavesThePackAsItWas) {
  const fs::path otherTemp = fs::path("/dev/shm") / ("crash-" + std::to_string(::getpid()));
  struct stat here {};
  struct stat there {};
  if (::stat("/dev/shm", &there) != 0 || ::stat(dir.Path().c_str(), &here) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  fs::create_directories(otherTemp);

  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "unnamed files refused");
    for (rlim_t reached : {rlim_t{0}, rlim_t{newPack.size() / 2}}) {
      SCOPED_TRACE("killed when the copy beside the pack held " + std::to_string(reached) + " bytes");
      TChildResult result = RunLimited(RLIM_INFINITY, TAtLimit::Kill, [&] {
        WithUnnamedFiles(unnamed, [&] { Save(dir / "edit.hak", otherTemp, reached); });
      });
      EXPECT_TRUE(result.Killed) << result.ExitCode << " " << result.Error;
      EXPECT_EQ(ReadAll(dir / "edit.hak"), oldPack);
      const std::set<std::string> beside = AgedLeftovers(dir.Path());
      const std::set<std::string> inTemp = AgedLeftovers(otherTemp);
      EXPECT_EQ(beside.size(), unnamed ? 0u : 1u);
      EXPECT_EQ(inTemp.size(), unnamed ? 0u : 1u);
      RunAsNextCommand([&] { WithUnnamedFiles(unnamed, [&] { Save(dir / "edit.hak", otherTemp); }); });
      EXPECT_EQ(ReadAll(dir / "edit.hak"), newPack);
      EXPECT_EQ(UnexpectedFiles(dir.Path(), {"edit.hak", "loose.nss", "tmp"}), std::set<std::string>{});
      EXPECT_EQ(FilesIn(otherTemp), std::set<std::string>{});
      testing::WriteAll(dir / "edit.hak", oldPack);
    }
  }
  fs::remove_all(otherTemp);
}

TEST_F(SaveCrash, FullDiskReportsTheErrorKeepsThePackAndRemovesTheTempFile) {
  for (rlim_t limit : {rlim_t{0}, rlim_t{kHeaderSize + 3}, rlim_t{newPack.size() - 1}}) {
    SCOPED_TRACE("disk full at byte " + std::to_string(limit));
    TChildResult result = RunLimited(limit, TAtLimit::Fail, [&] { Save(dir / "edit.hak", dir / "tmp"); });
    EXPECT_EQ(result.ExitCode, 1);
    // Named by the temporary pack's own name in the system's temporary directory.
    EXPECT_EQ(result.Error.rfind("Cannot write file \"" + (dir / "tmp").string() + "/", 0), 0u) << result.Error;
    EXPECT_NE(result.Error.find(".HAK\": " + std::string(std::strerror(EFBIG))), std::string::npos) << result.Error;
    EXPECT_EQ(result.Error.find(".part"), std::string::npos) << result.Error;
    EXPECT_EQ(ReadAll(dir / "edit.hak"), oldPack);
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"edit.hak", "loose.nss", "tmp"}));
    EXPECT_EQ(FilesIn(dir / "tmp"), std::set<std::string>{});
  }
}

// ---- extraction -----------------------------------------------------------------------------------

// An extraction into a directory where some names hold older files. The file size limit stops the
// process at a chosen byte of whichever file first grows past it, while the other writers are at
// work on theirs.
class ExtractCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    TPackBuilder pack;
    const std::size_t sizes[] = {0, 300, 5000, 40000, 4096, 70000, 1, 12000};
    for (int i = 0; i < 24; ++i) {
      const std::string name = "res" + std::to_string(i);
      const std::string data = Data(sizes[i % 8] + static_cast<std::size_t>(i), char('a' + i));
      pack.Add(name, 2002, data);
      fresh_[name + ".mdl"] = data;
      if (i % 3 != 2) old_[name + ".mdl"] = "the old " + name;
    }
    pack.WriteTo(dir / "a.hak");
    fs::create_directory(out);
    Reset();
  }

  // Puts the older files back and removes everything else.
  void Reset() const {
    fs::remove_all(out);
    fs::create_directory(out);
    for (const auto& [name, text] : old_) testing::WriteAll(out / name, text);
  }

  void Extract(bool unnamed) const {
    archive::THAKFile file(3);
    if (!file.LoadFromFile((dir / "a.hak").string())) throw std::runtime_error("the pack was refused");
    std::vector<int> all(file.Records.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    std::string failures;
    file.ExtractEntries(all, out.string(),
                        [&](std::size_t, const archive::TExtractResult& result) {
                          if (!result.Written)
                            failures += result.Target.filename().string() + ": " + result.Reason + "\n";
                        },
                        {},
                        {.Threads = archive::kExtractThreads, .UnnamedFiles = unnamed, .FreeRoom = {}, .Copied = {}, .Cancelled = {}});
    if (!failures.empty()) throw std::runtime_error(failures);
  }

  // Every name holds its old file, its complete new one, or nothing where there was none; gives the
  // names that hold the new one. Hidden temporary files are left for the caller to judge.
  std::set<std::string> ExpectOldOrNew() const {
    std::set<std::string> fresh;
    for (const std::string& name : FilesIn(out)) {
      if (name.front() == '.') continue;
      ASSERT_TRUE(fresh_.count(name)) << "an unexpected file " << name, fresh;
      const std::vector<unsigned char> bytes = ReadAll(out / name);
      const std::string text(bytes.begin(), bytes.end());
      if (text == fresh_.at(name)) {
        fresh.insert(name);
        continue;
      }
      EXPECT_TRUE(old_.count(name) && text == old_.at(name)) << name << " holds " << text.size() << " bytes of neither";
    }
    return fresh;
  }

  std::size_t Largest() const {
    std::size_t largest = 0;
    for (const auto& [name, data] : fresh_) largest = std::max(largest, data.size());
    return largest;
  }

  TTempDir dir;
  fs::path out = dir / "out";
  std::map<std::string, std::string> fresh_, old_;
};

TEST_F(ExtractCrash, KilledAtAnyByteLeavesEveryNameOldNewOrAbsent) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "named temporary files");
    for (rlim_t point : {rlim_t{0}, rlim_t{1}, rlim_t{300}, rlim_t{4096}, rlim_t{5003}, rlim_t{12000}, rlim_t{40000},
                         rlim_t{70020}, rlim_t{70021}}) {
      SCOPED_TRACE("killed at byte " + std::to_string(point));
      const TChildResult result = RunLimited(point, TAtLimit::Kill, [&] { Extract(unnamed); });
      const std::set<std::string> fresh = ExpectOldOrNew();
      // What a kill left under hidden names (complete files waiting to replace others, or on a file
      // system without unnamed files any file) goes with the next extraction there.
      AgedLeftovers(out);
      RunAsNextCommand([&] { Extract(unnamed); });
      EXPECT_EQ(ExpectOldOrNew().size(), fresh_.size());
      EXPECT_EQ(AgedLeftovers(out), std::set<std::string>{});
      if (point >= Largest()) {
        EXPECT_EQ(result.ExitCode, 0) << result.Error;
        EXPECT_EQ(fresh.size(), fresh_.size());
      } else {
        EXPECT_TRUE(result.Killed) << result.Error;
      }
      Reset();
    }
  }
  // Killed at some moment while the complete replacing files wait to be renamed into place: held
  // open without a name they leave nothing (but, killed as they are put in place, the one between
  // its link and its rename); under hidden names (no unnamed files) the next extraction there
  // removes them. The parent polls the child's open files or the folder, so on a
  // busy machine the child may finish before it is seen there: such a run is tried again.
  for (bool unnamed : {true, false}) {
    for (int waiting : {1, 4, 12}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + " files, killed once " + std::to_string(waiting) +
                   " were there");
      // Waiting files: those under hidden names, and the unnamed ones open beyond one a writer
      // (an unnamed file shows among the descriptors as "DIRECTORY/#INODE (deleted)").
      auto enough = [&](pid_t child) {
        int hidden = 0, open = 0;
        std::error_code error;
        for (fs::directory_iterator it(out, error), end; !error && it != end; it.increment(error))
          hidden += it->path().filename().string().front() == '.';
        const std::string prefix = (out / "#").string();
        for (fs::directory_iterator it("/proc/" + std::to_string(child) + "/fd", error), end; !error && it != end;
             it.increment(error))
          open += fs::read_symlink(it->path(), error).string().rfind(prefix, 0) == 0;
        return hidden + std::max(0, open - static_cast<int>(archive::kExtractThreads)) >= waiting;
      };
      bool caught = false;
      for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        const TChildResult result = RunLimited(
            RLIM_INFINITY, TAtLimit::Kill, [&] { Extract(unnamed); }, enough);
        const std::set<std::string> fresh = ExpectOldOrNew();
        caught = result.Killed && fresh.size() < fresh_.size();
        if (caught) {
          if (unnamed) {
            // Killed while they wait, nothing named is left; killed while they are put in place,
            // at most the one between its link and its rename, private.
            EXPECT_LE(AgedLeftovers(out).size(), 1u) << "at most one file is left under a hidden name";
          } else {
            EXPECT_FALSE(AgedLeftovers(out).empty());
          }
        }
        if (!caught) Reset();
      }
      if (!caught) continue;
      RunAsNextCommand([&] { Extract(unnamed); });
      EXPECT_EQ(ExpectOldOrNew().size(), fresh_.size());
      EXPECT_EQ(AgedLeftovers(out), std::set<std::string>{});
      Reset();
    }
  }
}

// With few descriptors to spare, only some replacing files wait unnamed and the others under hidden
// names: every file still gets its place, and what a kill then leaves goes with the next extraction.
TEST_F(ExtractCrash, ReplacingFilesPastTheDescriptorsWaitUnderHiddenNames) {
  auto fewDescriptors = [&] {
    rlimit files{140, 140};  // six complete files held open
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) throw std::runtime_error("setrlimit failed");
    Extract(true);
  };
  const TChildResult done = RunLimited(RLIM_INFINITY, TAtLimit::Kill, fewDescriptors);
  EXPECT_EQ(done.ExitCode, 0) << done.Error;
  EXPECT_EQ(ExpectOldOrNew().size(), fresh_.size());
  EXPECT_EQ(AgedLeftovers(out), std::set<std::string>{});
  Reset();
  auto named = [&](pid_t) {
    std::error_code error;
    for (fs::directory_iterator it(out, error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().front() == '.') return true;
    return false;
  };
  bool caught = false;
  for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
    const TChildResult result = RunLimited(RLIM_INFINITY, TAtLimit::Kill, fewDescriptors, named);
    ExpectOldOrNew();
    caught = result.Killed && !AgedLeftovers(out).empty();
    if (!caught) Reset();
  }
  if (!caught) return;
  RunAsNextCommand([&] { Extract(true); });
  EXPECT_EQ(ExpectOldOrNew().size(), fresh_.size());
  EXPECT_EQ(AgedLeftovers(out), std::set<std::string>{});
}

TEST_F(ExtractCrash, FullDiskFailsTheFilesThatDoNotFitAndKeepsTheirOldFiles) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "named temporary files");
    const rlim_t limit = 4096;
    const TChildResult result = RunLimited(limit, TAtLimit::Fail, [&] { Extract(unnamed); });
    EXPECT_EQ(result.ExitCode, 1);
    std::set<std::string> tooLarge;
    for (const auto& [name, data] : fresh_) {
      if (data.size() <= limit) continue;
      tooLarge.insert(name);
      EXPECT_NE(
          result.Error.find(name + ": Cannot write file \"" + (out / name).string() + "\": " + std::strerror(EFBIG)),
          std::string::npos)
          << result.Error;
    }
    std::set<std::string> fitting;
    for (const auto& [name, data] : fresh_)
      if (!tooLarge.count(name)) fitting.insert(name);
    // Nothing hidden is left: a failed file removes its own temporary file.
    for (const std::string& name : FilesIn(out)) EXPECT_NE(name.front(), '.') << name;
    EXPECT_EQ(ExpectOldOrNew(), fitting);
    for (const std::string& name : tooLarge) EXPECT_EQ(fs::exists(out / name), old_.count(name) == 1) << name;
    Reset();
  }
}

}  // namespace
}  // namespace tarnwick
