// One-shot notices: what an action did, shown once on the page its redirect
// leads to. The redirect keeps its Location and carries the notice in a
// cookie; the next page that shows the navigation bar shows the notice
// after it and clears the cookie. A request that carries the cookie is
// neither answered from nor kept in the answer cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "mail/mailer.h"

namespace app {

inline constexpr std::string_view kNoticeCookie = "rallyboard_notice";

struct Notice {
  bool failed = false;             // drawn in the colours of a failure
  std::string headline;            // "Recorded: Ann beat Bob 11–5, +40.7"
  std::vector<std::string> lines;  // details, one item each (a failed recipient)
  // A recorded or corrected match: links to edit it and to undo it.
  std::optional<std::int64_t> match_id;
};

// A notice of one line.
inline Notice notice_of(std::string headline) {
  Notice n;
  n.headline = std::move(headline);
  return n;
}

// After a mail batch: "Sent to {sent} of {total} recipients." and a line
// "Failed to send to {email}: {reason}" per failure; a failure's colours
// unless every recipient got the message.
Notice send_notice(std::int32_t sent, std::size_t total,
                   const std::vector<mail::SendFailure>& failures);

// Adds the Set-Cookie field that carries `notice` to the next page. The
// texts are cut so that the cookie stays within what browsers keep (about
// 4 KB), the lines left out counted in a last line.
void carry_notice(http::Response& res, const Notice& notice);

// The notice the request carries; none when it has none or one this server
// did not write in a form it reads.
std::optional<Notice> carried_notice(const http::Request& req);

// For a GET answered with an HTML page that has the navigation bar: the
// request's notice placed after the bar (its texts escaped), the cookie
// cleared and the answer marked as not to be kept. Any other answer is
// left as it is, and the notice waits for the next page.
void show_carried_notice(const http::Request& req, http::Response& res);

// `key`, except that a request carrying a notice has none.
http::CacheKey unless_notice(http::CacheKey key);

}  // namespace app
