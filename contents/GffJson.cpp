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

#include "format/Text.h"

namespace tarnwick::contents {
namespace {

constexpr std::array<std::string_view, kGffFieldTypeCount> kTypeNames = {
    "byte",   "char",       "word",   "short",         "dword", "int",    "dword64", "int64",       "float",
    "double", "cexostring", "resref", "cexolocstring", "void",  "struct", "list",    "orientation", "vector"};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
    const char* at = std::char_traits<char>::find(kBase64, 64, c);
    if (!at) return std::nullopt;
    word = word << 6 | static_cast<std::uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(word >> bits));
    }
  }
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
    if (std::bit_cast<std::uint32_t>(static_cast<float>(back)) != std::bit_cast<std::uint32_t>(value))
      return Number(static_cast<double>(value), where);
  }
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

class TWriter {
 public:
  explicit TWriter(const TGff& gff) : gff_(gff) {}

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
    if (index != 0 || entry.Type != kGffTopLevelType) {
      next();
      out_ += "\"__struct_id\": " + std::to_string(entry.Type);
    }
    std::vector<std::string_view> labels;
    labels.reserve(entry.Fields.size());
    for (std::uint32_t field : entry.Fields) labels.push_back(gff_.Fields[field].Label);
    std::sort(labels.begin(), labels.end());
    const bool twice = std::adjacent_find(labels.begin(), labels.end()) != labels.end();
    for (std::uint32_t field : entry.Fields) {
      const TGffField& member = gff_.Fields[field];
      const std::string where = path.empty() ? member.Label : path + "." + member.Label;
      if (twice && std::count(labels.begin(), labels.end(), member.Label) > 1)
        throw TGffJsonError("two fields of one struct are labelled \"" + VisibleText(where) +
                            "\": JSON keeps one of them only");
      next();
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
      out_ += std::holds_alternative<TGffVoid>(member.Value) ? "\", \"value64\": " : "\", \"value\": ";
      FieldValue(member, depth, where);
      out_ += "}";
    }
    if (!more) out_ += "\n";
  }

  void Object(std::uint32_t index, int depth, const std::string& path) {
    out_ += "{";
    Struct(index, depth + 1, path, false);
    out_ += "\n";
    Indent(depth);
    out_ += "}";
  }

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

// A JSON text read into nodes that point into it: strings without escapes and numbers' literals
// are views of the text, so a document costs one small node per value and no copy of its strings.
// Every value is checked as JSON requires (RFC 8259): strings of valid UTF-8 without control
// characters, numbers by the grammar; an object that names a key twice is refused, since each
// key of the shape is a label or a member that holds one value.
class TJsonDocument {
 public:
  enum class TKind : std::uint8_t { Null, False, True, Unsigned, Signed, Real, String, Array, Object };
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // Arrays and objects nest at most this deep: each level of GFF structs takes three (the struct,
  // its field's object, a list's array), with room for the top.
  static constexpr std::uint32_t kMaxNesting = 3 * (kGffMaxDepth + 2);

  struct TNode {
    TKind Kind = TKind::Null;
    std::uint32_t Count = 0;      // of an array or object: its elements or members
    std::uint32_t First = kNone;  // of an array or object: its first element or member
    std::uint32_t Next = kNone;   // the next element or member of the container that holds it
    std::string_view Key;         // of a member: its key, decoded
    std::string_view Text;        // of a string: its bytes, decoded; of a number: its literal
    union {                       // of a number, by its kind
      std::uint64_t Unsigned = 0;
      std::int64_t Signed;
      double Real;
    };
  };

  explicit TJsonDocument(std::string_view text) : text_(text) {
    SkipSpace();
    Value(0);
    SkipSpace();
    if (at_ != text_.size()) Fail("more after the value");
  }

  const TNode& Root() const { return Node(0); }
  const TNode& Node(std::uint32_t index) const { return chunks_[index >> kChunkBits][index & kChunkMask]; }
  // The member of `object` named `key`, or null.
  const TNode* Member(const TNode& object, std::string_view key) const {
    for (std::uint32_t i = object.First; i != kNone; i = Node(i).Next)
      if (Node(i).Key == key) return &Node(i);
    return nullptr;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < std::min(at_, text_.size()); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw TGffJsonError("not JSON: " + what + " at line " + std::to_string(line) + ", column " +
                        std::to_string(column));
  }

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Nodes live in chunks that never move: a growing document copies none of them.
  static constexpr std::uint32_t kChunkBits = 12, kChunkMask = (1u << kChunkBits) - 1;

  TNode& At(std::uint32_t index) { return chunks_[index >> kChunkBits][index & kChunkMask]; }

  std::uint32_t NewNode(TKind kind) {
    if (count_ == kNone) Fail("too many values");
    if ((count_ & kChunkMask) == 0) chunks_.push_back(std::make_unique<TNode[]>(std::size_t{1} << kChunkBits));
    TNode& node = At(count_);
    node.Kind = kind;
    return count_++;
  }

