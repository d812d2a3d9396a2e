// The Mailer over an SMTP relay, through libcurl: STARTTLS required (a relay
// that does not offer it is never used in the clear), login with the sender
// address and password, the relay's certificate checked against `ca_file`
// or the system store.
//
// One transport per batch: a single curl handle whose connection is reused
// for every recipient, dropped when the batch ends; a connection the relay
// closed between two messages is replaced for the next message, which had
// not reached the relay. Once the transport cannot be set up (no resolution,
// no connection, no TLS, login refused), the remaining recipients fail with
// the same error instead of waiting on the same relay again. Thread-safe:
// batches share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mail/mailer.h"

namespace mail {

class CurlLibrary;

struct SmtpSettings {
  std::string relay_host;      // SMTP_RELAY_HOST
  std::uint16_t port = 587;    // SMTP_PORT
  std::string sender_address;  // SMTP_SENDER_ADDRESS, also the login
  std::string password;        // SMTP_PASSWORD: never printed
  std::string ca_file;         // SMTP_CA_FILE: a PEM bundle; empty for the system store
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds transfer_timeout{60};  // per message
};

class SmtpMailer : public Mailer {
 public:
  // libcurl (and the TLS library under it) is loaded at the first batch,
  // not here: a server that never mails keeps it out of memory.
  explicit SmtpMailer(SmtpSettings settings);
  ~SmtpMailer() override;
  SmtpMailer(const SmtpMailer&) = delete;
  SmtpMailer& operator=(const SmtpMailer&) = delete;

  common::Expected<std::int32_t, std::string> send_summary_mail(
      const std::vector<Recipient>& recipients, const std::string& subject,
      const std::string& html) override;

 private:
  const SmtpSettings settings_;
  std::once_flag curl_opened_;
  std::unique_ptr<CurlLibrary> curl_;  // both written once under curl_opened_
  std::string curl_error_;
};

// The recipient's e-mail address as it goes into the failure line: control
// characters written as \xNN, so that a stored address cannot forge lines.
std::string printable(std::string_view text);

}  // namespace mail
