// tarnwick-cli edit: description, injection, deletion and renaming of one pack, saved as the
// editor's Apply saves.
#include <optional>
#include <string>
#include <vector>

#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "archive/HAKFile.h"
#include "archive/KeyPack.h"
#include "cli/PackOptions.h"
#include "cli/ProgressLine.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

// Applies a list of edits to one pack in memory and saves it once at the end. Edits turns the
// command line into TEdit values, RunEdit loads the pack and sets the rules, and Apply carries out
// one edit at a time, with Find resolving the names for deletions and renames. A refused edit ends
// the run before SaveChanges is reached, so nothing of the earlier edits gets to disk. The edits
// work on the same records, so a later one sees what earlier ones did, and the name index they
// share must be dropped when a name goes or changes.
constexpr TOptionSpec kOptions[] = {
    kDescriptionOption,     kDescriptionFileOption, {"inject", true, true}, {"replace", true, true},
    {"delete", true, true}, {"rename", true, true}, kCompressOption,        {"strict"},
};

// kExtendedTypesHelp is made a std::string because `+` needs one on at least one side to join the
// literals around it.
const std::string kHelp =
    "Usage: tarnwick-cli edit PACK [--description TEXT | --description-file FILE] [--inject FILE]...\n"
    "           [--replace FILE]... [--delete NAME.EXT]... [--rename NAME.EXT=NEWNAME]...\n"
    "           [--compress none|zstd] [--strict]\n"
    "\n"
    "Applies the edits to the pack PACK in the order given, by the editor's rules, then saves\n"
    "the pack as the editor's Apply does, in PACK's own type and version (an E1.0 pack's resources\n"
    "keep their stored bytes): the new pack is written to a temporary file in the\n"
    "system's temporary directory (TMPDIR) that then replaces PACK. Resources are named as list\n"
    "shows them (letter case ignored); when the pack holds two of one name, the first is meant.\n"
    "If any edit is refused, nothing is saved and PACK stays as it was. Without any edit there is\n"
    "nothing to do: PACK is read, not written.\n"
    "\n"
    "Options:\n"
    "  --description TEXT       new description (UTF-8, stored as windows-1252)\n"
    "  --description-file FILE  new description: FILE's bytes as they are (CRs are removed)\n"
    "  --inject FILE            add the loose file FILE: its name without the extension must be\n"
    "                           1 to 16 characters long, the extension a known resource type, and\n"
    "                           the pack may not hold that name and type yet; NAME.NUMBER (as\n"
    "                           extract names a type the table does not know) is that type number\n"
    "  --replace FILE           put the bytes of FILE in the place of the resource of its name and\n"
    "                           type (judged as --inject judges it); the resource keeps its place\n"
    "                           and its name as stored\n"
    "  --delete NAME.EXT        remove the resource NAME.EXT\n"
    "  --rename NAME.EXT=NEWNAME\n"
    "                           rename NAME.EXT to NEWNAME (1 to 16 characters, not in use by\n"
    "                           another resource of its type; letter case alone changes nothing;\n"
    "                           the argument is split at its first \"=\")\n"
    "  --compress METHOD        for an E1.0 PACK: how injected files are stored, none or zstd\n"
    "                           (without it, as most of the pack's resources are)\n"
    "  --strict                 refuse, instead of warning of, a name injected or given with\n"
    "                           characters outside ASCII, which some readers refuse\n"
    + std::string(kExtendedTypesHelp) +
    "              and judge the extensions of injected files by it (ssf, png ...; never hak)\n" +
    "  -h, --help               show this help\n"
    "\n"
    "A PACK that is read-only or cannot be replaced is not: the message names the temporary file\n"
    "that holds the new pack, and says why. A PACK that another program (or another edit) rewrote\n"
    "while this one ran is neither read nor replaced: nothing is saved.\n"
    "Exit status: 0 saved, or nothing to save; 1 refused or failed (told on standard error; a\n"
    "refused edit leaves PACK untouched); 2 usage error.\n";

enum class TEditKind { Description, Inject, Replace, Delete, Rename };

