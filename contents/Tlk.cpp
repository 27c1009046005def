// Talk tables: the bounded reader, the writer, and the JSON and CSV forms.
#include "contents/Tlk.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>

#include "format/Bytes.h"
#include "format/Text.h"

namespace tarnwick::contents {
namespace {

constexpr unsigned char kFileType[4] = {'T', 'L', 'K', ' '};
constexpr unsigned char kFileVersion[4] = {'V', '3', '.', '0'};
constexpr std::uint64_t kMaxFileField = 0xFFFFFFFFu;

std::string Encoded(const std::string& utf8, const char* what, std::size_t line) {
  std::optional<std::string> bytes = Utf8ToCp1252(utf8);
  if (!bytes)
    throw TTlkTextRefused(line, std::string(what) + " \"" + utf8 + "\" holds a character windows-1252 cannot store");
  return *bytes;
}

TTlkSound SoundFrom(const std::string& utf8, std::size_t line) {
  const std::string bytes = Encoded(utf8, "the sound", line);
  if (bytes.size() > kTlkSoundSize)
    throw TTlkTextRefused(line, "the sound \"" + utf8 + "\" is longer than 16 bytes");
  TTlkSound sound{};
  std::memcpy(sound.data(), bytes.data(), bytes.size());
  return sound;
}

}  // namespace

float TTlkEntry::SoundLength() const { return std::bit_cast<float>(SoundLengthBits); }
void TTlkEntry::SetSoundLength(float seconds) { SoundLengthBits = std::bit_cast<std::uint32_t>(seconds); }

std::string SoundName(const TTlkSound& sound) {
  const auto end = std::find(sound.begin(), sound.end(), 0);
  return std::string(sound.begin(), end);
}

std::optional<std::string_view> TlkLanguageName(std::uint32_t language) {
  switch (language) {
    case 0: return "English";
    case 1: return "French";
    case 2: return "German";
    case 3: return "Italian";
    case 4: return "Spanish";
    case 5: return "Polish";
    case 128: return "Korean";
    case 129: return "Chinese (traditional)";
    case 130: return "Chinese (simplified)";
    case 131: return "Japanese";
    default: return std::nullopt;
  }
}

bool IsWesternLanguage(std::uint32_t language) { return language <= 4; }

std::string TTlk::Sound(std::size_t id) const {
  return id < entries_.size() && entries_[id].HasSound() ? SoundName(entries_[id].Sound) : std::string{};
}

TTlk::TSpan TTlk::Add(std::string_view text) {
  if (text.empty()) return {};
  if (text_.size() + text.size() > kMaxFileField) throw std::length_error("the talk table's texts exceed 4 GiB");
  const TSpan span{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())};
  text_.append(text);
  return span;
}

void TTlk::Append(const TTlkEntry& entry, std::string_view storedText) {
  spans_.push_back(Add(storedText));
  entries_.push_back(entry);
}

void TTlk::Resize(std::size_t count) {
  entries_.resize(count);
  spans_.resize(count);
}

void TTlk::Set(std::size_t id, const TTlkEntry& entry, std::string_view storedText) {
  entries_.at(id) = entry;
  spans_[id] = Add(storedText);
}

void TTlk::Reserve(std::size_t entries, std::size_t textBytes) {
  entries_.reserve(entries);
  spans_.reserve(entries);
  text_.reserve(textBytes);
}

bool operator==(const TTlk& a, const TTlk& b) {
  if (a.Language != b.Language || a.entries_ != b.entries_) return false;
  for (std::size_t id = 0; id < a.Count(); ++id)
    if (a.StoredText(id) != b.StoredText(id)) return false;
  return true;
}

TTlkTextRefused::TTlkTextRefused(std::size_t line, const std::string& reason)
    : std::runtime_error(line ? "line " + std::to_string(line) + ": " + reason : reason), line_(line) {}

