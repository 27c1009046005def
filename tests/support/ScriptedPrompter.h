// A prompter that answers from a queue and records every question and message, for tests.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "prompt/Prompter.h"

namespace tarnwick::testing {

// One thing the logic showed or asked, as the test sees it.
struct TShown {
  std::string What;  // "Message", "InputText", "OpenFile", "OpenFiles", "SaveFile", "PickDirectory", "Description"
  TMessageKind Kind = TMessageKind::Information;  // for messages
  TButtons Buttons = TButtons::Ok;                // for messages
  std::string Text;                               // message text, prompt, dialog name or preset
};

// Queued answers are taken in order; a question with no queued answer fails the test (the answer
// is then a cancel). Messages with an OK button need no queued answer.
class TScriptedPrompter : public IPrompter {
 public:
  using TReply = std::variant<TAnswer, std::optional<std::string>, std::vector<std::string>>;

  void Answer(TAnswer answer);
  void Text(std::optional<std::string> text);  // input, file, dir, description
  void Files(std::vector<std::string> files);

  // Called with each entry as it is logged, while the question or message stands: a test can look
  // at the window behind it.
  std::function<void(const TShown&)> WhenShown;

  const std::vector<TShown>& Log() const { return log_; }
  std::vector<std::string> Messages() const;  // texts of the messages, in order
  bool AllAnswered() const { return replies_.empty(); }
  void Clear() { log_.clear(); }

  TAnswer Message(TMessageKind kind, const std::string& text, TButtons buttons) override;
  std::optional<std::string> InputText(const std::string& caption, const std::string& prompt,
                                       const std::string& initial) override;
  std::optional<std::string> OpenFile(const TFileDialog& dialog) override;
  std::vector<std::string> OpenFiles(const TFileDialog& dialog) override;
  std::optional<std::string> SaveFile(const TFileDialog& dialog) override;
  std::optional<std::string> PickDirectory(const std::string& caption) override;
  std::optional<std::string> Description(const std::string& preset) override;

 private:
  std::optional<std::string> NextText(const char* what);
  void Show(TShown shown);
  std::deque<TReply> replies_;
  std::vector<TShown> log_;
};

}  // namespace tarnwick::testing
