// Long work in the windows: the editor's Extract and Save and the main window's Combine run on a
// worker while the window's event loop goes on, show their progress on the overlay, and Cancel
// leaves the old pack as it was (or the files extracted so far, counted).
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QLabel>
#include <QListView>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "support/PackBuilder.h"
#include "support/ScopedTmpDir.h"
#include "support/ScriptedPrompter.h"
#include "ui/MainForm.h"
#include "ui/ProgressForm.h"
#include "ui/ZEZOrorurForm.h"
#include "UiTestSupport.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::TPackBuilder;

const std::uint32_t kMdl = StandardTypeOf("mdl");

// What a window looked like while its job ran, seen from its own event loop.
struct TDuring {
  bool seen = false;           // the event loop ran while the work waited
  bool overlayShown = false;   // one overlay, with its bar and Cancel
  bool cancelEnabled = false;
};

// A watch for WatchJobs: at the first report the worker waits while `window`'s thread, whose event
// loop goes on, looks at the overlay and clicks its Cancel; then the work goes on and stops.
std::function<void(std::uint64_t, std::uint64_t)> CancelAtFirstReport(QWidget& window, TDuring& during,
                                                                       std::atomic<bool>& release) {
  // Held by shared pointer because std::function copies its closure and an atomic cannot be
  // copied; every copy of the watch then sees the same flag.
  auto reached = std::make_shared<std::atomic<bool>>(false);
  return [&window, &during, &release, reached](std::uint64_t, std::uint64_t) {
    // exchange returns the old value, so the first report alone gets past this line; later ones
    // return at once and the work runs on unhindered.
    if (reached->exchange(true)) return;
    // Widgets may be touched only on their own thread, so the look is posted to the window's event
    // loop. If that loop stood still during the job, the lambda would not run and the worker would
    // wait below without end.
    QMetaObject::invokeMethod(
        &window,
        [&window, &during, &release] {
          during.seen = true;
          const auto overlays = window.findChildren<TfmProgress*>();
          // With no overlay, or more than one, nothing is clicked and the flags stay false, yet
          // release is still set: the test then fails on its expectations instead of hanging.
          if (overlays.size() == 1) {
            TfmProgress& overlay = *overlays.front();
            during.overlayShown = overlay.isVisible() && overlay.JobProgress->isVisible() &&
                                  overlay.JobCancelButton->isVisible() && overlay.Label1->text() == "Please Wait...";
            // Read before the click, so that nothing the click does to the button can change the
            // answer.
            during.cancelEnabled = overlay.JobCancelButton->isEnabled();
            overlay.JobCancelButton->click();
          }
          // Set last: when the worker goes on, Cancel has already been clicked and the fields of
          // during are filled in.
          release = true;
        },
        Qt::QueuedConnection);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
}

// Shows the editor on a scripted prompter. Replies are queued before the click that asks for them,
// since the click itself runs the dialogue with the prompter.
class EditorJobTest : public ::testing::Test {
 protected:
  EditorJobTest() {
    std::filesystem::create_directory(dir / "tmp");
    form->show();
  }
  void Browse(const std::string& path) {
    prompter.Text(path);
    form->findChild<QAbstractButton*>("BrowseButton")->click();
  }
  void SelectAll() { form->findChild<QListView*>("FileListBox")->selectAll(); }
  void Click(const char* name) { form->findChild<QAbstractButton*>(QString::fromLatin1(name))->click(); }

  // Members are destroyed in reverse order: the form goes before the prompter it points to, and
  // the directory, which the others' files lie in, goes last.
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScopedTmpDir tmpDir{dir / "tmp"};
  tarnwick::testing::TScriptedPrompter prompter;
  std::unique_ptr<TfmZEZOrorur> form =
      std::make_unique<TfmZEZOrorur>(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
};

TEST_F(EditorJobTest, AnExtractionOfManyResourcesShowsProgressAndCancelKeepsWhatWasPlaced) {
#ifdef _WIN32
  // Wine creates files far more slowly; a first report still comes long before the last file.
  constexpr std::size_t kCount = 5000;
#else
  constexpr std::size_t kCount = 100000;
#endif
  TPackBuilder builder;
  // The names r0, r1 and so on are all different, so each resource becomes a file of its own and
  // counting files counts resources.
  for (std::size_t i = 0; i < kCount; ++i) builder.Add("r" + std::to_string(i), kMdl, "x");
  Browse(builder.WriteTo(dir / "many.hak").string());
  SelectAll();
  const std::filesystem::path out = dir / "out";
  std::filesystem::create_directory(out);

  TDuring during;
  // The watch holds references to during and release, so both must outlive the job.
  std::atomic<bool> release = false;
  form->WatchJobs(CancelAtFirstReport(*form, during, release));
  prompter.Text(out.string());
  Click("ExtractButton");

  EXPECT_TRUE(during.seen) << "the window's event loop ran during the extraction";
  EXPECT_TRUE(during.overlayShown);
  EXPECT_TRUE(during.cancelEnabled);
  // The empty braces stand for the end iterator, so this counts the entries directly in the
  // folder.
  const auto placed = static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(out), {}));
  EXPECT_LT(placed, kCount) << "cancelled before the end";
  ASSERT_EQ(prompter.Messages().size(), 1u);
  // The number comes from the folder, not from the form: with 250 files there, the message must
  // say 250 of kCount.
  EXPECT_EQ(prompter.Messages()[0], "The extraction was cancelled: " + std::to_string(placed) + " of " +
                                        std::to_string(kCount) + " files were extracted to:\r\n" + out.string() + "/")
      << "the count is of the files in the folder";
  // An overlay whose deletion is only scheduled would still be found as a child, so pending
  // deletions are carried out first.
  tarnwick::testing::FlushDeletes();
  EXPECT_TRUE(form->findChildren<TfmProgress*>().empty());
  EXPECT_TRUE(form->findChild<QPushButton*>("ExtractButton")->isEnabled()) << "the window is unlocked";

  // Without a cancel the next extraction places every file.
  form->WatchJobs({});
  prompter.Clear();
  // A fresh folder, so that files left by the cancelled run are not counted.
  const std::filesystem::path all = dir / "all";
  std::filesystem::create_directory(all);
  prompter.Text(all.string());
  Click("ExtractButton");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(all), {}), static_cast<long>(kCount));
}

