// What the windows tell and ask in the same words: the refusal of a file that is not there, of a
// pack the reader does not take or of a description that cannot be stored, and the dialogs that
// open and save a pack.
#pragma once

#include <string>
#include <string_view>

#include "prompt/Prompter.h"

namespace tarnwick {

inline constexpr char kFileDoesNotExist[] = "ERROR: File doesn't exist.";
// Any pack the reader refuses, whatever the reason.
inline constexpr char kNotValidHAKMessage[] = "ERROR: Not a valid HAK file.";
// A pack stores its description as windows-1252 bytes; a typed character outside it is refused.
inline constexpr char kDescriptionNotStorable[] =
    "ERROR: The description holds a character that cannot be stored in a HAK file.";

inline constexpr char kHAKFilter[] = "HAK Pack|*.HAK|All Files|*.*";

// "Locate HAK File", kHAKFilter.
inline TFileDialog OpenHAKDialog() {
  TFileDialog dialog;
  dialog.Name = "OpenHAKDialog";
  dialog.Title = "Locate HAK File";
  dialog.Filter = kHAKFilter;
  return dialog;
}

// The extensions of the family's packs: the family's filter lists them, and the windows take a
// file named with one of them (letter case ignored) for a pack of the family.
inline constexpr std::string_view kFamilyExtensions[] = {"hak", "erf", "mod", "sav", "nwm"};

// kHAKFilter's entry, then the family's:
// "HAK Pack|*.HAK|ERF-family packs (*.hak *.erf ...)|*.hak;*.erf;...|All Files|*.*".
inline std::string FamilyFilter() {
  std::string shown, patterns;
  for (std::string_view extension : kFamilyExtensions) {
    shown += (shown.empty() ? "*." : " *.") + std::string(extension);
    patterns += (patterns.empty() ? "*." : ";*.") + std::string(extension);
  }
  return "HAK Pack|*.HAK|ERF-family packs (" + shown + ")|" + patterns + "|All Files|*.*";
}

// The open dialog of the editor and of Merge Packs, which read every pack of the family: "Locate
// HAK File", FamilyFilter().
inline TFileDialog OpenFamilyPackDialog() {
  TFileDialog dialog = OpenHAKDialog();
  dialog.Filter = FamilyFilter();
  return dialog;
}

// The main window's save dialog, which Merge Packs starts from too: platform title, kHAKFilter,
// default extension "HAK", asks before replacing.
inline TFileDialog SaveHAKDialog() {
  TFileDialog dialog;
  dialog.Name = "SaveHAKDialog";
  dialog.Filter = kHAKFilter;
  dialog.DefaultExt = "HAK";
  dialog.ConfirmOverwrite = true;
  return dialog;
}

}  // namespace tarnwick
