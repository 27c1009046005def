// What every subcommand of tarnwick-cli shares: exit statuses, the command table entry, argument
// parsing and usage errors. Pack text is printed through VisibleText and JsonString (format/Text.h).
#pragma once

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/PackLayout.h"
#include "format/ResTypes.h"
#include "format/Text.h"

namespace tarnwick::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the request or a pack was refused, or an operation failed
inline constexpr int kExitUsage = 2;   // the command line itself is wrong

inline constexpr char kProgramName[] = "tarnwick-cli";

// A wrong command line. `Command` is the subcommand whose help the message points to (empty: the
// program's own help). The arguments the message quotes have their control characters shown as
// \xNN, as every message does.
class TUsageError : public std::runtime_error {
 public:
  TUsageError(const std::string& message, std::string command = {})
      : std::runtime_error(VisibleText(message)), command_(std::move(command)) {}
  const std::string& Command() const { return command_; }

 private:
  std::string command_;
};

// A request that was refused or failed; main prints the text and exits with kExitFailed.
class TFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One option a subcommand accepts, written "--Name" (and "--Name VALUE" or "--Name=VALUE" when it
// takes a value).
struct TOptionSpec {
  std::string_view Name;
  bool TakesValue = false;
  bool Repeatable = false;
};

// Every subcommand takes --extended-types: name and judge resource types by the extended table.
inline constexpr TOptionSpec kExtendedTypesOption{"extended-types"};
// The paragraph of --extended-types in the commands' help; a command that also judges something
// by the table says so in a line of its own after it.
extern const char kExtendedTypesHelp[];

// The command line of one subcommand after parsing: positional arguments in order and the options
// that were given.
class TParsedArgs {
 public:
  std::vector<std::string> Positional;
  // Where each positional argument stood in the arguments parsed (its index there).
  std::vector<std::size_t> PositionalAt;
  bool HelpAsked = false;

  bool Has(std::string_view option) const { return values_.find(option) != values_.end(); }
  // Every value of a repeatable option, in the order given; empty when absent.
  const std::vector<std::string>& Values(std::string_view option) const;
  // The value of an option that takes one; nothing when absent.
  std::optional<std::string> Value(std::string_view option) const;
  // Every option given, as {name without "--", value}, in command-line order.
  const std::vector<std::pair<std::string, std::string>>& InOrder() const { return inOrder_; }

  void Add(std::string_view option, std::string value);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::vector<std::pair<std::string, std::string>> inOrder_;
};

// Splits `args` by `options`. "--help" or "-h" anywhere before a "--" sets HelpAsked and nothing
// else is checked. After "--" everything is positional. Throws TUsageError (naming `command`) for an
// unknown option, a missing or unexpected option value, or an option given twice that may not be.
TParsedArgs ParseArguments(std::span<const std::string> args, std::span<const TOptionSpec> options,
                           const std::string& command);

// One subcommand: its name, its line in the program's help, its own help text, its options, how
// many positional arguments it takes, and the function that runs it.
struct TCommand {
  std::string_view Name;
  std::string_view Synopsis;  // "list PACK [--json]"
  std::string_view Summary;   // one line for the program's help
  std::string_view Help;      // the whole "--help" text of the subcommand
  std::span<const TOptionSpec> Options;
  std::vector<std::string_view> PositionalNames;  // required, in order
  std::size_t OptionalPositionals = 0;            // how many more may follow (kAnyNumber: no limit)
  int (*Run)(const TParsedArgs& args) = nullptr;
  // True when the positional argument at `index` of `positional` names files, so that a pattern
  // there is expanded on Windows (ExpandFilePatterns); null: every positional argument does.
  bool (*NamesFiles)(std::span<const std::string> positional, std::size_t index) = nullptr;
};

inline constexpr std::size_t kAnyNumber = std::numeric_limits<std::size_t>::max();

// The options `command` takes: its own, then kExtendedTypesOption.
std::vector<TOptionSpec> CommandOptions(const TCommand& command);
// The type table the command line chose: the extended one with --extended-types, else the fixed one.
const TTypeTable& TypesOf(const TParsedArgs& args);

// Replaces each positional argument of `args` that names files (TCommand::NamesFiles) and was given
// as a pattern (`patterns[i]`: the argument at index i of those parsed is one) by the paths it
// expands to (ExpandPattern). Options and their values are never expanded. On Windows a file
// argument that holds a quote (what is left of "C:\My Dir\", whose backslash kept the quote) is a
// usage error that names it and says how to write it.
void ExpandFilePatterns(const TCommand& command, TParsedArgs& args, const std::vector<bool>& patterns);

// Checks the positional count against the command's names; throws TUsageError.
void CheckPositionals(const TCommand& command, const TParsedArgs& args);

// The message for a pack the reader refused: "ERROR: Not a valid HAK file." with the path and why.
std::string NotValidPackMessage(const std::string& path, const std::string& reason);
// The paths that arguments name: UTF-8 text made into paths (PathFromUtf8), never through
// path(std::string), which reads the code page on Windows.
std::vector<std::filesystem::path> PathsOf(std::span<const std::string> texts);
// The text of `relative`, a path below the directory `directory` names, as the output shows it: the
// directory's text as given, then the names below it joined with '/' on every system (Windows takes
// '/' too), so that the output is the same everywhere.
std::string PathBelow(const std::string& directory, const std::filesystem::path& relative);
// Reads the pack at `path`; throws TFailure with NotValidPackMessage when it is refused (for a key
// file of the base game, with kKeyIsNoPackReason).
TPackContents ReadPackOrFail(const std::string& path);
// Why a command that takes packs refuses a key file.
inline constexpr char kKeyIsNoPackReason[] =
    "a key file of the base game, which list, cat, extract, find, verify and info read; this command takes packs";

// Appends `text` to standard output. Failed writes are caught once, by FinishOutput.
void Print(std::string_view text);
// Flushes standard output; throws TFailure when anything written could not be (a full disk, a
// closed pipe), so a lost result is never reported as success.
void FinishOutput();

}  // namespace tarnwick::cli
