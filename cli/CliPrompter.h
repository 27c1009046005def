// The prompter of the command line: answers the logic's questions from the command's flags and
// prints what the user is told on standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "prompt/Prompter.h"

namespace tarnwick::cli {

// A confirmation is answered Yes: the command line itself is the user's request. The input box
// answers with the text set by SetInput (a cancel when none is set). Warnings and errors go to
// standard error as they come; information is not printed (the exit status tells success).
// Dialogs that pick files or a directory are cancelled: the command line names those itself.
class TCliPrompter : public IPrompter {
 public:
  void SetInput(std::optional<std::string> text) { input_ = std::move(text); }

  TAnswer Message(TMessageKind kind, const std::string& text, TButtons buttons = TButtons::Ok) override;
  std::optional<std::string> InputText(const std::string& caption, const std::string& prompt,
                                       const std::string& initial) override;
  std::optional<std::string> OpenFile(const TFileDialog& dialog) override;
  std::vector<std::string> OpenFiles(const TFileDialog& dialog) override;
  std::optional<std::string> SaveFile(const TFileDialog& dialog) override;
  std::optional<std::string> PickDirectory(const std::string& caption) override;
  std::optional<std::string> Description(const std::string& preset) override;

 private:
  std::optional<std::string> input_;
};

// Writes UTF-8 `text` to standard error, one line per line of the text (CR LF or LF), with the
// control characters of each line made visible.
void PrintMessage(const std::string& text);

}  // namespace tarnwick::cli
