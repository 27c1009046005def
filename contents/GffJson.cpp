// GFF trees written as JSON text by hand (for the digits of floats and the order of fields), and
// read back by a parser of our own that keeps the text's strings where they are.
#include "contents/GffJson.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "contents/JsonDocument.h"
#include "format/Text.h"

namespace tarnwick::contents {
namespace {

// Converts a TGff to JSON text and back, and finds single fields by path. TWriter walks the tree
// recursively and appends to one string; TReader walks the parsed document and appends structs and
// fields to a new TGff, carrying the path of the current field for its messages. Both sides share
// this table, whose order must be that of TGffFieldType because it is indexed by type number one
// way and searched for the name the other way. Text is windows-1252 in the tree and UTF-8 in the
// JSON, and what either side cannot represent throws a TGffJsonError.
constexpr std::array<std::string_view, kGffFieldTypeCount> kTypeNames = {
    "byte",   "char",       "word",   "short",         "dword", "int",    "dword64", "int64",       "float",
    "double", "cexostring", "resref", "cexolocstring", "void",  "struct", "list",    "orientation", "vector"};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time into the top of a 24-bit word and cuts it into four groups of 6
// bits. Two last bytes 4D 61 make the word 4D6100, whose groups 19, 22 and 4 give "TWE", and '='
// stands for the missing third byte. No bytes give an empty string.
std::string Base64(const std::vector<unsigned char>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t rest = static_cast<std::uint32_t>(bytes.size() - i);
    std::uint32_t word = std::uint32_t{bytes[i]} << 16;
    if (rest > 1) word |= std::uint32_t{bytes[i + 1]} << 8;
    if (rest > 2) word |= bytes[i + 2];
    out += kBase64[word >> 18 & 63];
    out += kBase64[word >> 12 & 63];
    out += rest > 1 ? kBase64[word >> 6 & 63] : '=';
    out += rest > 2 ? kBase64[word & 63] : '=';
  }
  return out;
}

// Collects 6 bits per character and gives out a byte whenever 8 are there. For "TWE=", T and W
// make 12 bits, of which the upper 8 are 4D; E brings the remaining 4 to 10, which gives 61 and
// leaves 2 bits over.
std::optional<std::vector<unsigned char>> FromBase64(std::string_view text) {
  std::vector<unsigned char> out;
  std::uint32_t word = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding) return std::nullopt;  // '=' only at the end
    // The length 64 leaves out the array's closing NUL, so a NUL character in the text is refused
    // and not taken for a 65th digit.
    const char* at = std::char_traits<char>::find(kBase64, 64, c);
    if (!at) return std::nullopt;
    word = word << 6 | static_cast<std::uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps the 8 bits just above the ones left over. Bits of earlier bytes remain
      // higher up in `word` and are shifted out in time, so it need not be masked.
      out.push_back(static_cast<unsigned char>(word >> bits));
    }
  }
  // Text without any '=' may have any length, but once padding is used the whole must be a
  // multiple of four characters.
  if (padding > 2 || (text.size() % 4 != 0 && padding)) return std::nullopt;
  return out;
}

