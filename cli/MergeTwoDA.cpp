// tarnwick-cli merge-2da: the 2DA tables that several packs hold, merged three-way into a new pack
// for the top of the hak list.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/SameBytes.h"
#include "analysis/TableMerge.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/PackOptions.h"
#include "cli/Predicate.h"
#include "format/PackWriter.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {
    {"base", true, true}, {"game-dir", true}, {"only", true, true}, {"prefer", true, true}, {"append-clashing"}, {"json"}, {"force"},
};

const std::string kHelp =
    "Usage: tarnwick-cli merge-2da OUT PACK... [--base FILE | --game-dir DIR] [--only NAME.2da]...\n"
    "                              [--prefer PACK]... [--append-clashing] [--json] [--force]\n"
    "\n"
    "Takes the HAK packs in load order, as conflicts does (the first given wins a name). The engine\n"
    "takes a 2DA table whole from the highest pack that holds it, so the rows the lower packs add are\n"
    "lost. For every 2DA table that more than one of the packs holds, merges their copies against a\n"
    "base copy and writes the merged tables into the new pack OUT, to be put at the top of the list:\n"
    "  - rows go by position, as the engine finds them; a copy's row that equals the base's, has only\n"
    "    empty cells (****) or lies past that copy's end changes nothing;\n"
    "  - a row changed by one pack, or by several the same way, is taken;\n"
    "  - otherwise the row is merged cell by cell: a cell changed by one pack is taken, two packs\n"
    "    giving it different values are a conflict;\n"
    "  - rows past the base's end that two packs fill differently are a conflict;\n"
    "  - a copy whose columns are not the base's, in order, with new columns at the end only, is\n"
    "    refused for that table, which counts as a conflict.\n"
    "Rows are never renumbered but those --append-clashing moves. A conflict writes nothing: each\n"
    "is listed,\n"
    "  appearance.2da row 2: b.hak \"Lion\" vs c.hak \"Tiger\"\n"
    "  appearance.2da row 5 column NAME: b.hak \"x\" vs c.hak \"y\"\n"
    "and the status is 1. On success OUT is written, a pack of the FileType its name gives (.hak HAK,\n"
    ".erf ERF, .mod MOD ...), and what came from where is printed.\n"
    "\n"
    "Options:\n"
    "  --base FILE        the base copy of the table FILE's name names (appearance.2da); repeatable.\n"
    "                     A FILE named for no table merged is refused, but when one table is\n"
    "                     merged and no other FILE names it, FILE is taken as its base\n"
    "  --game-dir DIR     the base copies from the base game: the key files in DIR's data folder or\n"
    "                     in DIR (or DIR a key file) and their BIFs\n"
    "                     Without either, the base is the copy of the last pack that holds the table.\n"
    "  --only NAME.2da    merge only this table; repeatable\n"
    "  --prefer PACK      settle every conflict PACK takes part in in PACK's favour; repeatable, the\n"
    "                     first given first (for a refused copy: PACK's copy whole, or the merge\n"
    "                     without it)\n"
    "  --append-clashing  keep both rows where packs fill a row past the base's end differently: the\n"
    "                     first pack's row stays, the other's moves to the first free row at the end\n"
    "                     of the merged table (a label that was its row number follows it); each move\n"
    "                     is printed. Other conflicts are left to --prefer\n"
    "  --json             print one JSON object: {\"out\", \"written\", \"packs\", \"tables\": [{\"name\",\n"
    "                     \"base\", \"copies\", \"rows\", \"columns\", \"taken\": [{\"row\", \"packs\", \"cells\"}],\n"
    "                     \"moves\": [{\"from\", \"to\", \"packs\"}], \"error\"}], \"conflicts\": [{\"table\", \"kind\",\n"
    "                     \"row\", \"column\", \"offers\": [{\"packs\", \"value\"}], \"reason\", \"settled_for\",\n"
    "                     \"kept_both\", \"text\"}]} (packs counted from 0 in the order given)\n"
    "  --force            replace OUT when it exists\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 merged and written; 1 a conflict (nothing written), a pack or table that cannot\n"
    "be read, or no table to merge; 2 usage error.\n";

