// tarnwick-cli extract: writes resources of a pack into a directory as loose files.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "archive/Editor.h"
#include "archive/HAKFile.h"
#include "archive/KeyPack.h"
#include "cli/PackOptions.h"
#include "cli/ProgressLine.h"
#include "format/Salvage.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

// Writes chosen resources of a pack into an existing directory as loose files. RunExtract loads
// the pack, Chosen turns the patterns into record indexes, and ExtractEntries writes those records
// and reports each result through a callback. Problems with single resources or patterns gather in
// `failures` through loading, choosing and writing, and are told together at the end with
// kExitFailed. What stops the whole run is thrown instead.
constexpr TOptionSpec kOptions[] = {{"salvage"}};

// The sentence begun just before the #ifdef is finished in both branches, so a change to its start
// has to fit both endings.
const std::string kHelp =
    "Usage: tarnwick-cli extract PACK DIR [PATTERN ...] [--salvage]\n"
    "\n"
    "Writes every resource of the HAK pack PACK, or only those whose file name NAME.EXT matches a\n"
    "PATTERN, into the existing directory DIR as loose files named NAME.EXT, replacing files of\n"
    "that name, and prints the path of each file written, one a line. Resources are named as list\n"
    "shows them; letter case is ignored. In a PATTERN \"*\" stands for any run of characters and\n"
    "\"?\" for one (quote it, so that the shell does not expand it); a PATTERN without them is one\n"
    "file name. Files are written pattern by pattern, in the order given.\n"
    "When the pack holds two resources of one file name, only the first is written (a name given\n"
    "picks it); the others are reported when all resources or a pattern would take them.\n"
    "PACK may be a key file of the base game, read with its BIFs as one pack.\n"
    "\n"
    "Nothing is ever written outside DIR: a resource whose name holds \"/\" or \"\\\", or is \".\" or\n"
    "\"..\", is not written. A file of the same name in DIR is replaced as a whole (a link there is\n"
#ifdef _WIN32
    "replaced, not followed) and keeps its attributes and access rights; a file with the read-only\n"
    "attribute is not replaced. Nothing at all is written when PACK has changed on disk since its\n"
    "lists were read, or when the files would not fit in the free space of DIR's drive (both sizes\n"
    "are told).\n"
#else
    "replaced, not followed) and keeps its permission bits, owner and group. Nothing at all is\n"
    "written when PACK has changed on disk since its lists were read, or when the files would not\n"
    "fit in the free space of DIR's file system (both sizes are told).\n"
#endif
    "\n"
    "Options:\n"
    "  --salvage   take what can be taken out of a damaged pack: each resource whose entries and\n"
    "              bytes lie inside the file; the others are told with the reason, as resources\n"
    "              that could not be written\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 every file written; 1 PACK cannot be read or is not a valid HAK pack, DIR does\n"
    "not exist, PACK changed or DIR has no room (nothing written), or a PATTERN matched no\n"
    "resource or some resource could not be written (told on standard error; the others are still\n"
    "written); 2 usage error.\n";

// Decides two things in Chosen: a plain name stops at its first match, while a glob goes through
// all records and reports the repeats it meets.
bool IsGlob(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// The records to extract: all in key-list order, or those the patterns match, pattern by pattern
// in the order given and each pattern's matches in key-list order, none twice. Of two records with
// the same file name only the first is taken, so that one never silently replaces the other's
// file; a later one that all records or a glob would take goes to `failures`, as do patterns that
// match no record.
std::vector<int> Chosen(const archive::THAKFile& pack, const std::vector<std::string>& patterns,
                        std::vector<std::string>& failures) {
  // Holds 0 to n-1, so that position i in `repeated` is also record i; the loops below rely on
  // that.
  std::vector<int> all(pack.Records.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  const std::vector<bool> repeated = pack.RepeatedFileNames(all);
  auto repeatFailure = [&](std::size_t i) {
    failures.push_back(pack.ShownFileName(i) + ": an earlier resource of the pack has the same file name");
  };
  std::vector<int> chosen;
  if (patterns.empty()) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (repeated[i])
        repeatFailure(i);
      else
        chosen.push_back(all[i]);
    }
    return chosen;
  }
  // Upper-cased once up front, since each pattern may walk the whole list; this is how letter case
  // is ignored.
  std::vector<std::string> upperNames(pack.Records.size());
  for (std::size_t i = 0; i < upperNames.size(); ++i)
    upperNames[i] = ToUpperAscii(ResourceFileName(pack.Records[i].ResRef, pack.Records[i].ResType, pack.Types));
  // Marks records already chosen or already reported as repeats, so that overlapping patterns
  // neither write nor report one twice. With a.mdl and b.mdl in the pack, "*.mdl" takes both and a
  // following "a.*" adds nothing.
  std::vector<bool> taken(pack.Records.size(), false);
  for (const std::string& pattern : patterns) {
    const TNamePattern matcher(pattern);
    const bool glob = IsGlob(pattern);
    bool matched = false;
    for (std::size_t i = 0; i < upperNames.size(); ++i) {
      if (!matcher.Matches(upperNames[i])) continue;
      // Set before the test of `taken`: a pattern whose matches were all taken by earlier ones did
      // match, and must not be reported as matching nothing.
      matched = true;
      if (taken[i]) {
        if (!glob) break;
        continue;
      }
      // With records sword.mdl, shield.mdl, sword.mdl, the glob "s*.mdl" chooses 0 and 1 and
      // reports 2. The plain name "sword.mdl" chooses 0 and stops there, so the repeat is not
      // reported.
      if (repeated[i]) {
        if (glob) {
          taken[i] = true;
          repeatFailure(i);
        }
        continue;
      }
      taken[i] = true;
      chosen.push_back(all[i]);
      if (!glob) break;  // a name names one file: the first resource of that name
    }
    // Counts as a failure, so one mistyped pattern makes the exit status kExitFailed although the
    // resources of the others are written.
    if (!matched)
      failures.push_back(pattern + (glob ? ": no resource of the pack matches it"
                                         : ": there is no resource of that name in the pack"));
  }
  return chosen;
}

