// tarnwick-cli extract: writes resources of a pack into a directory as loose files.
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "archive/Editor.h"
#include "archive/HAKFile.h"
#include "cli/PackOptions.h"
#include "cli/ProgressLine.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

constexpr char kHelp[] =
    "Usage: tarnwick-cli extract PACK DIR [NAME.EXT ...]\n"
    "\n"
    "Writes every resource of the HAK pack PACK, or only those named, into the existing directory\n"
    "DIR as loose files named NAME.EXT, replacing files of that name, and prints the path of each\n"
    "file written, one a line. Resources are named as list shows them; letter case is ignored.\n"
    "When the pack holds two resources of one file name, only the first is written (a name given\n"
    "picks it); the others are reported.\n"
    "\n"
    "Nothing is ever written outside DIR: a resource whose name holds \"/\" or \"\\\", or is \".\" or\n"
    "\"..\", is not written. A file of the same name in DIR is replaced as a whole (a link there is\n"
    "replaced, not followed) and keeps its permission bits, owner and group. Nothing at all is\n"
    "written when PACK has changed on disk since its lists were read, or when the files would not\n"
    "fit in the free space of DIR's file system (both sizes are told).\n"
    "\n"
    "Options:\n"
    "  --extended-types\n"
    "              name types by the extended table, which adds the types of the newer\n"
    "              engine releases (2060 ssf, 2080 png ...) to the fixed one\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 every file written; 1 PACK cannot be read or is not a valid HAK pack, DIR does\n"
    "not exist, PACK changed or DIR has no room (nothing written), or some resource was not in the\n"
    "pack or could not be written (told on standard error; the others are still written);\n"
    "2 usage error.\n";

// The records to extract: all in key-list order, or the ones named, in the order named. Of two
// records with the same file name only the first is taken, so that one never silently replaces
// the other's file; the later ones, and names that match no record, go to `failures`.
std::vector<int> Chosen(const archive::THAKFile& pack, const std::vector<std::string>& names,
                        std::vector<std::string>& failures) {
  if (names.empty()) {
    std::vector<int> chosen(pack.Records.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = static_cast<int>(i);
    const std::vector<bool> repeated = pack.RepeatedFileNames(chosen);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (repeated[i])
        failures.push_back(pack.FileName(i) + ": an earlier resource of the pack has the same file name");
      else
        chosen[kept++] = chosen[i];
    }
    chosen.resize(kept);
    return chosen;
  }
  std::unordered_map<std::string, int> firstNamed;  // upper-cased name given -> its first record
  for (const std::string& name : names) firstNamed.try_emplace(ToUpperAscii(name), -1);
  for (std::size_t i = 0; i < pack.Records.size(); ++i) {
    auto found = firstNamed.find(ToUpperAscii(pack.FileName(i)));
    if (found != firstNamed.end() && found->second < 0) found->second = static_cast<int>(i);
  }
  std::vector<int> chosen;
  for (const std::string& name : names) {
    const int index = firstNamed.at(ToUpperAscii(name));
    if (index < 0)
      failures.push_back(name + ": there is no resource of that name in the pack");
    else
      chosen.push_back(index);
  }
  return chosen;
}

int RunExtract(const TParsedArgs& args) {
  const std::string& packPath = args.Positional[0];
  const std::string& directory = args.Positional[1];
  const std::vector<std::string> names(args.Positional.begin() + 2, args.Positional.end());

  archive::THAKFile pack;
  pack.Types = TypesOf(args);
  if (!pack.LoadFromFile(packPath)) throw TFailure(NotValidPackMessage(packPath, pack.LoadFailure()));
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) throw TFailure(archive::kDirectoryDoesNotExist);

  std::vector<std::string> failures;
  const std::vector<int> chosen = Chosen(pack, names, failures);

  // The paths written are printed once the progress line has ended, so the two never mix.
  std::vector<bool> written(chosen.size(), false);
  archive::TExtractSummary summary;
  {
    TProgressLine progress("extract");
    summary = pack.ExtractEntries(
        chosen, directory,
        [&](std::size_t position, const archive::TExtractResult& result) {
          written[position] = result.Written;
          if (!result.Written)
            failures.push_back(pack.FileName(static_cast<std::size_t>(chosen[position])) + ": " + result.Reason);
        },
        progress.Watcher());
  }
  if (summary.Refusal != archive::TExtractRefusal::None) throw TFailure(summary.Message);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (!written[i]) continue;
    const std::string name = pack.FileName(static_cast<std::size_t>(chosen[i]));
    Print(VisibleText((std::filesystem::path(directory) / name).string()) + "\n");
  }
  if (failures.empty()) return kExitOk;

  std::string text = archive::kNotExtracted;
  for (const std::string& failure : failures) text += "\n" + failure;
  FinishOutput();
  PrintMessage(text);
  return kExitFailed;
}

}  // namespace

const TCommand kExtractCommand{
    .Name = "extract",
    .Synopsis = "extract PACK DIR [NAME.EXT ...]",
    .Summary = "write resources of PACK into DIR as loose files",
    .Help = kHelp,
    .Options = {},
    .PositionalNames = {"PACK", "DIR"},
    .OptionalPositionals = kAnyNumber,
    .Run = RunExtract,
};

}  // namespace tarnwick::cli
