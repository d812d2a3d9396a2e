// Escaping for text placed into pages, and page templates.
//
// A template is markup with `{{name}}` placeholders (double braces never
// occur in our CSS or scripts). A value is escaped unless it is wrapped in
// Html, the one raw form, kept for fragments we built ourselves. A
// placeholder without a value, or a value without a placeholder, throws:
// rendering each page once in a test finds every such slip.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// & < > " ' as entities.
std::string escape_html(std::string_view text);
void append_escaped_html(std::string& out, std::string_view text);

// JSON text made safe inside a <script> element: "<" as \u003c, so that no
// stored text can close the script.
std::string json_for_script(std::string_view json);

// Percent-encoded for a link: every byte as %XX but the unreserved ones
// (A-Z a-z 0-9 - . _ ~) and those in `keep`.
std::string percent_encode(std::string_view text, std::string_view keep = "");

// Markup that is placed as it is.
struct Html {
  std::string text;
};

// The same, for a large fragment we built and still hold: placed without a
// copy, so it must outlive the render call.
struct HtmlRef {
  std::string_view text;
};

class Template {
 public:
  struct Arg {
    Arg(std::string_view n, std::string_view v) : name(n), value(v), raw(false) {}
    Arg(std::string_view n, const std::string& v) : name(n), value(v), raw(false) {}
    Arg(std::string_view n, const char* v) : name(n), value(v), raw(false) {}
    Arg(std::string_view n, const Html& v) : name(n), value(v.text), raw(true) {}
    Arg(std::string_view n, HtmlRef v) : name(n), value(v.text), raw(true) {}
    std::string_view name;
    std::string_view value;
    bool raw;
  };

  // Keeps its own copy of `source`; templates live for the whole run.
  explicit Template(std::string source);
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;

  std::string render(std::initializer_list<Arg> args) const;
  // Appends the rendering to `out`: for row templates filled in a loop.
  // Reserves the exact size first, so a large page is built in one block.
  void render_to(std::string& out, std::initializer_list<Arg> args) const;

 private:
  struct Segment {
    std::string_view literal;
    std::string_view placeholder;  // empty for a literal
  };
  std::string source_;
  std::vector<Segment> segments_;
  std::size_t size_hint_ = 0;
};

}  // namespace app