TEST_F(EditorJobTest, ACancelledSaveLeavesThePackAsItWasAndKeepsTheEdits) {
  const std::filesystem::path pack =
      TPackBuilder().Description("old").Add("sword", kMdl, "blade").WriteTo(dir / "pack.hak");
  // The whole file is kept, so the comparison after the cancel catches a change in any byte.
  const std::vector<unsigned char> before = tarnwick::testing::ReadAll(pack);
  Browse(pack.string());
  // Changing the description from "old" to "new" is the unsaved edit that the save needs.
  prompter.Text("new");
  Click("EditDescButton");

  TDuring during;
  std::atomic<bool> release = false;
  form->WatchJobs(CancelAtFirstReport(*form, during, release));
  prompter.Clear();
  prompter.Answer(TAnswer::Yes);
  Click("ApplyButton");

  EXPECT_TRUE(during.seen && during.overlayShown);
  EXPECT_EQ(tarnwick::testing::ReadAll(pack), before);
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{"Would you like to save your changes to the current HAK file?"})
      << "a cancel needs no message";
  EXPECT_TRUE(form->findChild<QPushButton*>("ApplyButton")->isEnabled()) << "the edits are still to be saved";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "tmp"), {}), 0) << "no temporary pack is left";

  // The description is not entered again: the second save can write "new" only if the edit
  // outlived the cancel.
  form->WatchJobs({});
  prompter.Clear();
  prompter.Answer(TAnswer::Yes);
  Click("ApplyButton");
  EXPECT_EQ(ReadPack(pack).Value.StoredDescription, "new");
}

TEST(MainJobTest, ACancelledCombineLeavesTheTargetAsItWas) {
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  TfmMain window(&prompter);
  window.show();
  for (int side : {1, 2}) {
    TPackBuilder builder;
    // Side 1 holds s1r0 to s1r2 and side 2 s2r0 to s2r2; no name occurs twice, so a full combine
    // has 3 + 3 = 6 entries.
    for (int i = 0; i < 3; ++i) builder.Add("s" + std::to_string(side) + "r" + std::to_string(i), kMdl, "data");
    prompter.Text(builder.WriteTo(dir / ("side" + std::to_string(side) + ".hak")).string());
    window.findChild<QPushButton*>(side == 1 ? "LoadHAK1Button" : "LoadHAK2Button")->click();
    window.Combiner().SelectAll(side);
  }
  const std::filesystem::path target = dir / "out.hak";
  tarnwick::testing::WriteAll(target, std::string("old contents"));

  TDuring during;
  std::atomic<bool> release = false;
  window.WatchJobs(CancelAtFirstReport(window, during, release));
  prompter.Clear();
  // Two texts are taken in the order queued, the target's path first.
  prompter.Text(target.string());
  prompter.Text("combined");
  window.findChild<QPushButton*>("CombineButton")->click();

  EXPECT_TRUE(during.seen && during.overlayShown && during.cancelEnabled);
  // "old contents" is 12 bytes long.
  EXPECT_EQ(tarnwick::testing::ReadAll(target).size(), 12u) << "the old file stays";
  // The three are side1.hak, side2.hak and out.hak.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3) << "no scratch file is left";
  EXPECT_TRUE(prompter.Messages().empty()) << "a cancel needs no message";
  EXPECT_TRUE(window.findChild<QPushButton*>("LoadHAK1Button")->isEnabled());

  // An empty watch lets the same combine run to its end, this time replacing the old contents.
  window.WatchJobs({});
  prompter.Text(target.string());
  prompter.Text("combined");
  window.findChild<QPushButton*>("CombineButton")->click();
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{"ZID Uvadozad Successfully."});
  EXPECT_EQ(ReadPack(target).Value.Entries.size(), 6u);
}

}  // namespace
}  // namespace tarnwick::ui
