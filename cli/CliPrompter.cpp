// The command line's answers to the logic's questions, and its messages on standard error.
#include "cli/CliPrompter.h"

#include <cstdio>
#include <string_view>

#include "cli/Cli.h"
#include "format/Text.h"
#include "platform/Process.h"

namespace tarnwick::cli {

void PrintMessage(const std::string& text) {
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += VisibleText(line);
    out += '\n';
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  WriteOut(stderr, out);
  // At once, also to a file or a pipe: the Windows C runtime buffers standard error there, and
  // --watch's lines are read while it runs.
  std::fflush(stderr);
}

TAnswer TCliPrompter::Message(TMessageKind kind, const std::string& text, TButtons buttons) {
  switch (kind) {
    case TMessageKind::Confirmation:
      return buttons == TButtons::Ok ? TAnswer::Ok : TAnswer::Yes;
    case TMessageKind::Information:
      return TAnswer::Ok;
    case TMessageKind::Warning:
    case TMessageKind::Error:
      break;
  }
  PrintMessage(text);
  return TAnswer::Ok;
}

std::optional<std::string> TCliPrompter::InputText(const std::string&, const std::string&, const std::string&) {
  return input_;
}

std::optional<std::string> TCliPrompter::OpenFile(const TFileDialog&) { return std::nullopt; }
std::vector<std::string> TCliPrompter::OpenFiles(const TFileDialog&) { return {}; }
std::optional<std::string> TCliPrompter::SaveFile(const TFileDialog&) { return std::nullopt; }
std::optional<std::string> TCliPrompter::PickDirectory(const std::string&) { return std::nullopt; }
std::optional<std::string> TCliPrompter::Description(const std::string&) { return std::nullopt; }

}  // namespace tarnwick::cli
