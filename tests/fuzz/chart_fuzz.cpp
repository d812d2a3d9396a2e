// The chart description decoder and the drawer: any input is either
// refused with a one-line reason or drawn into a PNG of the asked size.
// The first two bytes pick the size, small, so that each run is quick.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chart/description.h"
#include "chart/draw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int width = 1 + data[0] % 160;
  const int height = 1 + data[1] % 120;
  std::string_view json(reinterpret_cast<const char*>(data + 2), size - 2);
  auto description = chart::decode_description(json);
  if (!description) {
    if (description.error().empty() || description.error().find('\n') != std::string::npos) {
      std::abort();
    }
    return 0;
  }
  if (description->datasets.size() > chart::kMaxDatasets) std::abort();
  auto png = chart::draw_png(*description, width, height, chart::Colour{1, 1, 1, 1});
  if (!png || png->size() < 8 || png->compare(1, 3, "PNG") != 0) std::abort();
  return 0;
}
