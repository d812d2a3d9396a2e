// How the store reaches the database: reads through read_together (one
// lease, one read transaction, a Partial answer; read_alone for a single
// statement), writes through a
// WriteSession from the pool's writer queue (db/session.h). Every entry
// point of the store takes the request's context for the pool's waits.
#pragma once

#include "common/request_context.h"
#include "db/session.h"

namespace store {

using common::RequestContext;
using db::Partial;
using db::read_alone;
using db::read_together;

}  // namespace store
