#pragma once

#include <ostream>
#include <string_view>

namespace simple_demo {

// The `demo` command after the start banner: invents 20 players, plays three sessions
// of 50, 55 and 52 matches on them, prints the leaderboards after each and at the end,
// then the totals and `database_path`, which is only printed: no database or file is
// touched.
void run_demo(std::string_view database_path, std::ostream& out);

}  // namespace simple_demo
