// libcurl, opened with dlopen when the first batch is sent. Linked at start,
// it and the twenty libraries under it (OpenSSL, GnuTLS, Kerberos, LDAP...)
// map about 5 MiB into a server that may never mail; opened here they cost
// nothing until then. The calls keep their libcurl names and types.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "common/expected.h"

namespace mail {

class CurlLibrary {
 public:
  // Opens `soname` and initialises it (curl_global_init); the error names
  // what failed. Not thread-safe, as curl_global_init is not: call once.
  static common::Expected<std::unique_ptr<CurlLibrary>, std::string> open(
      const char* soname = "libcurl.so.4");
  ~CurlLibrary();  // curl_global_cleanup, then dlclose
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;

 private:
  CurlLibrary() = default;
  void* handle_ = nullptr;
  decltype(&curl_global_cleanup) global_cleanup_ = nullptr;
};

}  // namespace mail