int RunExtract(const TParsedArgs& args) {
  const std::string& packPath = args.Positional[0];
  const std::string& directory = args.Positional[1];
  const std::vector<std::string> patterns(args.Positional.begin() + 2, args.Positional.end());

  archive::THAKFile pack;
  pack.Types = TypesOf(args);
  // Only LoadSalvaged fills this; it stays empty for a key file or a pack loaded in the plain way.
  std::vector<TLeftResources> left;
  // Tested first, because a key file has a loader of its own and cannot be combined with
  // --salvage.
  if (archive::IsKeyFile(PathFromUtf8(packPath))) {
    if (args.Has("salvage"))
      throw TFailure("\"" + VisibleText(packPath) +
                     "\" is a key file of the base game: --salvage takes a damaged pack, a key is read whole or not at "
                     "all");
    if (!pack.LoadKey(packPath)) throw TFailure(NotValidPackMessage(packPath, pack.LoadFailure()));
  } else if (args.Has("salvage") ? !pack.LoadSalvaged(packPath, left) : !pack.LoadFromFile(packPath)) {
    throw TFailure(NotValidPackMessage(packPath, pack.LoadFailure()));
  }
  std::error_code error;
  // With the error_code overload a failed check does not throw but gives false, so a directory
  // that cannot be examined gets the same message as a missing one.
  if (!std::filesystem::is_directory(PathFromUtf8(directory), error)) throw TFailure(archive::kDirectoryDoesNotExist);

  std::vector<std::string> failures;
  // Resources lost in salvaging go in first and whatever the patterns ask for, so a salvage that
  // leaves anything behind ends in kExitFailed even when all chosen files are written.
  for (const TLeftResources& one : left) failures.push_back(LeftText(one, pack.Types));
  const std::vector<int> chosen = Chosen(pack, patterns, failures);

  // The paths written are printed once the progress line has ended, so the two never mix.
  std::vector<bool> written(chosen.size(), false);
  // Declared outside the block because it is read after it; the block itself ends the life of
  // `progress` before anything is printed.
  archive::TExtractSummary summary;
  {
    TProgressLine progress("extract");
    summary = pack.ExtractEntries(
        chosen, directory,
        [&](std::size_t position, const archive::TExtractResult& result) {
          // `position` counts within `chosen`, not within the pack: if `chosen` is {4, 7},
          // position 1 stands for record 7. That is why the name below is looked up through
          // `chosen`.
          written[position] = result.Written;
          if (!result.Written)
            failures.push_back(pack.ShownFileName(static_cast<std::size_t>(chosen[position])) + ": " + result.Reason);
        },
        progress.Watcher());
  }
  // Thrown after the block, so the message does not mix with the progress line. The failures
  // gathered so far are not told then, as the throw skips the report below.
  if (summary.Refusal != archive::TExtractRefusal::None) throw TFailure(summary.Message);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    // Passed over silently here, since the callback has already put the reason in `failures`.
    if (!written[i]) continue;
    const std::string name = pack.ShownFileName(static_cast<std::size_t>(chosen[i]));
    Print(VisibleText(PathBelow(directory, PathFromUtf8(name))) + "\n");
  }
  // Also the result when there was nothing to do, such as an empty pack without patterns.
  if (failures.empty()) return kExitOk;

  std::string text = archive::kNotExtracted;
  for (const std::string& failure : failures) text += "\n" + failure;
  // Comes before the message, so that the paths printed above are dealt with before the report of
  // failures goes out.
  FinishOutput();
  PrintMessage(text);
  return kExitFailed;
}

// PACK and DIR; the PATTERNs are of resource names.
bool NamesFiles(std::span<const std::string>, std::size_t index) { return index < 2; }

}  // namespace

// RunExtract uses Positional[0], Positional[1] and begin() + 2 without a check and counts on the
// two names required here. Any number of patterns may follow, and none means all resources.
const TCommand kExtractCommand{
    .Name = "extract",
    .Synopsis = "extract PACK DIR [PATTERN ...]",
    .Summary = "write resources of PACK into DIR as loose files",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"PACK", "DIR"},
    .OptionalPositionals = kAnyNumber,
    .Run = RunExtract,
    .NamesFiles = NamesFiles,
};

}  // namespace tarnwick::cli