// A Description edit leaves both strings empty: its text is read once in RunEdit and handed to
// Apply separately.
struct TEdit {
  TEditKind Kind;
  std::string Target;   // a file to inject, or the resource's NAME.EXT
  std::string NewName;  // of a rename
};

// The edits in command-line order; a malformed --rename is a usage error.
std::vector<TEdit> Edits(const TParsedArgs& args) {
  std::vector<TEdit> edits;
  // Order decides the result: with sword.mdl in the pack, --delete sword.mdl before --inject
  // sword.mdl frees the name in time, while the reverse order is refused because the name is still
  // in use.
  for (const auto& [option, value] : args.InOrder()) {
    if (option == "inject") {
      edits.push_back({TEditKind::Inject, value, {}});
    } else if (option == "replace") {
      edits.push_back({TEditKind::Replace, value, {}});
    } else if (option == "delete") {
      edits.push_back({TEditKind::Delete, value, {}});
    } else if (option == "rename") {
      // The first "=" splits, so "a.mdl=b=c" renames a.mdl to "b=c". A missing "=" or an empty
      // NAME.EXT is a usage error; an empty new name passes here and is left to the rename itself.
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0)
        throw TUsageError("--rename takes NAME.EXT=NEWNAME, not \"" + value + "\"", "edit");
      edits.push_back({TEditKind::Rename, value.substr(0, equals), value.substr(equals + 1)});
    } else if (option == kDescriptionOption.Name || option == kDescriptionFileOption.Name) {
      // Only the edit's place in the order is recorded. Options that match no branch, such as
      // --compress and --strict, are no edits and are read in RunEdit.
      edits.push_back({TEditKind::Description, {}, {}});
    }
  }
  return edits;
}

// The first record that `name` names, or nothing after telling the user.
std::optional<int> Find(const archive::THAKFile& pack, const std::string& name) {
  // Runs in record order, so the first of two resources with one name wins. The index returned
  // holds only while the records stay as they are; Apply uses it at once and looks it up anew for
  // each edit.
  for (std::size_t i = 0; i < pack.Records.size(); ++i)
    if (NamesResource(name, pack.Records[i].ResRef, pack.Records[i].ResType, pack.Types)) return static_cast<int>(i);
  PrintMessage("ERROR: There is no resource named \"" + name + "\" in the HAK file.");
  return std::nullopt;
}

// Applies one edit to the archive object; false when it was refused (the user has been told why).
// `names`, once made, holds the records' names for the injections; a deletion or rename drops it,
// to be made anew by the next injection.
bool Apply(archive::THAKFile& pack, const TEdit& edit, const std::string& description,
           const archive::TInjectRules& rules, TCliPrompter& prompter, std::optional<archive::TNameIndex>& names) {
  switch (edit.Kind) {
    case TEditKind::Description:
      // The field is assigned directly, so Modified has to be set by hand; the other kinds of edit
      // go through methods of the pack.
      pack.Description = description;
      pack.Modified = true;
      return true;
    case TEditKind::Inject:
    case TEditKind::Replace: {
      // Made at the first injection and shared by those that follow, so a long run of --inject
      // does not index all records each time. It is not dropped after an injection, so InjectFile
      // has to keep it in step with the record it adds. A replacement does not use it.
      if (edit.Kind == TEditKind::Inject && !names) names.emplace(pack.Records);
      const archive::TInjectOutcome outcome = edit.Kind == TEditKind::Inject
                                                  ? pack.InjectFile(edit.Target, prompter, rules, *names)
                                                  : pack.ReplaceFile(edit.Target, prompter, rules);
      // Apply promises that the user knows why an edit was refused, and this outcome is told here.
      if (outcome == archive::TInjectOutcome::Vanished) PrintMessage(FileDoesNotExistMessage(edit.Target));
      return outcome == archive::TInjectOutcome::Added;
    }
    case TEditKind::Delete: {
      const std::optional<int> index = Find(pack, edit.Target);
      if (!index) return false;
      pack.DeleteEntry(*index);
      // Without this, a later injection under the deleted name would be checked against a name
      // that is gone.
      names.reset();
      return true;
    }
    case TEditKind::Rename: {
      const std::optional<int> index = Find(pack, edit.Target);
      if (!index) return false;
      // Only a name that fits windows-1252 but not ASCII is handled here, such as one with "é". A
      // name that does not fit at all gives no `stored` value and goes on to RenameEntry unwarned.
      if (const std::optional<std::string> stored = Utf8ToCp1252(edit.NewName); stored && !archive::IsAscii(*stored)) {
        if (rules.NonAscii == archive::TInjectRules::TNonAscii::Refused) {
          PrintMessage(archive::NonAsciiNameRefusal(edit.NewName));
          return false;
        }
        PrintMessage(archive::NonAsciiNameWarning(edit.NewName));
      }
      // RenameEntry has no parameter for the new name and gets it through the prompter, so it must
      // be set before the call.
      prompter.SetInput(edit.NewName);
      const archive::TRenameOutcome outcome = pack.RenameEntry(*index, prompter);
      if (outcome == archive::TRenameOutcome::Renamed) names.reset();
      // Unchanged counts as success, so a rename that alters nothing does not stop the edits after
      // it; the index stays valid too, as no name changed.
      return outcome == archive::TRenameOutcome::Renamed || outcome == archive::TRenameOutcome::Unchanged;
    }
  }
  // Each case above returns, so this is reached only for a value outside the enumerators.
  return false;
}

