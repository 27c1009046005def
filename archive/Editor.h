// The editor window's logic: its fields, its button states and what each button does.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "archive/HAKFile.h"
#include "format/ResTypes.h"
#include "prompt/Prompter.h"
#include "prompt/SharedTexts.h"
#include "prompt/WriteWindow.h"

namespace tarnwick::archive {

inline constexpr char kEditorCaption[] = "ZEZ Ororur";
inline constexpr char kDeleteQuestion[] = "Are you sure you want to remove the selected file(s) from the HAK file?";
inline constexpr char kDirectoryDoesNotExist[] = "ERROR: The specified directory doesn't exist.";
inline constexpr char kExtracted[] = "The selected files have been extracted to: ";
inline constexpr char kInjectFinished[] = "Finished injecting files.";
inline constexpr char kSelectTargetDirectory[] = "Select Target Directory";
// Follows kExtracted and the directory when some resources could not be written, one line each.
inline constexpr char kNotExtracted[] = "These files could not be extracted:";

// What the editor tells after an extraction was cancelled: how many of the files asked for were
// placed, and where.
std::string ExtractionCancelledMessage(std::size_t placed, std::size_t asked, const std::string& directory);

// The offer to open what is sound of a damaged pack, after the reader's refusal.
inline constexpr char kSalvageQuestion[] =
    "Open the resources that are sound? The pack is not changed: what is opened can be written to a new pack with "
    "Save As.";
// Follows kSalvageLeftIntro with one line for each resource, or run of them, that was left out.
inline constexpr char kSalvageLeftIntro[] = "These resources were left out of the damaged pack:";
// Why an edit or a save is refused for what was opened of a damaged pack.
inline constexpr char kSalvagedReadOnly[] =
    "ERROR: This is what is sound of a damaged pack: it is not changed, and is written only to a new pack with Save "
    "As.";

// "Saved as: PATH" after Save As.
inline constexpr char kSavedAs[] = "The pack has been saved as: ";

// Save As's dialog: the pack's kind first ("MOD Pack|*.MOD"), then the family's and all files; the
// default extension is the kind's.
TFileDialog SaveAsDialog(std::string_view fileType);

// The injection dialog's filter for the types of `table`: "All Files|*.*", then "EXT|*.ext" for each
// row in the table's order, except that DLG stands right after 2DA, where the dialog has always
// listed it, and that a HAK pack's own type, which is never injected, is not offered.
std::string InjectionFilter(std::span<const TResTypeRow> table);

// The editor's open dialog is OpenFamilyPackDialog.
// "Select File(s) to Inject", InjectionFilter of the rows of `types`.
TFileDialog InjectionDialog(const TTypeTable& types);

struct TEditorButtons {
  bool EditDesc = false, Inject = false, Extract = false, Rename = false, Delete = false, Apply = false;
};

// After a handler: whether the list must be refilled from HAKFile, which lines to select then, and
// the message that ends the handler. The message is to stand in front of the window as the handler
// left it, so the window shows the list and the buttons first and then has the editor tell it
// (TEditor::ShowMessage).
struct TListUpdate {
  bool Refill = false;
  std::vector<std::size_t> Select;
  std::string Message = {};  // empty: none
  TMessageKind MessageKind = TMessageKind::Information;
};

// Selections are the selected line indices in ascending order.
class TEditor {
 public:
  TEditor(IPrompter& prompter, IWriteWindow* window);  // a fresh, seeded archive object

  THAKFile HAKFile;
  TEditorButtons Buttons;
  bool Busy = false;
  // Opens the base game's key files too, read-only (THAKFile::LoadKey): every action that would
  // change or write the pack is then refused with KeyReadOnlyMessage. Off, a key file is refused
  // as any file that is not a pack.
  bool OpensKeys = false;
  // After a pack is refused as damaged, offers to open what is sound of it (THAKFile::LoadSalvaged)
  // and tells what was left out; what is opened so is only read, and written only by Save As.
  bool OffersSalvage = false;
  // What is open is what was sound of a damaged pack.
  bool Salvaged() const { return salvaged_; }

  // What FileField and DescField show (UTF-8).
  std::string FileFieldText() const;
  std::string DescFieldText() const;

  // A pack that cannot be opened throws TFileError; the archive object is empty and the buttons off
  // by then, so the window shows the object as it is, whatever the handler's outcome. A file that is
  // not a valid pack leaves the window empty and ends with kNotValidHAKMessage, then a blank line and
  // the reader's reason, as an error. A path that cannot be looked at (a folder the user may not
  // enter) throws TFileError too, rather than being told as no file.
  TListUpdate BrowseButtonClick();
  // Opens `path` as Browse does after its dialog (the save question first when there are changes).
  TListUpdate OpenPack(const std::string& path);
  void EditDescButtonClick();
  void FileListBoxClick(const std::vector<std::size_t>& selected);
  TListUpdate RenameButtonClick(const std::vector<std::size_t>& selected);
  TListUpdate DeleteButtonClick(const std::vector<std::size_t>& selected);
  // Tells where the files went; when some could not be written, a warning that adds which and why.
  // An extraction refused as a whole (the pack changed on disk, no room) is one error message.
  void ExtractButtonClick(const std::vector<std::size_t>& selected);
  TListUpdate InjectButtonClick();
  // Injects the given files as Inject does after its dialog; the update ends with
  // "Finished injecting files.".
  TListUpdate InjectFiles(const std::vector<std::string>& paths);
  // Names the records by `types` from now on and judges injected files by it; the list is named
  // anew with the lines `selected` still selected.
  TListUpdate SetTypeTable(const TTypeTable& types, const std::vector<std::size_t>& selected);
  // Tells the message that ends a handler's update, if it has one.
  void ShowMessage(const TListUpdate& update);
  void ApplyButtonClick();
  // Save As: asks where (a save dialog for the pack's kind), writes the pack with its edits there so
  // that it appears only when complete, and opens what was written; the pack it came from stays as
  // it was. The open pack's own path is an Apply. Refused, with the message Apply gives, when an
  // injected file is gone; a cancel of the write leaves the target as it was and the edits here.
  TListUpdate SaveAsClick();
  bool FormCloseQuery();  // false: refuse to close

 private:
  // The save question before another pack is opened; false when the user cancelled.
  bool AskToSaveFirst();
  TSaveOutcome Save();
  TListUpdate LoadChosen(const std::string& path);
  // True, and the refusal told, when the open pack is only read (a key file, what was sound of a
  // damaged pack); `saveAs`: Save As, which writes a salvage elsewhere.
  bool RefusedReadOnly(bool saveAs = false);
  // The offer of a salvage after the pack at `path` was refused; the update of the window.
  TListUpdate OfferSalvage(const std::string& path);
  bool salvaged_ = false;

  IPrompter& prompter_;
  IWriteWindow* window_;
  // Set once files were chosen for injection into the open pack; until then Inject starts in the
  // pack's folder.
  bool injectFolderChosen_ = false;
};

}  // namespace tarnwick::archive
