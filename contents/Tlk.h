// Talk tables (TLK V3.0), the engine's numbered strings that 2DA cells and GFF fields refer to: the
// bounded reader, the writer, and the text forms (JSON, CSV) they are kept in under version control.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/Refusal.h"

namespace tarnwick::contents {

// A talk table (all integers little-endian):
//   header   FileType[4] "TLK ", FileVersion[4] "V3.0", LanguageID, StringCount,
//            StringEntriesOffset (where the string data begins)                  20 bytes
//   entries  StringCount of { Flags, SoundResRef[16] (NUL-padded), VolumeVariance,
//            PitchVariance, OffsetToString (from StringEntriesOffset), StringSize,
//            SoundLength (a 32-bit float) }                                      40 bytes each
//   strings  the texts, in the code page of the table's language, without terminators
// An entry without the text flag is empty, whatever it locates; so is every id past the end.
inline constexpr std::size_t kTlkHeaderSize = 20;
inline constexpr std::size_t kTlkEntrySize = 40;
inline constexpr std::size_t kTlkSoundSize = 16;
inline constexpr std::uint32_t kTlkTextPresent = 0x1;
inline constexpr std::uint32_t kTlkSoundPresent = 0x2;
inline constexpr std::uint32_t kTlkSoundLengthPresent = 0x4;
// References into a module's custom talk table are its ids plus this; below it they are the base
// game's dialog table's.
inline constexpr std::uint32_t kCustomTlkBase = 0x01000000;
// The resource type of a talk table.
inline constexpr std::uint32_t kTlkResType = 2018;

using TTlkSound = std::array<unsigned char, kTlkSoundSize>;

// One entry's fields but its text, as stored.
struct TTlkEntry {
  std::uint32_t Flags = 0;
  TTlkSound Sound{};
  std::uint32_t VolumeVariance = 0;
  std::uint32_t PitchVariance = 0;
  std::uint32_t SoundLengthBits = 0;  // the float's bits, kept exactly

  bool HasText() const { return (Flags & kTlkTextPresent) != 0; }
  bool HasSound() const { return (Flags & kTlkSoundPresent) != 0; }
  bool HasSoundLength() const { return (Flags & kTlkSoundLengthPresent) != 0; }
  float SoundLength() const;
  void SetSoundLength(float seconds);
  bool operator==(const TTlkEntry&) const = default;
};

// The sound's name: its bytes up to the first NUL.
std::string SoundName(const TTlkSound& sound);

// The languages of the engine, by LanguageID: 0 English, 1 French, 2 German, 3 Italian, 4 Spanish,
// 5 Polish, 128 Korean, 129 Chinese (traditional), 130 Chinese (simplified), 131 Japanese.
// Nothing for another number.
std::optional<std::string_view> TlkLanguageName(std::uint32_t language);
// The western languages (0 to 4), whose texts are windows-1252: the only ones converted to and from
// UTF-8 here.
bool IsWesternLanguage(std::uint32_t language);

// A talk table in memory. Texts live in one buffer, each entry locating its own run of it, so an
// entry the file shares among many is held once.
class TTlk {
 public:
  std::uint32_t Language = 0;

  std::size_t Count() const { return entries_.size(); }
  const TTlkEntry& Entry(std::size_t id) const { return entries_[id]; }
  // The text as stored, whatever the flags say.
  std::string_view StoredText(std::size_t id) const {
    const TSpan span = spans_[id];
    return std::string_view(text_).substr(span.Offset, span.Size);
  }
  // What the engine shows for `id`: the text of an entry with the text flag, else empty (also
  // past the end).
  std::string_view Text(std::size_t id) const {
    return id < entries_.size() && entries_[id].HasText() ? StoredText(id) : std::string_view{};
  }
  // The sound the engine plays for `id`: its name when the entry has the sound flag, else empty.
  std::string Sound(std::size_t id) const;
  // The entry holds a text or a sound the engine uses.
  bool IsUsed(std::size_t id) const { return !Text(id).empty() || !Sound(id).empty(); }

