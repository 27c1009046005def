// tarnwick-cli create and edit: the editor's rules and messages, and packs left untouched on refusal.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "CliRunner.h"
#ifndef _WIN32
#include "support/LockWaiter.h"
#endif
#include "support/ScopedTmpDir.h"

namespace tarnwick {
namespace {

using testing::NameBytes;
using testing::ReadAll;
using testing::TPackBuilder;
using testing::TRun;
using testing::TWritten;

// Runs create, edit and combine on loose files and packs in the test's own directory. File makes
// the inputs, Out() names the pack to be written, and most tests then compare that pack with
// WrittenLayout or check that a refusal left nothing behind. Tests that look at mode bits, links,
// pipes or owners are skipped on Windows or leave that part out.
class CliCreateEdit : public testing::TCliFixture {
 protected:
  // Folders named in the path are made as needed, so a test can use the same file name twice, as
  // in loose/new.nss and again/new.nss. The path comes back as text, ready to be an argument.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    testing::WriteAll(path, bytes);
    return path.string();
  }
  std::string Out() const { return (dir_ / "out.hak").string(); }
};

TEST_F(CliCreateEdit, CreateWritesTheFilesInTheOrderGiven) {
  // The name has exactly 16 characters, the longest that is accepted.
  const std::string model = File("sixteen_chars_ab.mdl", "MODEL");
  // The folder part is dropped, the extension finds type 2017 whatever its letter case, and the
  // name keeps its capital T.
  const std::string table = File("sub/Table.2DA", "2DA V2.0");
  // An empty file becomes a resource of size 0 and is not an error.
  const std::string script = File("x.nss", "");
  TRun run = Run({"create", Out(), table, model, script, "--description", "caf\xC3\xA9\nline"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(ReadAll(Out()), testing::WrittenLayout("caf\xE9\nline", {{NameBytes("Table"), 2017, "2DA V2.0"},
                                                                     {NameBytes("sixteen_chars_ab"), 2002, "MODEL"},
                                                                     {NameBytes("x"), 2009, ""}}));
#ifndef _WIN32
  // A new pack gets the permission bits of any new file, not those of a private temporary one.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(Out().c_str(), &info), 0);
  // With a mask of 022 this is 0666 & ~022 = 0644. A file made by mkstemp starts with 0600 and
  // would fail here unless its bits were changed.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
#endif
}

TEST_F(CliCreateEdit, CreateRefusesTheWholePackForOneRefusedFile) {
  // This file is valid and goes first in each run, so a refusal shows that one bad file holds back
  // the good one too. It is also the other half of the name clash with other/GOOD.nss.
  const std::string good = File("good.nss", "ok");
  struct TCase {
    std::vector<std::string> Files;
    std::string Err;
  };
  // File creates the inputs while the table is built, so only missing.nss does not exist.
  // seventeen_chars_a is one character over the limit. noext has no extension, which the message
  // shows as a bare dot after the name.
  const std::vector<TCase> cases = {
      {{File("seventeen_chars_a.nss", "x")},
       "The file name \"seventeen_chars_a\" is too long. It must be 16 characters or less.\n"},
      {{File("model.xyz", "x")}, "model.xyz is an unsupported file type.\n"},
      {{File("noext", "x")}, "noext. is an unsupported file type.\n"},
      {{File("other/GOOD.nss", "x")},
       "ERROR: \"" + good + "\" and \"" + (dir_ / "other/GOOD.nss").string() +
           "\" are both the resource \"GOOD.nss\" (letter case ignored).\n"},
      {{(dir_ / "missing.nss").string()}, "ERROR: File doesn't exist. \"" + (dir_ / "missing.nss").string() + "\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Err);
    std::vector<std::string> args = {"create", Out(), good};
    args.insert(args.end(), c.Files.begin(), c.Files.end());
    TRun run = Run(args);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, c.Err + "Nothing was written.\n");
    EXPECT_FALSE(std::filesystem::exists(Out()));
  }
  testing::WriteAll(Out(), std::string("keep me"));
  TRun existing = Run({"create", Out(), good});
  EXPECT_EQ(existing.Status, 1);
  EXPECT_EQ(existing.Err, "ERROR: \"" + Out() + "\" already exists. Give --force to replace it.\n");
  EXPECT_EQ(Text(Out()), "keep me");
  // The same command passes once --force is added, so the refusal above was due to the existing
  // file alone.
  EXPECT_EQ(Run({"create", Out(), good, "--force"}).Status, 0);
  EXPECT_EQ(ReadAll(Out()), testing::WrittenLayout("", {{NameBytes("good"), 2009, "ok"}}));
}

// A directory that cannot take the new pack is told with the system's reason, and nothing is left
// anywhere, the temporary directory included.
TEST_F(CliCreateEdit, CreateIntoADirectoryThatCannotBeWrittenSaysWhyAndLeavesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the closed directory is made by its POSIX mode bits (or is /sys)";
#else
  const std::string loose = File("a.nss", "A");
  std::filesystem::create_directory(dir_ / "tmp");
  // Temporary files are sent to a folder of the test's own, so the check that it is empty after
  // the run is not upset by files of other programs.
  testing::TScopedTmpDir tmpDir(dir_ / "tmp");
  // Root may write any directory that permissions guard; sysfs takes no new file from anyone.
  std::filesystem::path closed = dir_ / "closed";
  if (::geteuid() == 0) {
    closed = "/sys";
  } else {
    std::filesystem::create_directory(closed);
    ::chmod(closed.c_str(), 0555);
  }
  const std::filesystem::path out = closed / "new.hak";
  // The probe asks the system itself whether a file can be made here. With O_EXCL, success means
  // that the test made this file, so it may remove it again.
  const int probe = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (probe >= 0) {
    ::close(probe);
    std::filesystem::remove(out);
    GTEST_SKIP() << closed << " takes new files here";
  }
  // errno has to be read before another call can change it. The program meets the same obstacle
  // and must report the same text, for instance that of EACCES for a folder with bits 0555.
  const std::string reason = std::strerror(errno);
  TRun run = Run({"create", out.string(), loose});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "Cannot create file \"" + out.string() + "\": " + reason + "\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
  EXPECT_FALSE(std::filesystem::exists(out));
#endif
}

// A new pack written over a link replaces the link: the file it points at is never written.
TEST_F(CliCreateEdit, CreateAndCombineReplaceALinkAtTheTargetInsteadOfWritingThroughIt) {
#ifdef _WIN32
  GTEST_SKIP() << "links to files and their mode bits are POSIX's here";
#else
  const std::string loose = File("a.nss", "A");
  const std::string pack = Pack(TPackBuilder().Add("b", 2009, "B"), "in.hak");
  // The mask can be read only by setting it, so it is set and put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // combine needs two packs, and giving it the same one twice calls for a rule for the clash.
  const std::vector<std::vector<std::string>> commands = {
      {"create", Out(), loose, "--force"}, {"combine", Out(), pack, pack, "--force", "--on-conflict", "first"}};
  for (const auto& command : commands) {
    // With a dangling link no file is there to be overwritten, but writing through the link would
    // create linked.txt, so its absence is checked afterwards.
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(command[0] + (dangling ? ", dangling link" : ", link to a file"));
      const std::filesystem::path linked = dir_ / "linked.txt";
      std::filesystem::remove(linked);
      // The linked file gets bits 0600, which differ from those of a new file under the usual
      // mask. The last check in the loop then also tells whether bits were taken over from the
      // file behind the link.
      if (!dangling) {
        testing::WriteAll(linked, std::string("not a pack"));
        ::chmod(linked.c_str(), 0600);
      }
      // remove takes away the link itself and not the file it points at, and it does not fail when
      // nothing is there, as in the first round.
      std::filesystem::remove(Out());
      std::filesystem::create_symlink(linked, Out());
      TRun run = Run(command);
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_FALSE(std::filesystem::is_symlink(Out()));
      EXPECT_FALSE(ReadAll(Out()).empty());
      if (dangling)
        EXPECT_FALSE(std::filesystem::exists(linked));
      else
        EXPECT_EQ(Text(linked), "not a pack");
      struct stat info {};
      ASSERT_EQ(::stat(Out().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << "the bits of any new file";
    }
  }
#endif
}

// --force replaces a file or a link to one, never a pipe, device or socket (or a link to one).
TEST_F(CliCreateEdit, ForceRefusesAPipeAtTheTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes (FIFOs) in folders are POSIX's";
#else
  const std::string loose = File("a.nss", "A");
  const std::string pack = Pack(TPackBuilder().Add("b", 2009, "B"), "in.hak");
  const std::vector<std::vector<std::string>> commands = {
      {"create", Out(), loose, "--force"}, {"combine", Out(), pack, pack, "--force", "--on-conflict", "first"}};
  // No one reads from these pipes, so a program that opened one for writing in the usual blocking
  // way would hang here instead of reporting an error.
  const std::filesystem::path pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  for (const auto& command : commands) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(command[0] + (link ? ", link to a pipe" : ", pipe"));
      std::filesystem::remove(Out());
      if (link)
        std::filesystem::create_symlink(pipe, Out());
      else
        ASSERT_EQ(::mkfifo(Out().c_str(), 0666), 0);
      TRun run = Run(command);
      EXPECT_EQ(run.Status, 1);
      EXPECT_NE(run.Err.find("Cannot create file \"" + Out() + "\": it is "), std::string::npos) << run.Err;
      EXPECT_NE(run.Err.find("not a regular file"), std::string::npos) << run.Err;
      // is_symlink looks at the link itself and is_fifo follows it, so the two checks together
      // show that both the link and the pipe behind it are still in place.
      EXPECT_EQ(std::filesystem::is_symlink(Out()), link);
      EXPECT_TRUE(std::filesystem::is_fifo(Out()));
    }
  }
#endif
}

// Run by root, a writer that replaces a user's file leaves it the user's, with its bits.
TEST_F(CliCreateEdit, ReplacingAFileKeepsItsOwnerGroupAndBits) {
#ifdef _WIN32
  GTEST_SKIP() << "owners, groups and mode bits are POSIX's";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const std::string loose = File("a.nss", "A");
  const std::string other = Pack(TPackBuilder().Add("b", 2009, "B"), "other.hak");
  std::filesystem::create_directory(dir_ / "tmp");
  // The editor's save through a temporary directory on another file system copies beside the pack.
  std::string shm = "/dev/shm/tarnwick-owner-XXXXXX";
  // mkdtemp replaces the six X in place, so shm then holds the real path. If that fails, the row
  // that needs a second file system is left out.
  const bool haveShm = ::mkdtemp(shm.data()) != nullptr;
  struct TRow {
    const char* Case;
    std::vector<std::string> Args;
    std::string TmpDir;
  };
  std::vector<TRow> rows = {
      {"create --force", {"create", Out(), loose, "--force"}, (dir_ / "tmp").string()},
      {"combine --force",
       {"combine", Out(), other, other, "--force", "--on-conflict", "first"},
       (dir_ / "tmp").string()},
      {"edit, renamed into place", {"edit", Out(), "--description", "x"}, (dir_ / "tmp").string()},
  };
  if (haveShm) rows.push_back({"edit, copied from another file system", {"edit", Out(), "--description", "y"}, shm});
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    // Each row starts from a fresh old pack, because the run before it has replaced the file.
    // Owner and bits are then set anew.
    testing::WriteAll(Out(), testing::TPackBuilder().Add("old", 2009, "OLD").Bytes());
    // The ids are plain numbers and need no account behind them. A file newly made by root would
    // show owner 0, so 4321 can be there after the run only if the program set it.
    ASSERT_EQ(::chown(Out().c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(Out().c_str(), 0640), 0);
    testing::TScopedTmpDir tmpDir(row.TmpDir);
    TRun run = Run(row.Args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    struct stat info {};
    ASSERT_EQ(::stat(Out().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
    // Under a mask of 022 a new file would have 0644, so 0640 shows that the old bits were carried
    // over.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
  if (haveShm) std::filesystem::remove_all(shm);
#endif
}

// Edits one small pack that is built anew for each test, and compares it with WrittenLayout after
// a save or with original_ after a refusal. Two of its resources are named sword and differ in
// type, 2002 and 3, so an edit has to find its target by name and extension together. A loop that
// saves the pack must write original_ back before its next case.
class CliEdit : public CliCreateEdit {
 protected:
  void SetUp() override {
    pack_ = Pack(TPackBuilder()
                     .Description("old")
                     .Add("sword", 2002, "MODEL")
                     .Add("shield", 2002, "SHIELD")
                     .Add("sword", 3, "TEXTURE"));
    original_ = ReadAll(pack_);
    std::filesystem::create_directory(dir_ / "tmp");
  }
  std::string pack_;
  std::vector<unsigned char> original_;
  // The member is built together with the fixture, while the folder itself is made later in SetUp.
  // dir_ belongs to a base class and therefore already exists here.
  testing::TScopedTmpDir tmpDir_{dir_ / "tmp"};
};

TEST_F(CliEdit, EditsApplyInCommandLineOrderAndAreSaved) {
  const std::string loose = File("loose/new.nss", "SCRIPT");
  const std::string again = File("loose/SWORD.mdl", "NEW MODEL");
  // The order matters: NEW.nss can be found only after the first injection, and SWORD.mdl may be
  // injected only because sword.mdl was deleted just before. Names are found with letter case
  // ignored. A rename keeps the place and the extension and an injection goes to the end, so
  // shield.mdl, sword.tga and new.nss become shield, blade and renamed, and SWORD follows them.
  TRun run = Run({"edit", pack_, "--inject", loose, "--rename", "NEW.nss=renamed", "--delete", "Sword.MDL", "--inject",
                  again, "--description", "fresh\r\ntext", "--rename", "sword.tga=blade"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(ReadAll(pack_), testing::WrittenLayout("fresh\ntext", {{NameBytes("shield"), 2002, "SHIELD"},
                                                                   {NameBytes("blade"), 3, "TEXTURE"},
                                                                   {NameBytes("renamed"), 2009, "SCRIPT"},
                                                                   {NameBytes("SWORD"), 2002, "NEW MODEL"}}));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));

  File("desc", "from\r\na file");
  EXPECT_EQ(Run({"edit", pack_, "--description-file", (dir_ / "desc").string()}).Status, 0);
  TRun json = Run({"list", pack_, "--json"});
  EXPECT_EQ(json.Out.rfind("{\"description\": \"from\\na file\"", 0), 0u) << json.Out;
}

TEST_F(CliEdit, ARefusedEditLeavesThePackByteIdentical) {
  const std::string loose = File("loose/new.nss", "SCRIPT");
  struct TCase {
    std::vector<std::string> Edits;
    std::string Err;
  };
  // An empty Err marks the one case that has to succeed. It deletes shield.mdl and then renames
  // sword.mdl to shield, a name that the third case is refused for while shield.mdl is still
  // there. sword.2da is not found although two resources are called sword, since the extension
  // counts too.
  const std::vector<TCase> cases = {
      {{"--rename", "sword.mdl=seventeen_chars_a"}, "ERROR: You must enter a name between 1 and 16 characters long.\n"},
      {{"--rename", "sword.mdl="}, "ERROR: You must enter a name between 1 and 16 characters long.\n"},
      {{"--rename", "sword.mdl=SHIELD"},
       "WARNING: The file name you selected is already in use. Please select a unique name.\n"},
      {{"--rename", "sword.mdl=\xE2\x98\x83"},
       "ERROR: The name \"\xE2\x98\x83\" holds a character that cannot be stored in a HAK file.\n"},
      {{"--rename", "helmet.mdl=x"}, "ERROR: There is no resource named \"helmet.mdl\" in the HAK file.\n"},
      {{"--delete", "sword.2da"}, "ERROR: There is no resource named \"sword.2da\" in the HAK file.\n"},
      {{"--inject", File("Shield.mdl", "x")},
       "Unable to inject \"Shield.mdl\", because it is already part of the HAK.\n"},
      {{"--inject", File("seventeen_chars_a.nss", "x")},
       "The file name \"seventeen_chars_a\" is too long. It must be 16 characters or less.\n"},
      {{"--inject", (dir_ / "gone.nss").string()},
       "ERROR: File doesn't exist. \"" + (dir_ / "gone.nss").string() + "\"\n"},
      // Earlier edits that passed are not saved either; a later edit sees the earlier ones.
      {{"--description", "new", "--inject", loose, "--delete", "shield.mdl", "--rename", "sword.mdl=shield"}, ""},
      {{"--inject", loose, "--inject", loose},
       "Unable to inject \"new.nss\", because it is already part of the HAK.\n"},
      {{"--delete", "shield.mdl", "--delete", "shield.mdl"},
       "ERROR: There is no resource named \"shield.mdl\" in the HAK file.\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& edit : c.Edits) joined += edit + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = {"edit", pack_};
    args.insert(args.end(), c.Edits.begin(), c.Edits.end());
    TRun run = Run(args);
    if (c.Err.empty()) {
      // The control case: the same edits pass, so the refusals above are the edits' own.
      EXPECT_EQ(run.Status, 0) << run.Err;
      // The successful case has changed the pack, so it is put back for the cases after it.
      testing::WriteAll(pack_, original_);
      continue;
    }
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, c.Err + "No changes were saved.\n");
    EXPECT_EQ(ReadAll(pack_), original_);
  }
  // A description that cannot be stored is refused without the closing line that refused edits and
  // files get, so this is the whole error text for edit and create alike.
  const std::string notStorable = "ERROR: The description holds a character that cannot be stored in a HAK file.\n";
  TRun description = Run({"edit", pack_, "--description", "\xE2\x98\x83"});
  EXPECT_EQ(description.Status, 1);
  EXPECT_EQ(description.Err, notStorable);
  EXPECT_EQ(ReadAll(pack_), original_);
  TRun created = Run({"create", Out(), loose, "--description", "\xE2\x98\x83"});
  EXPECT_EQ(created.Status, 1);
  EXPECT_EQ(created.Err, notStorable);
  EXPECT_FALSE(std::filesystem::exists(Out()));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
}

// Injections look names up in an index of the pack; deletions and renames between them must be
// seen by the injections after them, as a scan of the records would see them.
TEST_F(CliEdit, InjectionsSeeTheDeletionsAndRenamesBeforeThem) {
  const std::string script = File("loose/new.nss", "SCRIPT");
  const std::string model = File("loose/sword.mdl", "NEW MODEL");
  const std::string old = File("loose/old.nss", "OLD");
  const std::string shield = File("loose/Shield.mdl", "NEW SHIELD");
  const std::string again = File("again/new.nss", "AGAIN");
  // These four are the records that the cases share, as they appear in a saved pack. A record that
  // a case renames or adds is spelled out in its own row.
  const testing::TWritten sword{NameBytes("sword"), 2002, "MODEL"};
  const testing::TWritten shieldKept{NameBytes("shield"), 2002, "SHIELD"};
  const testing::TWritten texture{NameBytes("sword"), 3, "TEXTURE"};
  const testing::TWritten injected{NameBytes("new"), 2009, "SCRIPT"};
  const auto duplicate = [](const std::string& name) {
    return "Unable to inject \"" + name + "\", because it is already part of the HAK.\n";
  };
  struct TCase {
    std::vector<std::string> Edits;
    std::string Err;  // empty: saved as Saved
    std::vector<testing::TWritten> Saved;
  };
  // Each case puts a deletion, a rename or a replacement between two injections. A name that was
  // deleted or renamed away is free again, so new.nss can be injected twice in the first two
  // cases. The new name of a rename is taken, so old.nss is refused, and NEW still blocks new.nss
  // because letter case is ignored. A replacement leaves the name taken. In the last case new.nss
  // arrives right after a deletion, and the injection behind it must still find it.
  const std::vector<TCase> cases = {
      {{"--inject", script, "--delete", "new.nss", "--inject", script}, "", {sword, shieldKept, texture, injected}},
      {{"--inject", script, "--rename", "new.nss=old", "--inject", script},
       "",
       {sword, shieldKept, texture, {NameBytes("old"), 2009, "SCRIPT"}, injected}},
      {{"--inject", script, "--rename", "sword.mdl=blade", "--inject", model},
       "",
       {{NameBytes("blade"), 2002, "MODEL"}, shieldKept, texture, injected, {NameBytes("sword"), 2002, "NEW MODEL"}}},
      {{"--inject", script, "--delete", "shield.mdl", "--inject", shield},
       "",
       {sword, texture, injected, {NameBytes("Shield"), 2002, "NEW SHIELD"}}},
      {{"--inject", script, "--rename", "new.nss=old", "--inject", old}, duplicate("old.nss"), {}},
      {{"--inject", script, "--rename", "new.nss=NEW", "--inject", script}, duplicate("new.nss"), {}},
      {{"--inject", script, "--replace", again, "--inject", script}, duplicate("new.nss"), {}},
      {{"--inject", old, "--delete", "old.nss", "--inject", script, "--inject", again}, duplicate("new.nss"), {}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& edit : c.Edits) joined += edit + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = {"edit", pack_};
    args.insert(args.end(), c.Edits.begin(), c.Edits.end());
    TRun run = Run(args);
    if (c.Err.empty()) {
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(run.Err, "");
      EXPECT_EQ(ReadAll(pack_), testing::WrittenLayout("old", c.Saved));
      testing::WriteAll(pack_, original_);
      continue;
    }
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, c.Err + "No changes were saved.\n");
    EXPECT_EQ(ReadAll(pack_), original_);
  }
}

// Many injections in one edit: every one lands in the order given, and a repeat of an early name
// (in other letters) at the end is still refused.
TEST_F(CliEdit, ManyInjectionsKeepTheirOrderAndRefuseALateRepeat) {
  std::vector<std::string> args = {"edit", pack_};
  std::vector<testing::TWritten> saved = {
      {NameBytes("sword"), 2002, "MODEL"}, {NameBytes("shield"), 2002, "SHIELD"}, {NameBytes("sword"), 3, "TEXTURE"}};
#ifdef _WIN32
  constexpr int kCount = 200;  // a Windows command line holds 32,767 characters
#else
  // Comparing each new name with all the names injected before it would take about 3000 * 3000 / 2
  // = 4.5 million comparisons.
  constexpr int kCount = 3000;
#endif
  for (int i = 0; i < kCount; ++i) {
    // The content is the name itself, so records that swapped their data would show up in the
    // comparison as well as records in the wrong order.
    const std::string name = "s" + std::to_string(i);
    args.insert(args.end(), {"--inject", File("many/" + name + ".nss", name)});
    saved.push_back({NameBytes(name), 2009, name});
  }
  // S7 differs from the eighth injected name, s7, only in letter case, and it is given last.
  args.insert(args.end(), {"--inject", File("late/S7.nss", "late")});
  TRun refused = Run(args);
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err,
            "Unable to inject \"S7.nss\", because it is already part of the HAK.\nNo changes were saved.\n");
  EXPECT_EQ(ReadAll(pack_), original_);

  // The two removals take away the late path and the --inject before it. What remains has to pass,
  // which shows that the refusal above was due to the repeat alone.
  args.pop_back();
  args.pop_back();
  TRun run = Run(args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadAll(pack_), testing::WrittenLayout("old", saved));
}

// The first command has no edits, and the rename in the second gives a name that differs from the
// stored one only in letter case. That counts as no change: the pack keeps its lower-case sword
// and stays identical to the last byte.
TEST_F(CliEdit, NothingToSaveLeavesThePackAlone) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"edit", pack_}, {"edit", pack_, "--rename", "SWORD.mdl=SWORD"}}) {
    TRun run = Run(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(ReadAll(pack_), original_);
  }
}

TEST_F(CliEdit, AReadOnlyPackIsKeptAndTheTempFileNamed) {
  // The read-only attribute on Windows.
  std::filesystem::permissions(
      pack_,
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  // On POSIX, replacing a file by a rename needs write permission on its folder and not on the
  // file. The refusal therefore has to come from looking at the pack's own permissions.
  TRun run = Run({"edit", pack_, "--delete", "shield.mdl"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(ReadAll(pack_), original_);
  const std::string message =
      "An error occured while attempting to save the changes. You may find a complete version of the changes in "
      "this temp file: ";
  ASSERT_EQ(run.Err.rfind(message, 0), 0u) << run.Err;
  // The path of the temporary file runs from the end of the fixed message to the first line break,
  // and the reason follows after an empty line.
  const std::size_t end = run.Err.find('\n');
  const std::string temp = run.Err.substr(message.size(), end - message.size());
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), dir_ / "tmp");
  EXPECT_EQ(run.Err.substr(end), "\n\n\"" + pack_ + "\" is read-only.\n") << "the reason";
  // The named file must be a complete pack with shield.mdl already gone, because it is the only
  // place where the user can still find the edits.
  EXPECT_EQ(ReadAll(temp),
            testing::WrittenLayout("old", {{NameBytes("sword"), 2002, "MODEL"}, {NameBytes("sword"), 3, "TEXTURE"}}));
}

// Two edits of one pack at once: the one that comes second finds the first one's pack when it is
// to replace the pack, and refuses instead of dropping the first one's edits. The test plays the
// first edit: it holds the pack while the edit under test waits to replace it, then puts its own
// pack there.
TEST_F(CliEdit, OfTwoEditsOfOnePackAtOnceTheSecondRefusesAndLeavesTheFirstsPack) {
#ifdef _WIN32
  GTEST_SKIP() << "the first edit is played with flock and watched in /proc/locks; the core tests hold the "
                  "placement lock between two processes on Windows";
#else
  // O_CLOEXEC keeps this descriptor out of the child process. A flock lock belongs to the open
  // file, so a copy inherited by the edit would keep the lock held after the close below, and the
  // edit would go on waiting.
  const int first = ::open(pack_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  // The lock is taken before the edit is started, so the edit cannot replace the pack before the
  // test has put its own there.
  ASSERT_EQ(::flock(first, LOCK_EX), 0);
  const testing::TChild second = Start({"edit", pack_, "--rename", "shield.mdl=buckler"});
  // This has to come before the rename, since afterwards pack_ names a different file from the
  // locked one. The result is only kept here and checked after Wait, so the lock is given up and
  // the child collected whatever the outcome.
  const bool waited = testing::SomeoneWaitsForLock(pack_);
  const std::string theirs = Pack(TPackBuilder().Description("first").Add("shield", 2002, "SHIELD"), "first.hak");
  // The rename puts another file under the path while the lock stays with the old one. Once the
  // close gives the lock up, the edit goes on and finds a pack that is not the one it read.
  std::filesystem::rename(theirs, pack_);
  const auto firstsPack = ReadAll(pack_);
  ::close(first);
  TRun run = Wait(second);
  EXPECT_TRUE(waited) << "the second edit did not wait to replace the pack";
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "Unable to save the changes, because the HAK file \"" + pack_ +
                         "\" has changed on disk since it was opened. Open it again, then make the changes again.\n");
  EXPECT_EQ(ReadAll(pack_), firstsPack);
  // Unlike the edit of a read-only pack, this refusal keeps no temporary copy of the changes.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
#endif
}

TEST_F(CliEdit, UsageErrorsAndHelp) {
  // A rename without an equals sign or without an old name is a wrong call and exits with 2. One
  // without a new name, as in sword.mdl=, is well formed and is refused as an edit with status 1.
  const std::vector<std::vector<std::string>> usage = {
      {"edit"},
      {"edit", pack_, "extra"},
      {"edit", pack_, "--rename", "sword.mdl"},
      {"edit", pack_, "--rename", "=x"},
      {"edit", pack_, "--description", "a", "--description-file", pack_},
      {"edit", pack_, "--description", "a", "--description", "b"},
      {"create", Out()},
      {"create", Out(), pack_, "--include", "*"},
      {"combine", Out(), pack_},
      {"combine", Out(), pack_, pack_, "--on-conflict", "newest"},
      {"extract", pack_, "--force", "dir"},
  };
  for (const auto& args : usage) {
    std::string joined;
    for (const auto& arg : args) joined += arg + " ";
    SCOPED_TRACE(joined);
    TRun run = Run(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err.rfind("tarnwick-cli: ", 0), 0u) << run.Err;
  }
  // Several of the calls name pack_ or Out() as the pack to be written, so a mistake noticed only
  // after the work had begun could show here.
  EXPECT_EQ(ReadAll(pack_), original_);
  EXPECT_FALSE(std::filesystem::exists(Out()));

  // The help of a command starts with its own usage line, and the general help has to list the
  // command at the start of a line, indented by two spaces.
  for (const std::string command : {"extract", "combine", "create", "edit"}) {
    TRun run = Run({command, "--help"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out.rfind("Usage: tarnwick-cli " + command + " ", 0), 0u) << run.Out;
    TRun top = Run({"--help"});
    EXPECT_NE(top.Out.find("\n  " + command + " "), std::string::npos) << top.Out;
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Creates packs of different file types and versions from loose files and checks what later
// commands make of them. Begin shows the type and version at the head of a file, and Text gives
// contents that can be compared with the string they were made from.
class CliFamily : public testing::TCliFixture {
 protected:
  // Unlike the function of the same name in CliCreateEdit this one makes no folders, so the name
  // must be that of a file directly in the test's directory.
  std::string File(const std::string& name, const std::string& bytes) {
    testing::WriteAll(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  static std::string Text(const std::filesystem::path& path) {
    const auto bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
  }
  // The first 8 bytes are the type and the version, 4 bytes each with a space as filler, as in
  // "HAK V1.0". The file must hold at least 8 bytes for the range to be valid.
  std::string Begin(const std::string& path) {
    const auto bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.begin() + 8);
  }
};

// The FileType follows OUT's extension or --type, the version --format; edit keeps both.
TEST_F(CliFamily, CreateAndEditKeepTheTypeAndVersionOfThePack) {
  const std::string a = File("a.nss", "void main(){}"), b = File("b.2da", "2DA V2.0");
  // Args holds the output name first and the options after it. Without --type the extension
  // decides, ignoring letter case: mod and nwm both give MOD, and bin, which names no type, gives
  // HAK. With --type erf a file called x.hak still becomes an ERF.
  const struct {
    std::vector<std::string> Args;
    const char* Begins;
  } cases[] = {
      {{"x.mod"}, "MOD V1.0"},
      {{"x.nwm"}, "MOD V1.0"},
      {{"x.erf"}, "ERF V1.0"},
      {{"x.SAV"}, "SAV V1.0"},
      {{"x.bin"}, "HAK V1.0"},
      {{"x.hak", "--type", "erf"}, "ERF V1.0"},
      {{"x.hak", "--format", "e1"}, "HAK E1.0"},
      {{"x.mod", "--format", "v1.1"}, "MOD V1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Begins);
    const std::string out = (dir_ / c.Args[0]).string();
    // x.mod and x.hak occur twice in the table, so the later runs meet an existing file and need
    // --force.
    std::vector<std::string> args = {"create", out, a, b, "--force"};
    args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
    TRun run = Run(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Begin(out), c.Begins);
    // edit gets neither --type nor --format here, so it has to take both from the pack and write
    // them back unchanged.
    run = Run({"edit", out, "--rename", "a.nss=c"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Begin(out), c.Begins);
    EXPECT_EQ(Run({"list", out}).Out, "0: c.nss (13)\n1: b.2da (8)\n");
  }
  // zstd is refused while the format is left at its default, and zlib is refused even with e1. nwm
  // is known as an extension but not as a type, and e2 is no known version.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--compress", "zstd"},
                                              {"--format", "e2"},
                                              {"--type", "nwm"},
                                              {"--format", "e1", "--compress", "zlib"}}) {
    std::vector<std::string> args = {"create", (dir_ / "bad.hak").string(), a};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_EQ(Run(args).Status, 2) << bad[1];
  }
  // The inputs are loose files and not packs, and an unreadable pack would give status 1. Status 2
  // shows that the format is refused first, as a wrong call.
  EXPECT_EQ(Run({"combine", (dir_ / "c.hak").string(), a, b, "--format", "v1.1"}).Status, 2);
}

// A zstd E1.0 pack is read back as it was written by list, extract and verify; combined into V1.0
// its resources are decompressed; a flipped byte is a sha1-mismatch.
TEST_F(CliFamily, AZstdE1PackReadsBackIdentically) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i % 97) + "\n";
  const std::string a = File("a.nss", "void main(){}"), t = File("big.txt", big);
  const std::string pack = (dir_ / "e.hak").string();
  ASSERT_EQ(Run({"create", pack, a, t, "--format", "e1", "--compress", "zstd"}).Status, 0);
  // list shows the size of the contents after decompression and not the number of bytes stored.
  EXPECT_EQ(Run({"list", pack}).Out, "0: a.nss (13)\n1: big.txt (" + std::to_string(big.size()) + ")\n");
  const TRun json = Run({"list", pack, "--json"});
  EXPECT_NE(json.Out.find("\"compression\": \"zstd\""), std::string::npos) << json.Out;
  EXPECT_NE(Run({"info", pack, "--json"}).Out.find("\"version\": \"E1.0\""), std::string::npos);
  EXPECT_EQ(Run({"verify", pack}).Out, pack + ": ok (0 errors, 0 warnings, 0 notes)\n");
  std::filesystem::create_directory(dir_ / "out");
  ASSERT_EQ(Run({"extract", pack, (dir_ / "out").string()}).Status, 0);
  EXPECT_EQ(Text(dir_ / "out" / "big.txt"), big);
  EXPECT_EQ(Text(dir_ / "out" / "a.nss"), "void main(){}");

  const std::string v1 = (dir_ / "v1.hak").string();
  // combine needs a second pack, and z.txt clashes with neither name in the first.
  ASSERT_EQ(Run({"create", (dir_ / "two.hak").string(), File("z.txt", "z")}).Status, 0);
  // Without --format the result is V1.0, whose list entries hold only an offset and a size.
  // Compressed bytes copied as they are would be taken for the contents.
  ASSERT_EQ(Run({"combine", v1, pack, (dir_ / "two.hak").string()}).Status, 0);
  EXPECT_EQ(Begin(v1), "HAK V1.0");
  EXPECT_EQ(Run({"verify", v1}).Status, 0);

  // Without --compress the contents are stored as they are, so a changed byte still reads as a
  // resource of the right size. It takes the stored sha1 to notice the difference.
  ASSERT_EQ(Run({"create", (dir_ / "plain.erf").string(), t, "--format", "e1"}).Status, 0);
  auto bytes = ReadAll(dir_ / "plain.erf");
  // big.txt is the only resource and its 157930 bytes end the file, so the byte 100 places before
  // the end lies inside its data. XOR with 0x20 flips one bit and therefore changes the byte
  // whatever its value was.
  bytes[bytes.size() - 100] ^= 0x20;
  testing::WriteAll(dir_ / "plain.erf", bytes);
  const TRun flipped = Run({"verify", (dir_ / "plain.erf").string()});
  EXPECT_EQ(flipped.Status, 1);
  // What verify finds is its result, so it is looked for on standard output and not among the
  // error messages.
  EXPECT_NE(flipped.Out.find("error sha1-mismatch"), std::string::npos) << flipped.Out;
}

}  // namespace
}  // namespace tarnwick