// The fewest digits that read back to the same bits, always with a '.' or an exponent so that JSON
// readers take it for a fraction (and -0 keeps its sign).
template <typename T>
std::string Number(T value, const std::string& where) {
  if (!std::isfinite(value))
    throw TGffJsonError(VisibleText(where) + " is " + (std::isnan(value) ? "not a number" : "infinite") +
                        ", which JSON cannot hold");
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if constexpr (std::is_same_v<T, float>) {
    // JSON readers read a double, which then rounds to a float: for a few floats (7.038531e-26)
    // the shortest text rounds twice to a neighbour. Those are written as the double they are.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    // Does what a JSON reader would do, namely parse a double and round it to a float, and
    // compares the bits with the original. On a mismatch the call for double writes enough digits
    // to name the float's exact value, so the second rounding has nothing to change.
    if (std::bit_cast<std::uint32_t>(static_cast<float>(back)) != std::bit_cast<std::uint32_t>(value))
      return Number(static_cast<double>(value), where);
  }
  // to_chars gives 5 as "5" and negative zero as "-0", which become "5.0" and "-0.0". A text such
  // as "1e+20" already has its exponent and stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Holds a reference to the tree, which must outlive it, and a single output string. Top and Value
// move that string out, so a writer is made for one call.
class TWriter {
 public:
  explicit TWriter(const TGff& gff) : gff_(gff) {}

  // "__data_type" goes in first, so Struct is told that a member precedes its own. FileVersion is
  // not written, and the reader puts "V3.2" back; EmptyData is not written either and is unset
  // after a round trip.
  std::string Top() {
    out_ += "{\n";
    Indent(1);
    out_ += "\"__data_type\": " + JsonString(Cp1252ToUtf8(gff_.FileType));
    Struct(0, 1, "", true);
    out_ += "\n}\n";
    return std::move(out_);
  }

  // The value alone, for one field.
  std::string Value(const TGffField& field, const std::string& where) {
    FieldValue(field, 0, where);
    return std::move(out_);
  }

 private:
  void Indent(int depth) { out_.append(static_cast<std::size_t>(depth) * 2, ' '); }

  // The members of struct `index` at `depth`, after what the caller wrote into the object already
  // (`more`: something was written, so a comma comes first).
  void Struct(std::uint32_t index, int depth, const std::string& path, bool more) {
    const TGffStruct& entry = gff_.Structs[index];
    auto next = [&] {
      if (more) out_ += ",";
      out_ += "\n";
      Indent(depth);
      more = true;
    };
    // The usual type of the top level is left out, since the reader starts struct 0 with it. Other
    // structs get their id written even when it is 0.
    if (index != 0 || entry.Type != kGffTopLevelType) {
      next();
      out_ += "\"__struct_id\": " + std::to_string(entry.Type);
    }
    std::vector<std::string_view> labels;
    labels.reserve(entry.Fields.size());
    for (std::uint32_t field : entry.Fields) labels.push_back(gff_.Fields[field].Label);
    std::sort(labels.begin(), labels.end());
    // Sorting finds out once whether a label repeats, so the count for each field below is made
    // only in a struct that will be refused anyway. The views point at labels in the tree, which
    // is not changed here.
    const bool twice = std::adjacent_find(labels.begin(), labels.end()) != labels.end();
    for (std::uint32_t field : entry.Fields) {
      const TGffField& member = gff_.Fields[field];
      const std::string where = path.empty() ? member.Label : path + "." + member.Label;
      if (twice && std::count(labels.begin(), labels.end(), member.Label) > 1)
        throw TGffJsonError("two fields of one struct are labelled \"" + VisibleText(where) +
                            "\": JSON keeps one of them only");
      next();
      // Type() is the position of the value's alternative, so it lies within the table, which has
      // a name for each of the 18 types.
      const std::string_view typeName = kTypeNames[static_cast<std::size_t>(member.Type())];
      out_ += JsonString(Cp1252ToUtf8(member.Label)) + ": {";
      if (std::holds_alternative<TGffStructRef>(member.Value) || std::holds_alternative<TGffList>(member.Value)) {
        // Structs and lists open over lines of their own.
        out_ += "\n";
        Indent(depth + 1);
        out_ += "\"type\": \"" + std::string(typeName) + "\",\n";
        Indent(depth + 1);
        out_ += "\"value\": ";
        FieldValue(member, depth + 1, where);
        out_ += "\n";
        Indent(depth);
        out_ += "}";
        continue;
      }
      out_ += "\"type\": \"" + std::string(typeName);
      // Void goes under a key of its own, "value64", because its string is base64 and not text.
      // The reader chooses the key by the type in the same way.
      out_ += std::holds_alternative<TGffVoid>(member.Value) ? "\", \"value64\": " : "\", \"value\": ";
      FieldValue(member, depth, where);
      out_ += "}";
    }
    if (!more) out_ += "\n";
  }

  // Closes the circle of Struct, FieldValue and Object, so the recursion goes as deep as the
  // structs nest. For a tree from ReadGff that is kGffMaxDepth at most.
  void Object(std::uint32_t index, int depth, const std::string& path) {
    out_ += "{";
    Struct(index, depth + 1, path, false);
    out_ += "\n";
    Indent(depth);
    out_ += "}";
  }

  // Chooses the form by the value's C++ type. The 8-bit integers come out as numbers, since
  // std::to_string promotes them to int. The last branch serves Orientation and Vector alike, as
  // both keep their floats in `Values`.
  void FieldValue(const TGffField& field, int depth, const std::string& where) {
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_integral_v<T>) {
            out_ += std::to_string(value);
          } else if constexpr (std::is_floating_point_v<T>) {
            out_ += Number(value, where);
          } else if constexpr (std::is_same_v<T, TGffExoString> || std::is_same_v<T, TGffResRef>) {
            out_ += JsonString(Cp1252ToUtf8(value.Text));
          } else if constexpr (std::is_same_v<T, TGffLocString>) {
            out_ += "{\"id\": " + std::to_string(value.StringRef);
            // The language numbers become the keys of one JSON object, so a number used twice
            // would lose a string in most readers. Such a string is refused instead.
            std::set<std::uint32_t> ids;
            for (const TGffLocSubstring& part : value.Strings) {
              if (!ids.insert(part.StringID).second)
                throw TGffJsonError(VisibleText(where) + " holds two strings of language " +
                                    std::to_string(part.StringID) + ": JSON keeps one of them only");
              out_ += ", \"" + std::to_string(part.StringID) + "\": " + JsonString(Cp1252ToUtf8(part.Text));
            }
            out_ += "}";
          } else if constexpr (std::is_same_v<T, TGffVoid>) {
            out_ += "\"" + Base64(value.Bytes) + "\"";
          } else if constexpr (std::is_same_v<T, TGffStructRef>) {
            Object(value.Struct, depth, where);
          } else if constexpr (std::is_same_v<T, TGffList>) {
            if (value.Structs.empty()) {
              out_ += "[]";
              return;
            }
            out_ += "[\n";
            for (std::size_t i = 0; i < value.Structs.size(); ++i) {
              Indent(depth + 1);
              Object(value.Structs[i], depth + 1, where + "[" + std::to_string(i) + "]");
              out_ += i + 1 < value.Structs.size() ? ",\n" : "\n";
            }
            Indent(depth);
            out_ += "]";
          } else {
            out_ += "[";
            for (std::size_t i = 0; i < value.Values.size(); ++i)
              out_ += (i ? ", " : "") + Number(value.Values[i], where);
            out_ += "]";
          }
        },
        field.Value);
  }

  const TGff& gff_;
  std::string out_;
};

