// Argument parsing, usage checks, output and the text conversions shared by the subcommands.
#include "cli/Cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/KeyPack.h"
#include "format/PackReader.h"
#include "platform/Process.h"
#include "format/Text.h"
#include "prompt/SharedTexts.h"

namespace tarnwick::cli {

const char kExtendedTypesHelp[] =
    "  --extended-types\n"
    "              name types by the extended table, which adds the types of the newer\n"
    "              engine releases (2060 ssf, 2080 png ...) to the fixed one\n";

namespace {

const TOptionSpec* FindOption(std::span<const TOptionSpec> options, std::string_view name) {
  for (const TOptionSpec& option : options)
    if (option.Name == name) return &option;
  return nullptr;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

const std::vector<std::string>& TParsedArgs::Values(std::string_view option) const {
  static const std::vector<std::string> kNone;
  auto it = values_.find(option);
  return it == values_.end() ? kNone : it->second;
}

std::optional<std::string> TParsedArgs::Value(std::string_view option) const {
  auto it = values_.find(option);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

void TParsedArgs::Add(std::string_view option, std::string value) {
  auto it = values_.find(option);
  if (it == values_.end()) it = values_.emplace(std::string(option), std::vector<std::string>{}).first;
  inOrder_.emplace_back(std::string(option), value);
  it->second.push_back(std::move(value));
}

TParsedArgs ParseArguments(std::span<const std::string> args, std::span<const TOptionSpec> options,
                           const std::string& command) {
  TParsedArgs parsed;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (IsHelp(arg)) {
      parsed.HelpAsked = true;
      return parsed;
    }
  }

  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      parsed.Positional.push_back(arg);
      parsed.PositionalAt.push_back(i);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.size() < 3 || arg[1] != '-') throw TUsageError("unknown option \"" + arg + "\"", command);

    std::string_view body = std::string_view(arg).substr(2);
    std::optional<std::string> inlineValue;
    if (auto equals = body.find('='); equals != std::string_view::npos) {
      inlineValue = std::string(body.substr(equals + 1));
      body = body.substr(0, equals);
    }
    const TOptionSpec* spec = FindOption(options, body);
    if (!spec) throw TUsageError("unknown option \"--" + std::string(body) + "\"", command);
    const std::string name = "--" + std::string(body);
    if (parsed.Has(body) && !spec->Repeatable) throw TUsageError("option " + name + " given twice", command);

    if (!spec->TakesValue) {
      if (inlineValue) throw TUsageError("option " + name + " takes no value", command);
      parsed.Add(body, {});
    } else if (inlineValue) {
      parsed.Add(body, std::move(*inlineValue));
    } else if (i + 1 < args.size()) {
      parsed.Add(body, args[++i]);
    } else {
      throw TUsageError("option " + name + " needs a value", command);
    }
  }
  return parsed;
}

std::vector<TOptionSpec> CommandOptions(const TCommand& command) {
  std::vector<TOptionSpec> options(command.Options.begin(), command.Options.end());
  options.push_back(kExtendedTypesOption);
  return options;
}

const TTypeTable& TypesOf(const TParsedArgs& args) { return TypeTable(args.Has(kExtendedTypesOption.Name)); }

void ExpandFilePatterns(const TCommand& command, TParsedArgs& args, const std::vector<bool>& patterns) {
  const std::vector<std::string> given = std::move(args.Positional);
  const std::vector<std::size_t> at = std::move(args.PositionalAt);
  args.Positional.clear();
  args.PositionalAt.clear();
  for (std::size_t i = 0; i < given.size(); ++i) {
    const bool namesFiles = !command.NamesFiles || command.NamesFiles(given, i);
#ifdef _WIN32
    // No name on Windows holds a quote: one in a file argument is what cmd.exe leaves of "DIR\",
    // whose backslash keeps the closing quote (and whatever follows it) in the argument.
    if (const std::size_t quote = given[i].find('"'); namesFiles && quote != std::string::npos) {
      std::string meant = given[i].substr(0, quote);
      if (meant.empty()) {
        meant = given[i];
        std::erase(meant, '"');
      }
      throw TUsageError("no file is named \"" + given[i] + "\": a \"\\\" just before a closing quote keeps the quote " +
                            "in the argument; write \"" + meant + "\" or end the path in \"\\\\\"",
                        std::string(command.Name));
    }
#endif
    const bool pattern = at[i] < patterns.size() && patterns[at[i]];
    if (!pattern || !namesFiles) {
      args.Positional.push_back(given[i]);
      args.PositionalAt.push_back(at[i]);
      continue;
    }
    for (std::string& path : ExpandPattern(given[i])) {
      args.Positional.push_back(std::move(path));
      args.PositionalAt.push_back(at[i]);
    }
  }
}

void CheckPositionals(const TCommand& command, const TParsedArgs& args) {
  const std::string name(command.Name);
  const std::size_t required = command.PositionalNames.size();
  if (args.Positional.size() < required)
    throw TUsageError("missing argument " + std::string(command.PositionalNames[args.Positional.size()]), name);
  if (args.Positional.size() - required > command.OptionalPositionals)
    throw TUsageError("unexpected argument \"" + args.Positional[required + command.OptionalPositionals] + "\"", name);
}

std::string NotValidPackMessage(const std::string& path, const std::string& reason) {
  return std::string(kNotValidHAKMessage) + " \"" + path + "\": " + reason;
}

std::vector<std::filesystem::path> PathsOf(std::span<const std::string> texts) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(texts.size());
  for (const std::string& text : texts) paths.push_back(PathFromUtf8(text));
  return paths;
}

std::string PathBelow(const std::string& directory, const std::filesystem::path& relative) {
  std::string text = directory;
#ifdef _WIN32
  const bool separated = !text.empty() && (text.back() == '/' || text.back() == '\\');
#else
  const bool separated = !text.empty() && text.back() == '/';
#endif
  if (!text.empty() && !separated) text += '/';
  std::string below = Utf8Of(relative);
#ifdef _WIN32
  std::replace(below.begin(), below.end(), '\\', '/');
#endif
  return text + below;
}

TPackContents ReadPackOrFail(const std::string& path) {
  TPackRead result = ReadPack(PathFromUtf8(path));
  if (result.RefusedAs(TRefusalKind::NotThisFormat) && archive::IsKeyFile(PathFromUtf8(path)))
    throw TFailure(NotValidPackMessage(path, kKeyIsNoPackReason));
  if (result.Refused()) throw TFailure(NotValidPackMessage(path, result.Reason()));
  return std::move(result.Value);
}

void Print(std::string_view text) { WriteOut(stdout, text); }

void FinishOutput() {
  if (const int error = FlushOut(stdout); error != 0)
    throw TFailure(std::string("Cannot write standard output: ") + std::strerror(error));
}

}  // namespace tarnwick::cli
