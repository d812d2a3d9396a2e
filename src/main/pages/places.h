// The lines of a top-five list, shared by the daily and the session
// summaries: on their pages a <div> per line, in their e-mails a table row.
#pragma once

#include <string>
#include <vector>

#include "main/format.h"
#include "main/html.h"

namespace app {

inline const Template kPagePlaceLine("<div>{{medal}}{{place}}. {{name}} - {{rating}}</div>");
inline const Template kEmailPlaceRow(
    "<tr><td>{{medal}} {{place}}. {{name}}</td><td style='text-align:right;'>{{rating}}</td></tr>");

// One `line` per row in order, medals on the first three, the rating whole.
// `Row` has `name` and `rating`.
template <class Row>
std::string place_lines(const std::vector<Row>& rows, const Template& line) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    line.render_to(out, {{"medal", medal(i + 1)},
                         {"place", std::to_string(i + 1)},
                         {"name", rows[i].name},
                         {"rating", whole(rows[i].rating)}});
  }
  return out;
}

}  // namespace app
