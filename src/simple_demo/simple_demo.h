#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "demo/player.h"

namespace simple_demo {

// Plays `match_count` simulated matches among `players`, each singles or doubles with
// equal chance, updating the players' ratings in place with the margin-weighted Glicko-2
// update; prints the start line, a progress line every 20 matches, a completion line and
// print_leaderboard(). `session_number` is only printed.
//
// A match needs two players for singles and four for doubles: with two or three players
// every match is singles, and with fewer than two none is played and the completion line
// reports 0 matches.
void run_session(std::vector<demo::Player>& players, std::uint64_t session_number,
                 std::uint64_t match_count, std::ostream& out);

// Prints the top five of each format by rating, highest first, equal ratings in list
// order and a rating that is not a number last. Does not change `players`.
void print_leaderboard(const std::vector<demo::Player>& players, std::ostream& out);

}  // namespace simple_demo
