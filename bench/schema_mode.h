// `BENCH --schema PATH`: makes the database at PATH with the server's own
// migrations, which the benchmark scripts then fill with generated rows.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "db/migrations.h"

namespace bench {

// The exit status when the arguments ask for the schema mode, else none.
inline std::optional<int> schema_mode(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--schema") return std::nullopt;
  auto pool = db::create_pool(argv[2]);
  if (!pool) std::fprintf(stderr, "%s\n", pool.error().message.c_str());
  return pool ? 0 : 1;
}

}  // namespace bench
