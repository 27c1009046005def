// tarnwick-cli doctor: what will go wrong with a module or a stack of packs, one finding a line.
#include <cstdio>
#include <string>

#include "analysis/Doctor.h"
#include "analysis/Verify.h"
#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/Predicate.h"
#include "cli/StackOptions.h"
#include "format/PackReader.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {{"json"},   kModuleOption,  kHakDirOption,
                                    kDirOption, kGameDirOption, kLimitMibOption};

const std::string kHelp =
    std::string(
        "Usage: tarnwick-cli doctor PACK... [--dir DIR]... [--game-dir DIR] [--limit-mib N] "
        "[--json]\n"
        "       tarnwick-cli doctor --module MOD [--hak-dir DIR]... [--dir DIR]... [--game-dir "
        "DIR] [--limit-mib N] [--json]\n"
        "\n"
        "Tells what the game or its content server will trip over in a module's stack (or in\n"
        "the PACKs, in priority order), before they do: one finding a line,\n"
        "  CODE: WHAT, in WHERE\n"
        "\n"
        "Findings:\n"
        "  missing-hak        a hak the module lists that is not found (an error)\n"
        "  missing-tlk        the module's custom talk table is not found (an error)\n"
        "  texture-type-clash a texture held as DDS in one pack and as TGA in another; the\n"
        "                     engine takes a DDS before a TGA from the same kind of place\n"
        "                     (folders, then packs, then the base game), whatever the packs'\n"
        "                     order: the finding names the copy it uses\n"
        "  over-content-server-limit\n"
        "                     a resource over 15 MiB (see --limit-mib), which the game's\n"
        "                     content server refuses to hand out by default\n"
        "  over-2gib          a pack of 2 GiB or more\n"
        "  module-resource-in-hak\n"
        "                     module info, areas, factions, the journal or blueprints in a\n"
        "                     hak: the game reads them from the module, and from a hak they\n"
        "                     have no effect or break saved games\n"
        "  strref-past-tlk    a 2DA table whose string-reference cells refer past the end of\n"
        "                     the module's custom talk table, or to one when it names none\n"
        "                     (with --module; the columns as tlk merge takes them)\n"
        "  tlk-language       the custom talk table is in another language than the base\n"
        "                     game's dialog.tlk (with --module and --game-dir)\n"
        "  unknown-type, unsafe-name, and every other finding of verify, for each pack\n"
        "\n"
        "Options:\n"
        "  --json      print one JSON object instead: {\"findings\": [{\"code\", \"severity\",\n"
        "              \"packs\", \"name\", \"detail\"}]} (\"name\" the resource's NAME.EXT or null)\n"
        "  --limit-mib N\n"
        "              the content server's limit in MiB (default 15)\n") +
    kStackOptionsHelp +
    kExtendedTypesHelp +
    "              and judge types by it\n" +
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 nothing found (notes alone, such as verify's string-size-mismatch, do\n"
    "not count); 1 something found; 2 usage error, or a pack that cannot be read.\n";

void Verified(std::vector<analysis::TDoctorFinding>& findings, const std::vector<analysis::TFinding>& verified,
              const std::string& pack, const std::vector<TPackEntry>& entries, const TTypeTable& types) {
  for (const analysis::TFinding& finding : verified)
    findings.push_back(analysis::FromVerify(finding, pack, entries, types));
}

int Diagnose(const TParsedArgs& args) {
  const TTypeTable& types = TypesOf(args);
  const std::uint64_t limit = ContentServerLimitOf(args, "doctor");
  std::vector<analysis::TDoctorFinding> findings;
  std::vector<analysis::TMissingContent> missing;
  std::string module;
  std::optional<analysis::TStack> stack;
  std::optional<analysis::TCustomTlk> tlk;
  if (args.Has("module")) {
    TLoadedStack loaded = LoadStack(args, "doctor", false);
    missing = loaded.Module->Missing;
    module = Utf8Of(loaded.Module->Module);
    for (const analysis::TStackPack& pack : loaded.Stack.Packs())
      if (pack.Kind == analysis::TStackPackKind::Pack)
        Verified(findings, analysis::VerifyPack(TInputFile(pack.Path, pack.Contents.Stamp), types, limit),
                 analysis::PackName(pack), pack.Contents.Entries, types);
    tlk.emplace();
    tlk->Name = loaded.Module->Tlk;
    if (loaded.Module->TlkPath) {
      const TInputFile file(*loaded.Module->TlkPath);
      std::vector<unsigned char> bytes(file.Size());
      file.ReadAt(0, bytes);
      TRead<contents::TTlk> read = contents::ReadTlk(bytes);
      if (read.Ok())
        tlk->Table = std::move(read.Value);
      else
        PrintMessage(std::string(kProgramName) + ": \"" + Utf8Of(*loaded.Module->TlkPath) +
                     "\" is no talk table: " + read.Reason());
    }
    stack.emplace(std::move(loaded.Stack));
  } else {
    if (args.Positional.empty()) throw TUsageError("missing PACK (or --module MOD)", "doctor");
    if (args.Has("hak-dir")) throw TUsageError("--hak-dir needs --module", "doctor");
    // A pack the reader refuses is told by its verify findings and left out of the stack.
    std::vector<analysis::TStackPack> packs;
    for (const std::string& path : args.Positional) {
      const TInputFile file(PathFromUtf8(path));
      TPackRead read = ReadPack(file.Path());
      const std::vector<TPackEntry> entries =
          read.Ok() ? read.Value.Entries : std::vector<TPackEntry>{};
      Verified(findings, analysis::VerifyPack(file, types, limit), path, entries, types);
      if (read.Ok()) packs.push_back({file.Path(), std::move(read.Value)});
    }
    stack.emplace(StackAround(std::move(packs), args));
  }
  std::vector<analysis::TDoctorFinding> all = analysis::DiagnoseStack(*stack, missing, module, types);
  if (tlk) {
    std::vector<std::uint32_t> languages;
    if (const std::optional<std::string> game = args.Value("game-dir"))
      languages = analysis::GameTalkLanguages(PathFromUtf8(*game));
    analysis::TStackFiles files(*stack);
    const std::vector<analysis::TDoctorFinding> told = analysis::DiagnoseTalkTable(files, *tlk, module, languages);
    all.insert(all.end(), told.begin(), told.end());
  }
  all.insert(all.end(), findings.begin(), findings.end());

  bool found = false;
  for (const analysis::TDoctorFinding& finding : all) found = found || finding.Severity != analysis::TSeverity::Note;
  if (args.Has("json")) {
    TJsonWriter json;
    json.BeginObject().Key("findings").BeginArray();
    for (const analysis::TDoctorFinding& finding : all) {
      json.BeginObject()
          .Member("code", finding.Code)
          .Member("severity", analysis::SeverityName(finding.Severity))
          .Key("packs")
          .BeginArray();
      for (const std::string& pack : finding.Packs) json.String(pack);
      json.End().Key("name");
      if (finding.Name.empty())
        json.Null();
      else
        json.String(finding.Name);
      json.Member("detail", finding.Detail).End();
    }
    json.End().End().Finish();
  } else {
    std::string text;
    for (const analysis::TDoctorFinding& finding : all) {
      std::string where;
      for (const std::string& pack : finding.Packs) where += (where.empty() ? "" : ", ") + pack;
      text += VisibleText(finding.Code + ": " + finding.Detail + (where.empty() ? "" : ", in " + where)) + "\n";
    }
    Print(text);
  }
  return found ? kExitFound : kExitNothingFound;
}

int RunDoctor(const TParsedArgs& args) { return RunPredicate(args, Diagnose); }

}  // namespace

const TCommand kDoctorCommand{
    .Name = "doctor",
    .Synopsis = "doctor (PACK... | --module MOD) [--json]",
    .Summary = "tell what the game will trip over in a module and its haks",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {},
    .OptionalPositionals = kAnyNumber,
    .Run = RunDoctor,
};

}  // namespace tarnwick::cli
