// tarnwick-cli tlk: talk tables listed, converted to and from JSON and CSV, edited in place, and
// merged into one with the 2DA references of the packs that use them.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis/TlkMerge.h"
#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/PackOptions.h"
#include "cli/Predicate.h"
#include "contents/Tlk.h"
#include "format/PackWriter.h"
#include "format/Text.h"
#include "platform/File.h"
#include "platform/Place.h"

namespace tarnwick::cli {
namespace {

constexpr char kName[] = "tlk";

constexpr TOptionSpec kOptions[] = {
    {"json"},       {"sound", true},       {"force"},           {"language", true},
    {"top", true},  {"packs", true, true}, {"keep-unresolved"},
};

constexpr char kHelp[] =
    "Usage: tarnwick-cli tlk list FILE [--json]\n"
    "       tarnwick-cli tlk get FILE ID\n"
    "       tarnwick-cli tlk set FILE ID TEXT [--sound RESREF]\n"
    "       tarnwick-cli tlk to-json FILE [OUT.json] [--force]\n"
    "       tarnwick-cli tlk from-json FILE.json OUT.tlk [--force]\n"
    "       tarnwick-cli tlk to-csv FILE [OUT.csv] [--force]\n"
    "       tarnwick-cli tlk from-csv FILE.csv OUT.tlk [--language N] [--force]\n"
    "       tarnwick-cli tlk merge OUT.tlk BASE.tlk OTHER.tlk... [--top TOP.hak] [--packs PACK]...\n"
    "                              [--json] [--keep-unresolved] [--force]\n"
    "\n"
    "Talk tables (TLK V3.0) hold the numbered texts that 2DA cells and module files refer to; a\n"
    "module's custom table is referred to by its ids plus 16777216. An entry without the text flag\n"
    "is empty, as is every id past the end, as the engine treats them.\n"
    "\n"
    "  list       every entry: id, flags, sound and text, tab-separated (control characters\n"
    "             escaped); --json: {\"file\", \"language\", \"count\", \"entries\": [{\"id\", \"flags\",\n"
    "             \"sound\", \"sound_length\", \"text\"}]}\n"
    "  get        the text of entry ID\n"
    "  set        gives entry ID the text TEXT (and with --sound the sound RESREF; --sound \"\" takes\n"
    "             the sound away) and writes FILE anew in its place; an ID past the end makes the\n"
    "             table longer with empty entries\n"
    "  to-json    the JSON of the engine's toolchain, to OUT or standard output:\n"
    "             {\"language\": N, \"entries\": [{\"id\", \"text\", \"soundResRef\", \"soundLength\"}]},\n"
    "             every entry with a text or a sound\n"
    "  from-json  the table that JSON describes (\"sound\" is read as \"soundResRef\" too)\n"
    "  to-csv     id,text,sound,sound_length, a row for every id, for spreadsheets\n"
    "  from-csv   the table such a CSV describes (a header line naming its columns; text required)\n"
    "             in the language --language N (0, English, without it)\n"
    "  merge      BASE with each OTHER merged in, written to OUT: an OTHER's entry is taken at its\n"
    "             own id where the merged table has none there, shared where the entry there has\n"
    "             the same text and sound, and otherwise moved: to an entry with the same text and\n"
    "             sound where there is one, else to the first free id from BASE's end on. Each\n"
    "             move is printed (\"mine.tlk 12 -> 4107\"). The winning 2DA table of each name\n"
    "             in the --packs (in load order, the first given wins) has its references to moved\n"
    "             entries rewritten in its string-reference columns, and those tables go into\n"
    "             TOP.hak. A pack refers to the only OTHER, or with several to the OTHER of its\n"
    "             own name (mine.hak: mine.tlk). A reference to an entry that OTHER does not have\n"
    "             is unresolved: nothing is written, unless --keep-unresolved.\n"
    "             String-reference columns: those the engine's descriptions of its tables name\n"
    "             (classes.2da Name, Plural, Lower, Description; spells.2da Name, SpellDesc,\n"
    "             AltMessage; appearance.2da STRING_REF ...), and every column whose name ends in\n"
    "             StrRef, Name or Description whose cells are all numbers or empty.\n"
    "             --json: {\"out\", \"top\", \"written\", \"entries\", \"moves\": [{\"table\", \"from\", \"to\",\n"
    "             \"shared\"}], \"tables\": [{\"pack\", \"name\", \"cells\"}], \"unresolved\": [{\"pack\",\n"
    "             \"table\", \"row\", \"column\", \"cell\", \"reason\"}]}\n"
    "\n"
    "Texts are windows-1252 in the tables of the western languages (English, French, German,\n"
    "Italian, Spanish); JSON, CSV and TEXT are UTF-8. Tables of other languages are listed but not\n"
    "converted.\n"
    "\n"
    "Options:\n"
    "  --json             print JSON (list, merge)\n"
    "  --sound RESREF     the entry's sound (set)\n"
    "  --language N       the language id of the table made (from-csv)\n"
    "  --top TOP.hak      the pack the rewritten 2DA tables go into (merge)\n"
    "  --packs PACK       a pack whose 2DA tables refer to an OTHER table (merge); repeatable\n"
    "  --keep-unresolved  write even when references cannot be resolved, leaving them as they are\n"
    "  --force            replace an output that exists\n"
    "  --extended-types   accepted, as by every command\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 done; 1 a table, text or pack refused, or a reference unresolved (nothing\n"
    "written); 2 usage error.\n";

struct TReadTlk {
  contents::TTlk Table;
  TFileStamp Stamp;
};

TReadTlk ReadTlkFile(const std::string& path) {
  const TInputFile file(PathFromUtf8(path));
  std::vector<unsigned char> bytes(file.Size());
  file.ReadAt(0, bytes);
  TRead<contents::TTlk> read = contents::ReadTlk(bytes);
  if (read.Refused()) throw TFailure("\"" + path + "\" is no talk table: " + read.Reason());
  return {std::move(read.Value), file.Stamp()};
}

std::string ReadTextFile(const std::string& path) {
  const TInputFile file(PathFromUtf8(path));
  std::string text(file.Size(), '\0');
  file.ReadAt(0, {reinterpret_cast<unsigned char*>(text.data()), text.size()});
  return text;
}

void WriteNew(const std::string& path, std::string_view bytes) {
  TReplacingOutput output(PathFromUtf8(path));
  output.File().Append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  output.Commit();
}

void RefuseUnconverted(const contents::TTlk& table, const std::string& path) {
  if (contents::IsWesternLanguage(table.Language)) return;
  const std::optional<std::string_view> name = contents::TlkLanguageName(table.Language);
  throw TFailure("\"" + path + "\" is in " + (name ? std::string(*name) + " (language " : "language (") +
                 std::to_string(table.Language) +
                 "), whose texts are not windows-1252: only the tables of the western languages are converted");
}

void Want(const TParsedArgs& args, std::size_t least, std::size_t most, const char* synopsis) {
  const std::size_t given = args.Positional.size() - 1;
  if (given < least || given > most) throw TUsageError(std::string("usage: tlk ") + synopsis, kName);
}

void Allow(const TParsedArgs& args, std::initializer_list<std::string_view> allowed, const std::string& action) {
  for (const auto& [option, value] : args.InOrder()) {
    if (option == "extended-types") continue;
    if (std::find(allowed.begin(), allowed.end(), option) == allowed.end())
      throw TUsageError("tlk " + action + " takes no --" + option, kName);
  }
}

std::uint32_t IdOf(const std::string& text) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size() || value > contents::kMaxTlkId)
    throw TUsageError("\"" + text + "\" is no id of a talk table (0 to 16777215)", kName);
  return static_cast<std::uint32_t>(value);
}