  // Reads one value at the place and gives its node.
  std::uint32_t Value(std::uint32_t nesting) {
    if (at_ >= text_.size()) Fail("the text ends where a value should be");
    switch (text_[at_]) {
      case '{': return Container(nesting, true);
      case '[': return Container(nesting, false);
      case '"': {
        const std::uint32_t node = NewNode(TKind::String);
        const std::string_view text = String();
        At(node).Text = text;
        return node;
      }
      case 't': return Literal("true", TKind::True);
      case 'f': return Literal("false", TKind::False);
      case 'n': return Literal("null", TKind::Null);
      default: return Number();
    }
  }

  std::uint32_t Literal(std::string_view word, TKind kind) {
    if (text_.substr(at_, word.size()) != word) Fail("an unexpected character");
    at_ += word.size();
    return NewNode(kind);
  }

  std::uint32_t Container(std::uint32_t nesting, bool object) {
    if (nesting >= kMaxNesting) Fail("arrays and objects nested deeper than " + std::to_string(kMaxNesting) + " levels");
    const std::uint32_t node = NewNode(object ? TKind::Object : TKind::Array);
    ++at_;
    SkipSpace();
    if (Take(object ? '}' : ']')) return node;
    std::uint32_t last = kNone, count = 0;
    for (;;) {
      std::string_view key;
      if (object) {
        if (at_ >= text_.size() || text_[at_] != '"') Fail("a member without a key in quotes");
        key = String();
        SkipSpace();
        if (!Take(':')) Fail("no ':' after a key");
        SkipSpace();
      }
      const std::uint32_t child = Value(nesting + 1);
      At(child).Key = key;
      (last == kNone ? At(node).First : At(last).Next) = child;
      last = child;
      ++count;
      SkipSpace();
      if (Take(',')) {
        SkipSpace();
        continue;
      }
      if (Take(object ? '}' : ']')) break;
      Fail(object ? "no ',' or '}' after a member" : "no ',' or ']' after an element");
    }
    At(node).Count = count;
    if (object) RefuseTwice(node);
    return node;
  }

  void RefuseTwice(std::uint32_t object) {
    const auto refuse = [](std::string_view key) {
      throw TGffJsonError("an object names the key \"" + VisibleText(std::string(key)) +
                          "\" twice: a struct holds one field of a label");
    };
    // The objects of fields have two or three members: compared in place, without a list.
    if (At(object).Count <= 8) {
      for (std::uint32_t i = At(object).First; i != kNone; i = At(i).Next)
        for (std::uint32_t j = At(i).Next; j != kNone; j = At(j).Next)
          if (At(i).Key == At(j).Key) refuse(At(i).Key);
      return;
    }
    std::vector<std::string_view> keys;
    keys.reserve(At(object).Count);
    for (std::uint32_t i = At(object).First; i != kNone; i = At(i).Next) keys.push_back(At(i).Key);
    std::sort(keys.begin(), keys.end());
    if (const auto twice = std::adjacent_find(keys.begin(), keys.end()); twice != keys.end()) refuse(*twice);
  }

