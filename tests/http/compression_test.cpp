/*
 * Checks both halves of response compression: reading the client's Accept-Encoding header and
 * packing a response body. The header tests run tables through accepted_codings, one for whether
 * gzip may be used and one for whether Brotli goes before it. The body test compresses a page,
 * unpacks it again with zlib and the Brotli decoder, and compares it with the original. It also
 * checks the headers that are set and the two cases in which a body is left alone.
 */
#include "http/compression.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

std::string gunzip(const std::string& packed) {
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib accept the gzip wrapper only, so a bare
  // zlib or deflate stream fails the test.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // Room for 1 MiB. Everything is unpacked in one call with Z_FINISH, so a larger page would not
  // reach Z_STREAM_END and the check would fail.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::string unbrotli(const std::string& packed) {
  std::string out(1 << 20, '\0');
  // Goes in as the room available and comes back as the number of bytes written.
  std::size_t length = out.size();
  EXPECT_EQ(
      BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()),
                              &length, reinterpret_cast<std::uint8_t*>(out.data())),
      BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(length);
  return out;
}

TEST(Compression, AcceptEncodingAllowsGzipOnlyWithAWeightAboveZero) {
  struct Case {
    const char* header;
    bool gzip;
  };
  // The weight decides and not the mere mention: 0, 0.000 and "0." all refuse, while 0.001 allows.
  // "gzipped" shows that names are compared whole.
  for (const Case& c : {
           Case{"", false},
           Case{"gzip", true},
           Case{"GZIP", true},
           Case{"x-gzip", true},
           Case{"gzip, deflate, br", true},
           Case{"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
           Case{"gzip;q=0", false},
           Case{"gzip; q=0.000", false},
           Case{"gzip;Q=0.", false},
           Case{"gzip;q=0.001", true},
           Case{"gzip;q=1", true},
           Case{"deflate, br", false},
           Case{"identity", false},
           Case{"*", true},
           Case{"*;q=0", false},
           Case{"gzip;q=0, *", false},  // the named coding wins over "*"
           Case{"*, gzip;q=0", false},
           Case{"gzipped", false},
           Case{" gzip ; q=0.5 ", true},
       }) {
    EXPECT_EQ(http::accepted_codings(c.header).gzip, c.gzip) << '"' << c.header << '"';
  }
}

// Brotli goes out where the client weighs it at least as high as gzip.
TEST(Compression, BrotliIsPreferredAtAWeightAboveZeroAndNoLowerThanGzips) {
  struct Case {
    const char* header;
    bool brotli;
  };
  // A coding without a weight counts as 1, and "*" lends its weight to codings not named. In
  // "*;q=0.5, gzip" Brotli therefore has 0.5 against 1 and loses. On a tie, as with 0.5 each,
  // Brotli wins.
  for (const Case& c : {
           Case{"", false},
           Case{"gzip", false},
           Case{"br", true},
           Case{"gzip, deflate, br", true},
           Case{"BR;q=0.5, gzip;q=0.5", true},
           Case{"br;q=0.8, gzip;q=0.9", false},
           Case{"br;q=0.9, gzip;q=0.8", true},
           Case{"br;q=0.001, gzip;q=0", true},
           Case{"br;q=0, gzip", false},
           Case{"br;q=0.0000001", true},
           Case{"*", true},
           Case{"*;q=0.5, gzip", false},
           Case{"*, br;q=0", false},
           Case{"brotli", false},
       }) {
    EXPECT_EQ(http::accepted_codings(c.header).brotli_first, c.brotli) << '"' << c.header << '"';
  }
}

TEST(Compression, AnswersFromOneKibibyteUpAreGzippedWithTheirFields) {
  std::string page;
  // The running size makes the rows differ a little, so the page packs well without being one
  // repeated string.
  while (page.size() < 90'000)
    page += "<tr><td>Player " + std::to_string(page.size()) + "</td></tr>";
  auto res = http::html(page);
  http::compress(res);
  EXPECT_EQ(gunzip(res.body), page);
  EXPECT_LT(res.body.size(), page.size() / 4);
  EXPECT_EQ(res.headers.first("Content-Encoding"), "gzip");
  EXPECT_EQ(res.headers.first("Vary"), "Accept-Encoding");

  auto in_brotli = http::html(page);
  // Brotli has to beat the gzip result on the same page, not just the plain text.
  http::compress(in_brotli, http::Effort::kKept, http::Coding::kBrotli);
  EXPECT_EQ(unbrotli(in_brotli.body), page);
  EXPECT_LT(in_brotli.body.size(), res.body.size());
  EXPECT_EQ(in_brotli.headers.first("Content-Encoding"), "br");
  EXPECT_EQ(in_brotli.headers.first("Vary"), "Accept-Encoding");

  // One byte below the limit of 1024: body and headers must stay as they were.
  auto small = http::html(std::string(1023, 'x'));
  http::compress(small);
  EXPECT_EQ(small.body, std::string(1023, 'x'));
  EXPECT_FALSE(small.headers.contains("Content-Encoding"));

  auto own = http::html(std::string(4096, 'x'));
  // The body is not really Brotli. The header alone tells compress to keep its hands off, which
  // avoids packing the content twice.
  own.headers.add("Content-Encoding", "br");
  http::compress(own);
  EXPECT_EQ(own.body, std::string(4096, 'x')) << "an encoding of its own stays";
}

}  // namespace
