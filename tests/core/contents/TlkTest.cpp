// Talk tables: the bytes written and read back, the reader's bounds, and the JSON and CSV forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contents/Tlk.h"
#include "format/Bytes.h"

namespace tarnwick::contents {
namespace {

std::span<const unsigned char> BytesOf(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TTlkSound SoundOf(std::string_view name) {
  TTlkSound sound{};
  std::memcpy(sound.data(), name.data(), name.size());
  return sound;
}

// Every combination of the three flags, with texts and sounds that are there or not, and an
// unknown flag bit, variances and a length that only the bits keep.
TTlk EveryFlag() {
  TTlk table;
  table.Language = 2;
  for (std::uint32_t flags = 0; flags < 8; ++flags) {
    TTlkEntry entry;
    entry.Flags = flags;
    entry.Sound = SoundOf(flags & kTlkSoundPresent ? "vo_line_" + std::to_string(flags) : "");
    entry.SetSoundLength(flags & kTlkSoundLengthPresent ? 1.25f * static_cast<float>(flags) : 0.0f);
    table.Append(entry, flags & kTlkTextPresent ? "Text " + std::to_string(flags) + " \xE9\n\"q\"" : "");
  }
  TTlkEntry odd;
  odd.Flags = kTlkTextPresent | kTlkSoundPresent | 0x80;
  odd.Sound = SoundOf("sixteen_bytes_xx");
  odd.VolumeVariance = 3;
  odd.PitchVariance = 7;
  odd.SoundLengthBits = 0x7FC00001;  // a NaN that a float round trip would not keep
  table.Append(odd, "odd");
  table.Append({}, "stored without the text flag");
  return table;
}

TEST(TlkTest, EveryFlagCombinationIsWrittenAndReadBackByteForByte) {
  const TTlk table = EveryFlag();
  const std::string bytes = WriteTlk(table);
  ASSERT_EQ(bytes.substr(0, 8), "TLK V3.0");
  EXPECT_EQ(Le32(BytesOf(bytes).data() + 12), table.Count());
  EXPECT_EQ(Le32(BytesOf(bytes).data() + 16), kTlkHeaderSize + table.Count() * kTlkEntrySize);
  const TTlk read = ReadTlk(BytesOf(bytes)).Value;
  EXPECT_EQ(read, table);
  EXPECT_EQ(WriteTlk(read), bytes);

  // What the engine shows: a text only with its flag, a sound only with its flag, nothing past the end.
  EXPECT_EQ(read.Text(1), "Text 1 \xE9\n\"q\"");
  EXPECT_EQ(read.Text(2), "");
  EXPECT_EQ(read.Sound(2), "vo_line_2");
  EXPECT_EQ(read.Sound(1), "");
  EXPECT_EQ(read.Sound(8), "sixteen_bytes_xx");
  EXPECT_EQ(read.Text(9), "");
  EXPECT_EQ(read.StoredText(9), "stored without the text flag");
  EXPECT_EQ(read.Text(1000), "");
  EXPECT_FALSE(read.IsUsed(0));
}

TEST(TlkTest, ATextSharedByManyEntriesIsHeldAndWrittenOnce) {
  // Three entries locate the same run of a 10-byte string data; a fourth a part of it, so that the
  // runs one by one would be longer than the data: it is written whole, as it was.
  std::string bytes(kTlkHeaderSize + 4 * kTlkEntrySize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  std::memcpy(p, "TLK V3.0", 8);
  PutLe32(p + 12, 4);
  PutLe32(p + 16, static_cast<std::uint32_t>(bytes.size()));
  for (std::uint32_t id = 0; id < 4; ++id) {
    unsigned char* e = p + kTlkHeaderSize + id * kTlkEntrySize;
    PutLe32(e, kTlkTextPresent);
    PutLe32(e + 28, id == 3 ? 5 : 0);
    PutLe32(e + 32, id == 3 ? 5 : 10);
  }
  bytes += "HelloWorld";
  const TTlk table = ReadTlk(BytesOf(bytes)).Value;
  EXPECT_EQ(table.Text(2), "HelloWorld");
  EXPECT_EQ(table.Text(3), "World");
  EXPECT_EQ(WriteTlk(table), bytes);

  // Without the fourth, the shared run is written once.
  std::string shared = bytes.substr(0, kTlkHeaderSize + 3 * kTlkEntrySize) + "HelloWorld";
  auto* q = reinterpret_cast<unsigned char*>(shared.data());
  PutLe32(q + 12, 3);
  PutLe32(q + 16, kTlkHeaderSize + 3 * kTlkEntrySize);
  const std::string written = WriteTlk(ReadTlk(BytesOf(shared)).Value);
  EXPECT_EQ(written, shared);
}

TEST(TlkTest, TheReaderRefusesWhatDoesNotFitInTheFile) {
  const std::string valid = WriteTlk(EveryFlag());
  // Every cut of a valid table before the end of its last flagged text is refused, never read past
  // its end (the last entry's text has no flag and is no text when cut).
  const std::size_t needed = valid.size() - std::string("stored without the text flag").size();
  for (std::size_t size = 0; size < needed; ++size) {
    EXPECT_TRUE(ReadTlk(BytesOf(valid.substr(0, size))).Refused()) << size;
  }

  struct TCase {
    const char* Name;
    std::size_t Offset;
    std::uint32_t Value;
    bool ByteOnly;
  } cases[] = {
      {"other FileType", 0, 'X', true},
      {"other version", 5, '4', true},
      {"more entries than fit", 12, 0x10000000, false},
      {"string data past the end", 16, 0xFFFFFF00, false},
      {"text offset past the data", kTlkHeaderSize + kTlkEntrySize + 28, 0xFFFFFFF0, false},
      {"text size past the data", kTlkHeaderSize + kTlkEntrySize + 32, 0x7FFFFFFF, false},
  };
  for (const TCase& c : cases) {
    std::string bytes = valid;
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    c.ByteOnly ? void(p[c.Offset] = static_cast<unsigned char>(c.Value)) : PutLe32(p + c.Offset, c.Value);
    EXPECT_TRUE(ReadTlk(BytesOf(bytes)).Refused()) << c.Name;
  }
  // Without the text flag a text outside the data is no text, not a refusal.
  std::string bytes = valid;
  PutLe32(reinterpret_cast<unsigned char*>(bytes.data()) + kTlkHeaderSize + 28, 0xFFFFFFF0);
  EXPECT_EQ(ReadTlk(BytesOf(bytes)).Value.Text(0), "");
}

TEST(TlkTest, JsonAndCsvRoundTripQuotesLineBreaksAndWindows1252) {
  const std::vector<TTlkTextEntry> entries = {
      {0, "Bad Strref", "", std::nullopt},
      {1, "Say \"hi\", then\r\nleave\nnow", "vo_hi", 1.5f},
      {2, "", "vo_only", std::nullopt},
      {5, "Caf\xC3\xA9 \xE2\x82\xAC 100 \xE2\x80\x94 na\xC3\xAFve", "", std::nullopt},
  };
  const TTlk table = TlkFromEntries(0, entries);
  ASSERT_EQ(table.Count(), 6u);
  EXPECT_EQ(table.Text(5), "Caf\xE9 \x80 100 \x97 na\xEFve");
  EXPECT_EQ(table.Entry(1).Flags, kTlkTextPresent | kTlkSoundPresent | kTlkSoundLengthPresent);
  EXPECT_EQ(table.Entry(2).Flags, kTlkSoundPresent);
  EXPECT_FALSE(table.IsUsed(3));

  const std::string json = TlkToJson(table);
  EXPECT_NE(json.find(R"({"id": 1, "text": "Say \"hi\", then\r\nleave\nnow", "soundResRef": "vo_hi", "soundLength": 1.5})"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"id\": 3"), std::string::npos) << "an empty entry is left out";
  EXPECT_EQ(WriteTlk(TlkFromJson(json)), WriteTlk(table));

  const std::string csv = TlkToCsv(table);
  EXPECT_NE(csv.find("1,\"Say \"\"hi\"\", then\r\nleave\nnow\",vo_hi,1.5\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n3,,,\n"), std::string::npos) << "every id has its row";
  EXPECT_EQ(WriteTlk(TlkFromCsv(csv, 0)), WriteTlk(table));
}

TEST(TlkTest, TextFormsAreRefusedWithWhereAndWhy) {
  struct TCase {
    const char* Name;
    const char* Text;
    bool Json;
    const char* Says;
  } cases[] = {
      {"not JSON", "{", true, "not JSON"},
      {"no entries", R"({"language": 0})", true, "no array \"entries\""},
      {"id twice", R"({"entries": [{"id": 1, "text": "a"}, {"id": 1, "text": "b"}]})", true, "id 1 is given twice"},
      {"id too large", R"({"entries": [{"id": 16777216, "text": "a"}]})", true, "no \"id\""},
      {"not windows-1252", R"({"entries": [{"id": 0, "text": "\u4e2d"}]})", true, "windows-1252"},
      {"sound too long", R"({"entries": [{"id": 0, "sound": "seventeen_bytes_x"}]})", true, "longer than 16 bytes"},
      {"no header", "", false, "header line"},
      {"unknown column", "id,txt\n", false, "unknown column \"txt\""},
      {"open quote", "id,text\n0,\"never closed\n1,x\n", false, "line 2: a quoted field is not closed"},
      {"bad id", "id,text\n0,a\nx,b\n", false, "line 3: the id \"x\""},
      {"bad length", "id,text,sound,sound_length\n0,a,s,long\n", false, "line 2: the sound length"},
  };
  for (const TCase& c : cases) {
    try {
      (void)(c.Json ? TlkFromJson(c.Text) : TlkFromCsv(c.Text, 0));
      ADD_FAILURE() << c.Name << ": read";
    } catch (const TTlkTextRefused& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.Says), std::string::npos) << c.Name << ": " << refused.what();
    }
  }
  // A CSV row without an id follows the one before.
  const TTlk table = TlkFromCsv("text,id\nzero,\nten,10\neleven\n", 0);
  EXPECT_EQ(table.Count(), 12u);
  EXPECT_EQ(table.Text(0), "zero");
  EXPECT_EQ(table.Text(11), "eleven");
}

}  // namespace
}  // namespace tarnwick::contents