int RunEdit(const TParsedArgs& args) {
  const std::string& path = args.Positional[0];
  // Parsed before the pack is opened, so a malformed --rename is told without reading PACK.
  const std::vector<TEdit> edits = Edits(args);
  // The empty fallback goes unused: without a description option there is no Description edit to
  // apply it.
  const std::string description = DescriptionOption(args, "edit").value_or(std::string());

  archive::THAKFile pack;
  pack.Types = TypesOf(args);
  if (!pack.LoadFromFile(path)) {
    // Tested only after loading has failed, to give a key file its own message in place of the
    // general one.
    if (archive::IsKeyFile(PathFromUtf8(path))) throw TFailure(archive::KeyReadOnlyMessage(path));
    throw TFailure(NotValidPackMessage(path, pack.LoadFailure()));
  }
  if (const std::optional<TCompression> compress = CompressOption(args, "edit")) {
    // The version is known only from the loaded pack, so this usage error cannot come earlier; it
    // still comes before any edit.
    if (pack.Format.Version != TPackVersion::E10)
      throw TUsageError("--compress is for E1.0 packs: only they hold compressed resources", "edit");
    pack.CompressInjected = compress;
  }
  TCliPrompter prompter;
  archive::TInjectRules rules;
  rules.NumberedTypes = true;
  rules.ReadAsFound = true;
  // Serves renames as well as injected files: Apply reads the same rule in its Rename case.
  rules.NonAscii =
      args.Has("strict") ? archive::TInjectRules::TNonAscii::Refused : archive::TInjectRules::TNonAscii::Warned;
  std::optional<archive::TNameIndex> names;
  for (const TEdit& edit : edits) {
    // If the second of three edits is refused, the first is lost with the pack in memory and the
    // third is never tried.
    if (!Apply(pack, edit, description, rules, prompter, names)) {
      PrintMessage("No changes were saved.");
      return kExitFailed;
    }
  }

  TProgressLine progress("edit");
  // Also reached without any edits; the outcome NothingToSave then counts as success.
  const archive::TSaveOutcome outcome =
      pack.SaveChanges({.Prompter = prompter, .Progress = progress.Watcher(), .OfferOtherName = false});
  const bool saved = outcome == archive::TSaveOutcome::Saved || outcome == archive::TSaveOutcome::NothingToSave;
  return saved ? kExitOk : kExitFailed;
}

}  // namespace

// RunEdit reads Positional[0] without a check and counts on the one PACK required here.
const TCommand kEditCommand{
    .Name = "edit",
    .Synopsis = "edit PACK [OPTIONS]",
    .Summary = "change the description and resources of PACK and save it",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"PACK"},
    .OptionalPositionals = 0,
    .Run = RunEdit,
};

}  // namespace tarnwick::cli
