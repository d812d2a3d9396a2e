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
//
// Time: a batch ends within `batch_time` (plus a second or two for the
// client to notice). Every wait of libcurl is bounded by what is left of it:
// the name lookup and the connection by `connect_timeout`, each message by
// `transfer_timeout`, each answer of the relay by the smaller of the two
// budgets, so a relay that stalls, trickles bytes or never answers QUIT
// cannot hold the batch longer. Once the time is up, or the stop is
// requested, every recipient not yet tried fails at once with kStoppingError
// or batch_time_error(). A message still in flight when the stop comes has
// kStopGrace to finish. Memory: one message's bytes at a time; libcurl keeps
// the relay's answers in fixed buffers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mail/failure_line.h"
#include "mail/mailer.h"

namespace mail {

class CurlLibrary;

// Long enough for a club's batch at a slow relay (a hundred recipients at
// about a second each), short enough that the organiser's browser is still
// waiting for the answer when the batch ends.
inline constexpr std::chrono::seconds kDefaultBatchTime{120};
// What a message in flight gets to finish once the stop is requested.
inline constexpr std::chrono::seconds kStopGrace{2};
inline constexpr const char* kStoppingError = "the server is stopping";

struct SmtpSettings {
  std::string relay_host;      // SMTP_RELAY_HOST
  std::uint16_t port = 587;    // SMTP_PORT
  std::string sender_address;  // SMTP_SENDER_ADDRESS, also the login
  std::string password;        // SMTP_PASSWORD: never printed
  std::string ca_file;         // SMTP_CA_FILE: a PEM bundle; empty for the system store
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds transfer_timeout{60};            // per message
  std::chrono::seconds batch_time = kDefaultBatchTime;  // SMTP_BATCH_SECONDS: the whole batch
};

// The failure text of the recipients a batch had no time left for.
std::string batch_time_error(std::chrono::seconds batch_time);

class SmtpMailer : public Mailer {
 public:
  // libcurl (and the TLS library under it) is loaded at the first batch,
  // not here: a server that never mails keeps it out of memory.
  explicit SmtpMailer(SmtpSettings settings);
  ~SmtpMailer() override;
  SmtpMailer(const SmtpMailer&) = delete;
  SmtpMailer& operator=(const SmtpMailer&) = delete;

  common::Expected<std::int32_t, std::string> send_summary_mail(
      const std::vector<Recipient>& recipients, const std::string& subject, const std::string& html,
      std::stop_token stop, std::vector<SendFailure>* failures = nullptr) override;

 private:
  const SmtpSettings settings_;
  std::once_flag curl_opened_;
  std::unique_ptr<CurlLibrary> curl_;  // both written once under curl_opened_
  std::string curl_error_;
};

}  // namespace mail