  // Appends an entry with `storedText` (bytes in the table's code page).
  void Append(const TTlkEntry& entry, std::string_view storedText);
  // Makes the table `count` entries long; new entries are empty.
  void Resize(std::size_t count);
  // Gives entry `id` (which must be below Count()) other fields and text.
  void Set(std::size_t id, const TTlkEntry& entry, std::string_view storedText);
  void Reserve(std::size_t entries, std::size_t textBytes);

  // Same language, entries and stored texts.
  friend bool operator==(const TTlk& a, const TTlk& b);

 private:
  friend TRead<TTlk> ReadTlk(std::span<const unsigned char> bytes);
  friend std::string WriteTlk(const TTlk& table);
  struct TSpan {
    std::uint32_t Offset = 0, Size = 0;
  };
  TSpan Add(std::string_view text);

  std::vector<TTlkEntry> entries_;
  std::vector<TSpan> spans_;
  std::string text_;
};

// Reads a talk table. Refuses another FileType or version (NotThisFormat), a header or entry list
// that does not fit in the bytes, and an entry with the text flag whose text lies outside the
// string data (Damaged); the refusal names the byte of the field at fault, in its text too. The
// text of an entry without the flag is read only when it lies inside. Takes memory in proportion
// to the bytes only.
TRead<TTlk> ReadTlk(std::span<const unsigned char> bytes);

// The bytes of a table: the header, the entries, then each run of text once, in the order of the
// entries that first locate it, the string data right after the entries. A table read from such a
// file is written as the same bytes. Throws std::length_error for a table a file cannot hold
// (over 4 GiB - 1 of string data or entries).
std::string WriteTlk(const TTlk& table);

// The JSON of the engine's own toolchain for a table, on one line:
//   {"language": N, "entries": [{"id": N, "text": "...", "soundResRef": "...", "soundLength": F}]}
// Every entry with a text or a sound, in id order; "soundResRef" and "soundLength" only for an
// entry with a sound (the length only with its flag). Texts are decoded from windows-1252 to UTF-8.
std::string TlkToJson(const TTlk& table);

// One row of the CSV form: id,text,sound,sound_length (UTF-8, a header line first, fields quoted as
// spreadsheets quote them). Every id of the table has its row, empty ones too.
std::string TlkToCsv(const TTlk& table);

// Text that cannot be made into a table: why, and the line (from 1) where it shows; 0 for the JSON
// form, whose parser names the place itself.
class TTlkTextRefused : public std::runtime_error {
 public:
  TTlkTextRefused(std::size_t line, const std::string& reason);
  std::size_t Line() const { return line_; }

 private:
  std::size_t line_;
};

// The largest id a custom table may have: references past it would be no custom references.
inline constexpr std::uint32_t kMaxTlkId = kCustomTlkBase - 1;

// The entry the text forms describe, encoded for the table: the flags follow from what is given
// (text: the text flag; a sound: the sound flag; a length: its flag). Throws TTlkTextRefused for a
// text windows-1252 cannot hold or a sound name over 16 bytes.
struct TTlkTextEntry {
  std::uint32_t Id = 0;
  std::string Text;   // UTF-8
  std::string Sound;  // UTF-8
  std::optional<float> SoundLength;
};
// Builds a table of `language` from entries in any order; ids not given are empty. Throws
// TTlkTextRefused (line 0) for an id given twice or over kMaxTlkId.
TTlk TlkFromEntries(std::uint32_t language, std::vector<TTlkTextEntry> entries);

// Reads the CSV form (TlkToCsv's; the header line is required, its columns by name, "text" the only
// one required, the others optional and in any order). A row without an id takes the one after the
// row before. Throws TTlkTextRefused.
TTlk TlkFromCsv(std::string_view csv, std::uint32_t language);

// Reads the JSON form (TlkToJson's; "sound" is taken for "soundResRef" too, other members are
// ignored). Throws TTlkTextRefused.
TTlk TlkFromJson(std::string_view json);

// The shortest decimal text that reads back as `value` ("1.5", "0.1").
std::string FloatText(float value);

}  // namespace tarnwick::contents
