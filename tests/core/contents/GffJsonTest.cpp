// GFF as JSON and back: every type bit for bit, the numbering the tools use, what JSON cannot hold,
// malformed JSON, and paths to one field.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "contents/Gff.h"
#include "contents/GffJson.h"
#include "contents/GffWriter.h"
#include "support/GffBuilder.h"

namespace tarnwick::contents {
namespace {

using testing::TGffBuilder;

// A refused read is only recorded, with the reader's reason, and the test goes on with whatever
// value came back. EXPECT is used because ASSERT cannot return from a function that yields a
// value.
TGff ReadOk(const std::vector<unsigned char>& bytes) {
  TRead<TGff> result = ReadGff(bytes);
  EXPECT_TRUE(result.Ok()) << result.Reason();
  return std::move(result.Value);
}

// Compares written bytes rather than parsed values, since 0.f == -0.f would hide a lost sign bit.
// Each tree goes through GffToJson, GffFromJson and WriteGff, and the result must equal the input
// the builder made.
TEST(GffJson, EveryTypeGoesToJsonAndBackToTheSameBytes) {
  // 7.038531e-26 is a float whose shortest text, read as a double, rounds to its neighbour.
  for (const float value : {1.5f, 0.1f, -0.f, 7.038531e-26f, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max()}) {
    SCOPED_TRACE(value);
    const std::vector<unsigned char> bytes = testing::EveryFieldType(value);
    const std::string json = GffToJson(ReadOk(bytes));
    EXPECT_EQ(WriteGff(GffFromJson(json)), bytes) << json;
    // A second trip starts from a tree that itself came from JSON, so text made from a parsed tree
    // must carry as much as text made from a tree read from bytes.
    EXPECT_EQ(WriteGff(GffFromJson(GffToJson(GffFromJson(json)))), bytes);
  }
  // A round trip alone would pass if writer and reader shared the same odd spelling, so fragments
  // of the text itself are pinned too. 1.5 is exact in binary, which keeps the expected float text
  // short.
  const std::string json = GffToJson(ReadOk(testing::EveryFieldType(1.5f)));
  for (const char* part : {"\"__data_type\": \"UTC \"", "\"Byte\": {\"type\": \"byte\", \"value\": 254}",
                           "\"Char\": {\"type\": \"char\", \"value\": -1}", "\"value\": 18364758544493064720",
                           "\"Float\": {\"type\": \"float\", \"value\": 1.5}", "\"value\": 0.10000000000000002",
                           "\"value\": \"two\\nlines\\u0000and a NUL, \xC3\xA9t\xC3\xA9\"",
                           "\"LocString\": {\"type\": \"cexolocstring\", \"value\": {\"id\": 1234, \"0\": \"Hello\", \"3\": \"\"}}",
                           "\"Void\": {\"type\": \"void\", \"value64\": \"AAAAAA==\"}", "\"__struct_id\": 7",
                           "\"value\": [0.0, 0.5, -0.0, 2.0]", "\"EmptyList\": {\n    \"type\": \"list\",\n    \"value\": []"})
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  // 4294967295 is 0xFFFFFFFF, the largest 32-bit id. Struct id 7 above shows that other structs do
  // get theirs written.
  EXPECT_EQ(json.find("__struct_id\": 4294967295"), std::string::npos);  // the top level's is implied
}

// Escapes as JSON has them, spaces anywhere JSON allows them, and a member of a field's object
// other than "type" and "value" left alone.
TEST(GffJson, ReadsTheJsonOfOtherWriters) {
  const TGff gff = GffFromJson(
      "\r\n\t{ \"__data_type\" : \"GFF \" ,\n  \"S\":{\"value\":\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20AC\",\"type\":\"cexostring\","
      "\"note\":[1,{\"x\":null}]},\"D\":{\"type\":\"double\",\"value\":-1.5E+2},\"N\":{\"type\":\"int64\",\"value\":-0}} ");
  // ASSERT stops here on a wrong count, because the lines below index Fields up to 2.
  // "__data_type" is not counted as a field.
  ASSERT_EQ(gff.TopLevel().Fields.size(), 3u);
  EXPECT_EQ(std::get<TGffExoString>(gff.Fields[0].Value).Text, "q\"\\/\b\f\n\r\t\xE9\x80");
  EXPECT_EQ(std::get<double>(gff.Fields[1].Value), -150.0);
  EXPECT_EQ(std::get<std::int64_t>(gff.Fields[2].Value), 0);
  // A surrogate pair is one character, here one windows-1252 cannot store.
  try {
    // The halves D83D and DE00 join to U+1F600. The expected message is the windows-1252 one, not
    // the lone surrogate one, which shows the pair was joined first.
    GffFromJson("{\"__data_type\": \"GFF \", \"S\": {\"type\": \"cexostring\", \"value\": \"\\ud83d\\ude00\"}}");
    ADD_FAILURE() << "read";
  } catch (const TGffJsonError& error) {
    EXPECT_NE(std::string(error.what()).find("S holds a character that windows-1252 cannot store"), std::string::npos)
        << error.what();
  }
}

// JSON names no numbers: from it, structs and fields are numbered as the tools number them, each
// list's structs right after the field that holds them, so a file they wrote comes back whole.
TEST(GffJson, NumbersStructsAndFieldsAsTheToolsDo) {
  // The calls below run depth first: Before, Items, then the first item with A, Inner, B and C,
  // then the second item, then After. Keep that order when editing, as the whole files are
  // compared byte for byte.
  TGffBuilder gff("ARE ");
  gff.ExoString(0, "Before", "b");
  const std::uint32_t list = gff.ListField(0, "Items");
  const std::uint32_t item = gff.AddToList(list, 5);
  gff.Simple(item, 4, "A", 1);
  // Inner stands between A and C, so its own field B has to be numbered before C.
  const std::uint32_t inner = gff.StructField(item, "Inner", 6);
  gff.Simple(inner, 0, "B", 2);
  gff.Simple(item, 4, "C", 3);
  // This item repeats the struct id 5 and the label A of the first one, which is allowed because
  // labels need to differ only within one struct.
  gff.Simple(gff.AddToList(list, 5), 4, "A", 4);
  gff.ExoString(0, "After", "a");
  const std::vector<unsigned char> bytes = gff.Bytes();
  EXPECT_EQ(WriteGff(GffFromJson(GffToJson(ReadOk(bytes)))), bytes);
  // Compact must reach the same numbering without JSON in between, so a tree already in that order
  // is written back unchanged.
  EXPECT_EQ(WriteGff(Compact(ReadOk(bytes))), bytes);
}

TEST(GffJson, RefusesWhatCannotBeMadeAGff) {
  // Reason is a fragment looked for inside the error text, not the whole message, so wording
  // around it may change.
  struct TCase {
    const char* Name;
    std::string Json;
    std::string Reason;
  };
  // The member text is pasted in unchecked, so a case can close its own object and add a second
  // "F", as "a label twice" does.
  auto field = [](const std::string& member) { return "{\"__data_type\": \"GFF \", \"F\": " + member + "}"; };
  // Many cases sit one step past a limit: 256 for a byte, -129 for a char, 18446744073709551616 (2
  // to the 64th) for a dword64, 17 bytes for a label. The 400 brackets are balanced, so only their
  // depth can be refused.
  const std::vector<TCase> cases = {
      {"not JSON", "{\"__data_type\": ", "not JSON"},
      {"no data type", "{\"F\": {\"type\": \"byte\", \"value\": 1}}", "__data_type"},
      {"a data type of 3 characters", "{\"__data_type\": \"IFO\"}", "not 4 characters"},
      {"an unknown type", field("{\"type\": \"bytes\", \"value\": 1}"), "\"bytes\""},
      {"no value", field("{\"type\": \"byte\"}"), "no \"value\""},
      {"a byte of 256", field("{\"type\": \"byte\", \"value\": 256}"), "range"},
      {"a char of -129", field("{\"type\": \"char\", \"value\": -129}"), "range"},
      {"a dword of -1", field("{\"type\": \"dword\", \"value\": -1}"), "range"},
      {"a fraction for an int", field("{\"type\": \"int\", \"value\": 1.5}"), "not a whole number"},
      {"a float past its range", field("{\"type\": \"float\", \"value\": 1e39}"), "range"},
      {"a string for a double", field("{\"type\": \"double\", \"value\": \"1\"}"), "not a number"},
      {"a character windows-1252 lacks", field("{\"type\": \"cexostring\", \"value\": \"\xC4\x81\"}"), "windows-1252"},
      {"a CResRef of 256", field("{\"type\": \"resref\", \"value\": \"" + std::string(256, 'r') + "\"}"), "255"},
      {"bad base64", field("{\"type\": \"void\", \"value64\": \"A*==\"}"), "base64"},
      {"a language that is no number", field("{\"type\": \"cexolocstring\", \"value\": {\"en\": \"x\"}}"), "\"en\""},
      {"a vector of two", field("{\"type\": \"vector\", \"value\": [1, 2]}"), "3 numbers"},
      {"a list of numbers", field("{\"type\": \"list\", \"value\": [1]}"), "F[0] is not an object"},
      {"a label of 17 bytes",
       "{\"__data_type\": \"GFF \", \"SeventeenBytes___\": {\"type\": \"byte\", \"value\": 1}}", "16 bytes"},
      // What JSON itself does not allow, each named with its place in the text.
      {"more after the value", "{\"__data_type\": \"GFF \"} {}", "not JSON: more after the value at line 1, column 25"},
      {"a label twice", field("{\"type\": \"byte\", \"value\": 1}, \"F\": {\"type\": \"byte\", \"value\": 2}"),
       "names the key \"F\" twice"},
      {"a language twice", field("{\"type\": \"cexolocstring\", \"value\": {\"0\": \"a\", \"0\": \"b\"}}"), "\"0\" twice"},
      {"a control character in a string", field("{\"type\": \"cexostring\", \"value\": \"a\tb\"}"), "control character"},
      {"bytes that are no UTF-8", field("{\"type\": \"cexostring\", \"value\": \"\xE9t\xE9\"}"), "not UTF-8"},
      {"an overlong form", field("{\"type\": \"cexostring\", \"value\": \"\xC0\xAF\"}"), "not UTF-8"},
      {"a lone surrogate", field("{\"type\": \"cexostring\", \"value\": \"\\ud800x\"}"), "lone UTF-16 surrogate"},
      {"an unknown escape", field("{\"type\": \"cexostring\", \"value\": \"\\x41\"}"), "unknown escape"},
      {"a leading zero", field("{\"type\": \"int\", \"value\": 012}"), "leading zero"},
      {"a number past a double", field("{\"type\": \"double\", \"value\": 1e400}"), "past a double's range"},
      {"a whole number past 64 bits", field("{\"type\": \"dword64\", \"value\": 18446744073709551616}"),
       "not a whole number"},
      {"true for a byte", field("{\"type\": \"byte\", \"value\": true}"), "not a whole number"},
      {"a string cut short", "{\"__data_type\": \"GFF", "without its closing quote"},
      {"arrays nested past any struct", "{\"__data_type\": \"GFF \", \"F\": " + std::string(400, '[') + std::string(400, ']') + "}",
       "nested deeper than"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      // The result is dropped, as only the exception matters. Reaching the next line means the
      // text was accepted.
      GffFromJson(c.Json);
      ADD_FAILURE() << "read";
    } catch (const TGffJsonError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << error.what();
    }
  }

  // Trees that JSON cannot hold as they are.
  EXPECT_THROW(GffToJson(ReadOk(testing::EveryFieldType(std::numeric_limits<float>::quiet_NaN()))), TGffJsonError);
  // A JSON object with the key "Twice" two times would be refused on the way back, so the writer
  // has to throw instead of losing a field.
  EXPECT_THROW(GffToJson(ReadOk(TGffBuilder().ExoString(0, "Twice", "a").ExoString(0, "Twice", "b").Bytes())),
               TGffJsonError);
}

TEST(GffJson, PathsNameOneField) {
  const TGff gff = ReadOk(testing::ModuleIfo({"top", "base"}, "custom"));
  // Folds three outcomes into one string: no field found, a field of another type, or the field's
  // text. get_if gives null for another type where std::get would throw.
  auto text = [&](const char* path) -> std::string {
    const TGffField* field = FindPath(gff, path);
    if (!field) return "(none)";
    const auto* value = std::get_if<TGffExoString>(&field->Value);
    return value ? value->Text : "(not a string)";
  };
  EXPECT_EQ(text("Mod_HakList[0].Mod_Hak"), "top");
  EXPECT_EQ(text("Mod_HakList[1].Mod_Hak"), "base");
  EXPECT_EQ(text("Mod_CustomTlk"), "custom");
  // The list has two items, so index 2 is the first one past its end. That is a well-formed path
  // to nothing, which gives null and no exception.
  EXPECT_EQ(text("Mod_HakList[2].Mod_Hak"), "(none)");
  // The path stops at a struct in the list, which is not a field.
  EXPECT_EQ(text("Mod_HakList[0]"), "(none)");
  EXPECT_EQ(text("Mod_Missing"), "(none)");
  // A string field has nothing below it to step into.
  EXPECT_EQ(text("Mod_CustomTlk.Deeper"), "(none)");
  // The list itself is a field, so it is found, but it holds no string.
  EXPECT_EQ(text("Mod_HakList"), "(not a string)");
  // Unlike a path that finds nothing, bad syntax throws: an empty path, an index that is no
  // number, an unclosed bracket, no dot after a bracket, and an empty label between two dots.
  for (const char* malformed : {"", "Mod_HakList[x].Mod_Hak", "Mod_HakList[0", "Mod_HakList[0]Mod_Hak", "a..b"})
    EXPECT_THROW(FindPath(gff, malformed), TGffJsonError) << malformed;
}

}  // namespace
}  // namespace tarnwick::contents
