// Merge Packs in a folder named in Cyrillic, Greek and Chinese letters: on Windows none of them is in
// the code page of western Europe, so a path that crossed it anywhere would name another folder.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "MergeWindowFixture.h"
#include "platform/File.h"

namespace tarnwick::ui::merge_window {
namespace {

// "Моды ΨΩ 模组" in UTF-8.
constexpr char kFolderName[] = "\xD0\x9C\xD0\xBE\xD0\xB4\xD1\x8B \xCE\xA8\xCE\xA9 \xE6\xA8\xA1\xE7\xBB\x84";

TEST_F(MergeWindowTest, MergesAndReportsIntoAFolderNamedOutsideTheCodePage) {
  const std::filesystem::path folder = dir.Path() / PathFromUtf8(kFolderName);
  std::filesystem::create_directory(folder);
  const std::string topPack = Utf8Of(TPackBuilder().Add("door", kNss, "top").WriteTo(folder / "top.hak"));
  const std::string basePack =
      Utf8Of(TPackBuilder().Add("door", kNss, "base").Add("sword", kMdl, "s").WriteTo(folder / "base.hak"));
  Add({topPack, basePack});
  WaitForCheck();
  ASSERT_EQ(window->Stack->rowCount(), 2) << ::testing::PrintToString(prompter.Messages());

  const std::string merged = Utf8Of(folder / "merged.hak");
  Merge(merged);
  EXPECT_EQ(prompter.Messages(),
            std::vector<std::string>{"Merged into \"" + merged + "\": 2 resources written, 1 copy dropped."});
  EXPECT_EQ(tarnwick::testing::NamedContents(folder / "merged.hak"),
            (std::vector<std::string>{"door.nss=top", "sword.mdl=s"}));

  prompter.Clear();
  prompter.Text(Utf8Of(folder / "report.txt"));
  window->SaveReportButton->click();
  EXPECT_TRUE(prompter.Messages().empty()) << ::testing::PrintToString(prompter.Messages());
  EXPECT_GT(std::filesystem::file_size(folder / "report.txt"), 0u);

  // A pack of the stack under the folder's name is still refused as the target.
  prompter.Clear();
  Merge(topPack);
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{kMayNotOverwriteStacked});
}

}  // namespace
}  // namespace tarnwick::ui::merge_window