  // A string at the place: a view of the text when it holds no escape, else its decoded bytes.
  std::string_view String() {
    const std::size_t start = ++at_;
    for (;;) {
      if (at_ >= text_.size()) Fail("a string without its closing quote");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        const std::string_view plain = text_.substr(start, at_ - start);
        ++at_;
        return plain;
      }
      if (c == '\\') break;
      if (c < 0x20) Fail("a control character in a string");
      if (c < 0x80) {
        ++at_;
      } else {
        Utf8Character();
      }
    }
    std::string& decoded = decoded_.emplace_back(text_.substr(start, at_ - start));
    for (;;) {
      if (at_ >= text_.size()) Fail("a string without its closing quote");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return decoded;
      }
      if (c < 0x20) Fail("a control character in a string");
      if (c >= 0x80) {
        const std::size_t from = at_;
        Utf8Character();
        decoded.append(text_.substr(from, at_ - from));
        continue;
      }
      ++at_;
      if (c != '\\') {
        decoded += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) Fail("a string without its closing quote");
      const char escape = text_[at_++];
      switch (escape) {
        case '"': decoded += '"'; break;
        case '\\': decoded += '\\'; break;
        case '/': decoded += '/'; break;
        case 'b': decoded += '\b'; break;
        case 'f': decoded += '\f'; break;
        case 'n': decoded += '\n'; break;
        case 'r': decoded += '\r'; break;
        case 't': decoded += '\t'; break;
        case 'u': {
          std::uint32_t code = Hex4();
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (!(Take('\\') && Take('u'))) Fail("a lone UTF-16 surrogate");
            const std::uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a lone UTF-16 surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            Fail("a lone UTF-16 surrogate");
          }
          AppendUtf8(decoded, code);
          break;
        }
        default: Fail("an unknown escape in a string");
      }
    }
  }

  std::uint32_t Hex4() {
    if (at_ + 4 > text_.size()) Fail("a \\u escape of fewer than 4 hex digits");
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else Fail("a \\u escape of fewer than 4 hex digits");
    }
    return code;
  }

  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Steps over one UTF-8 character of two to four bytes, refusing what is no well-formed UTF-8
  // (overlong forms, surrogates, past U+10FFFF).
  void Utf8Character() {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char lead = byte(at_);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      Fail("a string that is not UTF-8");
    }
    if (at_ + length > text_.size()) Fail("a string that is not UTF-8");
    if (byte(at_ + 1) < low || byte(at_ + 1) > high) Fail("a string that is not UTF-8");
    for (std::size_t i = 2; i < length; ++i)
      if (byte(at_ + i) < 0x80 || byte(at_ + i) > 0xBF) Fail("a string that is not UTF-8");
    at_ += length;
  }

  std::uint32_t Number() {
    const std::size_t start = at_;
    const auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
    const auto digits = [&] {
      if (!digit()) Fail("a number without its digits");
      while (digit()) ++at_;
    };
    const bool negative = Take('-');
    if (Take('0')) {
      if (digit()) Fail("a number with a leading zero");
    } else if (digit()) {
      digits();
    } else {
      Fail(negative ? "a number without its digits" : "an unexpected character");
    }
    bool whole = true;
    if (Take('.')) {
      whole = false;
      digits();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      whole = false;
      ++at_;
      if (!Take('+')) Take('-');
      digits();
    }
    const std::string_view literal = text_.substr(start, at_ - start);
    const char* first = literal.data();
    const char* last = first + literal.size();
    if (whole) {
      if (!negative) {
        std::uint64_t value = 0;
        if (const auto parsed = std::from_chars(first, last, value); parsed.ec == std::errc()) {
          const std::uint32_t node = NewNode(TKind::Unsigned);
          At(node).Unsigned = value;
          At(node).Text = literal;
          return node;
        }
      } else {
        std::int64_t value = 0;
        if (const auto parsed = std::from_chars(first, last, value); parsed.ec == std::errc()) {
          const std::uint32_t node = NewNode(TKind::Signed);
          At(node).Signed = value;
          At(node).Text = literal;
          return node;
        }
      }
    }
    // A fraction, or a whole number past 64 bits: the double nearest to it.
    double value = 0;
    if (const auto parsed = std::from_chars(first, last, value); parsed.ec != std::errc() || !std::isfinite(value))
      Fail("a number past a double's range");
    const std::uint32_t node = NewNode(TKind::Real);
    At(node).Real = value;
    At(node).Text = literal;
    return node;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<std::unique_ptr<TNode[]>> chunks_;
  std::uint32_t count_ = 0;
  std::deque<std::string> decoded_;  // strings with escapes, decoded; a deque keeps them in place
};

// Builds the tree from the JSON objects, numbering structs and fields as the game's tools do.
class TReader {
 public:
  using TKind = TJsonDocument::TKind;
  using TNode = TJsonDocument::TNode;

  explicit TReader(const TJsonDocument& json) : json_(json) {}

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
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return std::string(text);
    std::optional<std::string> bytes = Utf8ToCp1252(text);
    if (!bytes)
      throw TGffJsonError(std::string(prefix) + Where(more) + " holds a character that windows-1252 cannot store");
    return std::move(*bytes);
  }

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
        gff_.Structs[index].Type = Integer<std::uint32_t>(member, base == 0 ? "__struct_id" : ".__struct_id");
        continue;
      }
      if (member.Key == "__data_type" && index == 0) continue;
      if (base > 0) path_ += '.';
      path_ += member.Key;
      TNode key;
      key.Kind = TKind::String;
      key.Text = member.Key;
      std::string label = Text(key, {}, "the label of ");
      if (label.size() > kGffLabelSize || label.find('\0') != std::string::npos)
        throw TGffJsonError("the label \"" + Where() + "\" is longer than 16 bytes or holds a NUL");
      if (member.Kind != TKind::Object) throw TGffJsonError(Where() + " is not an object of \"type\" and \"value\"");
      Field(index, std::move(label), member, depth);
      path_.resize(base);
    }
  }

  void Field(std::uint32_t owner, std::string label, const TNode& member, std::uint32_t depth) {
    const TNode* typeNode = json_.Member(member, "type");
    if (!typeNode || typeNode->Kind != TKind::String) throw TGffJsonError(Where() + " has no \"type\" string");
    const std::string_view typeName = typeNode->Text;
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

TGff GffFromJson(std::string_view text) {
  const TJsonDocument json(text);
  return TReader(json).Read();
}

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
    if (!list || index >= list->Structs.size() || steps[s].Indices.size() > 1 || s + 1 == steps.size()) return nullptr;
    at = &gff.Structs[list->Structs[index]];
    field = nullptr;
  }
  return field;
}

namespace {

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

std::string GffValueJson(const TGff& gff, const TGffField& field) { return TWriter(gff).Value(field, field.Label); }

}  // namespace tarnwick::contents
