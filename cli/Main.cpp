// tarnwick-cli: finds the subcommand, parses its arguments, runs it, and turns every outcome into
// messages on standard error and an exit status.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "platform/Process.h"

#ifndef TARNWICK_VERSION
#error "TARNWICK_VERSION must be defined by the build"
#endif

namespace tarnwick::cli {
namespace {

const TCommand* const kCommands[] = {&kListCommand,      &kExtractCommand, &kCombineCommand, &kCreateCommand,
                                     &kEditCommand,      &kInfoCommand,    &kVerifyCommand,  &kDiffCommand,
                                     &kConflictsCommand, &kDoctorCommand,  &kCatCommand,     &kFindCommand,
                                     &kMergeTwoDACommand, &kTlkCommand, &kGffCommand,
                                     &kModuleCommand, &kNwSyncCommand};

// Matches the full name exactly, with no abbreviations or case folding. Null tells Dispatch to
// report an unknown command.
const TCommand* FindCommand(std::string_view name) {
  for (const TCommand* command : kCommands)
    if (command->Name == name) return command;
  return nullptr;
}

std::string ProgramHelp() {
  std::string help =
      "Usage: tarnwick-cli COMMAND [ARGUMENTS...]\n"
      "       tarnwick-cli --help | --version\n"
      "\n"
      "Works with HAK packs, the resource archives of a game engine, from the command line.\n"
      "\n"
      "Commands:\n";
  for (const TCommand* command : kCommands) {
    // Summaries start at column 28. A synopsis of 20 characters makes a line of 22, which is
    // padded to 28. That of list has 27 and makes 29, so a line break and 28 spaces are added and
    // the summary starts below it.
    std::string line = "  " + std::string(command->Synopsis);
    // A synopsis too long for the column puts its summary on a line of its own.
    if (line.size() + 2 > 28) line = line + "\n" + std::string(28, ' ');
    // The max keeps resize from cutting a line that already went past 28 characters; only shorter
    // ones are padded.
    line.resize(std::max<std::size_t>(line.size(), 28), ' ');
    help += line + std::string(command->Summary) + "\n";
  }
  help +=
      "\n"
      "Options:\n"
      "  -h, --help                show this help; after a command, that command's help\n"
      "  --version                 show the version\n"
      "  --extended-types          after any command: also name the resource types of the newer\n"
      "                            engine releases (2060 ssf, 2080 png ...) instead of by number\n"
      "\n"
      "Results go to standard output, messages to standard error.\n"
      "Exit status: 0 success, 1 the request or a pack was refused or failed, 2 usage error.\n"
      "info, verify, diff and conflicts answer a question, like diff(1) and grep(1): 0 nothing\n"
      "found, 1 something found, 2 usage error or a pack that could not be read.\n"
      "find answers like grep(1): 0 something found, 1 nothing found, 2 usage error or a pack that\n"
      "could not be read.\n";
  return help;
}

void PrintUsageError(const TUsageError& error) {
  std::string hint = error.Command().empty() ? std::string(kProgramName) + " --help"
                                             : std::string(kProgramName) + " " + error.Command() + " --help";
  tarnwick::WriteOut(stderr, std::string(kProgramName) + ": " + error.what() + "\nTry '" + hint + "'.\n");
}

// `patterns`: which of `args` were given as patterns of file names (TProgramArgument::Pattern).
int Dispatch(const std::vector<std::string>& args, const std::vector<bool>& patterns) {
  if (args.empty()) throw TUsageError("missing command");
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    if (args.size() > 1) throw TUsageError("unexpected argument \"" + args[1] + "\"");
    Print(ProgramHelp());
    return kExitOk;
  }
  if (first == "--version") {
    if (args.size() > 1) throw TUsageError("unexpected argument \"" + args[1] + "\"");
    Print("Tarnwick " TARNWICK_VERSION "\n");
    return kExitOk;
  }
  if (!first.empty() && first[0] == '-') throw TUsageError("unknown option \"" + first + "\"");
  const TCommand* command = FindCommand(first);
  if (!command) throw TUsageError("unknown command \"" + first + "\"");

  const std::string name(command->Name);
  TParsedArgs parsed = ParseArguments(std::span(args).subspan(1), CommandOptions(*command), name);
  if (parsed.HelpAsked) {
    Print(command->Help);
    return kExitOk;
  }
  ExpandFilePatterns(*command, parsed, std::vector<bool>(patterns.begin() + 1, patterns.end()));
  CheckPositionals(*command, parsed);
  return command->Run(parsed);
}

}  // namespace
}  // namespace tarnwick::cli

int main(int argc, char** argv) {
  using namespace tarnwick::cli;
  try {
    tarnwick::PrepareStandardStreams();
    std::vector<std::string> args;
    std::vector<bool> patterns;
    for (tarnwick::TProgramArgument& arg : tarnwick::ProgramArgumentsWithPatterns(argc, argv)) {
      args.push_back(std::move(arg.Text));
      patterns.push_back(arg.Pattern);
    }
#ifdef _WIN32
    // Windows programs give their help for /? (no file can be named so there), as for --help.
    for (std::string& arg : args)
      if (arg == "/?") arg = "--help";
#endif
    int status = Dispatch(args, patterns);
    FinishOutput();
    return status;
  } catch (const TUsageError& error) {
    PrintUsageError(error);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    tarnwick::WriteOut(stderr, std::string(kProgramName) + ": out of memory\n");
    return kExitFailed;
  } catch (const std::exception& error) {
    // Refusals and file errors carry the whole message: the system's text and its reason. It may
    // quote names from a pack, so it is printed as every message is, control characters escaped.
    tarnwick::FlushOut(stdout);
    PrintMessage(error.what());
    return kExitFailed;
  }
}
