// A mail::Mailer that keeps what it was asked to send, for handler tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/mailer.h"

namespace testing_support {

class RecordingMailer : public mail::Mailer {
 public:
  struct Batch {
    std::vector<mail::Recipient> recipients;
    std::string subject;
    std::string html;
  };

  common::Expected<std::int32_t, std::string> send_summary_mail(
      const std::vector<mail::Recipient>& recipients, const std::string& subject,
      const std::string& html) override {
    batches.push_back({recipients, subject, html});
    if (missing_setting) return common::Unexpected{*missing_setting};
    return accepted.value_or(static_cast<std::int32_t>(recipients.size()));
  }

  std::vector<Batch> batches;
  std::optional<std::int32_t> accepted;        // how many to report; all when empty
  std::optional<std::string> missing_setting;  // answer with this error instead
};

}  // namespace testing_support
