// The database schema and the pool that every request uses.
#pragma once

#include <memory>
#include <string>

#include "db/pool.h"

namespace db {

inline constexpr std::size_t kPoolSize = 5;

// Applies the schema. Every statement is idempotent; one that fails for any
// reason but "already exists" is reported on standard error as
// "Migration error: {text}" and the rest still run.
void run_migrations(Pool& pool);
// The same on one connection (the pool's reopen on a replaced file).
void run_migrations(Connection& conn);

// Creates the file's parent directory if missing, opens the pool (foreign
// keys on for every connection) and runs the migrations.
Result<std::shared_ptr<Pool>> create_pool(const std::string& path);

}  // namespace db