std::string Shown(std::string_view stored) { return VisibleText(Cp1252ToUtf8(stored)); }

int List(const TParsedArgs& args) {
  Want(args, 1, 1, "list FILE [--json]");
  Allow(args, {"json"}, "list");
  const std::string& path = args.Positional[1];
  const contents::TTlk table = ReadTlkFile(path).Table;
  if (args.Has("json")) {
    TJsonWriter json;
    json.BeginObject().Member("file", path).Member("language", table.Language).Member("count", std::uint64_t{table.Count()});
    json.Key("entries").BeginArray();
    for (std::size_t id = 0; id < table.Count(); ++id) {
      const contents::TTlkEntry& entry = table.Entry(id);
      json.BeginObject().Member("id", std::uint64_t{id}).Member("flags", entry.Flags);
      json.Member("sound", Cp1252ToUtf8(table.Sound(id))).Key("sound_length");
      entry.HasSoundLength() ? json.Decimal(entry.SoundLength()) : json.Null();
      json.Member("text", Cp1252ToUtf8(table.Text(id))).End();
    }
    json.End().End().Finish();
    return kExitOk;
  }
  std::string out;
  for (std::size_t id = 0; id < table.Count(); ++id) {
    out += std::to_string(id) + "\t" + std::to_string(table.Entry(id).Flags) + "\t" + Shown(table.Sound(id)) + "\t" +
           Shown(table.Text(id)) + "\n";
    if (out.size() > (1 << 20)) Print(std::exchange(out, {}));
  }
  Print(out);
  return kExitOk;
}

