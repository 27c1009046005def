// tarnwick-cli extract: writes resources of a pack into a directory as loose files.
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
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
    "replaced, not followed).\n"
    "\n"
    "Options:\n"
    "  --extended-types\n"
    "              name types by the extended table, which adds the types of the newer\n"
    "              engine releases (2060 ssf, 2080 png ...) to the fixed one\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 every file written; 1 PACK cannot be read or is not a valid HAK pack, DIR does\n"
    "not exist, or some resource was not in the pack or could not be written (told on standard\n"
    "error; the others are still written); 2 usage error.\n";

// The records to extract: all in key-list order, or the ones named, in the order named. Of two
// records with the same file name only the first is taken, so that one never silently replaces
// the other's file; the later ones, and names that match no record, go to `failures`.
std::vector<int> Chosen(const archive::THAKFile& pack, const std::vector<std::string>& names,
                        std::vector<std::string>& failures) {
  std::vector<int> chosen;
  if (names.empty()) {
    chosen.reserve(pack.Records.size());
    std::unordered_set<std::string> seen;
    seen.reserve(pack.Records.size());
    for (std::size_t i = 0; i < pack.Records.size(); ++i) {
      const archive::tHAKFileRecord& record = pack.Records[i];
      std::string name = Cp1252ToUtf8(ResourceFileName(record.ResRef, record.ResType, pack.Types));
      if (seen.insert(name).second)
        chosen.push_back(static_cast<int>(i));
      else
        failures.push_back(name + ": an earlier resource of the pack has the same file name");
    }
    return chosen;
  }
  std::unordered_map<std::string, int> byName;  // upper-cased listed name -> its first record
  byName.reserve(pack.Records.size());
  for (std::size_t i = 0; i < pack.Records.size(); ++i) {
    const archive::tHAKFileRecord& record = pack.Records[i];
    const std::string name = Cp1252ToUtf8(ResourceFileName(record.ResRef, record.ResType, pack.Types));
    byName.try_emplace(ToUpperAscii(name), static_cast<int>(i));
  }
  for (const std::string& name : names) {
    auto found = byName.find(ToUpperAscii(name));
    if (found == byName.end())
      failures.push_back(name + ": there is no resource of that name in the pack");
    else
      chosen.push_back(found->second);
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

  std::vector<archive::TExtractResult> results;
  {
    TProgressLine progress("extract");
    results = pack.ExtractEntries(chosen, directory, progress.Watcher());
  }
  std::string written;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].Written) {
      written += VisibleText(results[i].Target.string());
      written += '\n';
      continue;
    }
    const archive::tHAKFileRecord& record = pack.Records[static_cast<std::size_t>(chosen[i])];
    failures.push_back(Cp1252ToUtf8(ResourceFileName(record.ResRef, record.ResType, pack.Types)) + ": " + results[i].Reason);
  }
  Print(written);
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
