#include "chart/draw.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

#include "chart/cairo_library.h"
#include "common/thread_annotations.h"

namespace chart {

namespace {

// The library's defaults for what a description leaves out.
constexpr const char* kFace = "DejaVu Sans";
constexpr double kLineHeight = 1.2;
constexpr double kTickLength = 8;
constexpr double kTickPadding = 3;
constexpr double kTitlePadding = 10;
constexpr double kAxisTitlePadding = 4;
constexpr double kLegendPadding = 10;
constexpr double kMaxRotation = 50 * std::numbers::pi / 180;
constexpr double kAutoSkipPadding = 3;
constexpr double kPointRadius = 3;
constexpr int kMaxYTicks = 11;
constexpr double kMaxMagnitude = 1e300;
const Colour kTextColour{0x66 / 255.0, 0x66 / 255.0, 0x66 / 255.0, 1};
const Colour kGridColour{0, 0, 0, 0.1};

// Opened by draw_png before it draws (cairo_library.h).
const CairoLibrary& cairo() { return CairoLibrary::instance(); }

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo().surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo().destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

void set_colour(cairo_t* cr, const Colour& c) {
  cairo().set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

void set_font(cairo_t* cr, double size, bool bold) {
  cairo().select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo().set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& text, double size, bool bold = false) {
  if (text.empty()) return 0;
  set_font(cr, size, bold);
  cairo_text_extents_t extents;
  cairo().text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

enum class Align { kLeft, kCentre, kRight };

// Text whose middle line is at `y`, placed against `x` as `align` says,
// turned by `angle` radians about (x, y).
void show_text(cairo_t* cr, const std::string& text, double x, double y, Align align, double size,
               bool bold = false, double angle = 0) {
  if (text.empty()) return;
  const double width = text_width(cr, text, size, bold);
  cairo_font_extents_t font;
  cairo().font_extents(cr, &font);
  cairo().save(cr);
  cairo().translate(cr, x, y);
  cairo().rotate(cr, angle);
  const double dx = align == Align::kLeft ? 0 : align == Align::kCentre ? -width / 2 : -width;
  cairo().move_to(cr, dx, (font.ascent - font.descent) / 2);
  set_colour(cr, kTextColour);
  cairo().show_text(cr, text.c_str());
  cairo().restore(cr);
}

// The "nice number" of the library's linear scale.
double nice_number(double range) {
  const double rounded = std::round(range);
  if (std::abs(range - rounded) <= range / 1000) range = rounded;
  const double magnitude = std::pow(10, std::floor(std::log10(range)));
  const double fraction = range / magnitude;
  const double nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
  return nice * magnitude;
}

int decimal_places(double x) {
  double e = 1;
  int places = 0;
  while (places < 15 && std::round(x * e) / e != x) {
    e *= 10;
    ++places;
  }
  return places;
}

struct Ticks {
  std::vector<double> values;  // ascending
  double min = 0;
  double max = 1;
  int decimals = 0;  // shown after the point
};

// The ticks the library's linear scale picks for data from `low` to `high`
// with room for at most `max_ticks`; the scale runs from the first to the last.
Ticks nice_ticks(double low, double high, int max_ticks) {
  Ticks t;
  const double max_spaces = std::max(1, max_ticks - 1);
  double spacing = nice_number((high - low) / max_spaces);
  if (!(spacing >= 1e-14) || !std::isfinite(spacing)) {
    t.values = {low, high};
    t.min = low;
    t.max = high;
    return t;
  }
  double spaces = std::ceil(high / spacing) - std::floor(low / spacing);
  if (spaces > max_spaces) spacing = nice_number(spaces * spacing / max_spaces);
  double nice_min = std::floor(low / spacing) * spacing;
  double nice_max = std::ceil(high / spacing) * spacing;
  spaces = (nice_max - nice_min) / spacing;
  spaces = std::abs(spaces - std::round(spaces)) <= spacing / 1000 ? std::round(spaces)
                                                                   : std::ceil(spaces);
  const int decimals = std::max(decimal_places(spacing), decimal_places(nice_min));
  const double factor = std::pow(10, decimals);
  nice_min = std::round(nice_min * factor) / factor;
  nice_max = std::round(nice_max * factor) / factor;
  for (int j = 0; j < spaces && j < 1000; ++j) {
    t.values.push_back(std::round((nice_min + j * spacing) * factor) / factor);
  }
  t.values.push_back(nice_max);
  t.min = nice_min;
  t.max = nice_max;
  const double step = t.values.size() > 3   ? t.values[2] - t.values[1]
                      : t.values.size() > 1 ? t.values[1] - t.values[0]
                                            : spacing;
  t.decimals = std::clamp(static_cast<int>(-std::floor(std::log10(std::abs(step)))), 0, 20);
  return t;
}

// A tick's text as the browser writes it in English: thousands grouped.
std::string tick_text(double value, int decimals) {
  if (value == 0) return "0";
  char buffer[400];  // room for the digits of kMaxMagnitude
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::abs(value));
  std::string digits(buffer);
  const auto point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  if (point != std::string::npos) grouped += digits.substr(point);
  return (value < 0 && grouped.find_first_not_of("0.,") != std::string::npos ? "-" : "") + grouped;
}

struct Box {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

struct LegendItem {
  double x = 0;
  double y = 0;  // top of its row
  const Dataset* dataset = nullptr;
};

struct Layout {
  double title_y = 0;  // middle line
  std::vector<LegendItem> legend;
  double legend_item_height = 0;
  Box area;
  Ticks y;
  std::vector<std::string> y_texts;
  std::size_t points = 0;  // x positions
  double rotation = 0;     // of the x labels, radians
  std::size_t label_step = 1;
  double x_axis_bottom = 0;

  double x_at(std::size_t i) const {
    if (points <= 1) return area.left;
    return area.left + (area.right - area.left) * static_cast<double>(i) / (points - 1);
  }
  double y_at(double value) const {
    value = std::clamp(value, -kMaxMagnitude, kMaxMagnitude);
    return area.bottom - (value - y.min) / (y.max - y.min) * (area.bottom - area.top);
  }
};

double text_height(const Text& t) {
  return t.display ? t.font_size * kLineHeight + 2 * kAxisTitlePadding : 0;
}

// Lays the legend's items out in centred rows of the chart's width; its height.
double fit_legend(cairo_t* cr, const Description& d, double width, double top, Layout& out) {
  const Legend& legend = d.legend;
  if (!legend.display || d.datasets.empty()) return 0;
  const double size = legend.font_size;
  const double item_height = size;  // the box is as high as the text
  const double row_height = item_height + kLegendPadding;
  std::vector<std::vector<std::pair<const Dataset*, double>>> rows;
  std::vector<double> row_widths;
  for (const auto& dataset : d.datasets) {
    const double item = legend.box_width + size / 2 + text_width(cr, dataset.label, size);
    if (rows.empty() || row_widths.back() + item + 2 * kLegendPadding > width) {
      rows.emplace_back();
      row_widths.push_back(0);
    }
    rows.back().emplace_back(&dataset, item);
    row_widths.back() += item + kLegendPadding;
  }
  out.legend_item_height = item_height;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double x = (kLegendPadding + width - row_widths[r]) / 2;
    const double y = top + kLegendPadding + r * row_height;
    for (const auto& [dataset, item] : rows[r]) {
      out.legend.push_back({x, y, dataset});
      x += item + kLegendPadding;
    }
  }
  return rows.size() * row_height + kLegendPadding;
}

struct XAxis {
  double height = 0;
  double pad_left = 0;  // room the first and last labels need beyond the plot
  double pad_right = 0;
};

// The x axis in `axis_width` of a chart `width` x `height`: its height and
// padding; sets the labels' rotation and the step between shown labels.
XAxis fit_x_axis(cairo_t* cr, const Description& d, double width, double height, double axis_width,
                 Layout& out) {
  XAxis x;
  out.rotation = 0;
  out.label_step = 1;
  if (!d.x.display) return x;
  const double label_line = kDefaultFontSize * kLineHeight;
  x.height = kTickLength + text_height(d.x.title);
  if (d.labels.empty()) {
    x.height += label_line + 2 * kTickPadding;
    return x;
  }
  double widest = 0;
  for (const auto& l : d.labels) widest = std::max(widest, text_width(cr, l, kDefaultFontSize));
  const double first = text_width(cr, d.labels.front(), kDefaultFontSize);
  const double n = static_cast<double>(d.labels.size());
  if (n > 1) {
    const double room = std::clamp(width - widest, 0.0, std::max(0.0, axis_width));
    const double tick_width = room / (n - 1);
    if (widest + 6 > tick_width) {
      const double max_height = height / 2 - kTickLength - kTickPadding - text_height(d.x.title);
      const double diagonal = std::hypot(widest, label_line);
      const double a = std::asin(std::clamp((label_line + 6) / tick_width, -1.0, 1.0));
      const double b = std::asin(std::clamp(max_height / diagonal, -1.0, 1.0)) -
                       std::asin(std::clamp(label_line / diagonal, -1.0, 1.0));
      out.rotation = std::clamp(std::min(a, b), 0.0, kMaxRotation);
    }
  }
  const double sin = std::sin(out.rotation);
  const double cos = std::cos(out.rotation);
  x.height += sin * widest + cos * label_line + 2 * kTickPadding;
  // Labels that would still overlap are skipped, evenly; the first is kept.
  const double w = widest + kAutoSkipPadding;
  const double h = label_line + kAutoSkipPadding;
  const double size = h * cos > w * sin ? w / cos : h / sin;
  const double fits = std::floor(std::min(axis_width / size + 1, width / size));
  if (fits >= 1 && n > fits) out.label_step = static_cast<std::size_t>(std::ceil(n / fits));
  const std::size_t last = (d.labels.size() - 1) / out.label_step * out.label_step;
  // The first and last shown labels may reach beyond the plot: by half
  // their width, or turned, by their height's or width's share. A last
  // label short of the end needs that much less.
  double left = first / 2;
  double right = text_width(cr, d.labels[last], kDefaultFontSize) / 2;
  if (out.rotation > 0) {
    left = cos * first;
    right = sin * label_line;
  }
  const double spacing = n > 1 ? axis_width / (n - 1) : 0;
  const double short_of_end = static_cast<double>(d.labels.size() - 1 - last) * spacing;
  x.pad_left = left + kTickPadding;
  x.pad_right = axis_width > short_of_end ? std::max((right - short_of_end + kTickPadding) *
                                                         axis_width / (axis_width - short_of_end),
                                                     0.0)
                                          : 0;
  return x;
}

// The lowest and highest value the y axis must show.
std::pair<double, double> value_range(const Description& d) {
  double low = INFINITY;
  double high = -INFINITY;
  for (const auto& ds : d.datasets) {
    for (double v : ds.data) {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  if (!std::isfinite(low)) {
    low = 0;
    high = 1;
  }
  // Beyond this the range itself would overflow; such points lie off the plot.
  low = std::max(low, -kMaxMagnitude);
  high = std::min(high, kMaxMagnitude);
  if (d.y.begin_at_zero) {
    if (low > 0) low = 0;
    if (high < 0) high = 0;
  }
  if (low == high) {
    const double offset = std::abs(high) >= 9007199254740991.0 ? std::abs(high * 0.05) : 1;
    high += offset;
    if (!d.y.begin_at_zero || low != 0) low -= offset;
  }
  return {low, high};
}

// The y axis over `plot_height`: its ticks (as many as fit, at most
// kMaxYTicks) and their texts; its width.
double fit_y_axis(cairo_t* cr, const Description& d, double low, double high, double plot_height,
                  Layout& out) {
  const double label_line = kDefaultFontSize * kLineHeight;
  const int limit =
      std::max(2, std::min(kMaxYTicks, static_cast<int>(std::ceil(plot_height / label_line))));
  out.y = nice_ticks(low, high, limit);
  out.y_texts.clear();
  if (!d.y.display) return 0;
  double widest = 0;
  for (double v : out.y.values) {
    out.y_texts.push_back(tick_text(v, out.y.decimals));
    widest = std::max(widest, text_width(cr, out.y_texts.back(), kDefaultFontSize));
  }
  return kTickLength + text_height(d.y.title) + widest + 2 * kTickPadding;
}

Layout lay_out(cairo_t* cr, const Description& d, double width, double height) {
  Layout out;
  double top = 0;
  double bottom = height;
  if (d.title.display) {
    const double line = d.title.font_size * kLineHeight;
    out.title_y = kTitlePadding + line / 2;
    top += line + 2 * kTitlePadding;
  }
  // The legend's height is known only once it is laid out; at the bottom it
  // is laid out again where it belongs.
  double legend_height = fit_legend(cr, d, width, top, out);
  if (d.legend.position == LegendPosition::kTop) {
    top += legend_height;
  } else {
    bottom -= legend_height;
    out.legend.clear();
    fit_legend(cr, d, width, bottom, out);
  }
  out.x_axis_bottom = bottom;

  std::size_t longest = 0;
  for (const auto& ds : d.datasets) longest = std::max(longest, ds.data.size());
  out.points = d.labels.empty() ? longest : d.labels.size();

  // The axes as the library fits them: the y axis over the height left by
  // the title and legend, the x axis over the width the y axis leaves
  // (its labels turn when they do not fit side by side), then the y axis
  // again over the height the x axis leaves.
  const auto [low, high] = value_range(d);
  double y_width = fit_y_axis(cr, d, low, high, bottom - top, out);
  const XAxis x = fit_x_axis(cr, d, width, height, width - y_width, out);
  y_width = fit_y_axis(cr, d, low, high, std::max(0.0, bottom - top - x.height), out);
  const double pad_top = d.y.display ? kDefaultFontSize * kLineHeight / 2 + kTickPadding : 0;
  const double pad_left = x.pad_left;
  const double pad_right = x.pad_right;
  const double x_height = x.height;

  out.area.left = std::max(y_width, pad_left);
  out.area.right = std::max(out.area.left, width - pad_right);
  out.area.top = std::max(top, pad_top);
  out.area.bottom = std::max(out.area.top, std::min(bottom - x_height, height - pad_top));
  return out;
}

// Grid lines one pixel wide, as rectangles on whole pixels: crisp, and
// filled far faster than a stroke of the same lines.
void horizontal_rule(cairo_t* cr, double left, double right, double y) {
  cairo().rectangle(cr, std::round(left), std::floor(y), std::round(right) - std::round(left), 1);
}
void vertical_rule(cairo_t* cr, double x, double top, double bottom) {
  cairo().rectangle(cr, std::floor(x), std::round(top), 1, std::round(bottom) - std::round(top));
}

void draw_grid(cairo_t* cr, const Description& d, const Layout& l) {
  const Box& a = l.area;
  if (d.y.display) {
    for (double v : l.y.values) horizontal_rule(cr, a.left - kTickLength, a.right, l.y_at(v));
    vertical_rule(cr, a.left, a.top, a.bottom);
  }
  if (d.x.display) {
    for (std::size_t i = 0; i < l.points; i += l.label_step) {
      vertical_rule(cr, l.x_at(i), a.top, a.bottom + kTickLength);
    }
    horizontal_rule(cr, a.left, a.right, a.bottom);
  }
  set_colour(cr, kGridColour);
  cairo().fill(cr);
}

void draw_axes_text(cairo_t* cr, const Description& d, const Layout& l) {
  const Box& a = l.area;
  const double label_line = kDefaultFontSize * kLineHeight;
  if (d.y.display) {
    for (std::size_t i = 0; i < l.y.values.size(); ++i) {
      show_text(cr, l.y_texts[i], a.left - kTickLength - kTickPadding, l.y_at(l.y.values[i]),
                Align::kRight, kDefaultFontSize);
    }
    if (d.y.title.display) {
      const double x = kAxisTitlePadding + d.y.title.font_size * kLineHeight / 2;
      show_text(cr, d.y.title.text, x, (a.top + a.bottom) / 2, Align::kCentre, d.y.title.font_size,
                false, -std::numbers::pi / 2);
    }
  }
  if (d.x.display) {
    const double top = a.bottom + kTickLength + kTickPadding;
    for (std::size_t i = 0; i < d.labels.size(); i += l.label_step) {
      if (l.rotation > 0) {
        show_text(cr, d.labels[i], l.x_at(i), top + label_line / 2 * std::cos(l.rotation),
                  Align::kRight, kDefaultFontSize, false, -l.rotation);
      } else {
        show_text(cr, d.labels[i], l.x_at(i), top + label_line / 2, Align::kCentre,
                  kDefaultFontSize);
      }
    }
    if (d.x.title.display) {
      const double y = l.x_axis_bottom - kAxisTitlePadding - d.x.title.font_size * kLineHeight / 2;
      show_text(cr, d.x.title.text, (a.left + a.right) / 2, y, Align::kCentre, d.x.title.font_size);
    }
  }
}

struct Point {
  double x;
  double y;
};

// The path through `p` with the library's spline: at each point the
// control points lie along the line from its neighbours, `tension` of the
// way, split by the distances to either side; kept inside the area.
void trace_line(cairo_t* cr, const std::vector<Point>& p, double tension, const Box& area) {
  cairo().move_to(cr, p[0].x, p[0].y);
  if (tension <= 0 || p.size() < 3) {
    for (std::size_t i = 1; i < p.size(); ++i) cairo().line_to(cr, p[i].x, p[i].y);
    return;
  }
  std::vector<Point> before(p.size());
  std::vector<Point> after(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& prev = p[i == 0 ? 0 : i - 1];
    const Point& next = p[i + 1 == p.size() ? i : i + 1];
    const double d01 = std::hypot(p[i].x - prev.x, p[i].y - prev.y);
    const double d12 = std::hypot(next.x - p[i].x, next.y - p[i].y);
    double s01 = d01 / (d01 + d12);
    double s12 = d12 / (d01 + d12);
    if (std::isnan(s01)) s01 = 0;
    if (std::isnan(s12)) s12 = 0;
    const double fa = tension * s01;
    const double fb = tension * s12;
    auto cap = [&](Point q) {
      return Point{std::clamp(q.x, area.left, area.right), std::clamp(q.y, area.top, area.bottom)};
    };
    before[i] = cap({p[i].x - fa * (next.x - prev.x), p[i].y - fa * (next.y - prev.y)});
    after[i] = cap({p[i].x + fb * (next.x - prev.x), p[i].y + fb * (next.y - prev.y)});
  }
  for (std::size_t i = 1; i < p.size(); ++i) {
    cairo().curve_to(cr, after[i - 1].x, after[i - 1].y, before[i].x, before[i].y, p[i].x, p[i].y);
  }
}

void draw_dataset(cairo_t* cr, const Dataset& ds, const Layout& l) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < ds.data.size() && i < l.points; ++i) {
    points.push_back({l.x_at(i), l.y_at(ds.data[i])});
  }
  if (points.empty()) return;
  const Box& a = l.area;
  cairo().save(cr);
  const double margin = std::max(ds.border_width / 2, kPointRadius + 1);
  cairo().rectangle(cr, a.left - margin, a.top - margin, a.right - a.left + 2 * margin,
                    a.bottom - a.top + 2 * margin);
  cairo().clip(cr);
  if (ds.fill && points.size() > 1) {
    cairo().save(cr);
    cairo().rectangle(cr, a.left, a.top, a.right - a.left, a.bottom - a.top);
    cairo().clip(cr);
    const double base = std::clamp(l.y_at(0), a.top, a.bottom);
    trace_line(cr, points, ds.tension, a);
    cairo().line_to(cr, points.back().x, base);
    cairo().line_to(cr, points.front().x, base);
    cairo().close_path(cr);
    set_colour(cr, ds.background);
    cairo().fill(cr);
    cairo().restore(cr);
  }
  if (ds.border_width > 0 && points.size() > 1) {
    trace_line(cr, points, ds.tension, a);
    set_colour(cr, ds.border);
    cairo().set_line_width(cr, ds.border_width);
    cairo().stroke(cr);
  }
  // Each point is one small picture of the dataset's circle, stamped at
  // the nearest whole pixel: a tenth of the time of tracing every circle.
  const int size = static_cast<int>(2 * kPointRadius) + 4;
  Surface dot(cairo().image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  {
    Context dc(cairo().create(dot.get()));
    cairo().arc(dc.get(), size / 2.0, size / 2.0, kPointRadius, 0, 2 * std::numbers::pi);
    set_colour(dc.get(), ds.background);
    cairo().fill_preserve(dc.get());
    set_colour(dc.get(), ds.border);
    cairo().set_line_width(dc.get(), 1);
    cairo().stroke(dc.get());
  }
  for (const auto& p : points) {
    const double left = std::round(p.x) - size / 2;
    const double top = std::round(p.y) - size / 2;
    cairo().set_source_surface(cr, dot.get(), left, top);
    cairo().rectangle(cr, left, top, size, size);
    cairo().fill(cr);
  }
  cairo().restore(cr);
}

void draw_legend(cairo_t* cr, const Description& d, const Layout& l) {
  const Legend& legend = d.legend;
  for (const auto& item : l.legend) {
    const Dataset& ds = *item.dataset;
    const double box_height = legend.font_size;
    const double box_top = item.y + (l.legend_item_height - box_height) / 2;
    cairo().rectangle(cr, item.x, box_top, legend.box_width, box_height);
    set_colour(cr, ds.background);
    cairo().fill_preserve(cr);
    if (ds.border_width > 0) {
      set_colour(cr, ds.border);
      cairo().set_line_width(cr, ds.border_width);
      cairo().stroke(cr);
    }
    cairo().new_path(cr);
    show_text(cr, ds.label, item.x + legend.box_width + legend.font_size / 2,
              item.y + l.legend_item_height / 2, Align::kLeft, legend.font_size);
  }
}

void append_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void append_chunk(std::string& out, const char* type, std::string_view data) {
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                         static_cast<uInt>(out.size() - start));
  append_u32(out, static_cast<std::uint32_t>(crc));
}

// The surface as a PNG: RGB when every pixel is opaque, else RGBA. Each
// row is filtered by its left neighbour (a chart is mostly runs of one
// colour, which become runs of zeros) and deflated with run-length
// matching, several times faster than the library's general writer.
common::Expected<std::string, std::string> encode_png(cairo_surface_t* surface) {
  const int width = cairo().image_surface_get_width(surface);
  const int height = cairo().image_surface_get_height(surface);
  const int stride = cairo().image_surface_get_stride(surface);
  const unsigned char* data = cairo().image_surface_get_data(surface);
  auto pixel = [&](int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, data + static_cast<std::size_t>(y) * stride + x * 4, 4);
    return p;
  };
  bool opaque = true;
  for (int y = 0; y < height && opaque; ++y) {
    for (int x = 0; x < width; ++x) opaque = opaque && (pixel(x, y) >> 24) == 0xff;
  }
  const int channels = opaque ? 3 : 4;
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(width) * channels;
  std::string raw(row_bytes * height, '\0');
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<unsigned char*>(raw.data()) + y * row_bytes;
    out[0] = 1;  // filter: Sub
    unsigned char previous[4] = {0, 0, 0, 0};
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixel(x, y);
      const unsigned alpha = p >> 24;
      unsigned char px[4];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = (p >> (16 - 8 * c)) & 0xff;  // premultiplied
        px[c] = static_cast<unsigned char>(alpha == 255 ? v
                                           : alpha == 0 ? 0
                                                        : (v * 255 + alpha / 2) / alpha);
      }
      px[3] = static_cast<unsigned char>(alpha);
      for (int c = 0; c < channels; ++c) {
        out[1 + x * channels + c] = static_cast<unsigned char>(px[c] - previous[c]);
        previous[c] = px[c];
      }
    }
  }
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) {
    return common::Unexpected{std::string("zlib could not start")};
  }
  std::string compressed(deflateBound(&z, raw.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(compressed.data());
  z.avail_out = static_cast<uInt>(compressed.size());
  const int status = deflate(&z, Z_FINISH);
  compressed.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return common::Unexpected{std::string("zlib could not compress")};

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  append_u32(header, static_cast<std::uint32_t>(width));
  append_u32(header, static_cast<std::uint32_t>(height));
  header += '\x08';                    // bits per channel
  header += opaque ? '\x02' : '\x06';  // RGB or RGBA
  header.append(3, '\0');              // deflate, adaptive filters, no interlace
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", compressed);
  append_chunk(png, "IEND", {});
  return png;
}

// Fontconfig, which cairo asks for the face, keeps what it loads for the
// life of the process in a form leak checkers cannot follow; it is handed
// back at exit, after every drawing, so that their reports show our own.
// Cairo shares caches between all its surfaces (fonts, freed patterns),
// some behind atomic operations that the thread sanitizer cannot see in an
// uninstrumented library. One drawing at a time, a few milliseconds each,
// orders them for every build at little cost.
common::Mutex& drawing_lock() {
  static common::Mutex lock;
  return lock;
}

struct FontsHandedBackAtExit {
  ~FontsHandedBackAtExit() {
    cairo().debug_reset_static_data();
    cairo().fc_fini();
  }
};

}  // namespace

