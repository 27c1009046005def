// The editor window's handlers as plain logic: what each button does to the archive object, the
// button states afterwards and the list selection the window shows.
#include "archive/Editor.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/KeyPack.h"
#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"

namespace tarnwick::archive {
namespace {

// The refusal of a pack the reader would not take: the one line as ever, then why.
std::string NotValidHAKMessage(const std::string& reason) {
  if (reason.empty()) return kNotValidHAKMessage;
  return std::string(kNotValidHAKMessage) + "\r\n\r\n" + VisibleText(reason);
}

}  // namespace

std::string ExtractionCancelledMessage(std::size_t placed, std::size_t asked, const std::string& directory) {
  return "The extraction was cancelled: " + std::to_string(placed) + " of " + std::to_string(asked) +
         (asked == 1 ? " file was" : " files were") + " extracted to:\r\n" + directory;
}

TFileDialog SaveAsDialog(std::string_view fileType) {
  std::string kind(fileType);
  while (!kind.empty() && kind.back() == ' ') kind.pop_back();
  if (kind.empty()) kind = "HAK";
  std::string lower = kind;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  TFileDialog dialog;
  dialog.Name = "SaveAsDialog";
  dialog.Title = "Save Pack As";
  std::string family = FamilyFilter();
  family = family.substr(family.find('|', family.find('|') + 1) + 1);  // without its HAK entry
  dialog.Filter = kind + " Pack|*." + lower + "|" + family;
  dialog.DefaultExt = kind;
  dialog.ConfirmOverwrite = true;
  return dialog;
}

std::string InjectionFilter(std::span<const TResTypeRow> table) {
  auto has = [&](std::string_view ext) {
    return std::any_of(table.begin(), table.end(), [&](const TResTypeRow& row) { return row.Ext == ext; });
  };
  const bool dlgAfter2da = has("2da") && has("dlg");
  std::string filter = "All Files|*.*";
  auto add = [&](std::string_view ext) { filter += "|" + ToUpperAscii(ext) + "|*." + std::string(ext); };
  for (const TResTypeRow& row : table) {
    if ((dlgAfter2da && row.Ext == "dlg") || IsPackExtension(row.Ext)) continue;
    add(row.Ext);
    if (dlgAfter2da && row.Ext == "2da") add("dlg");
  }
  return filter;
}

TFileDialog InjectionDialog(const TTypeTable& types) {
  TFileDialog dialog;
  dialog.Name = "InjectionDialog";
  dialog.Title = "Select File(s) to Inject";
  dialog.Filter = InjectionFilter(types.Rows());
  return dialog;
}

TEditor::TEditor(IPrompter& prompter, IWriteWindow* window) : prompter_(prompter), window_(window) {}

std::string TEditor::FileFieldText() const { return HAKFile.HAKFileName; }

std::string TEditor::DescFieldText() const { return Cp1252ToUtf8(HAKFile.Description); }

TSaveOutcome TEditor::Save() {
  const TSaveOutcome outcome = HAKFile.SaveChanges({.Prompter = prompter_, .Window = window_, .Busy = &Busy});
  if (SaveResult(outcome).Written) Buttons.Apply = false;
  return outcome;
}

bool TEditor::AskToSaveFirst() {
  if (!HAKFile.Modified) return true;
  return !SaveResult(Save()).Cancelled;
}

TListUpdate TEditor::BrowseButtonClick() {
  if (!AskToSaveFirst()) return {};
  TFileDialog dialog = OpenFamilyPackDialog();
  if (OpensKeys)
    dialog.Filter.insert(dialog.Filter.rfind("|All Files|"), "|Key files of the base game (*.key)|*.key");
  const std::optional<std::string> path = prompter_.OpenFile(dialog);
  if (!path || path->empty()) return {};
  return LoadChosen(*path);
}

TListUpdate TEditor::OpenPack(const std::string& path) {
  if (!AskToSaveFirst()) return {};
  return LoadChosen(path);
}

TListUpdate TEditor::LoadChosen(const std::string& path) {
  // A path that cannot be looked at throws TFileError (its text names the path and the reason), so
  // a folder the user may not enter is not told as one where nothing is.
  if (!LookUp(PathFromUtf8(path))) {
    prompter_.Message(TMessageKind::Error, kFileDoesNotExist);
    return {};
  }
  Buttons = {};
  injectFolderChosen_ = false;
  salvaged_ = false;
  // The object is emptied before the file is opened, so when opening throws the window that shows
  // the object shows it empty.
  if (OpensKeys && IsKeyFile(PathFromUtf8(path))) {
    if (!HAKFile.LoadKey(path)) return {true, {}, NotValidHAKMessage(HAKFile.LoadFailure()), TMessageKind::Error};
    return {true, {}};
  }
  if (!HAKFile.LoadFromFile(path)) {
    if (OffersSalvage) return OfferSalvage(path);
    return {true, {}, NotValidHAKMessage(HAKFile.LoadFailure()), TMessageKind::Error};
  }
  Buttons.EditDesc = true;
  Buttons.Inject = true;
  return {true, {}};
}

TListUpdate TEditor::OfferSalvage(const std::string& path) {
  const std::string refusal = NotValidHAKMessage(HAKFile.LoadFailure());
  // Only a pack of the family whose header can be read has anything to salvage.
  bool family = false;
  {
    const TInputFile file(PathFromUtf8(path));
    family = !ReadHeader(file).Refused();
  }
  if (!family) return {true, {}, refusal, TMessageKind::Error};
  if (prompter_.Message(TMessageKind::Confirmation, refusal + "\r\n\r\n" + kSalvageQuestion, TButtons::YesNo) !=
      TAnswer::Yes)
    return {true, {}};
  std::vector<TLeftResources> left;
  if (!HAKFile.LoadSalvaged(path, left))
    return {true, {}, NotValidHAKMessage(HAKFile.LoadFailure()), TMessageKind::Error};
  salvaged_ = true;
  if (left.empty()) return {true, {}};
  std::string text = kSalvageLeftIntro;
  for (const TLeftResources& one : left) text += "\r\n" + VisibleText(LeftText(one, HAKFile.Types));
  return {true, {}, text, TMessageKind::Warning};
}

bool TEditor::RefusedReadOnly(bool saveAs) {
  if (HAKFile.IsKey()) {
    prompter_.Message(TMessageKind::Error, KeyReadOnlyMessage(HAKFile.HAKFileName));
    return true;
  }
  if (!salvaged_ || saveAs) return false;
  prompter_.Message(TMessageKind::Error, kSalvagedReadOnly);
  return true;
}

void TEditor::EditDescButtonClick() {
  if (RefusedReadOnly()) return;
  const std::optional<std::string> text = prompter_.Description(DescFieldText());
  if (!text) return;
  std::optional<std::string> stored = Utf8ToCp1252(*text);
  if (!stored) {
    prompter_.Message(TMessageKind::Error, kDescriptionNotStorable);
    return;
  }
  HAKFile.Description = std::move(*stored);
  HAKFile.Modified = true;
  Buttons.Apply = true;
}

TListUpdate TEditor::SaveAsClick() {
  if (HAKFile.HAKFileName.empty() && HAKFile.Records.empty()) return {};
  if (RefusedReadOnly(true)) return {};
  const std::optional<std::string> target = prompter_.SaveFile(SaveAsDialog(HAKFile.Format.FileType));
  if (!target || target->empty()) return {};
  const std::filesystem::path open[] = {PathFromUtf8(HAKFile.HAKFileName)};
  if (!HAKFile.HAKFileName.empty() && IsSourceOf(PathFromUtf8(*target), open)) {
    ApplyButtonClick();
    return {};
  }
  // As the save does: every injected file must still be there, and its size now is what is written.
  std::vector<std::uint64_t> looseSizes(HAKFile.Records.size());
  for (std::size_t i = 0; i < HAKFile.Records.size(); ++i) {
    const tHAKFileRecord& record = HAKFile.Records[i];
    if (record.SourcePath.empty()) continue;
    std::optional<TFileInfo> info;
    try {
      info = LookUp(record.SourcePath.Path());
    } catch (const TFileError&) {
      // Not to be looked at: as good as gone.
    }
    if (!info || info->Kind != TFileKind::Regular) {
      prompter_.Message(TMessageKind::Error, InjectedFileMissingMessage(record, HAKFile.Types));
      return {};
    }
    looseSizes[i] = info->Size;
  }
  try {
    TFlagGuard busy(Busy);
    TWriteGuard lock(window_);
    RunJob(window_, [&](TJobControl& job) {
      TReplacingOutput output(PathFromUtf8(*target));
      HAKFile.WritePackTo(output.File(), job.Progress(), looseSizes);
      job.ThrowIfCancelled();
      output.Commit();
    });
  } catch (const TJobCancelled&) {
    return {};
  } catch (const TFileChanged& changed) {
    prompter_.Message(TMessageKind::Error, TPackChanged{changed.Path(), TChangedDuring::Save}.Text());
    return {};
  }
  TListUpdate update = LoadChosen(*target);
  if (update.Message.empty()) {
    update.Message = kSavedAs + *target;
    update.MessageKind = TMessageKind::Information;
  }
  return update;
}

void TEditor::FileListBoxClick(const std::vector<std::size_t>& selected) {
  Buttons.Extract = !selected.empty();
  Buttons.Rename = selected.size() == 1 && !HAKFile.IsKey() && !salvaged_;
  Buttons.Delete = !selected.empty() && !HAKFile.IsKey() && !salvaged_;
}

TListUpdate TEditor::RenameButtonClick(const std::vector<std::size_t>& selected) {
  if (selected.size() != 1 || selected[0] >= HAKFile.Records.size()) {
    Buttons.Rename = false;
    return {};
  }
  if (RefusedReadOnly()) return {};
  const std::size_t index = selected[0];
  HAKFile.RenameEntry(static_cast<int>(index), prompter_);
  Buttons.Apply = HAKFile.Modified;
  return {true, {index}};
}

TListUpdate TEditor::DeleteButtonClick(const std::vector<std::size_t>& selected) {
  if (selected.empty()) {
    Buttons.Delete = false;
    return {};
  }
  if (RefusedReadOnly()) return {};
  if (prompter_.Message(TMessageKind::Confirmation, kDeleteQuestion, TButtons::YesNo) != TAnswer::Yes) return {};

  std::vector<std::size_t> lines = selected;
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // From the highest index down, so the indices still to go stay valid.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) HAKFile.DeleteEntry(static_cast<int>(*it));

  TListUpdate update{true, {}};
  const std::size_t lowest = lines.front();
  const std::size_t count = HAKFile.Records.size();
  if (lowest < count)
    update.Select.push_back(lowest);
  else if (count > 0)
    update.Select.push_back(count - 1);

  Buttons.Apply = HAKFile.Modified;
  Buttons.Delete = !update.Select.empty();
  Buttons.Extract = !update.Select.empty();
  Buttons.Rename = update.Select.size() == 1;
  return update;
}

void TEditor::ExtractButtonClick(const std::vector<std::size_t>& selected) {
  if (selected.empty()) {
    Buttons.Extract = false;
    return;
  }
  std::optional<std::string> directory = prompter_.PickDirectory(kSelectTargetDirectory);
  if (!directory || directory->empty()) return;
  if (directory->back() != '/') *directory += '/';
  std::error_code error;
  if (!std::filesystem::is_directory(PathFromUtf8(*directory), error)) {
    prompter_.Message(TMessageKind::Error, kDirectoryDoesNotExist);
    return;
  }

  std::vector<std::size_t> lines = selected;
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // Last to first, through one open pack.
  std::vector<int> order;
  order.reserve(lines.size());
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) order.push_back(static_cast<int>(*it));
  std::vector<std::string> failures;  // last to first, as extracted
  TExtractSummary summary;
  {
    // The window writes on a worker with the overlay's progress and Cancel; a cancel keeps the
    // files placed by then.
    TFlagGuard busy(Busy);
    TWriteGuard lock(window_);
    RunJob(window_, [&](TJobControl& job) {
      TExtractSettings settings;
      settings.Cancelled = [&job] { return job.CancelRequested(); };
      summary = HAKFile.ExtractEntries(
          order, *directory,
          [&](std::size_t k, const TExtractResult& result) {
            if (result.Written) return;
            const auto line = static_cast<std::size_t>(order[k]);
            std::string what = line < HAKFile.Records.size() ? HAKFile.ShownFileName(line) : std::to_string(line);
            failures.push_back(what + ": " + result.Reason);
          },
          [&job](std::uint64_t done, std::uint64_t total) { job.Tell(done, total); }, settings);
    });
  }
  if (summary.Refusal != TExtractRefusal::None) {
    prompter_.Message(TMessageKind::Error, summary.Message);
    return;
  }
  if (summary.Cancelled) {
    prompter_.Message(TMessageKind::Information, ExtractionCancelledMessage(summary.Written, order.size(), *directory));
    return;
  }