namespace {

// The header's fields and an entry's, from their starts.
constexpr std::uint32_t kOffTlkFileType = 0;
constexpr std::uint32_t kOffTlkFileVersion = 4;
constexpr std::uint32_t kOffLanguageID = 8;
constexpr std::uint32_t kOffStringCount = 12;
constexpr std::uint32_t kOffStringEntriesOffset = 16;
constexpr std::uint32_t kOffEntryFlags = 0;
constexpr std::uint32_t kOffEntrySound = 4;
constexpr std::uint32_t kOffEntryVolumeVariance = 20;
constexpr std::uint32_t kOffEntryPitchVariance = 24;
constexpr std::uint32_t kOffEntryOffsetToString = 28;
constexpr std::uint32_t kOffEntryStringSize = 32;
constexpr std::uint32_t kOffEntrySoundLength = 36;

// What a talk table is refused for, and at which byte.
TRefusal TlkRefusal(TRefusalKind kind, std::uint64_t offset, const std::string& reason, std::uint64_t size) {
  TRefusal refusal = Refused(kind, reason + " (at byte " + std::to_string(offset) + ")");
  refusal.Offset = offset;
  refusal.FileSize = size;
  return refusal;
}

}  // namespace

TRead<TTlk> ReadTlk(std::span<const unsigned char> bytes) {
  const TCursor file(bytes);
  const std::uint64_t size = file.Size();
  const std::optional<TCursor> header = file.At(0, kTlkHeaderSize);
  if (!header)
    return TlkRefusal(TRefusalKind::Damaged, 0, "the header needs 20 bytes, the file has " + std::to_string(size),
                      size);
  if (std::memcmp(header->Span(kOffTlkFileType, 4).data(), kFileType, 4) != 0)
    return TlkRefusal(TRefusalKind::NotThisFormat, kOffTlkFileType, "the FileType is not \"TLK \"", size);
  if (std::memcmp(header->Span(kOffTlkFileVersion, 4).data(), kFileVersion, 4) != 0)
    return TlkRefusal(TRefusalKind::NotThisFormat, kOffTlkFileVersion, "the FileVersion is not \"V3.0\"", size);
  TTlk table;
  table.Language = header->U32(kOffLanguageID);
  const std::uint64_t count = header->U32(kOffStringCount);
  const std::uint64_t stringsAt = header->U32(kOffStringEntriesOffset);
  const std::optional<TCursor> entries = file.At(kTlkHeaderSize, count * kTlkEntrySize);
  if (!entries)
    return TlkRefusal(TRefusalKind::Damaged, kOffStringCount,
                      std::to_string(count) + " entries of 40 bytes do not fit in the file", size);
  if (stringsAt > size)
    return TlkRefusal(TRefusalKind::Damaged, kOffStringEntriesOffset, "the string data begins past the end of the file",
                      size);
  const std::optional<TCursor> strings = file.At(stringsAt, size - stringsAt);

  // The string data is held once, as the file has it; the entries locate their texts in it.
  table.text_ = strings->Text(0, strings->Size());
  table.entries_.resize(count);
  table.spans_.resize(count);
  for (std::uint64_t id = 0; id < count; ++id) {
    const TCursor at = *entries->At(id * kTlkEntrySize, kTlkEntrySize);
    TTlkEntry& entry = table.entries_[id];
    entry.Flags = at.U32(kOffEntryFlags);
    at.Copy(kOffEntrySound, entry.Sound);
    entry.VolumeVariance = at.U32(kOffEntryVolumeVariance);
    entry.PitchVariance = at.U32(kOffEntryPitchVariance);
    const std::uint32_t offset = at.U32(kOffEntryOffsetToString), length = at.U32(kOffEntryStringSize);
    entry.SoundLengthBits = at.U32(kOffEntrySoundLength);
    if (strings->Holds(offset, length)) {
      table.spans_[id] = {offset, length};
    } else if (entry.HasText()) {
      return TlkRefusal(TRefusalKind::Damaged, at.Start() + kOffEntryOffsetToString,
                        "the text of entry " + std::to_string(id) + " lies outside the string data", size);
    }
  }
  return table;
}

