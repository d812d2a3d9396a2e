/*
 * Parses the JSON text into a tree, checks its outer shape, then copies the members the drawer
 * uses into a Description that already holds the defaults. Faults in the outer shape and the
 * labels return at once. Faults in datasets and options are noted in a Reader, which keeps the
 * first one and lets reading go on, so its error has to be checked before the result is handed
 * out. The size limits are tested before the values they bound are copied.
 */
#include "chart/description.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace chart {

namespace {

using Json = nlohmann::json;
using Failure = common::Unexpected<std::string>;

// The member `key` of `object` when it is there and not null.
const Json* member(const Json& object, const char* key) {
  // A value that is not an object has no members, so lookups can be chained: with "options": 5,
  // "plugins" is simply absent. The pointer leads into the parsed tree and is valid only while
  // that tree lives.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Each reader leaves `out` as it was when the member is absent and sets
// `error` (once) when it is of the wrong kind.
struct Reader {
  Limits limits;
  std::string error;

  // Later faults do not replace the first, so the message names the earliest one met.
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  void boolean(const Json& object, const char* key, bool& out) {
    if (const Json* v = member(object, key)) {
      v->is_boolean() ? void(out = v->get<bool>())
                      : void(fail(std::string(key) + " is not true or false"));
    }
  }
  // Both bounds are allowed values: a tension of 0 or 1 passes, 1.01 is out of range and leaves
  // `out` untouched.
  void number(const Json& object, const char* key, double& out, double low, double high) {
    const Json* v = member(object, key);
    if (!v) return;
    if (!v->is_number() || !std::isfinite(v->get<double>())) {
      fail(std::string(key) + " is not a number");
      return;
    }
    const double value = v->get<double>();
    if (value < low || value > high) {
      fail(std::string(key) + " is out of range");
      return;
    }
    out = value;
  }
  void string(const Json& object, const char* key, std::string& out) {
    if (const Json* v = member(object, key)) {
      v->is_string() ? void(out = v->get<std::string>())
                     : void(fail(std::string(key) + " is not a text"));
    }
  }
  void colour(const Json& object, const char* key, Colour& out) {
    const Json* v = member(object, key);
    if (!v) return;
    auto parsed = v->is_string() ? parse_colour(v->get_ref<const std::string&>()) : std::nullopt;
    parsed ? void(out = *parsed) : void(fail(std::string("unknown colour in ") + key));
  }
  void font_size(const Json& object, double& out) {
    if (const Json* font = member(object, "font")) number(*font, "size", out, 1, 200);
  }
  // Takes a pointer so that the result of member() can be passed straight in; null leaves every
  // default in place.
  void text(const Json* object, Text& out) {
    if (!object) return;
    boolean(*object, "display", out.display);
    string(*object, "text", out.text);
    font_size(*object, out.font_size);
  }
  void axis(const Json* object, Axis& out) {
    if (!object) return;
    boolean(*object, "display", out.display);
    boolean(*object, "beginAtZero", out.begin_at_zero);
    text(member(*object, "title"), out.title);
  }
  void legend(const Json* object, Legend& out) {
    if (!object) return;
    boolean(*object, "display", out.display);
    // Starting from "top" lets an absent position pass the check below. A position of the wrong
    // kind also stays "top", but string() has already noted the error.
    std::string position = "top";
    string(*object, "position", position);
    if (position == "bottom") {
      out.position = LegendPosition::kBottom;
    } else if (position != "top") {
      fail("legend position is not top or bottom");
    }
    if (const Json* labels = member(*object, "labels")) {
      number(*labels, "boxWidth", out.box_width, 0, 1000);
      font_size(*labels, out.font_size);
    }
  }
  // `points` is the running total over all datasets, kept by the caller.
  void dataset(const Json& object, Dataset& out, std::size_t& points) {
    if (!object.is_object()) {
      fail("a dataset is not an object");
      return;
    }
    string(object, "label", out.label);
    const Json* data = member(object, "data");
    if (!data || !data->is_array()) {
      fail("a dataset has no data array");
      return;
    }
    // Added before anything is reserved or copied, so an oversized array costs no further memory.
    // With a limit of 10000, datasets of 6000 and 5000 values fail at the second, at 11000.
    points += data->size();
    if (points > limits.points) {
      fail("more than " + std::to_string(limits.points) + " points");
      return;
    }
    out.data.reserve(data->size());
    for (const auto& v : *data) {
      // A null entry is refused here too, so a gap in the data is an error and not a skipped
      // point.
      if (!v.is_number() || !std::isfinite(v.get<double>())) {
        fail("data holds a value that is not a number");
        return;
      }
      out.data.push_back(v.get<double>());
    }
    colour(object, "borderColor", out.border);
    colour(object, "backgroundColor", out.background);
    boolean(object, "fill", out.fill);
    number(object, "tension", out.tension, 0, 1);
    number(object, "borderWidth", out.border_width, 0, 100);
  }
};

}  // namespace

common::Expected<Description, std::string> decode_description(std::string_view json,
                                                              const Limits& limits) {
  if (json.size() > limits.bytes) {
    return Failure{"description longer than " + std::to_string(limits.bytes) + " bytes"};
  }
  // NaN, Infinity and numbers beyond a double are no JSON: the parser
  // refuses them.
  Json root = Json::parse(json, nullptr, false);
  // With exceptions turned off in the call above, a syntax error shows only as a discarded value.
  if (root.is_discarded()) return Failure{"description is not valid JSON"};
  if (!root.is_object()) return Failure{"description is not a JSON object"};
  const Json* type = member(root, "type");
  // A type that is not a text compares unequal to "line" and is refused by the same test.
  if (!type || *type != "line") return Failure{"only line charts are drawn"};

  Description out;
  Reader read{limits, {}};
  const Json* data = member(root, "data");
  if (!data || !data->is_object()) return Failure{"description has no data"};
  if (const Json* labels = member(*data, "labels")) {
    if (!labels->is_array()) return Failure{"labels is not an array"};
    // Labels are counted on their own and do not add to the total of the datasets' values.
    if (labels->size() > limits.points) {
      return Failure{"more than " + std::to_string(limits.points) + " labels"};
    }
    for (const auto& label : *labels) {
      if (!label.is_string()) return Failure{"a label is not a text"};
      out.labels.push_back(label.get<std::string>());
    }
  }
  const Json* datasets = member(*data, "datasets");
  if (!datasets || !datasets->is_array()) return Failure{"data has no datasets array"};
  if (datasets->size() > limits.datasets) {
    return Failure{"more than " + std::to_string(limits.datasets) + " datasets"};
  }
  std::size_t points = 0;
  // Sized first so that each dataset is decoded in place, in the order of the JSON array. The loop
  // stops after the first dataset that fails.
  out.datasets.resize(datasets->size());
  for (std::size_t i = 0; i < datasets->size() && read.error.empty(); ++i) {
    read.dataset((*datasets)[i], out.datasets[i], points);
  }

  // Absent levels are skipped and keep their defaults. This part runs even after a dataset failed,
  // which is harmless because the earlier error is kept.
  if (const Json* options = member(root, "options")) {
    if (const Json* plugins = member(*options, "plugins")) {
      read.text(member(*plugins, "title"), out.title);
      read.legend(member(*plugins, "legend"), out.legend);
    }
    if (const Json* scales = member(*options, "scales")) {
      read.axis(member(*scales, "x"), out.x);
      read.axis(member(*scales, "y"), out.y);
    }
  }
  // The readers return nothing, so this is where their faults surface; a partly filled description
  // is dropped.
  if (!read.error.empty()) return Failure{std::move(read.error)};
  return out;
}

}  // namespace chart
