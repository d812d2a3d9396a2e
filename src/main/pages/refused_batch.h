// A mail batch turned away before its first message: what the organiser
// sees is what a batch that the relay refused entirely leaves behind, a
// failure line per recipient and the caller's summary line with 0 sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/failure_line.h"
#include "mail/mailer.h"

namespace app {

inline constexpr const char* kMailLaneBusy = "the mail lane is busy, try again shortly";

// The recipients' failures, as the organiser's notice lists them.
inline std::vector<mail::SendFailure> refuse_batch(const std::vector<mail::Recipient>& recipients,
                                                   std::string_view reason) {
  std::vector<mail::SendFailure> failures;
  for (const auto& r : recipients) {
    mail::report_failure(r.email, reason);
    failures.push_back({r.email, std::string(reason)});
  }
  return failures;
}

}  // namespace app