  std::string text = kExtracted + std::string("\r\n") + *directory;
  if (failures.empty()) {
    prompter_.Message(TMessageKind::Information, text);
    return;
  }
  text += "\r\n\r\n";
  text += kNotExtracted;
  std::for_each(failures.rbegin(), failures.rend(), [&](const std::string& line) { text += "\r\n" + line; });
  prompter_.Message(TMessageKind::Warning, text);
}

TListUpdate TEditor::InjectButtonClick() {
  if (RefusedReadOnly()) return {};
  TFileDialog dialog = InjectionDialog(HAKFile.Types);
  if (!injectFolderChosen_) dialog.StartFolder = Utf8Of(PathFromUtf8(HAKFile.HAKFileName).parent_path());
  const std::vector<std::string> paths = prompter_.OpenFiles(dialog);
  if (!paths.empty()) injectFolderChosen_ = true;
  return InjectFiles(paths);
}

TListUpdate TEditor::InjectFiles(const std::vector<std::string>& paths) {
  if (RefusedReadOnly()) return {};
  HAKFile.InjectFiles(paths, prompter_);
  Buttons.Apply = HAKFile.Modified;
  return {true, {}, kInjectFinished};
}

TListUpdate TEditor::SetTypeTable(const TTypeTable& types, const std::vector<std::size_t>& selected) {
  HAKFile.Types = types;
  return {true, selected};
}

void TEditor::ShowMessage(const TListUpdate& update) {
  if (!update.Message.empty()) prompter_.Message(update.MessageKind, update.Message);
}

void TEditor::ApplyButtonClick() {
  if (RefusedReadOnly()) return;
  Save();
}

bool TEditor::FormCloseQuery() {
  if (Busy) return false;
  if (!HAKFile.Modified) return true;
  return !SaveResult(Save()).Cancelled;
}

}  // namespace tarnwick::archive
