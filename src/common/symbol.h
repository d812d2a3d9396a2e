// A function of a library opened with dlopen, found by its name.
#pragma once

#include <dlfcn.h>

namespace common {

// Points `out` at the symbol `name` of `handle` (its dependencies
// included); false when there is none.
template <typename F>
bool bind_symbol(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace common