// Builds the tree from the JSON objects, numbering structs and fields as the game's tools do.
class TReader {
 public:
  using TKind = TJsonDocument::TKind;
  using TNode = TJsonDocument::TNode;

  explicit TReader(const TJsonDocument& json) : json_(json) {}

  // Struct 0 is made before Fill runs, which then adds to it by number. The type must come to four
  // bytes once converted to windows-1252, so trailing spaces as in "IFO " belong in the text.
  TGff Read() {
    const TNode& top = json_.Root();
    if (top.Kind != TKind::Object) throw TGffJsonError("the JSON text is not an object");
    const TNode* type = json_.Member(top, "__data_type");
    if (!type || type->Kind != TKind::String) throw TGffJsonError("the object has no \"__data_type\" string");
    gff_.FileType = Text(*type, {}, "\"__data_type\"");
    if (gff_.FileType.size() != 4)
      throw TGffJsonError("\"__data_type\" is \"" + VisibleText(std::string(type->Text)) + "\", not 4 characters");
    gff_.FileVersion = "V3.2";
    gff_.Structs.push_back({kGffTopLevelType, {}, std::nullopt});
    Fill(0, top, 0);
    return std::move(gff_);
  }

 private:
  // The path of the field read now, as the messages name it (VisibleText'ed when told).
  std::string Where(std::string_view more = {}) const { return VisibleText(path_ + std::string(more)); }

