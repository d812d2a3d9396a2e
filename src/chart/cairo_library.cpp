#include "chart/cairo_library.h"

#include <dlfcn.h>

#include "common/symbol.h"

namespace chart {

using common::bind_symbol;

const CairoLibrary& CairoLibrary::instance() {
  static const CairoLibrary library("libcairo.so.2");
  return library;
}

// Never closed: cairo's caches and fontconfig's fonts live in it until exit.
CairoLibrary::CairoLibrary(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error_ = std::string("the drawing library did not load: ") + (why ? why : soname);
    return;
  }
  // A handle's symbols include those of the libraries it loaded: FcFini
  // is fontconfig's, loaded under cairo.
  bool bound = bind_symbol(handle, "FcFini", fc_fini);
#define RALLYBOARD_CAIRO_BIND(name) bound = bound && bind_symbol(handle, "cairo_" #name, name);
  RALLYBOARD_CAIRO_CALLS(RALLYBOARD_CAIRO_BIND)
#undef RALLYBOARD_CAIRO_BIND
  if (!bound) error_ = std::string("the drawing library lacks a cairo call: ") + soname;
}

}  // namespace chart
