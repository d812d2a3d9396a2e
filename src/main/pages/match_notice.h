// The notices after recording, correcting, removing and undoing a match.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/request_context.h"
#include "main/app_state.h"
#include "main/notice.h"
#include "store/matches.h"

namespace app {

// "{verb}: Ann beat Bob 11–5, +40.7", the winners named first with the
// winners' score (equal scores count for team 2, as the rating does), with
// links to edit and undo match `id`. The names are read afresh; an id whose
// name cannot be read shows as "#id".
Notice result_notice(const common::RequestContext& ctx, const AppState& state,
                     std::string_view verb, std::int64_t id, const store::MatchEntry& entry);

// A form posted again with its one-time token: nothing more was written.
Notice repeat_notice();

}  // namespace app