const char* KindName(contents::TTwoDAConflict::TKind kind) {
  switch (kind) {
    case contents::TTwoDAConflict::TKind::Row:
      return "row";
    case contents::TTwoDAConflict::TKind::Cell:
      return "cell";
    case contents::TTwoDAConflict::TKind::Default:
      return "default";
    case contents::TTwoDAConflict::TKind::Columns:
      return "columns";
  }
  return "";
}

// The stack position of the pack `given` names: the same text as a PACK given, or the same file.
std::uint32_t PackNamed(const analysis::TStack& stack, const std::string& given) {
  for (std::uint32_t p = 0; p < stack.Packs().size(); ++p)
    if (Utf8Of(stack.Packs()[p].Path) == given) return p;
  for (std::uint32_t p = 0; p < stack.Packs().size(); ++p)
    if (IsSameFile(stack.Packs()[p].Path, PathFromUtf8(given))) return p;
  throw TUsageError("--prefer \"" + given + "\" is none of the packs given", "merge-2da");
}

class TReport {
 public:
  TReport(const analysis::TStack& stack, const std::string& out, bool asJson)
      : stack_(stack), out_(out), asJson_(asJson) {}

  // The conflicts of every table, settled or not; true when some are not.
  void Print(const std::vector<analysis::TTableMerge>& tables, bool written) {
    if (asJson_) return Json(tables, written);
    // Printed as it goes: a merge of many rows says as many lines.
    for (const analysis::TTableMerge& table : tables) {
      const std::vector<std::string> names = analysis::SourceNames(stack_, table);
      if (table.BaseFileRenamed)
        cli::Print(Line(table.Name + ": " + table.BaseShown + " taken as its base, the one table merged"));
      if (!table.Refusal.empty()) cli::Print(Line(table.Refusal));
      for (const contents::TTwoDAConflict& conflict : table.Merge.Conflicts)
        cli::Print(Line(contents::ConflictText(table.Name, conflict, names)));
      if (!written) continue;
      cli::Print(Line(table.Name + ": " + std::to_string(table.Sources.size()) + " copies merged against " +
                      table.BaseShown + ", " + std::to_string(table.Merge.Table.RowCount()) + " rows"));
      contents::MergedFromLines(table.Merge, names, [](const std::string& line) { cli::Print(VisibleLines(line)); });
      for (const auto& settled : table.Merge.Settled)
        cli::Print(Line((settled.Source == contents::kKeepBoth ? "  both kept: " : "  settled for " + names[settled.Source] + ": ") +
                        contents::ConflictText(table.Name, settled.Conflict, names)));
    }
    if (written)
      cli::Print(
          Line("wrote " + out_ + ": " + std::to_string(tables.size()) + (tables.size() == 1 ? " table" : " tables")));
  }

 private:
  static std::string Line(const std::string& text) { return VisibleText(text) + "\n"; }

  void Packs(std::span<const std::size_t> sources, const analysis::TTableMerge& table) {
    json_.BeginArray();
    for (std::size_t s : sources) json_.Number(table.Sources[s].Pack);
    json_.End();
  }

