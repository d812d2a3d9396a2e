// A Mailer that records each batch instead of sending it, and answers with
// a count or an error chosen by the test.
#pragma once

#include <functional>
#include <mutex>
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
    if (during_send) during_send();
    std::lock_guard lock(mutex_);
    batches_.push_back({recipients, subject, html});
    if (!error.empty()) return common::Unexpected{error};
    return accepted < 0 ? static_cast<std::int32_t>(recipients.size()) : accepted;
  }

  std::vector<Batch> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

  std::int32_t accepted = -1;         // the count returned; -1: every recipient
  std::string error;                  // when set, returned as the error instead
  std::function<void()> during_send;  // runs inside the call, before it returns

 private:
  mutable std::mutex mutex_;
  std::vector<Batch> batches_;
};

}  // namespace testing_support
