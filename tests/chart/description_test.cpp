/*
 * Checks how a chart's JSON text becomes a chart::Description, and which texts are turned down
 * with which reason. Small builders paste fragments into a line chart's JSON, so a case needs to
 * spell out only the part it is about. The tests go from two full descriptions through the size
 * bounds, first just within and then just beyond, to the refusals, and end with the colour forms
 * on their own.
 */
#include "chart/description.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The daily e-mail's description, as it composes it.
const std::string kEmailChart =
    R"j({"type":"line","data":{"labels":["19:05","19:40"],"datasets":[)j"
    R"j({"label":"Ann","data":[1516,1530],"borderColor":"rgb(0,53,148)","fill":false,"tension":0.3},)j"
    R"j({"label":"Ben","data":[1500,1484],"borderColor":"rgb(255,184,28)","fill":false,"tension":0.3}]},)j"
    R"j("options":{"plugins":{"title":{"display":true,"text":"Singles Rating"},)j"
    R"j("legend":{"position":"bottom"}},"scales":{"y":{"title":{"display":true,"text":"Rating"}}}}})j";

// Each dataset gets the same points, and the points add up over the datasets: with_datasets(2, 3)
// holds [1,1,1] twice, six points in all. There is no labels member, so these texts also show that
// labels may be left out.
std::string with_datasets(std::size_t count, std::size_t points_each) {
  std::string data;
  for (std::size_t i = 0; i < points_each; ++i) data += (i ? ",1" : "1");
  std::string sets;
  for (std::size_t i = 0; i < count; ++i) {
    sets += (i ? "," : "");
    sets += R"j({"data":[)j" + data + "]}";
  }
  return R"j({"type":"line","data":{"datasets":[)j" + sets + "]}}";
}

// `members` follows a comma, so it must hold at least one member; an empty text would leave a
// trailing comma, which is not JSON.
std::string with_dataset(const std::string& members) {
  return R"j({"type":"line","data":{"labels":["a"],"datasets":[{"data":[1],)j" + members + "}]}}";
}

// The text goes in raw and need not be an array or even JSON, which is how NaN and a bare 1 get
// in.
std::string with_data(const std::string& data) {
  return R"j({"type":"line","data":{"labels":["a"],"datasets":[{"data":)j" + data + "}]}}";
}

// Each label is an empty text and costs three bytes with its comma, so 10000 labels take about
// 30000 bytes and need the wider byte limit.
std::string with_labels(std::size_t count) {
  std::string labels;
  for (std::size_t i = 0; i < count; ++i) labels += (i ? ",\"\"" : "\"\"");
  return R"j({"type":"line","data":{"labels":[)j" + labels + R"j(],"datasets":[]}})j";
}

// Room for the point bounds, which 16 KiB of text cannot reach.
constexpr chart::Limits kRoomy{.bytes = 1 << 20};

TEST(ChartDescription, ReadsTheDailyEmailsChart) {
  auto d = chart::decode_description(kEmailChart);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->labels, (std::vector<std::string>{"19:05", "19:40"}));
  ASSERT_EQ(d->datasets.size(), 2u);
  EXPECT_EQ(d->datasets[1].label, "Ben");
  EXPECT_EQ(d->datasets[1].data, (std::vector<double>{1500, 1484}));
  // Channels are fractions of 255, and a colour given as rgb() gets alpha 1.
  EXPECT_EQ(d->datasets[0].border, (chart::Colour{0, 53 / 255.0, 148 / 255.0, 1}));
  EXPECT_DOUBLE_EQ(d->datasets[0].tension, 0.3);
  EXPECT_FALSE(d->datasets[0].fill);
  EXPECT_TRUE(d->title.display);
  EXPECT_EQ(d->title.text, "Singles Rating");
  EXPECT_EQ(d->legend.position, chart::LegendPosition::kBottom);
  EXPECT_TRUE(d->y.title.display);
  EXPECT_EQ(d->y.title.text, "Rating");
}

// Options the test never looks at, such as "responsive", must not make the description fail. The y
// axis gives no "display" and is still shown, while the x axis is hidden because it says so.
TEST(ChartDescription, ReadsTheProfilesChartOptions) {
  auto d = chart::decode_description(
      R"j({"type":"line","data":{"labels":["",""],"datasets":[{"label":"Rating",)j"
      R"j("data":[1500,1510],"borderColor":"#003594","backgroundColor":"rgba(102, 126, 234, 0.1)",)j"
      R"j("fill":true,"tension":0.3}]},"options":{"responsive":true,"maintainAspectRatio":false,)j"
      R"j("plugins":{"legend":{"display":false,"labels":{"boxWidth":12,"font":{"size":10}}}},)j"
      R"j("scales":{"x":{"display":false},"y":{"beginAtZero":false}}}})j");
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->datasets[0].fill);
  EXPECT_DOUBLE_EQ(d->datasets[0].background.alpha, 0.1);
  EXPECT_FALSE(d->legend.display);
  EXPECT_DOUBLE_EQ(d->legend.box_width, 12);
  EXPECT_DOUBLE_EQ(d->legend.font_size, 10);
  EXPECT_FALSE(d->x.display);
  EXPECT_TRUE(d->y.display);
}

