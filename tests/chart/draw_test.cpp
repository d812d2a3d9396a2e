/*
 * Draws charts to PNG bytes, reads them back through cairo and judges the picture by counting
 * pixels near a colour. Counting with a tolerance and a lower bound lets antialiased edges and
 * small shifts in layout pass, while a missing line, fill or title still fails. The other tests
 * cover the allowed side lengths and data whose value range is empty or extreme.
 */
#include "chart/draw.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Owns the decoded surface and destroys it with cairo's own function. The accessors need a surface
// that decoded well.
struct Png {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{nullptr,
                                                                             cairo_surface_destroy};
  int width() const { return cairo_image_surface_get_width(surface.get()); }
  int height() const { return cairo_image_surface_get_height(surface.get()); }
  // (red, green, blue) of an opaque pixel.
  std::array<int, 3> rgb(int x, int y) const {
    // Rows lie `stride` bytes apart, which may be more than four times the width. A pixel is one
    // 32-bit number in the machine's byte order, so it is copied out whole and split by shifts.
    // Cairo stores colours multiplied by alpha, hence the limit to opaque pixels.
    auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::uint32_t argb;
    std::memcpy(&argb, data + y * stride + x * 4, 4);
    return {static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
            static_cast<int>(argb & 0xff)};
  }
  // Pixels of rows [top, bottom) within `tolerance` of `colour` per channel.
  int count(std::array<int, 3> colour, int top, int bottom, int tolerance = 24) const {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < width(); ++x) {
        auto c = rgb(x, y);
        bool near = true;
        for (int i = 0; i < 3; ++i) near = near && std::abs(c[i] - colour[i]) <= tolerance;
        n += near;
      }
    }
    return n;
  }
};

Png read_png(const std::string& bytes) {
  // Refers to the caller's bytes without copying them, which is enough because cairo reads the
  // whole stream before the create call returns.
  struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
  } reader{bytes};
  Png png;
  png.surface.reset(cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // `at` never passes the size, so the subtraction cannot wrap. Cairo wants exactly `length`
        // bytes, and a shorter rest is an error, not an end.
        if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->bytes.data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader));
  EXPECT_EQ(cairo_surface_status(png.surface.get()), CAIRO_STATUS_SUCCESS);
  return png;
}

chart::Description email_chart() {
  auto d = chart::decode_description(
      R"j({"type":"line","data":{"labels":["19:05","19:40","20:10"],"datasets":[)j"
      R"j({"label":"Ann","data":[1516,1530,1530],"borderColor":"rgb(0,53,148)",)j"
      R"j("fill":false,"tension":0.3},{"label":"Ben","data":[1500,1484,1470],)j"
      R"j("borderColor":"rgb(220,53,69)","fill":false,"tension":0.3}]},)j"
      R"j("options":{"plugins":{"title":{"display":true,"text":"Singles Rating"},)j"
      R"j("legend":{"position":"bottom"}},"scales":{"y":{"title":{"display":true,"text":"Rating"}}}}})j");
  EXPECT_TRUE(d);
  return *d;
}

const chart::Colour kWhite{1, 1, 1, 1};

TEST(ChartDraw, DrawsTheLinesInTheirColoursOnTheBackground) {
  auto png = chart::draw_png(email_chart(), 500, 250, kWhite);
  ASSERT_TRUE(png) << png.error();
  // A PNG's first byte is not a letter; the three after it spell the name.
  ASSERT_EQ(png->substr(1, 3), "PNG");
  auto image = read_png(*png);
  EXPECT_EQ(image.width(), 500);
  EXPECT_EQ(image.height(), 250);
  EXPECT_EQ(image.rgb(0, 0), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(image.rgb(499, 249), (std::array<int, 3>{255, 255, 255}));
  // Lines three pixels wide across most of the width, and legend boxes.
  EXPECT_GT(image.count({0, 53, 148}, 0, 250), 600);
  EXPECT_GT(image.count({220, 53, 69}, 0, 250), 600);
  // A colour no dataset uses must not turn up, which shows that the tolerance does not match other
  // parts of the picture.
  EXPECT_EQ(image.count({255, 184, 28}, 0, 250), 0);
  // The title (dark grey, bold) in the band above the plot, where nothing
  // else is drawn.
  EXPECT_GT(image.count({0x66, 0x66, 0x66}, 8, 28, 40), 40);
}

TEST(ChartDraw, FillsBelowTheLineWhenAsked) {
  auto d = email_chart();
  // One dataset is left, so nothing of a second line lies over the filled area.
  d.datasets.resize(1);
  const auto plain = read_png(*chart::draw_png(d, 300, 200, kWhite));
  d.datasets[0].fill = true;
  d.datasets[0].background = {1, 0, 0, 1};
  const auto filled = read_png(*chart::draw_png(d, 300, 200, kWhite));
  EXPECT_EQ(plain.count({255, 0, 0}, 0, 200, 8), 0);
  // The fill must cover more than a quarter of the picture, 15000 of its 60000 pixels.
  EXPECT_GT(filled.count({255, 0, 0}, 0, 200, 8), 300 * 200 / 4);
}

TEST(ChartDraw, RefusesSidesBeyondItsBounds) {
  const auto d = email_chart();
  // A side may be 1 to 2000 pixels; these pairs break that one side at a time, and once with a
  // negative width.
  for (auto [w, h] : {std::pair{0, 250}, {500, 0}, {2001, 250}, {500, 2001}, {-5, 10}}) {
    EXPECT_FALSE(chart::draw_png(d, w, h, kWhite)) << w << "x" << h;
  }
  for (auto [w, h] : {std::pair{1, 1}, {2000, 40}, {40, 2000}}) {
    auto png = chart::draw_png(d, w, h, kWhite);
    ASSERT_TRUE(png) << w << "x" << h;
    auto image = read_png(*png);
    EXPECT_EQ(image.width(), w);
    EXPECT_EQ(image.height(), h);
  }
}

TEST(ChartDraw, DrawsDescriptionsWithoutPointsOrWithOneValue) {
  // Each text is hard on the scaling: no points, a single one, two equal values with no range
  // between them, a range of 3.4e308 that overflows a double, and values close to zero. Each must
  // still give a picture.
  for (
      const char* json : {
          R"({"type":"line","data":{"datasets":[]}})",
          R"({"type":"line","data":{"labels":["a"],"datasets":[{"data":[1500]}]}})",
          R"({"type":"line","data":{"labels":["a","b"],"datasets":[{"data":[7,7],"tension":1}]}})",
          R"({"type":"line","data":{"labels":["a","b"],"datasets":[{"data":[1.7e308,-1.7e308]}]}})",
          R"({"type":"line","data":{"labels":["a","b","c"],"datasets":[{"data":[1e-300,0,5e-324]}]}})",
      }) {
    auto d = chart::decode_description(json);
    ASSERT_TRUE(d) << json;
    EXPECT_TRUE(chart::draw_png(*d, 200, 100, kWhite)) << json;
  }
}

}  // namespace
