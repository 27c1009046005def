// A combiner wired to a scripted prompter and a window that records how it was locked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "combine/Combiner.h"
#include "support/PackBuilder.h"
#include "prompt/WriteWindow.h"
#include "support/ScriptedPrompter.h"

namespace tarnwick::testing {

// Records BeginWrite / EndWrite with the combiner's Busy flag at that moment.
class TRecordingWindow : public IWriteWindow {
 public:
  const combine::TCombiner* Combiner = nullptr;
  std::vector<std::string> Events;

  void BeginWrite() override { Events.push_back(std::string("Begin busy=") + BusyText()); }
  void EndWrite() override { Events.push_back(std::string("End busy=") + BusyText()); }

 private:
  const char* BusyText() const { return Combiner && Combiner->Busy() ? "1" : "0"; }
};

class CombinerTest : public ::testing::Test {
 protected:
  CombinerTest() { window.Combiner = &combiner; }

  // Tells an outcome's message, as the main window does once the command returns.
  template <class TOutcome>
  void Told(const TOutcome& outcome) {
    Tell(prompter, outcome.Message());
  }
  // The Load button of `side`, with `path` chosen in the open dialog.
  void Load(int side, const std::filesystem::path& path) {
    prompter.Text(path.string());
    Told(combiner.LoadHAKButtonClick(side));
  }
  // What the main window does after the editor closed with its OK result.
  void ReloadSides() {
    for (int side : {1, 2})
      if (const std::optional<combine::TLoadOutcome> reloaded = combiner.ReloadSide(side)) Told(*reloaded);
  }
  std::filesystem::path Pack(const std::string& name, const TPackBuilder& builder) {
    return builder.WriteTo(dir / name);
  }
  void Tick(int side, std::initializer_list<std::size_t> lines) {
    for (std::size_t line : lines) combiner.SetTicked(side, line, true);
  }
  std::vector<bool> Ticks(int side) const { return combiner.Side(side).Ticks; }
  std::vector<std::string> Names(int side) const {
    std::vector<std::string> names;
    for (const auto& record : combiner.Side(side).Records) names.push_back(record.FileName);
    return names;
  }
  // What the prompter was asked or told, one "What:Text" per entry.
  std::vector<std::string> Shown() const {
    std::vector<std::string> shown;
    for (const TShown& entry : prompter.Log()) shown.push_back(entry.What + ":" + entry.Text);
    return shown;
  }
  std::vector<std::string> DirectoryListing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TTempDir dir;
  TScriptedPrompter prompter;
  TRecordingWindow window;
  combine::TCombiner combiner{prompter, &window};
};

}  // namespace tarnwick::testing
