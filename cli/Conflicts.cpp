// tarnwick-cli conflicts: which pack wins each name that more than one pack holds.
#include <algorithm>
#include <optional>
#include <string>

#include "analysis/Conflicts.h"
#include "analysis/SameBytes.h"
#include "analysis/TableRows.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/Predicate.h"
#include "cli/StackOptions.h"
#include "format/ResTypes.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {{"json"}, kModuleOption, kHakDirOption, kDirOption, kGameDirOption};

const std::string kHelp =
    std::string(
        "Usage: tarnwick-cli conflicts PACK... [--dir DIR]... [--game-dir DIR] [--json]\n"
        "       tarnwick-cli conflicts --module MOD [--hak-dir DIR]... [--dir DIR]... [--game-dir DIR] [--json]\n"
        "\n"
        "Takes the HAK packs in priority order, as a module lists them: the first pack given wins a\n"
        "name (or the packs a module loads, in the engine's load order: see --module). For every\n"
        "name and type that more than one pack holds (or one pack twice), prints the\n"
        "winner and every copy it shadows, and whether each copy's bytes are the winner's:\n"
        "  NAME.EXT: PACK_1 wins over PACK_3 (identical), PACK_4 (differs)\n"
        "then a summary line:\n"
        "  N names in more than one pack: X identical, Y differ\n"
        "Names are matched with letter case ignored; the bytes are compared only when the sizes are\n"
        "equal. Under a 2DA table whose copies differ, indented lines say what the winning copy hides\n"
        "(rows by position, as the engine finds them; a row of empty cells hides nothing):\n"
        "  row 2: only in PACK_3, PACK_4 (hidden by PACK_1)     rows the winner lacks\n"
        "  rows 5-7: changed in PACK_3 (hidden)                rows the winner holds otherwise\n"
        "  column NAME: only in PACK_4                         columns the winner lacks\n"
        "\n"
        "Options:\n"
        "  --json      print one JSON object instead:\n"
        "              {\"packs\": [paths], \"conflicts\": [{\"name\", \"type\", \"ext\", \"winner\",\n"
        "              \"copies\": [{\"pack\", \"index\", \"size\", \"identical\"}]}], \"summary\":\n"
        "              {\"names\", \"identical\", \"differ\"}}\n"
        "              (\"winner\" and \"pack\" count the packs from 0 in the order given, \"copies\"\n"
        "              holds the winner first, \"ext\" is null for a type that is not in the table);\n"
        "              a 2DA table's differing copies add \"rows\": {\"hidden\": [rows],\n"
        "              \"changed\": [rows]} and \"columns\": {\"hidden\": [names]}, or \"table_error\"\n"
        "              when the copy or the winner's is no table;\n"
        "              with --module also \"module\" (MOD), \"missing\" (the hak and talk table\n"
        "              names not found, in the module's order) and \"tlk\" (the custom talk\n"
        "              table's name, or null)\n") +
    kStackOptionsHelp +
    kExtendedTypesHelp +
    "  -h, --help  show this help\n"
    "\n"
    "With --module, the packs are named as the module names them, and a hak or talk table the\n"
    "module lists that is not found is told on standard error (missing hak \"NAME\"); the stack\n"
    "is what was found.\n"
    "\n"
    "Exit status: 0 no name is in more than one pack, or every copy is identical; 1 some copy\n"
    "differs, or a hak or talk table of the module is missing; 2 usage error, or a pack that\n"
    "cannot be read (told on standard error).\n";

class TPrinter {
 public:
  TPrinter(const TLoadedStack& loaded, bool asJson, const TTypeTable& types)
      : stack_(loaded.Stack), asJson_(asJson), types_(types) {
    if (!asJson_) return;
    const analysis::TStack& stack = loaded.Stack;
    json_.BeginObject();
    if (const std::optional<analysis::TModuleStack>& module = loaded.Module) {
      json_.Member("module", Utf8Of(module->Module)).Key("missing").BeginArray();
      for (const analysis::TMissingContent& missing : module->Missing) json_.String(Cp1252ToUtf8(missing.Name));
      json_.End().Key("tlk");
      if (module->Tlk.empty())
        json_.Null();
      else
        json_.String(Cp1252ToUtf8(module->Tlk));
    }
    json_.Key("packs").BeginArray();
    for (const analysis::TStackPack& pack : stack.Packs()) json_.String(Utf8Of(pack.Path));
    json_.End().Key("conflicts").BeginArray();
  }