  void Conflict(const analysis::TTableMerge& table, const contents::TTwoDAConflict& conflict,
                std::optional<std::size_t> settledFor) {
    using TKind = contents::TTwoDAConflict::TKind;
    const bool hasRow = conflict.Kind == TKind::Row || conflict.Kind == TKind::Cell;
    json_.BeginObject().Member("table", table.Name).Member("kind", KindName(conflict.Kind)).Key("row");
    hasRow ? json_.Number(conflict.Row) : json_.Null();
    json_.Key("column");
    conflict.Column.empty() ? json_.Null() : json_.String(Cp1252ToUtf8(conflict.Column));
    json_.Key("offers").BeginArray();
    for (const auto& offer : conflict.Offers) {
      json_.BeginObject().Key("packs");
      Packs(offer.Sources, table);
      json_.Member("value", Cp1252ToUtf8(offer.Value)).End();
    }
    json_.End().Key("reason");
    conflict.Reason.empty() ? json_.Null() : json_.String(Cp1252ToUtf8(conflict.Reason));
    const bool keptBoth = settledFor == contents::kKeepBoth;
    json_.Key("settled_for");
    settledFor && !keptBoth ? json_.Number(table.Sources[*settledFor].Pack) : json_.Null();
    json_.Member("kept_both", keptBoth);
    json_.Member("text", contents::ConflictText(table.Name, conflict, analysis::SourceNames(stack_, table))).End();
  }

  void Json(const std::vector<analysis::TTableMerge>& tables, bool written) {
    json_.BeginObject().Member("out", out_).Member("written", written).Key("packs").BeginArray();
    for (const analysis::TStackPack& pack : stack_.Packs()) json_.String(Utf8Of(pack.Path));
    json_.End().Key("tables").BeginArray();
    for (const analysis::TTableMerge& table : tables) {
      json_.BeginObject().Member("name", table.Name).Key("base").BeginObject();
      json_.Member("kind", table.BaseKind == analysis::TTableMerge::TBaseKind::File       ? "file"
                           : table.BaseKind == analysis::TTableMerge::TBaseKind::Game     ? "game"
                           : table.BaseKind == analysis::TTableMerge::TBaseKind::BasePack ? "pack"
                                                                                          : "lowest");
      json_.Member("shown", table.BaseShown).End().Key("copies").BeginArray();
      for (const analysis::TCopy copy : table.Sources) json_.Number(copy.Pack);
      json_.End();
      const bool merged = table.Refusal.empty();
      json_.Member("rows", std::uint64_t{merged ? table.Merge.Table.RowCount() : 0})
          .Member("columns", std::uint64_t{merged ? table.Merge.Table.ColumnCount() : 0})
          .Key("taken")
          .BeginArray();
      for (std::size_t r = 0; merged && r < table.Merge.Rows.size(); ++r) {
        const contents::TRowOrigin& origin = table.Merge.Rows[r];
        if (origin.Kind == contents::TRowOrigin::TKind::Base) continue;
        json_.BeginObject().Member("row", std::uint64_t{r}).Key("packs");
        Packs(table.Merge.SourcesOf(origin.SourceSet), table);
        json_.Key("cells");
        if (origin.Kind == contents::TRowOrigin::TKind::Row) {
          json_.Null();
        } else {
          json_.BeginArray();
          for (const auto& cell : table.Merge.CellsOf(origin)) {
            json_.BeginObject().Member("column", Cp1252ToUtf8(table.Merge.Table.Columns()[cell.Column])).Key("packs");
            Packs(table.Merge.SourcesOf(cell.SourceSet), table);
            json_.End();
          }
          json_.End();
        }
        json_.End();
      }
      json_.End().Key("moves").BeginArray();
      for (const contents::TTwoDAMerge::TMove& move : table.Merge.Moves) {
        json_.BeginObject().Member("from", std::uint64_t{move.From}).Member("to", std::uint64_t{move.To}).Key("packs");
        Packs(move.Sources, table);
        json_.End();
      }
      json_.End().Key("error");
      table.Refusal.empty() ? json_.Null() : json_.String(table.Refusal);
      json_.End();
    }
    json_.End().Key("conflicts").BeginArray();
    for (const analysis::TTableMerge& table : tables) {
      for (const auto& settled : table.Merge.Settled) Conflict(table, settled.Conflict, settled.Source);
      for (const auto& conflict : table.Merge.Conflicts) Conflict(table, conflict, std::nullopt);
    }
    json_.End().End().Finish();
  }

  const analysis::TStack& stack_;
  const std::string out_;
  const bool asJson_;
  TJsonWriter json_;
};

