/*
 * Holds two fixed tables of names and hands them out as spans over static storage, so callers can
 * keep the views and draw by index without copying.
 */
#include "demo/names.h"

#include <array>

namespace demo {
namespace {

// The size is written out, so it has to follow the list: one name too many fails to compile, while
// one too few leaves an empty string_view at the end that a draw can pick.
constexpr std::array<std::string_view, 40> kFirstNames = {
    "Alice",  "Arthur", "Beatrice", "Benjamin", "Charlotte", "Daniel", "Eleanor", "Edward",
    "Emily",  "Felix",  "Florence", "George",   "Grace",     "Harry",  "Hannah",  "Isaac",
    "Isabel", "Jack",   "Julia",    "Kate",     "Leo",       "Lucy",   "Martin",  "Mary",
    "Nathan", "Olivia", "Oscar",    "Paul",     "Rachel",    "Robert", "Rose",    "Samuel",
    "Sarah",  "Thomas", "Victoria", "Walter",   "William",   "Amelia", "Henry",   "Margaret",
};

constexpr std::array<std::string_view, 40> kLastNames = {
    "Adams",   "Baker",  "Bennett", "Brooks",   "Carter",  "Clarke", "Cooper", "Davies",
    "Edwards", "Ellis",  "Fisher",  "Fletcher", "Green",   "Hall",   "Harris", "Hughes",
    "Jackson", "Jones",  "King",    "Lewis",    "Marsh",   "Mason",  "Morgan", "Norris",
    "Palmer",  "Parker", "Price",   "Reed",     "Roberts", "Shaw",   "Smith",  "Taylor",
    "Turner",  "Walker", "Ward",    "Watson",   "White",   "Wilson", "Wood",   "Young",
};

}  // namespace

std::span<const std::string_view> first_names() { return kFirstNames; }
std::span<const std::string_view> last_names() { return kLastNames; }

}  // namespace demo
