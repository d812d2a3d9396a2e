// The one way a page reads several statements: one leased connection and
// one read transaction for all of them.
#pragma once

#include <type_traits>
#include <utility>

#include "db/pool.h"

namespace store {

namespace detail {
template <class T>
struct Flatten {
  using type = db::Result<T>;
};
template <class T>
struct Flatten<db::Result<T>> {
  using type = db::Result<T>;
};
}  // namespace detail

// Runs `reads(connection)` inside one read transaction on one lease, which
// goes back to the pool before this returns (so the page is built without
// holding it). The value is what `reads` returns (a db::Result as it is),
// or the error of acquiring the connection.
template <class F>
auto read_together(db::Pool& pool, F&& reads) ->
    typename detail::Flatten<std::invoke_result_t<F&, db::Connection&>>::type {
  auto conn = pool.acquire();
  if (!conn) return common::Unexpected{conn.error()};
  db::ReadTransaction snapshot(**conn);
  return reads(**conn);
}

}  // namespace store