std::string WriteTlk(const TTlk& table) {
  const std::uint64_t count = table.Count();
  const std::uint64_t stringsAt = kTlkHeaderSize + count * kTlkEntrySize;
  if (stringsAt > kMaxFileField) throw std::length_error("a talk table holds fewer than " + std::to_string(count) + " entries");
  auto keyOf = [](TTlk::TSpan span) { return std::uint64_t{span.Offset} << 32 | span.Size; };
  // Each run of text is written once, so entries that share one share it in the file too. Runs that
  // overlap would be multiplied that way: then the texts are written as they are held, whole.
  std::unordered_map<std::uint64_t, std::uint32_t> written;
  std::uint64_t runBytes = 0;
  for (const TTlk::TSpan span : table.spans_)
    if (span.Size && written.try_emplace(keyOf(span), 0).second) runBytes += span.Size;
  const bool whole = runBytes > table.text_.size();
  const std::uint64_t stringBytes = whole ? table.text_.size() : runBytes;
  if (stringsAt + stringBytes > kMaxFileField) throw std::length_error("the talk table would be larger than 4 GiB");
  written.clear();

  std::string out(stringsAt, '\0');
  out.reserve(stringsAt + stringBytes);
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(p, kFileType, 4);
  std::memcpy(p + 4, kFileVersion, 4);
  PutLe32(p + 8, table.Language);
  PutLe32(p + 12, static_cast<std::uint32_t>(count));
  PutLe32(p + 16, static_cast<std::uint32_t>(stringsAt));
  std::uint32_t end = 0;  // of the runs written so far
  for (std::size_t id = 0; id < count; ++id) {
    const TTlkEntry& entry = table.entries_[id];
    const TTlk::TSpan span = table.spans_[id];
    std::uint32_t offset = end;
    if (whole) {
      offset = span.Size ? span.Offset : 0;
    } else if (span.Size) {
      auto [at, added] = written.try_emplace(keyOf(span), end);
      if (added) {
        out.append(table.StoredText(id));
        end += span.Size;
      }
      offset = at->second;
    }
    unsigned char* e = reinterpret_cast<unsigned char*>(out.data()) + kTlkHeaderSize + id * kTlkEntrySize;
    PutLe32(e, entry.Flags);
    std::memcpy(e + 4, entry.Sound.data(), kTlkSoundSize);
    PutLe32(e + 20, entry.VolumeVariance);
    PutLe32(e + 24, entry.PitchVariance);
    PutLe32(e + 28, offset);
    PutLe32(e + 32, span.Size);
    PutLe32(e + 36, entry.SoundLengthBits);
  }
  if (whole) out += table.text_;
  return out;
}

std::string FloatText(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

namespace {

// Appends windows-1252 `bytes` as the inside of a JSON string: runs of printable ASCII as they
// are, the rest decoded and escaped as JsonString does.
void AppendJsonText(std::string& out, std::string_view bytes) {
  std::size_t run = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    const auto c = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    if (i < bytes.size() && c >= 0x20 && c < 0x7F && c != '"' && c != '\\') continue;
    out.append(bytes.substr(run, i - run));
    if (i < bytes.size()) {
      const std::string quoted = JsonString(Cp1252ToUtf8(bytes.substr(i, 1)));
      out.append(quoted, 1, quoted.size() - 2);
    }
    run = i + 1;
  }
}

}  // namespace

std::string TlkToJson(const TTlk& table) {
  std::string out = "{\"language\": " + std::to_string(table.Language) + ", \"entries\": [";
  std::size_t textBytes = 0;
  for (std::size_t id = 0; id < table.Count(); ++id) textBytes += table.Text(id).size();
  out.reserve(out.size() + textBytes + textBytes / 8 + table.Count() * 40);
  bool first = true;
  for (std::size_t id = 0; id < table.Count(); ++id) {
    if (!table.IsUsed(id)) continue;
    out += first ? "" : ", ";
    first = false;
    out += "{\"id\": ";
    out += std::to_string(id);
    out += ", \"text\": \"";
    AppendJsonText(out, table.Text(id));
    out += '"';
    const TTlkEntry& entry = table.Entry(id);
    if (entry.HasSound()) {
      const std::string sound = table.Sound(id);
      if (!sound.empty()) {
        out += ", \"soundResRef\": \"";
        AppendJsonText(out, sound);
        out += '"';
        // JSON has no number for a length that is not finite.
        if (entry.HasSoundLength() && std::isfinite(entry.SoundLength()))
          out += ", \"soundLength\": " + FloatText(entry.SoundLength());
      }
    }
    out += "}";
  }
  return out + "]}\n";
}

