/*
 * Loads libcurl at run time and fills the object's function pointers, through which callers reach
 * it. open() loads, binds, then initialises, and a failure at any stage destroys the half-built
 * object, closing the handle if one was obtained. The pointers must not be used after the object
 * is destroyed.
 */
#include "mail/curl_library.h"

#include <dlfcn.h>

#include "common/symbol.h"

namespace mail {

using common::bind_symbol;

common::Expected<std::unique_ptr<CurlLibrary>, std::string> CurlLibrary::open(const char* soname) {
  std::unique_ptr<CurlLibrary> lib(new CurlLibrary);
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
  // instead of a later call.
  lib->handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib->handle_ == nullptr) {
    const char* why = dlerror();
    return common::Unexpected{std::string("the mail library did not load: ") +
                              (why ? why : soname)};
  }
  // The cleanup is kept only once the library is initialised, so that the
  // destructor undoes exactly what happened.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  void* h = lib->handle_;
  // Stops at the first name that fails to bind; the error below gives the soname, not that name.
  bool bound = bind_symbol(h, "curl_global_init", global_init) &&
               bind_symbol(h, "curl_global_cleanup", global_cleanup) &&
               bind_symbol(h, "curl_easy_init", lib->easy_init) &&
               bind_symbol(h, "curl_easy_cleanup", lib->easy_cleanup) &&
               bind_symbol(h, "curl_easy_setopt", lib->easy_setopt) &&
               bind_symbol(h, "curl_easy_getinfo", lib->easy_getinfo) &&
               bind_symbol(h, "curl_easy_perform", lib->easy_perform) &&
               bind_symbol(h, "curl_easy_strerror", lib->easy_strerror) &&
               bind_symbol(h, "curl_slist_append", lib->slist_append) &&
               bind_symbol(h, "curl_slist_free_all", lib->slist_free_all);
  if (!bound) {
    return common::Unexpected{std::string("the mail library lacks a libcurl call: ") + soname};
  }
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return common::Unexpected{std::string("the mail library did not start")};
  }
  lib->global_cleanup_ = global_cleanup;
  return lib;
}

CurlLibrary::~CurlLibrary() {
  // The cleanup's code lives in the library, so it must run before dlclose can unmap it.
  if (global_cleanup_) global_cleanup_();
  if (handle_) dlclose(handle_);
}

}  // namespace mail
