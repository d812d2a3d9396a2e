// A mail::Mailer that sends nothing: it keeps every batch it is given and
// answers with what the test set up. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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
    bool stop_requested = false;  // the stop token's state when the batch began
  };

  // Every recipient is accepted unless refuse_all() or fail_with() said otherwise.
  common::Expected<std::int32_t, std::string> send_summary_mail(
      const std::vector<mail::Recipient>& recipients, const std::string& subject,
      const std::string& html, std::stop_token stop,
      std::vector<mail::SendFailure>* failures = nullptr) override {
    if (during_send) during_send();
    std::lock_guard lock(mutex_);
    batches_.push_back({recipients, subject, html, stop.stop_requested()});
    if (setting_error_) return common::Unexpected{*setting_error_};
    if (!refuse_all_) return static_cast<std::int32_t>(recipients.size());
    for (const auto& r : recipients) {
      if (failures) failures->push_back({r.email, kRefusal});
    }
    return 0;
  }

  static constexpr const char* kRefusal = "the relay refused the recipient";

  // The relay refuses every recipient: the batch reports 0 sent.
  void refuse_all() {
    std::lock_guard lock(mutex_);
    refuse_all_ = true;
  }
  // Sending is impossible before any recipient is tried (a missing setting).
  void fail_with(std::string missing_setting) {
    std::lock_guard lock(mutex_);
    setting_error_ = std::move(missing_setting);
  }

  std::vector<Batch> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

  // Runs inside each call before it answers, on the sending thread: for
  // looking at the server's state while a batch is under way.
  std::function<void()> during_send;

 private:
  mutable std::mutex mutex_;
  std::vector<Batch> batches_;
  bool refuse_all_ = false;
  std::optional<std::string> setting_error_;
};

}  // namespace testing_support