  void Clash(std::size_t key, const std::vector<bool>& same, const std::optional<analysis::TClashRows>& rows) {
    const std::span<const analysis::TCopy> copies = stack_.Copies(key);
    if (asJson_) {
      ResourceMembers(json_.BeginObject(), stack_.Entry(copies[0]), types_)
          .Member("winner", copies[0].Pack)
          .Key("copies")
          .BeginArray();
      for (std::size_t i = 0; i < copies.size(); ++i) {
        json_.BeginObject()
            .Member("pack", copies[i].Pack)
            .Member("index", copies[i].Index)
            .Member("size", stack_.Entry(copies[i]).ResourceSize)
            .Member("identical", i == 0 || same[i - 1]);
        if (rows) CopyRows(*rows, i);
        json_.End();
      }
      json_.End().End();
      return;
    }
    Print(analysis::ConflictLine(stack_, key, same, types_));
    if (rows) analysis::ClashRowsLines(stack_, key, *rows, [](const std::string& line) { Print(line); });
  }

  // The rows report's members of copy `copy`, when it is one that differs.
  void CopyRows(const analysis::TClashRows& rows, std::size_t copy) {
    auto it = std::find_if(rows.Copies.begin(), rows.Copies.end(),
                           [copy](const analysis::TCopyRows& c) { return c.Copy == copy; });
    if (it == rows.Copies.end()) return;
    if (!rows.WinnerError.empty() || !it->Rows) {
      json_.Member("table_error", rows.WinnerError.empty() ? it->Error : "the winner's copy: " + rows.WinnerError);
      return;
    }
    auto numbers = [this](const std::vector<std::size_t>& list) {
      json_.BeginArray();
      for (std::size_t n : list) json_.Number(n);
      json_.End();
    };
    json_.Key("rows").BeginObject().Key("hidden");
    numbers(it->Rows->Hidden);
    json_.Key("changed");
    numbers(it->Rows->Changed);
    json_.End().Key("columns").BeginObject().Key("hidden").BeginArray();
    for (const std::string& column : it->Rows->HiddenColumns) json_.String(Cp1252ToUtf8(column));
    json_.End().End();
  }

  void Summary(std::size_t identical, std::size_t differ) {
    if (asJson_) {
      json_.End()
          .Key("summary")
          .BeginObject()
          .Member("names", identical + differ)
          .Member("identical", identical)
          .Member("differ", differ)
          .End()
          .End()
          .Finish();
      return;
    }
    Print(analysis::ConflictSummary(identical, differ));
  }

 private:
  const analysis::TStack& stack_;
  const bool asJson_;
  const TTypeTable types_;
  TJsonWriter json_;
};

int FindConflicts(const TParsedArgs& args) {
  const TLoadedStack loaded = LoadStack(args, "conflicts");
  const analysis::TStack& stack = loaded.Stack;
  analysis::TStackFiles files(stack);
  TPrinter printer(loaded, args.Has("json"), TypesOf(args));
  std::size_t identical = 0, differ = 0;
  for (std::size_t key : stack.Clashes()) {
    const std::vector<bool> same = *analysis::SameAsWinner(files, key);
    const bool allSame = analysis::StatusOf(same) == analysis::TKeyStatus::IdenticalCopies;
    ++(allSame ? identical : differ);
    // A table's differing copies are read once more, for the rows the winner hides.
    printer.Clash(key, same, analysis::ClashRows(files, key, same));
  }
  printer.Summary(identical, differ);
  return differ > 0 || loaded.Missing() ? kExitFound : kExitNothingFound;
}

int RunConflicts(const TParsedArgs& args) { return RunPredicate(args, FindConflicts); }

}  // namespace

const TCommand kConflictsCommand{
    .Name = "conflicts",
    .Synopsis = "conflicts (PACK... | --module MOD) [--json]",
    .Summary = "show which pack wins each name that several packs hold",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {},
    .OptionalPositionals = kAnyNumber,
    .Run = RunConflicts,
};

}  // namespace tarnwick::cli
