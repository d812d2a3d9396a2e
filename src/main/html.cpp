/*
 * Escapes text for HTML, links and scripts, and fills page templates. A Template is parsed once,
 * in its constructor, into literal and placeholder segments; rendering then walks them in order
 * and appends to the caller's string. Both the size estimate and the escaping rest on the one
 * table in entity(), so they agree on how long a value becomes.
 */
#include "main/html.h"

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

// The entity that stands for `c` on a page; empty when `c` stands as it is.
std::string_view entity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

// The length of `text` once escaped. An entity replaces one byte, hence the minus one: "a&b" gives
// 3 + 5 - 1 = 7, the length of "a&amp;b".
std::size_t escaped_size(std::string_view text) {
  std::size_t n = text.size();
  for (char c : text) {
    if (auto e = entity(c); !e.empty()) n += e.size() - 1;
  }
  return n;
}

}  // namespace

void append_escaped_html(std::string& out, std::string_view text) {
  for (char c : text) {
    if (auto e = entity(c); !e.empty()) {
      out += e;
    } else {
      out += c;
    }
  }
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_html(out, text);
  return out;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, because a byte above 0x7F may be negative as a char and would then give a negative
    // index into kHex. The two bytes of "é" become "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || keep.find(ch) != keep.npos;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string json_for_script(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    // In valid JSON a "<" can stand only inside a string, where the escape reads back as the same
    // character, so the data is unchanged.
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// The segments are views into source_, not copies, which is why a Template can't be copied. For
// "a{{x}}b" the scan finds the braces at 1 and 4, stores the literal "a" and the name "x", drops 6
// bytes and goes on with "b".
Template::Template(std::string text) : source_(std::move(text)) {
  std::string_view source = source_;
  size_hint_ = source.size();
  while (!source.empty()) {
    auto open = source.find("{{");
    if (open == std::string_view::npos) {
      segments_.push_back({source, {}});
      break;
    }
    auto close = source.find("}}", open + 2);
    if (close == std::string_view::npos) throw std::logic_error("unclosed {{ in template");
    if (open > 0) segments_.push_back({source.substr(0, open), {}});
    auto name = source.substr(open + 2, close - open - 2);
    if (name.empty()) throw std::logic_error("empty {{}} in template");
    segments_.push_back({{}, name});
    source.remove_prefix(close + 2);
  }
}

std::string Template::render(std::initializer_list<Arg> args) const {
  std::string out;
  render_to(out, args);
  return out;
}

void Template::render_to(std::string& out, std::initializer_list<Arg> args) const {
  // Starts from the whole source, placeholder markup included, so the sum is never below the final
  // length. No value may be a view into `out`, since the reserve can move its buffer.
  std::size_t size = size_hint_;
  for (const auto& seg : segments_) {
    if (seg.placeholder.empty()) continue;
    for (const auto& a : args) {
      if (a.name == seg.placeholder) size += a.raw ? a.value.size() : escaped_size(a.value);
    }
  }
  // Row templates appended in a loop keep the usual doubling.
  if (out.capacity() < out.size() + size) {
    out.reserve(std::max(out.size() + size, out.empty() ? 0 : 2 * out.capacity()));
  }
  std::size_t used = 0;
  for (const auto& seg : segments_) {
    if (seg.placeholder.empty()) {
      out += seg.literal;
      continue;
    }
    const Arg* arg = nullptr;
    for (const auto& a : args) {
      if (a.name == seg.placeholder) arg = &a;
    }
    // Thrown midway: the segments before this one are already in `out`.
    if (!arg) throw std::logic_error("no value for {{" + std::string(seg.placeholder) + "}}");
    ++used;
    if (arg->raw) {
      out += arg->value;
    } else {
      append_escaped_html(out, arg->value);
    }
  }
  // A value whose placeholder is missing is as much a slip as the reverse.
  if (used < args.size()) {
    for (const auto& a : args) {
      bool found = false;
      for (const auto& seg : segments_) found = found || seg.placeholder == a.name;
      if (!found) throw std::logic_error("no {{" + std::string(a.name) + "}} for the value given");
    }
  }
}

}  // namespace app
