// tarnwick-cli create: a new pack from loose files, judged by the editor's injection rules.
#include <string>

#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "format/Files.h"
#include "archive/HAKFile.h"
#include "cli/PackOptions.h"
#include "cli/ProgressLine.h"

namespace tarnwick::cli {
namespace {

constexpr TOptionSpec kOptions[] = {kDescriptionOption, kDescriptionFileOption, {"force"}};

constexpr char kHelp[] =
    "Usage: tarnwick-cli create OUT FILE... [--description TEXT | --description-file FILE] [--force]\n"
    "\n"
    "Writes a new HAK pack OUT that holds the loose files FILE as resources, in the order given.\n"
    "Each file is judged as the editor's Inject judges it: its name without the extension must be\n"
    "1 to 16 characters long, its extension must be a known resource type, and no two files may\n"
    "have the same name and type. A refused or missing file refuses the whole command: nothing\n"
    "is written. The pack is written beside OUT under a hidden name and appears at OUT only when\n"
    "complete; a file or link already at OUT (with --force) is replaced, a link never followed.\n"
    "\n"
    "Options:\n"
    "  --description TEXT       the pack's description (UTF-8, stored as windows-1252)\n"
    "  --description-file FILE  the pack's description: FILE's bytes as they are\n"
    "                           (without either, the description is empty; CRs are removed)\n"
    "  --force                  replace OUT when it exists\n"
    "  --extended-types         judge extensions by the extended table, which adds the types of\n"
    "                           the newer engine releases (ssf, png ...; never hak) to the fixed one\n"
    "  -h, --help               show this help\n"
    "\n"
    "Exit status: 0 written; 1 refused or failed (told on standard error); 2 usage error.\n";

int RunCreate(const TParsedArgs& args) {
  const std::string& out = args.Positional[0];
  const std::string description = DescriptionOption(args, "create").value_or(std::string());
  RefuseExistingOutput(out, args.Has("force"));

  archive::THAKFile pack;
  pack.Types = TypesOf(args);
  TCliPrompter prompter;
  pack.Description = description;
  bool refused = false;
  for (auto file = args.Positional.begin() + 1; file != args.Positional.end(); ++file) {
    const archive::TInjectOutcome outcome = pack.InjectFile(*file, prompter);
    if (outcome == archive::TInjectOutcome::Vanished) PrintMessage(FileDoesNotExistMessage(*file));
    if (outcome != archive::TInjectOutcome::Added) refused = true;
  }
  if (refused) {
    PrintMessage("Nothing was written.");
    return kExitFailed;
  }

  // Written as the combine writes: beside OUT, so a directory that cannot take it is told at once and
  // nothing is left elsewhere.
  TProgressLine progress("create");
  TReplacingOutput output(out);
  pack.WritePackTo(output.File(), progress.Watcher());
  output.Commit();
  return kExitOk;
}

}  // namespace

const TCommand kCreateCommand{
    .Name = "create",
    .Synopsis = "create OUT FILE... [OPTIONS]",
    .Summary = "write a new pack OUT from loose files",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"OUT", "FILE"},
    .OptionalPositionals = kAnyNumber,
    .Run = RunCreate,
};

}  // namespace tarnwick::cli
