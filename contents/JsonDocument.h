// A strict JSON reader for the GFF JSON shape: the text read once into small nodes that point
// into it. Only contents/GffJson.cpp includes it.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contents/Gff.h"
#include "contents/GffJson.h"
#include "format/Text.h"

namespace tarnwick::contents {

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

}  // namespace tarnwick::contents
