// tarnwick-cli module: a module's hak list, talk table and resources listed and changed.
#include <optional>
#include <string>
#include <vector>

#include "analysis/ModuleEdit.h"
#include "cli/Commands.h"
#include "format/Text.h"
#include "platform/File.h"

namespace tarnwick::cli {
namespace {

// Turns the arguments of the module command into one request, has ReadModule or EditModule carry
// it out, and prints the outcome. RunModule gathers the hak edits, the talk table name and the
// imports in one pass over the options as typed, because --at and --to belong to the edit just
// before them. Combinations that make no sense are refused through Usage before the module is
// opened. A request without a change goes to ReadModule, one with changes to EditModule. What
// changed is printed first and the summary last.
constexpr TOptionSpec kOptions[] = {
    {"list"},        {"add-hak", true, true}, {"at", true, true},     {"remove-hak", true, true},
    {"move-hak", true, true}, {"to", true, true}, {"set-tlk", true},  {"clear-tlk"},
    {"import-erf", true, true}, {"replace"},  {"check"},              {"upgrade-hak-list"},
};

// Built when the program starts, so it has to stay above kModuleCommand, which takes it as its
// help: objects of one source file are initialized in the order they are defined.
const std::string kHelp =
    "Usage: tarnwick-cli module MOD [--list] [--add-hak NAME [--at N]]... [--remove-hak NAME]...\n"
    "                           [--move-hak NAME --to N]... [--set-tlk NAME | --clear-tlk]\n"
    "                           [--import-erf X.erf [--replace]]... [--upgrade-hak-list] [--check]\n"
    "\n"
    "Lists and changes the module MOD: the hak list and the custom talk table its module.ifo\n"
    "names, and its resources. The changes are made in the order given; then the module is written\n"
    "anew beside itself and put in its place, only if it is still the version that was read, with\n"
#ifdef _WIN32
    "its attributes and access rights. Every other field of module.ifo and every other resource\n"
    "keeps its bytes.\n"
#else
    "its owner and permission bits. Every other field of module.ifo and every other resource keeps\n"
    "its bytes.\n"
#endif
    "\n"
    "Hak and talk table names are names of files in the game's hak and tlk folders, without their\n"
    "extension (a \".hak\" or \".tlk\" given is dropped): 1 to 16 letters, digits, '_' or '-'.\n"
    "Position 0 is the top of the hak list, the hak whose resources win.\n"
    "\n"
    "Options:\n"
    "  --list              print the hak list, the talk table, the module's name and its\n"
    "                      resources' count (after the changes, when there are any)\n"
    "  --add-hak NAME      put the hak NAME into the list, at the top\n"
    "  --at N              after --add-hak: put it at place N instead\n"
    "  --remove-hak NAME   take the hak NAME out of the list\n"
    "  --move-hak NAME     move the hak NAME to the place --to gives\n"
    "  --to N              after --move-hak: the place to move it to\n"
    "  --set-tlk NAME      name the custom talk table NAME\n"
    "  --clear-tlk         name no custom talk table\n"
    "  --import-erf X.erf  put the resources of the pack X.erf into the module; a resource the\n"
    "                      module holds already is refused, each listed, unless --replace\n"
    "  --replace           an imported resource replaces the module's own of its name\n"
    "  --upgrade-hak-list  turn the older single Mod_Hak field into a Mod_HakList; without it a\n"
    "                      module that has only Mod_Hak can hold one hak\n"
    "  --check             print what would change, and write nothing\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help          show this help\n"
    "\n"
    "Exit status: 0 done (or nothing to do); 1 MOD or an ERF cannot be read, a change is refused, or\n"
    "MOD changed on disk meanwhile (then nothing is written); 2 usage error.\n";

[[noreturn]] void Usage(const std::string& message) { throw TUsageError(message, "module"); }

// The whole text must be used up by stoul: "3" gives 3, while "3x" leaves used at 1 against a size
// of 2 and is refused. The option is passed without its dashes, which the message adds.
std::size_t Position(const std::string& text, const char* option) {
  std::size_t value = 0;
  std::size_t used = 0;
  try {
    value = std::stoul(text, &used);
  } catch (const std::exception&) {
    // stoul throws on empty text and on a number too large for it; 0 sends both to the usage error
    // below.
    used = 0;
  }
  // The test for 0 stands first so that front() is not reached with empty text. Signs are looked
  // for by hand because stoul takes "-1" and wraps it round to a huge value.
  if (used == 0 || used != text.size() || text.front() == '-' || text.front() == '+')
    Usage(std::string("--") + option + " takes a place in the hak list (0, 1, ...), not \"" + text + "\"");
  return value;
}

void PrintSummary(const analysis::TModuleSummary& summary) {
  std::string out = "name: " + VisibleText(Cp1252ToUtf8(summary.Name)) + "\n";
  out += "haks: " + std::to_string(summary.Haks.size()) + (summary.OlderHakField ? " (the older Mod_Hak field)" : "") + "\n";
  // Numbered from 0, so a printed number can be given back to --at or --to as it stands.
  for (std::size_t i = 0; i < summary.Haks.size(); ++i)
    out += "  " + std::to_string(i) + " " + VisibleText(Cp1252ToUtf8(summary.Haks[i])) + "\n";
  out += "tlk: " + (summary.Tlk.empty() ? std::string("(none)") : VisibleText(Cp1252ToUtf8(summary.Tlk))) + "\n";
  out += "resources: " + std::to_string(summary.Resources) + "\n";
  Print(out);
}

int RunModule(const TParsedArgs& args) {
  const std::string& module = args.Positional[0];
  analysis::TModuleRequest request;
  for (const auto& [option, value] : args.InOrder()) {
    using TKind = analysis::THakEdit::TKind;
    if (option == "add-hak") {
      // An empty At means that no place was given; a following --at may still fill it in.
      request.Haks.push_back({TKind::Add, value, std::nullopt});
    } else if (option == "remove-hak") {
      request.Haks.push_back({TKind::Remove, value, std::nullopt});
    } else if (option == "move-hak") {
      request.Haks.push_back({TKind::Move, value, std::nullopt});
    } else if (option == "at" || option == "to") {
      const TKind wanted = option == "at" ? TKind::Add : TKind::Move;
      // Refuses a place with no edit before it, after an edit of the other kind, or given twice.
      // "--add-hak a --at 1 --at 2" fails at the second --at, since At is already set.
      if (request.Haks.empty() || request.Haks.back().Kind != wanted || request.Haks.back().At)
        Usage(option == "at" ? "--at follows the --add-hak it places" : "--to follows the --move-hak it places");
      request.Haks.back().At = Position(value, option.c_str());
    } else if (option == "set-tlk") {
      // An empty name is kept for --clear-tlk, so it cannot also come in through --set-tlk.
      if (value.empty()) Usage("--set-tlk takes a name; --clear-tlk names no talk table");
      request.Tlk = value;
    } else if (option == "clear-tlk") {
      // Set but empty asks for no talk table; a Tlk left unset leaves the module's own alone.
      request.Tlk = std::string();
    } else if (option == "import-erf") {
      request.Imports.push_back(PathFromUtf8(value));
    }
  }
  // Has to wait until the pass is over, because --to comes after the --move-hak it completes.
  for (const analysis::THakEdit& edit : request.Haks)
    if (edit.Kind == analysis::THakEdit::TKind::Move && !edit.At) Usage("--move-hak NAME takes --to N");
  // The pass above would let the later of the two win without a word.
  if (args.Has("set-tlk") && args.Has("clear-tlk")) Usage("--set-tlk and --clear-tlk go one at a time");
  request.UpgradeHakList = args.Has("upgrade-hak-list");
  request.Replace = args.Has("replace");
  if (request.Replace && request.Imports.empty()) Usage("--replace goes with --import-erf");
  // --check is not part of the request, so given alone it ends here too.
  if (request.Empty() && !args.Has("list"))
    Usage("nothing to do: give --list or a change (tarnwick-cli module --help lists them)");

  analysis::TModuleOutcome outcome;
  try {
    outcome = request.Empty() ? analysis::ReadModule(PathFromUtf8(module))
                              : analysis::EditModule(PathFromUtf8(module), request, args.Has("check"));
  } catch (const analysis::TModuleEditError& error) {
    // Keeps the message and changes only the type, so a refused edit is told as a failure of the
    // command.
    throw TFailure(error.what());
  }
  std::string out;
  for (const std::string& name : outcome.Clashes) out += "replaced " + VisibleText(name) + "\n";
  for (const std::string& change : outcome.Changes) out += (args.Has("check") ? "would: " : "") + change + "\n";
  if (!request.Empty() && outcome.Changes.empty()) out += "nothing to change\n";
  if (args.Has("check") && !outcome.Changes.empty()) out += "--check: nothing written\n";
  Print(out);
  if (args.Has("list")) PrintSummary(outcome.After);
  return kExitOk;
}

}  // namespace

const TCommand kModuleCommand{
    .Name = "module",
    .Synopsis = "module MOD [--list] [--add-hak NAME [--at N]] [--remove-hak NAME] [--move-hak NAME --to N] "
                "[--set-tlk NAME | --clear-tlk] [--import-erf X.erf [--replace]] [--upgrade-hak-list] [--check]",
    .Summary = "list or change a module's hak list, talk table and resources",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"MOD"},
    .OptionalPositionals = 0,
    .Run = RunModule,
};

}  // namespace tarnwick::cli