int RunMergeTwoDA(const TParsedArgs& args) {
  const std::string& out = args.Positional[0];
  const std::vector<std::string> packPaths(args.Positional.begin() + 1, args.Positional.end());
  if (args.Has("base") && args.Has("game-dir"))
    throw TUsageError("--base and --game-dir are two bases: give one of them", "merge-2da");

  std::vector<std::filesystem::path> inputs = PathsOf(packPaths);
  for (const std::string& base : args.Values("base")) inputs.push_back(PathFromUtf8(base));
  if (IsSourceOf(PathFromUtf8(out), inputs)) throw TFailure("You may not overwrite one of the files being merged.");
  RefuseExistingOutput(out, args.Has("force"));

  const analysis::TStack stack = ReadStack(packPaths);
  analysis::TTableMergeRequest request;
  std::vector<std::uint32_t> preferred;
  for (const std::string& pack : args.Values("prefer")) preferred.push_back(PackNamed(stack, pack));
  if (!preferred.empty()) request.Pick = analysis::PreferPacks(preferred);
  if (args.Has("append-clashing"))
    request.Pick = [prefer = request.Pick](const analysis::TTableMerge& table,
                                           const contents::TTwoDAConflict& conflict) -> std::optional<std::size_t> {
      if (conflict.Kind == contents::TTwoDAConflict::TKind::Row) return contents::kKeepBoth;
      return prefer ? prefer(table, conflict) : std::nullopt;
    };
  for (const std::string& base : args.Values("base")) {
    analysis::TBaseFile file = analysis::ReadBaseFile(PathFromUtf8(base));
    for (const analysis::TBaseFile& other : request.BaseFiles)
      if (ToUpperAscii(other.Path.filename().string()) == ToUpperAscii(file.Path.filename().string()))
        throw TUsageError("two --base files for " + Utf8Of(file.Path.filename()), "merge-2da");
    request.BaseFiles.push_back(std::move(file));
  }
  std::optional<analysis::TGameTables> game;
  if (std::optional<std::string> dir = args.Value("game-dir")) game.emplace(PathFromUtf8(*dir));
  request.Game = game ? &*game : nullptr;
  request.Only = args.Values("only");

  analysis::TStackFiles files(stack);
  const std::vector<analysis::TTableMerge> tables = analysis::MergeTables(files, request);
  for (const std::string& name : analysis::UnmatchedNames(tables, request))
    throw TFailure("\"" + name + "\" is no 2DA table that more than one of the packs holds");
  if (tables.empty()) throw TFailure("No 2DA table is held by more than one of the packs: nothing to merge.");

  TReport report(stack, out, args.Has("json"));
  std::size_t conflicts = 0;
  for (const analysis::TTableMerge& table : tables) conflicts += table.Merge.Conflicts.size() + !table.Refusal.empty();
  if (conflicts > 0) {
    report.Print(tables, false);
    throw TFailure(std::to_string(conflicts) + (conflicts == 1 ? " conflict" : " conflicts") + ": " + out +
                   " not written; --prefer PACK settles conflicts in that pack's favour.");
  }

  // The merged tables, then nothing else: the pack goes on top of the packs it was merged from.
  TMemoryFile merged("merged 2DA tables");
  const std::vector<TOutputResource> resources = analysis::MergedTableResources(stack, tables, merged);
  TReplacingOutput output(PathFromUtf8(out));
  WritePack(output.File(), OutputFormatOf(args, out, "merge-2da", false), "", resources);
  output.Commit();
  report.Print(tables, true);
  return kExitOk;
}

}  // namespace

const TCommand kMergeTwoDACommand{
    .Name = "merge-2da",
    .Synopsis = "merge-2da OUT PACK... [OPTIONS]",
    .Summary = "merge the 2DA tables that several packs hold into a new top pack OUT",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"OUT", "PACK"},
    .OptionalPositionals = kAnyNumber,
    .Run = RunMergeTwoDA,
};

}  // namespace tarnwick::cli
