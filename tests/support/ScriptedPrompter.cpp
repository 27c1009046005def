// The scripted prompter's queue and log.
#include "support/ScriptedPrompter.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {

void TScriptedPrompter::Answer(TAnswer answer) { replies_.emplace_back(std::in_place_type<TAnswer>, answer); }

void TScriptedPrompter::Text(std::optional<std::string> text) {
  replies_.emplace_back(std::in_place_type<std::optional<std::string>>, std::move(text));
}

void TScriptedPrompter::Files(std::vector<std::string> files) {
  replies_.emplace_back(std::in_place_type<std::vector<std::string>>, std::move(files));
}

std::vector<std::string> TScriptedPrompter::Messages() const {
  std::vector<std::string> texts;
  for (const TShown& shown : log_)
    if (shown.What == "Message") texts.push_back(shown.Text);
  return texts;
}

void TScriptedPrompter::Show(TShown shown) {
  log_.push_back(std::move(shown));
  if (WhenShown) WhenShown(log_.back());
}

TAnswer TScriptedPrompter::Message(TMessageKind kind, const std::string& text, TButtons buttons) {
  Show({"Message", kind, buttons, text});
  if (buttons == TButtons::Ok && (replies_.empty() || !std::holds_alternative<TAnswer>(replies_.front())))
    return TAnswer::Ok;
  if (replies_.empty() || !std::holds_alternative<TAnswer>(replies_.front())) {
    ADD_FAILURE() << "no scripted answer for the question: " << text;
    return TAnswer::Cancel;
  }
  TAnswer answer = std::get<TAnswer>(replies_.front());
  replies_.pop_front();
  return answer;
}

std::optional<std::string> TScriptedPrompter::NextText(const char* what) {
  if (replies_.empty() || !std::holds_alternative<std::optional<std::string>>(replies_.front())) {
    ADD_FAILURE() << "no scripted text for " << what;
    return std::nullopt;
  }
  auto text = std::get<std::optional<std::string>>(replies_.front());
  replies_.pop_front();
  return text;
}

std::optional<std::string> TScriptedPrompter::InputText(const std::string& caption, const std::string& prompt,
                                                        const std::string& initial) {
  Show({"InputText", TMessageKind::Information, TButtons::Ok, caption + "|" + prompt + "|" + initial});
  return NextText("InputText");
}

std::optional<std::string> TScriptedPrompter::OpenFile(const TFileDialog& dialog) {
  Show({"OpenFile", TMessageKind::Information, TButtons::Ok, dialog.Name});
  return NextText("OpenFile");
}

std::vector<std::string> TScriptedPrompter::OpenFiles(const TFileDialog& dialog) {
  Show({"OpenFiles", TMessageKind::Information, TButtons::Ok, dialog.Name});
  if (replies_.empty() || !std::holds_alternative<std::vector<std::string>>(replies_.front())) {
    ADD_FAILURE() << "no scripted file list for OpenFiles";
    return {};
  }
  auto files = std::get<std::vector<std::string>>(replies_.front());
  replies_.pop_front();
  return files;
}

std::optional<std::string> TScriptedPrompter::SaveFile(const TFileDialog& dialog) {
  Show({"SaveFile", TMessageKind::Information, TButtons::Ok, dialog.Name});
  return NextText("SaveFile");
}

std::optional<std::string> TScriptedPrompter::PickDirectory(const std::string& caption) {
  Show({"PickDirectory", TMessageKind::Information, TButtons::Ok, caption});
  return NextText("PickDirectory");
}

std::optional<std::string> TScriptedPrompter::Description(const std::string& preset) {
  Show({"Description", TMessageKind::Information, TButtons::Ok, preset});
  return NextText("Description");
}

}  // namespace tarnwick::testing
