// The chart routes through the real route table: the library from memory
// (compressed when asked, revalidated by its tag) and the chart images of
// the daily e-mail, with their bounds; and the pages pointed at this server.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "main/chart_images.h"
#include "main/chart_library.h"
#include "main/pages/daily_email.h"
#include "main/routes.h"
#include "support/dispatch.h"
#include "support/temp_db.h"

namespace {

using testing_support::has;

// Inflates one whole gzip member in a single call. Its checks are EXPECTs, so a failure is
// recorded while the test goes on with whatever bytes came out.
std::string gunzip(const std::string& bytes) {
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib demand a gzip header and trailer, so a
  // bare zlib or deflate stream fails here.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // There is no loop to grow the buffer: a body that had shrunk more than twentyfold would not
  // fit, and inflate would stop short of Z_STREAM_END.
  std::string out(bytes.size() * 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Runs the route table over a temporary database and a library file written for each test. The
// router is rebuilt with every change of settings, so the two stay in step.
class ChartRoutesTest : public testing_support::TempDbTest {
 protected:
  void SetUp() override {
    TempDbTest::SetUp();
    library_file_ = dir_ / "chart.min.js";
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // use_settings builds the routes that serve it.
    std::ofstream(library_file_) << library_;
    use_settings([&](app::Settings& s) {
      s.chart_library_cdn = "";
      s.chart_library_file = library_file_.string();
      s.chart_image_service = "http://club.example.org";
    });
  }
  // Applies a change to a copy of the current settings, then builds a new router from the updated
  // state. Changes add up: a test that calls this again keeps what SetUp chose except for the
  // fields it sets itself.
  template <class F>
  void use_settings(F change) {
    app::Settings settings = *state_.settings;
    change(settings);
    state_.settings = std::make_shared<const app::Settings>(settings);
    router_ = std::make_unique<http::Router>(app::build_router(state_));
  }
  http::Response get(const std::string& target, std::string accept_encoding = "",
                     std::string if_none_match = "") {
    http::Request req;
    req.method = "GET";
    req.target = target;
    req.host = "localhost";
    req.accept_encoding = std::move(accept_encoding);
    req.if_none_match = std::move(if_none_match);
    return testing_support::dispatch(*router_, req);
  }
  // A library of some size, as the real one: compression shows.
  std::string library_ = [] {
    // Gives 2000 near-identical lines, such as "function f3(){return 21;}" for i = 3, so gzip
    // easily gets below the third of the size that a test asks for.
    std::string s = "/*! stand-in */\n";
    for (int i = 0; i < 2000; ++i)
      s += "function f" + std::to_string(i) + "(){return " + std::to_string(i * 7) + ";}\n";
    return s;
  }();
  std::filesystem::path library_file_;
  std::unique_ptr<http::Router> router_;
};

// A missing header reads as an empty string, so comparing two headers for equality also passes
// when both are absent. The copy lets the value outlive the response.
std::string header(const http::Response& res, std::string_view name) {
  return std::string(res.headers.first(name).value_or(""));
}

TEST_F(ChartRoutesTest, ServesTheLibraryCompressedWhenAskedAndRevalidatesEachForm) {
  auto plain = get("/npm/chart.js");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(plain.body, library_);
  EXPECT_FALSE(plain.headers.contains("Content-Encoding"));
  EXPECT_EQ(header(plain, "Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(header(plain, "Vary"), "Accept-Encoding");

  // The client ranks br above gzip, yet gzip is the answer expected: the lower weight still allows
  // it.
  auto zipped = get("/npm/chart.js", "br, gzip;q=0.8");
  EXPECT_EQ(header(zipped, "Content-Encoding"), "gzip");
  EXPECT_LT(zipped.body.size(), library_.size() / 3);
  EXPECT_EQ(gunzip(zipped.body), library_);
  EXPECT_NE(header(zipped, "ETag"), header(plain, "ETag"));

  auto again = get("/npm/chart.js", "gzip", header(zipped, "ETag"));
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(header(again, "ETag"), header(zipped, "ETag"));
  EXPECT_EQ(header(again, "Cache-Control"), "public, max-age=31536000, immutable");
  // The plain form's tag does not stand for the compressed bytes.
  EXPECT_EQ(get("/npm/chart.js", "gzip", header(plain, "ETag")).status, 200);
  // The same tag that just got a 200 matches once gzip is no longer accepted, so it was the form,
  // not the tag, that made the difference.
  EXPECT_EQ(get("/npm/chart.js", "", header(plain, "ETag")).status, 304);
}

// The coding's name is matched whole and in either case, with x-gzip counted as gzip. Any weight
// above zero accepts, even 0.001, and an entry naming gzip overrides "*", so "*, gzip;q=0"
// refuses.
TEST(AcceptsGzip, ReadsTheHeadersWeights) {
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"GZIP", true},
      {"deflate, gzip;q=1.0, br", true},
      {"x-gzip", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.001", true},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"identity", false},
      {"br", false},
      {"gzipped", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::accepts_gzip(c.header), c.gzip) << c.header;
}

TEST_F(ChartRoutesTest, AMissingLibraryIsNotFoundAndThePagesStillLoad) {
  use_settings([](app::Settings& s) { s.chart_library_file = "/nonexistent/chart.min.js"; });
  auto res = get("/npm/chart.js");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
  // A failed load still returns an object to ask: available() is false and error() gives the path
  // with the system's reason.
  EXPECT_FALSE(app::ChartLibrary::load("/nonexistent/chart.min.js")->available());
  EXPECT_TRUE(has(app::ChartLibrary::load("/nonexistent/chart.min.js")->error(),
                  "/nonexistent/chart.min.js: No such file or directory"));
  EXPECT_EQ(get("/daily").status, 200);
}

TEST_F(ChartRoutesTest, EveryChartPageLoadsTheLibraryFromThisServer) {
  const auto ann = add_player("Ann");
  const auto ben = add_player("Ben");
  insert_match("singles", 11, 5, {{ann, 1, 16, 1516}, {ben, 2, -16, 1484}});
  for (const auto& page :
       {"/players/" + std::to_string(ann), std::string("/daily"), std::string("/daily/public")}) {
    auto res = get(page);
    ASSERT_EQ(res.status, 200) << page;
    // The whole tag is matched, so a script address with a host before the path would fail.
    EXPECT_TRUE(has(res.body, R"(<script src="/npm/chart.js"></script>)")) << page;
  }
  // Pages without a chart load no library.
  EXPECT_FALSE(has(get("/leaderboard").body, "chart.js"));
}

// What the daily e-mail links for a day of `players` singles matches.
std::string email_chart_target(int players) {
  // Players pair off by i / 2: 0 and 1 share match 1 at 19:10, 2 and 3 match 2 at 19:11. Even ones
  // end on 1512, odd ones on 1488. The minutes stay below 60 for up to 100 players.
  std::vector<store::JourneyRow> rows;
  for (int i = 0; i < players; ++i) {
    rows.push_back({i / 2 + 1, "19:" + std::to_string(10 + i / 2),
                    "Player" + std::to_string(i) + " Surname", 1500.0 + (i % 2 ? -12 : 12)});
  }
  return app::build_email_chart(rows, app::kEmailPalette, "Singles Rating", "");
}

TEST_F(ChartRoutesTest, DrawsTheEmailsChartOnceAndKeepsIt) {
  const auto target = email_chart_target(6);
  // The link has to be a bare path, because get passes it to the router unchanged as the request
  // target.
  ASSERT_TRUE(target.starts_with("/chart?c=")) << target;
  auto first = get(target);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.content_type, "image/png");
  // be32 below reads up to byte 23 without a bounds check, so a shorter body must end the test
  // here.
  ASSERT_GT(first.body.size(), 24u);
  EXPECT_EQ(first.body.substr(1, 3), "PNG");
  // PNG stores its integers with the high byte first: 500 is 00 00 01 F4, which gives 256 + 244.
  auto be32 = [&](std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(first.body.data()) + at;
    return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  };
  EXPECT_EQ(be32(16), 500);  // IHDR width and height
  EXPECT_EQ(be32(20), 250);
  EXPECT_EQ(header(first, "Cache-Control"), "public, max-age=31536000, immutable");
  const auto tag = header(first, "ETag");
  EXPECT_FALSE(tag.empty());

  auto second = get(target);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(header(second, "ETag"), tag);
  EXPECT_EQ(get(target, "", tag).status, 304);
  // If-None-Match compares weakly, so a tag that comes back with a W/ prefix still matches.
  EXPECT_EQ(get(target, "", "W/" + tag).status, 304);
  EXPECT_EQ(get(target, "", "\"other\"").status, 200);
}

TEST_F(ChartRoutesTest, RefusesWhatItCannotDrawWith400AndAReason) {
  // Each space takes three characters in the target but one byte once decoded: the last case
  // decodes to 16385 bytes, one over the limit.
  auto spaces = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "%20";
    return s;
  };
  // A chart that draws by itself, as the end of the test shows, so a case built on it can only be
  // refused for the parameters added after it.
  const std::string ok_chart = R"j({"type":"line","data":{"datasets":[{"data":[1,2]}]}})j";
  // Sizes are tried just outside both ends of the range. 5e2 is refused although it equals 500,
  // since only plain digits count, and a repeated field is an error even when both values are
  // valid.
  const struct {
    std::string target;
    std::string reason;
  } cases[] = {
      {"/chart?c=" + ok_chart + "&w=2001&h=250", "w and h must be whole numbers from 1 to 2000"},
      {"/chart?c=" + ok_chart + "&w=500&h=0", "w and h must be whole numbers from 1 to 2000"},
      {"/chart?c=" + ok_chart + "&w=5e2&h=250", "w and h must be whole numbers from 1 to 2000"},
      {"/chart?c=" + ok_chart + "&w=500&h=250&bkg=%23zzz", "unknown colour in bkg"},
      {"/chart?c=" + ok_chart + "&w=500&w=400", "duplicate field `w`"},
      {"/chart?w=500", "missing field `c`"},
      {"/chart?c=%ZZ", "invalid percent-encoding"},
      {"/chart?c={nope", "not valid JSON"},
      {"/chart?c={\"type\":\"line\",\"data\":{\"datasets\":[{\"data\":[1,\"x\"]}]}}",
       "not a number"},
      {"/chart?c=" + spaces(16 * 1024 + 1), "longer than 16384 bytes"},
  };
  for (const auto& c : cases) {
    auto res = get(c.target);
    // The target is cut to 120 characters because the longest case runs to some 49,000.
    EXPECT_EQ(res.status, 400) << c.target.substr(0, 120);
    EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
    EXPECT_TRUE(has(res.body, c.reason)) << res.body << " for " << c.target.substr(0, 120);
  }
  // The defaults: 500 x 300 on a transparent background.
  auto drawn = get("/chart?c=" + ok_chart);
  EXPECT_EQ(drawn.status, 200) << drawn.body;
}

// Three images of 990 bytes take 2970 of the 3000 and fit; a fourth would make 3960, so one has to
// go.
TEST(ChartImages, KeepsTheMostRecentlyUsedWithinItsRoom) {
  app::ChartImages images(3000);
  auto image = [](char fill) {
    return std::make_shared<const app::ChartImages::Image>(
        app::ChartImages::Image{std::string(990, fill), "\"t\""});
  };
  images.keep("a", image('a'));
  images.keep("b", image('b'));
  images.keep("c", image('c'));
  // The lookup itself counts as a use. Without it "a" would be the oldest and would be dropped in
  // place of "b".
  ASSERT_NE(images.find("a"), nullptr);  // now the most recent
  images.keep("d", image('d'));          // drops b, the least recent
  EXPECT_EQ(images.find("b"), nullptr);
  EXPECT_NE(images.find("a"), nullptr);
  EXPECT_NE(images.find("c"), nullptr);
  EXPECT_EQ(images.find("d")->png[0], 'd');
  EXPECT_LE(images.bytes(), 3000u);
  // An image larger than the whole room is not kept, and it must not push out the others on its
  // way.
  images.keep("huge", std::make_shared<const app::ChartImages::Image>(
                          app::ChartImages::Image{std::string(4000, 'h'), "\"h\""}));
  EXPECT_EQ(images.find("huge"), nullptr);
  EXPECT_NE(images.find("a"), nullptr);
}

// A claim answered with kDraw holds one of the kMaxDrawings places until drawn is called for that
// key, with the image or with null.
TEST(ChartImages, OneDrawingPerImageAndAFewAtOnce) {
  app::ChartImages images;
  using Turn = app::ChartImages::Turn;
  ASSERT_EQ(images.claim("a").turn, Turn::kDraw);
  // Another request for the same image waits for that drawing.
  std::promise<app::ChartImages::Claim> waited;
  // claim blocks while another caller draws the same image, so it runs on its own thread and the
  // promise carries its result back.
  std::thread waiter([&] { waited.set_value(images.claim("a")); });
  auto result = waited.get_future();
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Other images draw beside it, up to the bound.
  for (std::size_t i = 1; i < app::ChartImages::kMaxDrawings; ++i) {
    // "a" already holds one place, so counting from 1 fills exactly the rest. The waiting request
    // takes none.
    EXPECT_EQ(images.claim("other" + std::to_string(i)).turn, Turn::kDraw);
  }
  // With every place taken, a new image is turned away at once instead of waiting.
  EXPECT_EQ(images.claim("one too many").turn, Turn::kBusy);
  // This must come before result.get() and join: the waiter returns only once the drawing of "a"
  // is reported.
  images.drawn("a", std::make_shared<const app::ChartImages::Image>(
                        app::ChartImages::Image{"png", "\"t\""}));
  auto claim = result.get();
  waiter.join();
  EXPECT_EQ(claim.turn, Turn::kKept);
  EXPECT_EQ(claim.image->png, "png");
  // A drawing that failed leaves the next request to draw it again.
  images.drawn("other1", nullptr);
  // Being told to draw, not to wait or use a kept image, shows that the null result ended the
  // earlier claim and stored nothing.
  EXPECT_EQ(images.claim("other1").turn, Turn::kDraw);
}

}  // namespace
