// The one mail operation, as an interface: the server holds the SMTP
// implementation, tests a recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/expected.h"

namespace mail {

struct Recipient {
  std::string name;
  std::string email;
};

class Mailer {
 public:
  virtual ~Mailer() = default;

  // Sends one message per recipient, strictly in order, and returns how many
  // the relay accepted; each refused recipient gets the line
  // "Failed to send to {email}: {error}" on standard error. The error value
  // is only for settings that make sending impossible before any recipient
  // is tried (a missing relay host, sender or password): a short text naming
  // the missing setting. Blocks for the whole batch.
  virtual common::Expected<std::int32_t, std::string> send_summary_mail(
      const std::vector<Recipient>& recipients, const std::string& subject,
      const std::string& html) = 0;
};

}  // namespace mail
