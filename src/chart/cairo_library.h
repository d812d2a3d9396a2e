// cairo, opened with dlopen at the first drawing. Linked at start, it and the
// libraries under it (pixman, freetype, fontconfig, X11, xcb, png, expat...)
// kept some 1.7 MiB resident in a server that may never draw an image;
// opened here they cost nothing until then. The calls keep cairo's names
// without their prefix.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <string>

namespace chart {

// clang-format off
#define RALLYBOARD_CAIRO_CALLS(X) \
  X(arc) X(clip) X(close_path) X(create) X(curve_to) \
  X(debug_reset_static_data) X(destroy) X(fill) X(fill_preserve) \
  X(font_extents) X(image_surface_create) X(image_surface_get_data) \
  X(image_surface_get_height) X(image_surface_get_stride) \
  X(image_surface_get_width) X(line_to) X(move_to) X(new_path) X(paint) \
  X(rectangle) X(restore) X(rotate) X(save) X(select_font_face) \
  X(set_font_size) X(set_line_width) X(set_operator) X(set_source_rgba) \
  X(set_source_surface) X(set_tolerance) X(show_text) X(status) \
  X(status_to_string) X(stroke) X(surface_destroy) X(surface_flush) \
  X(text_extents) X(translate)
// clang-format on

class CairoLibrary {
 public:
  // The library, opened at the first call (thread-safe) and kept for the
  // process's life; every call has the same answer. Check error() first.
  static const CairoLibrary& instance();
  CairoLibrary(const CairoLibrary&) = delete;
  CairoLibrary& operator=(const CairoLibrary&) = delete;

  // Empty when every call below is bound; else what failed.
  const std::string& error() const { return error_; }

#define RALLYBOARD_CAIRO_MEMBER(name) decltype(&::cairo_##name) name = nullptr;
  RALLYBOARD_CAIRO_CALLS(RALLYBOARD_CAIRO_MEMBER)
#undef RALLYBOARD_CAIRO_MEMBER
  // Fontconfig comes with cairo (it finds the face).
  decltype(&::FcFini) fc_fini = nullptr;

 private:
  explicit CairoLibrary(const char* soname);
  std::string error_;
};

}  // namespace chart
