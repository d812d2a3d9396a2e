// The one mail operation, as an interface: the server holds the SMTP
// implementation, tests a recorder.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "common/expected.h"

namespace mail {

struct Recipient {
  std::string name;
  std::string email;
};

// Rows that carry a `name` and an `email` (a store's recipient rows), moved
// into the recipients the mailer takes.
template <class Row>
std::vector<Recipient> recipients_of(std::vector<Row>&& rows) {
  std::vector<Recipient> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back({std::move(r.name), std::move(r.email)});
  return out;
}

// A recipient who did not get the message, and why (the text of their
// "Failed to send to" line).
struct SendFailure {
  std::string email;
  std::string reason;
};

class Mailer {
 public:
  virtual ~Mailer() = default;

  // Sends one message per recipient, strictly in order, and returns how many
  // the relay accepted; each recipient who did not get the message gets the
  // line "Failed to send to {email}: {error}" on standard error, exactly
  // once. The error value is only for settings that make sending impossible
  // before any recipient is tried (a missing relay host, sender or
  // password): a short text naming the missing setting.
  //
  // Blocks for the whole batch, which ends within the implementation's
  // time limit. Once `stop` is requested no further message is started: the
  // one in flight finishes or fails within a few seconds, and every
  // recipient not yet tried gets the failure line at once.
  //
  // `failures`, when given, also receives each failed recipient with the
  // error of their line, in the same order.
  virtual common::Expected<std::int32_t, std::string> send_summary_mail(
      const std::vector<Recipient>& recipients, const std::string& subject, const std::string& html,
      std::stop_token stop, std::vector<SendFailure>* failures = nullptr) = 0;
};

}  // namespace mail