int Get(const TParsedArgs& args) {
  Want(args, 2, 2, "get FILE ID");
  Allow(args, {}, "get");
  const contents::TTlk table = ReadTlkFile(args.Positional[1]).Table;
  Print(VisibleLines(Cp1252ToUtf8(table.Text(IdOf(args.Positional[2])))));
  return kExitOk;
}

int Set(const TParsedArgs& args) {
  Want(args, 3, 3, "set FILE ID TEXT [--sound RESREF]");
  Allow(args, {"sound"}, "set");
  const std::string& path = args.Positional[1];
  const std::uint32_t id = IdOf(args.Positional[2]);
  TReadTlk read = ReadTlkFile(path);
  contents::TTlk& table = read.Table;
  RefuseUnconverted(table, path);
  const std::optional<std::string> text = Utf8ToCp1252(args.Positional[3]);
  if (!text) throw TFailure("The text holds a character windows-1252 cannot store.");
  if (table.Count() <= id) table.Resize(id + std::size_t{1});
  contents::TTlkEntry entry = table.Entry(id);
  entry.Flags = text->empty() ? entry.Flags & ~contents::kTlkTextPresent : entry.Flags | contents::kTlkTextPresent;
  if (const std::optional<std::string> sound = args.Value("sound")) {
    const std::optional<std::string> bytes = Utf8ToCp1252(*sound);
    if (!bytes || bytes->size() > contents::kTlkSoundSize || HoldsControlByte(*bytes))
      throw TFailure("The sound \"" + *sound + "\" is no resource name of at most 16 characters.");
    entry.Sound = {};
    std::copy(bytes->begin(), bytes->end(), entry.Sound.begin());
    entry.Flags = bytes->empty() ? entry.Flags & ~(contents::kTlkSoundPresent | contents::kTlkSoundLengthPresent)
                                 : entry.Flags | contents::kTlkSoundPresent;
  }
  table.Set(id, entry, *text);
  const std::string bytes = contents::WriteTlk(table);

  // Written beside the table and put in its place only when complete, and only over the version
  // that was read.
  const std::filesystem::path target = PathFromUtf8(path);
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  std::unique_ptr<TScratchFile> scratch = TScratchFile::Create(directory, Utf8Of(target.filename()), target);
  scratch->File().Append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  scratch->File().Sync();
  const TPlaceResult placed = PlaceFile(*scratch, target, read.Stamp);
  switch (placed.Status) {
    case TPlaceResult::TStatus::Placed:
      return kExitOk;
    case TPlaceResult::TStatus::Changed:
      throw TFailure("\"" + path + "\" has changed on disk since it was read: not written.");
    case TPlaceResult::TStatus::ReadOnly:
    case TPlaceResult::TStatus::Failed:
      break;
  }
  throw TFailure(placed.Reason + ".");
}