namespace {

std::string CsvField(std::string_view utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(utf8);
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The records of a CSV text: fields split at commas, quoted fields with "" for a quote and line
// breaks inside, records ended by LF or CR LF outside quotes. Each record keeps its first line.
struct TCsvRecord {
  std::size_t Line = 0;
  std::vector<std::string> Fields;
};

std::vector<TCsvRecord> ParseCsv(std::string_view text) {
  std::vector<TCsvRecord> records;
  std::size_t line = 1, i = 0;
  while (i < text.size()) {
    TCsvRecord record{line, {}};
    std::string field;
    bool ended = false;
    while (!ended) {
      if (i < text.size() && text[i] == '"') {
        const std::size_t startLine = line;
        ++i;
        for (;;) {
          if (i >= text.size()) throw TTlkTextRefused(startLine, "a quoted field is not closed");
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          line += text[i] == '\n';
          field += text[i++];
        }
      }
      while (i < text.size() && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
        if (text[i] == '"') throw TTlkTextRefused(line, "a quote inside a field that is not quoted");
        field += text[i++];
      }
      record.Fields.push_back(std::move(field));
      field.clear();
      if (i >= text.size()) {
        ended = true;
      } else if (text[i] == ',') {
        ++i;
      } else {
        i += text[i] == '\r' ? 2u : 1u;
        ++line;
        ended = true;
      }
    }
    // A blank line is no record.
    if (!(record.Fields.size() == 1 && record.Fields[0].empty())) records.push_back(std::move(record));
  }
  return records;
}

std::optional<std::uint64_t> Decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> FloatFrom(std::string_view text) {
  float value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string TlkToCsv(const TTlk& table) {
  std::string out = "id,text,sound,sound_length\n";
  for (std::size_t id = 0; id < table.Count(); ++id) {
    const TTlkEntry& entry = table.Entry(id);
    const std::string sound = table.Sound(id);
    out += std::to_string(id) + "," + CsvField(Cp1252ToUtf8(table.Text(id))) + "," + CsvField(Cp1252ToUtf8(sound)) +
           "," + (!sound.empty() && entry.HasSoundLength() && std::isfinite(entry.SoundLength()) ? FloatText(entry.SoundLength()) : "") + "\n";
  }
  return out;
}

TTlk TlkFromEntries(std::uint32_t language, std::vector<TTlkTextEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Id < b.Id; });
  TTlk table;
  table.Language = language;
  std::size_t textBytes = 0;
  for (const TTlkTextEntry& e : entries) textBytes += e.Text.size();
  table.Reserve(entries.empty() ? 0 : entries.back().Id + std::size_t{1}, textBytes);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TTlkTextEntry& e = entries[i];
    if (e.Id > kMaxTlkId) throw TTlkTextRefused(0, "id " + std::to_string(e.Id) + " is past the largest, 16777215");
    if (i > 0 && entries[i - 1].Id == e.Id) throw TTlkTextRefused(0, "id " + std::to_string(e.Id) + " is given twice");
    table.Resize(e.Id);
    TTlkEntry entry;
    const std::string text = Encoded(e.Text, ("the text of id " + std::to_string(e.Id)).c_str(), 0);
    if (!text.empty()) entry.Flags |= kTlkTextPresent;
    if (!e.Sound.empty()) {
      entry.Sound = SoundFrom(e.Sound, 0);
      entry.Flags |= kTlkSoundPresent;
      if (e.SoundLength) {
        entry.Flags |= kTlkSoundLengthPresent;
        entry.SetSoundLength(*e.SoundLength);
      }
    }
    table.Append(entry, text);
  }
  return table;
}