common::Expected<std::string, std::string> draw_png(const Description& d, int width, int height,
                                                    const Colour& background) {
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
    return common::Unexpected{"width and height must be from 1 to " + std::to_string(kMaxSide)};
  }
  if (const auto& why = cairo().error(); !why.empty()) return common::Unexpected{why};
  common::MutexLock one_at_a_time(drawing_lock());
  static const FontsHandedBackAtExit fonts_at_exit;
  Surface surface(cairo().image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  Context context(cairo().create(surface.get()));
  cairo_t* cr = context.get();
  // A quarter pixel from the true curve is finer than the eye can tell,
  // and draws in a fraction of the default's time.
  cairo().set_tolerance(cr, 0.25);
  if (cairo().status(cr) != CAIRO_STATUS_SUCCESS) {
    return common::Unexpected{std::string(cairo().status_to_string(cairo().status(cr)))};
  }
  set_colour(cr, background);
  cairo().set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo().paint(cr);
  cairo().set_operator(cr, CAIRO_OPERATOR_OVER);

  const Layout layout = lay_out(cr, d, width, height);
  draw_grid(cr, d, layout);
  // The first dataset ends on top, as in the library.
  for (auto it = d.datasets.rbegin(); it != d.datasets.rend(); ++it) draw_dataset(cr, *it, layout);
  draw_axes_text(cr, d, layout);
  if (d.title.display) {
    show_text(cr, d.title.text, width / 2.0, layout.title_y, Align::kCentre, d.title.font_size,
              true);
  }
  draw_legend(cr, d, layout);

  cairo().surface_flush(surface.get());
  if (cairo().status(cr) != CAIRO_STATUS_SUCCESS) {
    return common::Unexpected{std::string(cairo().status_to_string(cairo().status(cr)))};
  }
  return encode_png(surface.get());
}

}  // namespace chart