// The output of a to-* action: OUT, or standard output without one.
void Emit(const TParsedArgs& args, const std::string& text) {
  if (args.Positional.size() < 3) return Print(text);
  const std::string& out = args.Positional[2];
  if (IsSourceOf(PathFromUtf8(out), PathsOf(std::span(args.Positional).subspan(1, 1))))
    throw TFailure("You may not overwrite the file being converted.");
  RefuseExistingOutput(out, args.Has("force"));
  WriteNew(out, text);
}

int ToText(const TParsedArgs& args, bool json) {
  Want(args, 1, 2, json ? "to-json FILE [OUT.json] [--force]" : "to-csv FILE [OUT.csv] [--force]");
  Allow(args, {"force"}, json ? "to-json" : "to-csv");
  const contents::TTlk table = ReadTlkFile(args.Positional[1]).Table;
  RefuseUnconverted(table, args.Positional[1]);
  Emit(args, json ? contents::TlkToJson(table) : contents::TlkToCsv(table));
  return kExitOk;
}

int FromText(const TParsedArgs& args, bool json) {
  Want(args, 2, 2, json ? "from-json FILE.json OUT.tlk [--force]" : "from-csv FILE.csv OUT.tlk [--language N] [--force]");
  if (json)
    Allow(args, {"force"}, "from-json");
  else
    Allow(args, {"force", "language"}, "from-csv");
  const std::string& in = args.Positional[1];
  const std::string& out = args.Positional[2];
  std::uint32_t language = 0;
  if (const std::optional<std::string> given = args.Value("language")) {
    std::uint64_t value = 0;
    const auto result = std::from_chars(given->data(), given->data() + given->size(), value);
    if (given->empty() || result.ec != std::errc{} || result.ptr != given->data() + given->size() || value > 0xFFFFFFFFu)
      throw TUsageError("--language \"" + *given + "\" is no language id", kName);
    language = static_cast<std::uint32_t>(value);
  }
  if (IsSourceOf(PathFromUtf8(out), PathsOf(std::span(args.Positional).subspan(1, 1))))
    throw TFailure("You may not overwrite the file being converted.");
  RefuseExistingOutput(out, args.Has("force"));
  const std::string text = ReadTextFile(in);
  contents::TTlk table;
  try {
    table = json ? contents::TlkFromJson(text) : contents::TlkFromCsv(text, language);
  } catch (const contents::TTlkTextRefused& refused) {
    throw TFailure("\"" + in + "\": " + refused.what());
  }
  RefuseUnconverted(table, in);
  WriteNew(out, contents::WriteTlk(table));
  return kExitOk;
}

std::string FileNameOf(const std::string& path) { return Utf8Of(PathFromUtf8(path).filename()); }

std::string StemKey(const std::string& path) { return ToLowerAscii(Utf8Of(PathFromUtf8(path).stem())); }

