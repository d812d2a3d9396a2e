// A mail batch turned away before its first message: what the organiser
// sees is what a batch that the relay refused entirely leaves behind, a
// failure line per recipient and the caller's summary line with 0 sent.
#pragma once

#include <string_view>
#include <vector>

#include "mail/failure_line.h"
#include "mail/mailer.h"

namespace app {

inline constexpr const char* kMailLaneBusy = "the mail lane is busy, try again shortly";

inline void refuse_batch(const std::vector<mail::Recipient>& recipients, std::string_view reason) {
  for (const auto& r : recipients) mail::report_failure(r.email, reason);
}

}  // namespace app