TEST(ChartDescription, TakesWhatLiesWithinItsBounds) {
  EXPECT_TRUE(chart::decode_description(with_datasets(chart::kMaxDatasets, 10)));
  // The point bound counts all datasets together: 4 times 2500 is exactly 10000 and passes, while
  // 2 times 5001 is refused below.
  EXPECT_TRUE(chart::decode_description(with_datasets(4, chart::kMaxPoints / 4), kRoomy));
  EXPECT_TRUE(chart::decode_description(with_labels(chart::kMaxPoints), kRoomy));
  std::string padded = with_dataset(R"j("label":"x")j");
  // The spaces go in before the last brace, where JSON allows them, so the text reaches the exact
  // byte limit while its content stays the same.
  padded.insert(padded.size() - 1, std::string(chart::kMaxDescriptionBytes - padded.size(), ' '));
  ASSERT_EQ(padded.size(), chart::kMaxDescriptionBytes);
  EXPECT_TRUE(chart::decode_description(padded));
}

TEST(ChartDescription, RefusesWhatItCannotDrawWithAReason) {
  std::string too_long = with_dataset(R"j("label":"x")j");
  too_long.insert(too_long.size() - 1,
                  std::string(chart::kMaxDescriptionBytes + 1 - too_long.size(), ' '));
  // A case without limits of its own runs under the default ones. Values JSON has no form for, and
  // 1e999, which is too large for a double, fail as invalid JSON; null, a nested array and a
  // quoted number parse well and fail later as not a number.
  const struct {
    std::string json;
    std::string reason;  // part of the answer
    chart::Limits limits = {};
  } cases[] = {
      {too_long, "longer than 16384 bytes"},
      {with_datasets(chart::kMaxDatasets + 1, 1), "more than 64 datasets"},
      {with_datasets(2, chart::kMaxPoints / 2 + 1), "more than 10000 points", kRoomy},
      {with_labels(chart::kMaxPoints + 1), "more than 10000 labels", kRoomy},
      {R"j({"type":)j", "not valid JSON"},
      {"[1,2]", "not a JSON object"},
      {R"j({"type":"bar","data":{"datasets":[]}})j", "only line charts"},
      {R"j({"type":"line"})j", "no data"},
      {R"j({"type":"line","data":{"labels":[1],"datasets":[]}})j", "a label is not a text"},
      {with_data(R"j(["1"])j"), "not a number"},
      {with_data("[null]"), "not a number"},
      {with_data("[[1]]"), "not a number"},
      {with_data("1"), "no data array"},
      {with_data("[NaN]"), "not valid JSON"},
      {with_data("[Infinity]"), "not valid JSON"},
      {with_data("[-Infinity]"), "not valid JSON"},
      {with_data("[1e999]"), "not valid JSON"},
      {with_dataset(R"j("borderColor":"chartreuse-ish")j"), "unknown colour in borderColor"},
      {with_dataset(R"j("backgroundColor":"rgb(300,0,0)")j"), "unknown colour in backgroundColor"},
      {with_dataset(R"j("borderColor":7)j"), "unknown colour in borderColor"},
      {with_dataset(R"j("tension":"high")j"), "tension is not a number"},
      {with_dataset(R"j("tension":2)j"), "tension is out of range"},
      {with_dataset(R"j("fill":"origin")j"), "fill is not true or false"},
      {R"j({"type":"line","data":{"datasets":[{"data":[1]}]},)j"
       R"j("options":{"plugins":{"legend":{"position":"left"}}}})j",
       "legend position"},
  };
  for (const auto& c : cases) {
    auto d = chart::decode_description(c.json, c.limits);
    ASSERT_FALSE(d) << c.json.substr(0, 200);
    // The reason needs to be only a part of the message, so the wording around it can change. The
    // JSON is cut to 200 characters to keep the oversized cases out of the test output.
    EXPECT_NE(d.error().find(c.reason), std::string::npos)
        << d.error() << " for " << c.json.substr(0, 200);
    EXPECT_EQ(d.error().find('\n'), std::string::npos);
  }
}

// A three-digit colour doubles each digit, so #fff is #ffffff, and eight digits carry alpha last:
// 80 is 128/255. Names are matched whatever their case. rgb() takes exactly three values and
// rgba() exactly four, and a value out of range gives no colour instead of being clamped.
TEST(ChartColour, ReadsTheFormsDescriptionsUse) {
  const struct {
    const char* text;
    std::optional<chart::Colour> colour;
  } cases[] = {
      {"#003594", chart::Colour{0, 0x35 / 255.0, 0x94 / 255.0, 1}},
      {"#FFB81C", chart::Colour{1, 0xB8 / 255.0, 0x1C / 255.0, 1}},
      {"#fff", chart::Colour{1, 1, 1, 1}},
      {"#00000080", chart::Colour{0, 0, 0, 0x80 / 255.0}},
      {"rgb(0,53,148)", chart::Colour{0, 53 / 255.0, 148 / 255.0, 1}},
      {"rgba(102, 126, 234, 0.1)", chart::Colour{102 / 255.0, 126 / 255.0, 234 / 255.0, 0.1}},
      {"white", chart::Colour{1, 1, 1, 1}},
      {"Transparent", chart::Colour{0, 0, 0, 0}},
      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,3,4)", std::nullopt},
      {"rgba(1,2,3)", std::nullopt},
      {"rgba(1,2,3,1.5)", std::nullopt},
      {"rgb(-1,2,3)", std::nullopt},
      {"rgb(nan,2,3)", std::nullopt},
      {"hsl(0,0%,0%)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chart::parse_colour(c.text), c.colour) << c.text;
}

}  // namespace
