// What the Windows file layer does differently: names ignore case, names outside the code page,
// a pack replaced while open for reading, read-only targets, the placement lock.
#include <gtest/gtest.h>

#include <thread>

#include "format/Files.h"
#include "support/PackBuilder.h"

namespace tarnwick {
namespace {

using testing::TTempDir;
using testing::WriteAll;

TEST(FilesWin32, PlacesOverAPackOpenForReading) {
  TTempDir dir;
  const auto target = dir.Path() / "a.hak";
  WriteAll(target, std::string("old bytes"));
  TInputFile reader(target);
  auto scratch = TScratchFile::Create(dir.Path(), "a.hak", target);
  const std::string fresh = "new";
  scratch->File().Append(std::span(reinterpret_cast<const unsigned char*>(fresh.data()), fresh.size()));
  scratch->File().Sync();
  const TPlaceResult placed = PlaceFile(*scratch, target, reader.Stamp());
  ASSERT_TRUE(placed) << placed.Reason;
  // The reader still reads the version it opened; the name holds the new one.
  std::vector<unsigned char> old(9);
  reader.ReadAt(0, old);
  EXPECT_EQ(std::string(old.begin(), old.end()), "old bytes");
  EXPECT_EQ(TInputFile(target).Size(), 3u);
  EXPECT_EQ(placed.Stamp, TInputFile(target).Stamp());
}

TEST(FilesWin32, NamesOutsideTheCodePage) {
  TTempDir dir;
  // UTF-8 inside the program: Cyrillic, Greek and CJK letters in a folder and a file name.
  const auto folder = dir.Path() / std::filesystem::path(u8"Пак-λ-包");
  std::filesystem::create_directory(folder);
  const auto file = folder / std::filesystem::path(u8"ресурс.hak");
  WriteAll(file, std::string("bytes"));
  EXPECT_EQ(TInputFile(file).Size(), 5u);
  const std::vector<TDirectoryEntry> entries = ReadDirectory(folder, true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, std::string(reinterpret_cast<const char*>(u8"ресурс.hak")));
  EXPECT_EQ(entries[0].Info.Kind, TFileKind::Regular);
}

TEST(FilesWin32, NamesIgnoreLetterCase) {
  TTempDir dir;
  WriteAll(dir.Path() / "Model.MDL", std::string("x"));
  EXPECT_TRUE(IsSameFile(dir.Path() / "Model.MDL", dir.Path() / "model.mdl"));
  // A name taken under other letter case is taken.
  auto scratch = TScratchFile::Create(dir.Path(), "model.mdl", dir.Path() / "model.mdl");
  EXPECT_FALSE(scratch->KeepAs(dir.Path() / "model.mdl"));
}

TEST(FilesWin32, ReadOnlyAttributeRefusesReplacement) {
  TTempDir dir;
  const auto target = dir.Path() / "locked.hak";
  { TOutputFile made(target, TOutputFile::TMode::Exclusive, 0444); }
  const TPlacedAttributes attributes = AttributesFor(target);
  EXPECT_TRUE(attributes.ReadOnly);
  EXPECT_THROW(TReplacingOutput{target}, TFileError);
  auto scratch = TScratchFile::Create(dir.Path(), "locked.hak", target);
  EXPECT_EQ(PlaceFile(*scratch, target).Status, TPlaceResult::TStatus::ReadOnly);
  std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

TEST(FilesWin32, SecondPlacementOfOneVersionFindsItChanged) {
  TTempDir dir;
  const auto target = dir.Path() / "a.hak";
  WriteAll(target, std::string("first"));
  const TFileStamp read = TInputFile(target).Stamp();
  auto first = TScratchFile::Create(dir.Path(), "a.hak", target);
  auto second = TScratchFile::Create(dir.Path(), "a.hak", target);
  ASSERT_TRUE(PlaceFile(*first, target, read));
  EXPECT_EQ(PlaceFile(*second, target, read).Status, TPlaceResult::TStatus::Changed);
}

// A change in a watched folder wakes the wait, one the caller finds irrelevant does not. (Wine
// reports no changes inside the folders of a watched tree, so the recursive watch is not tried
// here.) The waits' limits only keep a broken watch from hanging the test.
TEST(FilesWin32, TheWatcherTellsOfRelevantChanges) {
  TTempDir dir;
  const TDirectoryWatcher::TRoot roots[] = {{dir.Path(), true}};
  TDirectoryWatcher watcher(roots);
  auto relevant = [](const std::filesystem::path& path) { return path.extension() != ".skip"; };
  WriteAll(dir.Path() / "b.skip", std::string("x"));
  EXPECT_EQ(watcher.Wait(500, relevant), TDirectoryWatcher::TWaited::TimedOut);
  std::thread writer([&] { WriteAll(dir.Path() / std::filesystem::path(u8"с.mdl"), std::string("x")); });
  std::filesystem::path seen;
  EXPECT_EQ(watcher.Wait(20000,
                         [&](const std::filesystem::path& path) {
                           if (relevant(path)) seen = path;
                           return relevant(path);
                         }),
            TDirectoryWatcher::TWaited::Changed);
  writer.join();
  EXPECT_EQ(seen, dir.Path() / std::filesystem::path(u8"с.mdl"));
}

TEST(FilesWin32, ErrorsReadAsOnPosix) {
  TTempDir dir;
  try {
    TInputFile missing(dir.Path() / "none.hak");
    FAIL();
  } catch (const TFileError& error) {
    EXPECT_NE(std::string(error.what()).find(": No such file or directory"), std::string::npos) << error.what();
  }
  EXPECT_THROW(TInputFile{dir.Path()}, TFileError);
}

}  // namespace
}  // namespace tarnwick
