/*
 * Loads libcurl at run time, makes a few calls through the returned object, and checks that a
 * library which can't be found gives an error value.
 */
#include "mail/curl_library.h"

#include <gtest/gtest.h>

namespace {

TEST(CurlLibrary, OpensTheSystemLibcurlWithEveryCall) {
  auto lib = mail::CurlLibrary::open();
  ASSERT_TRUE(lib) << lib.error();
  CURL* curl = (*lib)->easy_init();
  ASSERT_NE(curl, nullptr);
  // Setting the option only records the URL; nothing connects until a transfer is performed.
  EXPECT_EQ((*lib)->easy_setopt(curl, CURLOPT_URL, "smtp://127.0.0.1:1"), CURLE_OK);
  (*lib)->easy_cleanup(curl);
  EXPECT_STREQ((*lib)->easy_strerror(CURLE_LOGIN_DENIED), "Login denied");
}

TEST(CurlLibrary, AMissingLibraryIsAnErrorNamingIt) {
  auto lib = mail::CurlLibrary::open("libcurl-not-installed.so.4");
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().find("the mail library did not load"), std::string::npos);
  EXPECT_NE(lib.error().find("libcurl-not-installed.so.4"), std::string::npos);
}

}  // namespace