int Merge(const TParsedArgs& args) {
  Want(args, 3, kAnyNumber - 1, "merge OUT.tlk BASE.tlk OTHER.tlk... [--top TOP.hak] [--packs PACK]...");
  Allow(args, {"top", "packs", "json", "keep-unresolved", "force"}, "merge");
  const std::string& out = args.Positional[1];
  const std::string& basePath = args.Positional[2];
  const std::vector<std::string> otherPaths(args.Positional.begin() + 3, args.Positional.end());
  const std::vector<std::string>& packPaths = args.Values("packs");
  const std::optional<std::string> top = args.Value("top");
  const bool force = args.Has("force");

  std::vector<std::filesystem::path> inputs = PathsOf(std::span(args.Positional).subspan(2));
  for (const std::filesystem::path& pack : PathsOf(packPaths)) inputs.push_back(pack);
  if (IsSourceOf(PathFromUtf8(out), inputs)) throw TFailure("You may not overwrite one of the files being merged.");
  if (top && IsSourceOf(PathFromUtf8(*top), inputs)) throw TFailure("You may not overwrite one of the files being merged.");
  if (top && IsSourceOf(PathFromUtf8(*top), PathsOf(std::span(args.Positional).subspan(1, 1))))
    throw TUsageError("OUT and --top are one file", kName);

  // Which OTHER each pack's 2DA tables refer to.
  std::vector<std::size_t> tableOfPack;
  for (const std::string& pack : packPaths) {
    if (otherPaths.size() == 1) {
      tableOfPack.push_back(0);
      continue;
    }
    std::optional<std::size_t> match;
    for (std::size_t t = 0; t < otherPaths.size(); ++t)
      if (StemKey(otherPaths[t]) == StemKey(pack)) match = t;
    if (!match)
      throw TUsageError("which OTHER table the 2DA tables of \"" + pack +
                            "\" refer to is not told: with several, each pack refers to the one of its own name",
                        kName);
    tableOfPack.push_back(*match);
  }

  RefuseExistingOutput(out, force);
  if (top) RefuseExistingOutput(*top, force);

  const contents::TTlk base = ReadTlkFile(basePath).Table;
  std::vector<contents::TTlk> others;
  std::vector<std::string> names;
  for (const std::string& path : otherPaths) {
    others.push_back(ReadTlkFile(path).Table);
    names.push_back(FileNameOf(path));
    if (others.back().Language != base.Language)
      PrintMessage(std::string(kProgramName) + ": warning: \"" + path + "\" is in language " +
                   std::to_string(others.back().Language) + ", \"" + basePath + "\" in " +
                   std::to_string(base.Language) + ": the merged table is in " + std::to_string(base.Language));
  }
  std::vector<const contents::TTlk*> pointers;
  for (const contents::TTlk& table : others) pointers.push_back(&table);
  const analysis::TTlkMerge merge = analysis::MergeTlks(base, pointers);

  std::optional<analysis::TStack> stack;
  analysis::TReferenceRewrite rewrite;
  if (!packPaths.empty()) {
    stack.emplace(ReadStack(packPaths));
    analysis::TStackFiles files(*stack);
    rewrite = analysis::RewriteReferences(files, tableOfPack, merge, names);
  }
  const bool blocked = !rewrite.Unresolved.empty() && !args.Has("keep-unresolved");
  const bool needsTop = !rewrite.Tables.empty() && !top;

  auto packName = [&](std::uint32_t pack) { return packPaths[pack]; };
  const bool asJson = args.Has("json");
  std::string text;
  for (const analysis::TTlkMove& move : merge.Moves)
    text += VisibleText(names[move.Table] + " " + std::to_string(move.From) + " -> " + std::to_string(move.To) +
                        (move.Shared ? " (shared)" : "")) +
            "\n";
  for (const analysis::TUnresolvedReference& ref : rewrite.Unresolved)
    text += VisibleText(ref.Column.empty() ? packName(ref.Pack) + " " + ref.Table + ": " + ref.Reason
                                           : packName(ref.Pack) + " " + ref.Table + " row " + std::to_string(ref.Row) +
                                                 " column " + ref.Column + ": " + ref.Cell + ": " + ref.Reason) +
            "\n";
  for (const analysis::TRewrittenTable& table : rewrite.Tables)
    text += VisibleText(packName(table.Copy.Pack) + " " + table.Name + ": " + std::to_string(table.Cells) +
                        (table.Cells == 1 ? " cell" : " cells") + " rewritten") +
            "\n";

  const bool writes = !blocked && !needsTop;
  if (writes) {
    // The pack first: a table written without the 2DA tables that refer into it would be wrong.
    std::optional<TReplacingOutput> topOutput;
    TMemoryFile tables("rewritten 2DA tables");
    if (top) {
      std::vector<TOutputResource> resources;
      for (const analysis::TRewrittenTable& table : rewrite.Tables) {
        const std::string bytes = contents::WriteTwoDA(table.Table);
        if (bytes.size() > kMaxPackSize) throw TFailure("the rewritten " + table.Name + " is larger than a pack holds");
        const TPackEntry& entry = stack->Entry(table.Copy);
        resources.push_back({entry.ResRef, entry.ResType, tables.Path(), tables.File().Position(),
                             static_cast<std::uint32_t>(bytes.size())});
        tables.File().Append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
      }
      topOutput.emplace(PathFromUtf8(*top));
      WritePack(topOutput->File(), OutputFormatOf(args, *top, kName, false), "", resources);
    }
    TReplacingOutput tlkOutput(PathFromUtf8(out));
    const std::string bytes = contents::WriteTlk(merge.Merged);
    tlkOutput.File().Append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    if (topOutput) topOutput->Commit();
    tlkOutput.Commit();
    text += VisibleText("wrote " + out + ": " + std::to_string(merge.Merged.Count()) + " entries, " +
                        std::to_string(merge.Moves.size()) + " moved") +
            "\n";
    if (top) {
      std::size_t cells = 0;
      for (const analysis::TRewrittenTable& table : rewrite.Tables) cells += table.Cells;
      text += VisibleText("wrote " + *top + ": " + std::to_string(rewrite.Tables.size()) +
                          (rewrite.Tables.size() == 1 ? " 2DA table, " : " 2DA tables, ") + std::to_string(cells) +
                          (cells == 1 ? " cell" : " cells")) +
              "\n";
    }
  }

  if (asJson) {
    TJsonWriter json;
    json.BeginObject().Member("out", out).Key("top");
    top ? json.String(*top) : json.Null();
    json.Member("written", writes).Member("entries", std::uint64_t{merge.Merged.Count()}).Key("moves").BeginArray();
    for (const analysis::TTlkMove& move : merge.Moves)
      json.BeginObject().Member("table", names[move.Table]).Member("from", move.From).Member("to", move.To).Member("shared", move.Shared).End();
    json.End().Key("tables").BeginArray();
    for (const analysis::TRewrittenTable& table : rewrite.Tables)
      json.BeginObject().Member("pack", packName(table.Copy.Pack)).Member("name", table.Name).Member("cells", std::uint64_t{table.Cells}).End();
    json.End().Key("unresolved").BeginArray();
    for (const analysis::TUnresolvedReference& ref : rewrite.Unresolved) {
      json.BeginObject().Member("pack", packName(ref.Pack)).Member("table", ref.Table).Key("row");
      ref.Column.empty() ? json.Null() : json.Number(ref.Row);
      json.Key("column");
      ref.Column.empty() ? json.Null() : json.String(ref.Column);
      json.Key("cell");
      ref.Column.empty() ? json.Null() : json.String(ref.Cell);
      json.Member("reason", ref.Reason).End();
    }
    json.End().End().Finish();
  } else {
    Print(text);
  }
  if (blocked)
    throw TFailure(std::to_string(rewrite.Unresolved.size()) +
                   (rewrite.Unresolved.size() == 1 ? " reference cannot" : " references cannot") +
                   " be resolved: nothing written; --keep-unresolved writes them as they are.");
  if (needsTop)
    throw TFailure(std::to_string(rewrite.Tables.size()) + (rewrite.Tables.size() == 1 ? " 2DA table refers" : " 2DA tables refer") +
                   " to moved entries: nothing written; --top TOP.hak names the pack they go into.");
  return kExitOk;
}

int RunTlk(const TParsedArgs& args) {
  const std::string& action = args.Positional[0];
  if (action == "list") return List(args);
  if (action == "get") return Get(args);
  if (action == "set") return Set(args);
  if (action == "to-json") return ToText(args, true);
  if (action == "to-csv") return ToText(args, false);
  if (action == "from-json") return FromText(args, true);
  if (action == "from-csv") return FromText(args, false);
  if (action == "merge") return Merge(args);
  throw TUsageError("unknown tlk action \"" + action + "\"", kName);
}

// The files after ACTION; get's and set's ID and TEXT are not.
bool NamesFiles(std::span<const std::string> positional, std::size_t index) {
  if (index == 0) return false;
  return !(positional[0] == "get" || positional[0] == "set") || index == 1;
}

}  // namespace

const TCommand kTlkCommand{
    .Name = kName,
    .Synopsis = "tlk ACTION FILE...",
    .Summary = "list, convert (JSON, CSV), edit and merge talk tables",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"ACTION"},
    .OptionalPositionals = kAnyNumber,
    .Run = RunTlk,
    .NamesFiles = NamesFiles,
};

}  // namespace tarnwick::cli
