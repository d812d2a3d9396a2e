// How numbers and timestamps are written on pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// Rounded to a whole number, an exact half to the even neighbour: 1522.5 -> "1522".
std::string whole(double value);
// One decimal, halves to even on the exact value: 1500 -> "1500.0".
std::string one_decimal(double value);
// Cut toward zero to a 32-bit integer, saturating at its ends; NaN gives 0.
std::int32_t cut_i32(double value);
// "+" when value >= 0, then cut_i32: 40.7 -> "+40", -0.4 -> "0", -40.7 -> "-40".
std::string signed_cut(double value);
// "+" when value >= 0, then whole(): -0.4 -> "-0", 2.5 -> "+2".
std::string signed_whole(double value);
// The first 16 characters of a stored timestamp ("YYYY-MM-DD HH:MM"), the
// whole text when shorter, never ending inside a UTF-8 sequence.
std::string_view first16(std::string_view timestamp);
// The medal of places 1 to 3 on a ranking (🥇, 🥈, 🥉); empty for the rest.
std::string_view medal(std::size_t place);

}  // namespace app