  // Stored bytes of a JSON string: windows-1252, as GffToJson read them. A message names it as
  // `prefix`, the path and `more`.
  std::string Text(const TNode& value, std::string_view more = {}, std::string_view prefix = {}) const {
    if (value.Kind != TKind::String) throw TGffJsonError(std::string(prefix) + Where(more) + " is not a string");
    const std::string_view text = value.Text;
    // Bytes below 0x80 mean the same in both encodings, so plain ASCII text is copied without a
    // conversion.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return std::string(text);
    std::optional<std::string> bytes = Utf8ToCp1252(text);
    if (!bytes)
      throw TGffJsonError(std::string(prefix) + Where(more) + " holds a character that windows-1252 cannot store");
    return std::move(*bytes);
  }

  // Refuses a number that does not fit T and does not wrap it. For a signed byte 200 exceeds the
  // maximum of 127 and -129 lies below the minimum, so both fall through to the last throw; an
  // unsigned T takes no Signed number at all.
  template <typename T>
  T Integer(const TNode& value, std::string_view more = {}) const {
    if (value.Kind == TKind::Unsigned) {
      if (value.Unsigned <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(value.Unsigned);
    } else if (value.Kind == TKind::Signed) {
      const std::int64_t number = value.Signed;
      if (std::is_signed_v<T> && number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return static_cast<T>(number);
    } else {
      throw TGffJsonError(Where(more) + " is not a whole number");
    }
    throw TGffJsonError(Where(more) + " (" + std::string(value.Text) + ") is out of its type's range");
  }

  template <typename T>
  T Real(const TNode& value) const {
    double number = 0;
    // Whole numbers are accepted for float and double fields too, so a 5 written by hand without a
    // fraction is read as 5.0.
    switch (value.Kind) {
      case TKind::Unsigned: number = static_cast<double>(value.Unsigned); break;
      case TKind::Signed: number = static_cast<double>(value.Signed); break;
      case TKind::Real: number = value.Real; break;
      default: throw TGffJsonError(Where() + " is not a number");
    }
    if constexpr (std::is_same_v<T, float>) {
      // Halfway between the largest float and the next power of two: from there on it rounds to
      // infinity; below it, past the largest float, to the largest float.
      constexpr double kRoundsToInfinity = 3.4028235677973366e+38;
      constexpr double kLargest = std::numeric_limits<float>::max();
      if (std::abs(number) >= kRoundsToInfinity)
        throw TGffJsonError(Where() + " (" + std::string(value.Text) + ") is out of a float's range");
      // The shortest digits of the largest float, 3.4028235e+38, name a double slightly above it,
      // so the writer's own output comes this way. copysign gives the negative side the same
      // treatment.
      if (std::abs(number) > kLargest) return std::copysign(std::numeric_limits<float>::max(), static_cast<float>(number));
    }
    return static_cast<T>(number);
  }

  template <std::size_t N>
  std::array<float, N> Floats(const TNode& value) const {
    if (value.Kind != TKind::Array || value.Count != N)
      throw TGffJsonError(Where() + " is not an array of " + std::to_string(N) + " numbers");
    std::array<float, N> out{};
    std::uint32_t element = value.First;
    // The elements are a chain linked by Next, not an array. The check of Count above is what
    // allows N steps without testing for the end.
    for (std::size_t i = 0; i < N; ++i, element = json_.Node(element).Next) out[i] = Real<float>(json_.Node(element));
    return out;
  }

  // The members of `object` as the fields of struct `index`; path_ names the struct.
  void Fill(std::uint32_t index, const TNode& object, std::uint32_t depth) {
    if (depth > kGffMaxDepth)
      throw TGffJsonError("the structs nest deeper than " + std::to_string(kGffMaxDepth) + " levels");
    const std::size_t base = path_.size();
    for (std::uint32_t i = object.First; i != TJsonDocument::kNone; i = json_.Node(i).Next) {
      const TNode& member = json_.Node(i);
      if (member.Key == "__struct_id") {
        // Allowed at the top level too, where it replaces kGffTopLevelType. A nested struct
        // without this member keeps the type 0 it was created with. The message needs no dot when
        // the path is still empty.
        gff_.Structs[index].Type = Integer<std::uint32_t>(member, base == 0 ? "__struct_id" : ".__struct_id");
        continue;
      }
      // Read has dealt with this member of the top object. In a nested struct the same key is
      // treated as an ordinary field.
      if (member.Key == "__data_type" && index == 0) continue;
      if (base > 0) path_ += '.';
      path_ += member.Key;
      // The key is wrapped in a string node so that it gets the same conversion to windows-1252
      // and the same error message as a value.
      TNode key;
      key.Kind = TKind::String;
      key.Text = member.Key;
      std::string label = Text(key, {}, "the label of ");
      // A label has 16 bytes in the file and is read only up to the first NUL, so a longer one or
      // one with a NUL inside could not be read back the same.
      if (label.size() > kGffLabelSize || label.find('\0') != std::string::npos)
        throw TGffJsonError("the label \"" + Where() + "\" is longer than 16 bytes or holds a NUL");
      if (member.Kind != TKind::Object) throw TGffJsonError(Where() + " is not an object of \"type\" and \"value\"");
      Field(index, std::move(label), member, depth);
      path_.resize(base);
    }
  }

  // Adds one field to `owner` and then reads its value by the named type. Scalars and strings are
  // gathered in `result` and stored at the end; Struct and List store their value early and
  // return, because filling them adds further fields.
  void Field(std::uint32_t owner, std::string label, const TNode& member, std::uint32_t depth) {
    const TNode* typeNode = json_.Member(member, "type");
    if (!typeNode || typeNode->Kind != TKind::String) throw TGffJsonError(Where() + " has no \"type\" string");
    const std::string_view typeName = typeNode->Text;
    // The names are matched exactly, in lower case as the writer gives them. The position found is
    // the type's number.
    const auto known = std::find(kTypeNames.begin(), kTypeNames.end(), typeName);
    if (known == kTypeNames.end())
      throw TGffJsonError(Where() + " has the type \"" + VisibleText(std::string(typeName)) + "\", which GFF does not know");
    const auto type = static_cast<TGffFieldType>(known - kTypeNames.begin());
    const char* valueKey = type == TGffFieldType::Void ? "value64" : "value";
    const TNode* valueNode = json_.Member(member, valueKey);
    if (!valueNode) throw TGffJsonError(Where() + " has no \"" + valueKey + "\"");
    const TNode& value = *valueNode;

    // The field takes its number first, then the structs it holds and their fields theirs.
    const std::uint32_t field = gff_.AddField(owner, std::move(label), std::uint8_t{0});
    TGffValue result;
    switch (type) {
      case TGffFieldType::Byte: result = Integer<std::uint8_t>(value); break;
      case TGffFieldType::Char: result = Integer<std::int8_t>(value); break;
      case TGffFieldType::Word: result = Integer<std::uint16_t>(value); break;
      case TGffFieldType::Short: result = Integer<std::int16_t>(value); break;
      case TGffFieldType::Dword: result = Integer<std::uint32_t>(value); break;
      case TGffFieldType::Int: result = Integer<std::int32_t>(value); break;
      case TGffFieldType::Dword64: result = Integer<std::uint64_t>(value); break;
      case TGffFieldType::Int64: result = Integer<std::int64_t>(value); break;
      case TGffFieldType::Float: result = Real<float>(value); break;
      case TGffFieldType::Double: result = Real<double>(value); break;
      case TGffFieldType::CExoString: result = TGffExoString{Text(value)}; break;
      case TGffFieldType::CResRef: {
        std::string text = Text(value);
        // In the file a CResRef's length is a single byte, so 255 is the most it can state.
        if (text.size() > 255) throw TGffJsonError(Where() + " is longer than a CResRef's 255 bytes");
        result = TGffResRef{std::move(text)};
        break;
      }
      case TGffFieldType::CExoLocString: {
        if (value.Kind != TKind::Object) throw TGffJsonError(Where() + " is not an object of \"id\" and strings");
        TGffLocString loc;
        for (std::uint32_t i = value.First; i != TJsonDocument::kNone; i = json_.Node(i).Next) {
          const TNode& part = json_.Node(i);
          const std::string_view key = part.Key;
          if (key == "id") {
            loc.StringRef = Integer<std::uint32_t>(part, ".id");
            continue;
          }
          std::uint32_t id = 0;
          const auto parsed = std::from_chars(key.data(), key.data() + key.size(), id);
          // The whole key must be a number that fits 32 bits: "4" is taken, while "", "-1" and
          // "4x" are refused.
          if (parsed.ec != std::errc() || parsed.ptr != key.data() + key.size())
            throw TGffJsonError(Where() + " has the key \"" + VisibleText(std::string(key)) +
                                "\", which is neither \"id\" nor a language number");
          loc.Strings.push_back({id, Text(part, "." + std::string(key))});
        }
        result = std::move(loc);
        break;
      }
      case TGffFieldType::Void: {
        if (value.Kind != TKind::String) throw TGffJsonError(Where() + "'s \"value64\" is not a string");
        std::optional<std::vector<unsigned char>> bytes = FromBase64(value.Text);
        if (!bytes) throw TGffJsonError(Where() + "'s \"value64\" is not base64");
        result = TGffVoid{std::move(*bytes)};
        break;
      }
      case TGffFieldType::Struct: {
        if (value.Kind != TKind::Object) throw TGffJsonError(Where() + " is not an object");
        const std::uint32_t child = gff_.AddStruct(0);
        // The link to the child is set before Fill runs, so the return below can skip the final
        // assignment, which would overwrite it with the empty `result`.
        gff_.Fields[field].Value = TGffStructRef{child};
        Fill(child, value, depth + 1);
        return;
      }
      case TGffFieldType::List: {
        if (value.Kind != TKind::Array) throw TGffJsonError(Where() + " is not an array");
        gff_.Fields[field].Value = TGffList{};
        std::get<TGffList>(gff_.Fields[field].Value).Structs.reserve(value.Count);
        const std::size_t base = path_.size();
        std::size_t n = 0;
        for (std::uint32_t i = value.First; i != TJsonDocument::kNone; i = json_.Node(i).Next, ++n) {
          path_ += '[';
          path_ += std::to_string(n);
          path_ += ']';
          const TNode& element = json_.Node(i);
          if (element.Kind != TKind::Object) throw TGffJsonError(Where() + " is not an object");
          const std::uint32_t child = gff_.AddStruct(0);
          // The list is looked up again in each turn. Filling the element before may have grown
          // gff_.Fields, and a reference kept from an earlier turn would dangle.
          std::get<TGffList>(gff_.Fields[field].Value).Structs.push_back(child);
          Fill(child, element, depth + 1);
          path_.resize(base);
        }
        return;
      }
      case TGffFieldType::Orientation: result = TGffOrientation{Floats<4>(value)}; break;
      case TGffFieldType::Vector: result = TGffVector{Floats<3>(value)}; break;
    }
    gff_.Fields[field].Value = std::move(result);
  }

  const TJsonDocument& json_;
  TGff gff_;
  std::string path_;
};

}  // namespace

std::string GffToJson(const TGff& gff) { return TWriter(gff).Top(); }

// The reader only refers to the document, so `json` must live until Read returns. The tree holds
// its own strings and does not depend on `text` afterwards.
TGff GffFromJson(std::string_view text) {
  const TJsonDocument json(text);
  return TReader(json).Read();
}

// A malformed path throws, while a well-formed one that leads nowhere gives null.
// "ItemList[2].Tag" becomes the steps ItemList with index 2 and Tag: the first moves to the list's
// third struct, the second finds the field there. The tree needs at least its top-level struct,
// and the pointer returned points into it.
const TGffField* FindPath(const TGff& gff, std::string_view path) {
  // The steps first, so that a malformed path is told whatever the file holds: a label, then any
  // number of [N], then '.' and the next label.
  struct TStep {
    std::string_view Label;
    std::vector<std::size_t> Indices;
  };
  const auto malformed = [&](const char* why) {
    return TGffJsonError("the path \"" + VisibleText(std::string(path)) + "\" " + why);
  };
  std::vector<TStep> steps;
  std::size_t pos = 0;
  for (;;) {
    // An empty path, a leading dot and a trailing dot all end up here with nothing between `pos`
    // and `end`. In "A." the second turn starts at the end of the path, so `end` equals `pos`.
    const std::size_t end = std::min(path.find_first_of(".[]", pos), path.size());
    if (end == pos) throw malformed("has an empty label");
    TStep step{path.substr(pos, end - pos), {}};
    pos = end;
    while (pos < path.size() && path[pos] == '[') {
      const std::size_t close = path.find(']', pos);
      if (close == std::string_view::npos) throw malformed("has a '[' without ']'");
      std::size_t index = 0;
      const char* first = path.data() + pos + 1;
      const char* last = path.data() + close;
      const auto parsed = std::from_chars(first, last, index);
      // Tells apart "[]", where nothing stands between the brackets, a number that does not fit,
      // and leftovers as in "[2x]", where parsing stops before `last`. All are refused with one
      // message.
      if (first == last || parsed.ec != std::errc() || parsed.ptr != last) throw malformed("has an [N] that is no number");
      step.Indices.push_back(index);
      pos = close + 1;
    }
    steps.push_back(step);
    if (pos == path.size()) break;
    if (path[pos] != '.') throw malformed("has no '.' between a ']' and the next label");
    ++pos;
  }

  const TGffStruct* at = &gff.TopLevel();
  const TGffField* field = nullptr;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (field) {  // the step before named a Struct field
      const auto* child = std::get_if<TGffStructRef>(&field->Value);
      if (!child) return nullptr;
      at = &gff.Structs[child->Struct];
    }
    field = gff.Find(*at, steps[s].Label);
    if (!field) return nullptr;
    if (steps[s].Indices.empty()) continue;
    // A list's element is a struct, named by the label that follows; lists hold no lists.
    const auto* list = std::get_if<TGffList>(&field->Value);
    const std::size_t index = steps[s].Indices.front();
    // A path that ends at an element, such as "ItemList[0]", names a struct and not a field, so it
    // gives null, as do an index past the end and a second index.
    if (!list || index >= list->Structs.size() || steps[s].Indices.size() > 1 || s + 1 == steps.size()) return nullptr;
    at = &gff.Structs[list->Structs[index]];
    // `at` already points to the element's struct. Clearing `field` keeps the next step from
    // looking for a Struct value in the list field.
    field = nullptr;
  }
  return field;
}

namespace {

// Unlike Number this is not meant for JSON: a NaN or an infinity becomes a word where Number
// throws, and 5 stays "5" without a ".0".
template <typename T>
std::string Shortest(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string ShortestText(float value) { return Shortest(value); }
std::string ShortestText(double value) { return Shortest(value); }

// `gff` is needed because a Struct or List value only holds indices into it. The value is laid out
// as if it began at the left margin, and error messages start from the field's label, not from its
// full path.
std::string GffValueJson(const TGff& gff, const TGffField& field) { return TWriter(gff).Value(field, field.Label); }

}  // namespace tarnwick::contents