TTlk TlkFromCsv(std::string_view csv, std::uint32_t language) {
  const std::vector<TCsvRecord> records = ParseCsv(csv);
  if (records.empty()) throw TTlkTextRefused(1, "the header line (id,text,sound,sound_length) is missing");
  std::optional<std::size_t> idAt, textAt, soundAt, lengthAt;
  const TCsvRecord& header = records[0];
  for (std::size_t c = 0; c < header.Fields.size(); ++c) {
    const std::string name = ToLowerAscii(header.Fields[c]);
    std::optional<std::size_t>* column = name == "id"             ? &idAt
                                         : name == "text"         ? &textAt
                                         : name == "sound"        ? &soundAt
                                         : name == "sound_length" ? &lengthAt
                                                                  : nullptr;
    if (!column) throw TTlkTextRefused(1, "unknown column \"" + header.Fields[c] + "\"");
    if (*column) throw TTlkTextRefused(1, "the column \"" + header.Fields[c] + "\" is given twice");
    *column = c;
  }
  if (!textAt) throw TTlkTextRefused(1, "no column \"text\"");
  std::vector<TTlkTextEntry> entries;
  std::uint64_t next = 0;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const TCsvRecord& record = records[r];
    if (record.Fields.size() > header.Fields.size())
      throw TTlkTextRefused(record.Line, "more fields than the header has columns");
    auto field = [&](const std::optional<std::size_t>& at) -> std::string {
      return at && *at < record.Fields.size() ? record.Fields[*at] : std::string{};
    };
    TTlkTextEntry entry;
    const std::string id = field(idAt);
    if (id.empty()) {
      entry.Id = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, kMaxTlkId + std::uint64_t{1}));
    } else {
      const std::optional<std::uint64_t> value = Decimal(id);
      if (!value || *value > kMaxTlkId) throw TTlkTextRefused(record.Line, "the id \"" + id + "\" is no id of a talk table");
      entry.Id = static_cast<std::uint32_t>(*value);
    }
    if (entry.Id > kMaxTlkId) throw TTlkTextRefused(record.Line, "the id is past the largest, 16777215");
    next = entry.Id + std::uint64_t{1};
    entry.Text = field(textAt);
    entry.Sound = field(soundAt);
    const std::string length = field(lengthAt);
    if (!length.empty()) {
      entry.SoundLength = FloatFrom(length);
      if (!entry.SoundLength) throw TTlkTextRefused(record.Line, "the sound length \"" + length + "\" is no number");
    }
    // Checked here too, so that a refusal names the line.
    (void)Encoded(entry.Text, "the text", record.Line);
    if (!entry.Sound.empty()) (void)SoundFrom(entry.Sound, record.Line);
    // Rows with nothing in them only keep the table's length, which the last id given sets.
    entries.push_back(std::move(entry));
  }
  return TlkFromEntries(language, std::move(entries));
}

TTlk TlkFromJson(std::string_view text) {
  using nlohmann::json;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    throw TTlkTextRefused(0, std::string("not JSON: ") + error.what());
  }
  if (!document.is_object()) throw TTlkTextRefused(0, "the JSON is no object");
  std::uint32_t language = 0;
  if (auto at = document.find("language"); at != document.end()) {
    if (!at->is_number_unsigned() || at->get<std::uint64_t>() > kMaxFileField)
      throw TTlkTextRefused(0, "\"language\" is no language id");
    language = at->get<std::uint32_t>();
  }
  const auto list = document.find("entries");
  if (list == document.end() || !list->is_array()) throw TTlkTextRefused(0, "no array \"entries\"");
  std::vector<TTlkTextEntry> entries;
  entries.reserve(list->size());
  std::size_t index = 0;
  for (const json& item : *list) {
    const std::string where = "entry " + std::to_string(index++) + " of \"entries\"";
    if (!item.is_object()) throw TTlkTextRefused(0, where + " is no object");
    TTlkTextEntry entry;
    const auto id = item.find("id");
    if (id == item.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > kMaxTlkId)
      throw TTlkTextRefused(0, where + " has no \"id\" of a talk table");
    entry.Id = id->get<std::uint32_t>();
    auto stringOf = [&](const char* name) -> std::optional<std::string> {
      const auto at = item.find(name);
      if (at == item.end() || at->is_null()) return std::nullopt;
      if (!at->is_string()) throw TTlkTextRefused(0, where + ": \"" + name + "\" is no string");
      return at->get<std::string>();
    };
    entry.Text = stringOf("text").value_or("");
    entry.Sound = stringOf("soundResRef").value_or(stringOf("sound").value_or(""));
    if (auto at = item.find("soundLength"); at != item.end() && !at->is_null()) {
      if (!at->is_number()) throw TTlkTextRefused(0, where + ": \"soundLength\" is no number");
      entry.SoundLength = at->get<float>();
    }
    entries.push_back(std::move(entry));
  }
  return TlkFromEntries(language, std::move(entries));
}

}  // namespace tarnwick::contents
