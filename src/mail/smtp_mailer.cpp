#include "mail/smtp_mailer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "mail/curl_library.h"
#include "mail/message.h"

namespace mail {

namespace {

constexpr const char* kSenderName = "Rallyboard";

struct CurlCleanup {
  const CurlLibrary* lib;
  void operator()(CURL* curl) const { lib->easy_cleanup(curl); }
};
struct SlistFree {
  const CurlLibrary* lib;
  void operator()(curl_slist* list) const { lib->slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

struct Upload {
  std::string_view data;
  std::size_t sent = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, upload->data.size() - upload->sent);
  std::copy_n(upload->data.data() + upload->sent, n, buffer);
  upload->sent += n;
  return n;
}

// A host name or IP literal, nothing that could change what the URL names.
bool is_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Why the settings cannot send anything, or nothing when they can.
std::optional<std::string> unusable(const SmtpSettings& s) {
  if (s.relay_host.empty()) return "SMTP_RELAY_HOST is not set";
  if (s.sender_address.empty()) return "SMTP_SENDER_ADDRESS is not set";
  if (s.password.empty()) return "SMTP_PASSWORD is not set";
  if (!is_host(s.relay_host)) return "SMTP_RELAY_HOST is not a host name";
  if (!mailbox_check(kSenderName, s.sender_address))
    return "SMTP_SENDER_ADDRESS is not one mailbox";
  return std::nullopt;
}

// Errors that say the relay cannot be used at all: trying the next recipient
// over the same settings would only wait for the same answer.
bool is_transport_failure(CURLcode code, bool reached_relay) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return true;
    case CURLE_OPERATION_TIMEDOUT:
      return !reached_relay;
    default:
      return false;
  }
}

// A relay may close the connection kept from the previous message (an idle
// or per-connection limit); the client sees it only when the next message
// fails on it. Nothing of that message has reached the relay when the
// connection was reused, no byte of it was uploaded and the relay gave no
// answer of its own about it (none, or 421 "closing"): it is safe to send
// over a new connection, and failing it would lose mail the relay accepts.
bool failed_on_stale_connection(const CurlLibrary& lib, CURL* curl, CURLcode code,
                                const Upload& upload) {
  if (upload.sent != 0) return false;
  if (code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR && code != CURLE_GOT_NOTHING)
    return false;
  long connects = -1;
  long reply = -1;
  if (lib.easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects) != CURLE_OK || connects != 0)
    return false;
  if (lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply) != CURLE_OK) return false;
  return reply == 0 || reply == 421;
}

std::string message_id(std::mt19937_64& random, std::string_view sender) {
  char buf[40];
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::snprintf(buf, sizeof buf, "%016llx.%llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  return std::string("<") + buf + std::string(sender.substr(sender.find('@'))) + ">";
}

using Clock = std::chrono::steady_clock;

// What bounds one batch in time, and why it ended early. The progress
// callback reads and updates it from inside libcurl, on the batch's thread:
// nothing else touches it.
class Budget {
 public:
  enum class Cut { kNone, kTimeUp, kStopping };

  Budget(Clock::time_point deadline, std::stop_token stop)
      : deadline_(deadline), stop_(std::move(stop)) {}

  // Whether the batch must end now; a stop first gives the message in
  // flight kStopGrace, counted from when it is first seen.
  Cut check(Clock::time_point now) {
    if (now >= deadline_) return cut_ = Cut::kTimeUp;
    if (stop_.stop_requested()) {
      if (!stop_seen_) stop_seen_ = now;
      if (now - *stop_seen_ >= kStopGrace) return cut_ = Cut::kStopping;
    }
    return Cut::kNone;
  }

  // Whether the next message may start: not once the stop is requested.
  Cut before_next(Clock::time_point now) {
    if (stop_.stop_requested()) return cut_ = Cut::kStopping;
    return check(now);
  }

  // Time left, at least 1 ms (to libcurl, 0 means "no limit").
  std::chrono::milliseconds left(Clock::time_point now) const {
    auto end = deadline_;
    if (stop_seen_) end = std::min(end, *stop_seen_ + kStopGrace);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    return std::max(ms, std::chrono::milliseconds{1});
  }

  Cut cut() const { return cut_; }

 private:
  const Clock::time_point deadline_;
  const std::stop_token stop_;
  std::optional<Clock::time_point> stop_seen_;
  Cut cut_ = Cut::kNone;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* budget = static_cast<Budget*>(user);
  return budget->check(Clock::now()) == Budget::Cut::kNone ? 0 : 1;
}

long whole_seconds_up(std::chrono::milliseconds ms) {
  return static_cast<long>((ms.count() + 999) / 1000);
}

}  // namespace

std::string batch_time_error(std::chrono::seconds batch_time) {
  return "the batch's time limit of " + std::to_string(batch_time.count()) + " s ran out";
}

SmtpMailer::SmtpMailer(SmtpSettings settings) : settings_(std::move(settings)) {}

SmtpMailer::~SmtpMailer() = default;

common::Expected<std::int32_t, std::string> SmtpMailer::send_summary_mail(
    const std::vector<Recipient>& recipients, const std::string& subject, const std::string& html,
    std::stop_token stop, std::vector<SendFailure>* failures) {
  auto report_failure = [failures](const std::string& email, std::string_view error) {
    mail::report_failure(email, error);
    if (failures) failures->push_back({email, std::string(error)});
  };
  if (auto why = unusable(settings_)) {
    for (const auto& r : recipients) report_failure(r.email, *why);
    return common::Unexpected{std::move(*why)};
  }
  // Declared before the handle, which points at both until it is cleaned up.
  Budget budget(Clock::now() + settings_.batch_time, std::move(stop));
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto cut_error = [&] {
    return budget.cut() == Budget::Cut::kStopping ? std::string(kStoppingError)
                                                  : batch_time_error(settings_.batch_time);
  };
  if (budget.before_next(Clock::now()) != Budget::Cut::kNone) {
    for (const auto& r : recipients) report_failure(r.email, cut_error());
    return std::int32_t{0};
  }

  std::call_once(curl_opened_, [this] {
    auto lib = CurlLibrary::open();
    if (lib) {
      curl_ = std::move(*lib);
    } else {
      curl_error_ = lib.error();
    }
  });
  CurlPtr curl(curl_ ? curl_->easy_init() : nullptr, CurlCleanup{curl_.get()});
  if (!curl) {
    const std::string why = curl_ ? "the mail client did not start" : curl_error_;
    for (const auto& r : recipients) report_failure(r.email, why);
    return std::int32_t{0};
  }
  const CurlLibrary& lib = *curl_;
  CURL* c = curl.get();
  const std::string url =
      settings_.relay_host.find(':') == std::string::npos
          ? "smtp://" + settings_.relay_host + ":" + std::to_string(settings_.port)
          : "smtp://[" + settings_.relay_host + "]:" + std::to_string(settings_.port);
  const std::string mail_from = "<" + settings_.sender_address + ">";
  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  lib.easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) lib.easy_setopt(c, CURLOPT_CAINFO, settings_.ca_file.c_str());
  lib.easy_setopt(c, CURLOPT_USERNAME, settings_.sender_address.c_str());
  lib.easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
  lib.easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM in a threaded server
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  lib.easy_setopt(c, CURLOPT_UPLOAD, 1L);
  lib.easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
  // Called about once a second even while the relay says nothing: how a
  // stop or the end of the batch reaches a message that waits.
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &budget);

  // Every limit of libcurl cut to what is left of the batch. The answer
  // limit also bounds the QUIT at the end, which libcurl sends with the
  // limits of the last transfer and without the progress callback.
  // Returns whether the batch's budget, not the message's own limit, was
  // the tighter one.
  auto bound_by_budget = [&] {
    const auto left = budget.left(Clock::now());
    const auto transfer = std::min<std::chrono::milliseconds>(settings_.transfer_timeout, left);
    const auto connect = std::min<std::chrono::milliseconds>(settings_.connect_timeout, left);
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.count()));
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    lib.easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds_up(transfer));
    return left < settings_.transfer_timeout;
  };

  std::mt19937_64 random{std::random_device{}()};
  const Mailbox from{kSenderName, settings_.sender_address};
  std::optional<std::string> transport_error;
  bool reached_relay = false;
  std::int32_t sent = 0;
  for (const auto& r : recipients) {
    if (budget.before_next(Clock::now()) != Budget::Cut::kNone) {
      report_failure(r.email, cut_error());
      continue;
    }
    auto to = mailbox_check(r.name, r.email);
    if (!to) {
      report_failure(r.email, to.error());
      continue;
    }
    if (transport_error) {
      report_failure(r.email, *transport_error);
      continue;
    }
    const std::string date = rfc5322_date(std::chrono::system_clock::now());
    const std::string id = message_id(random, settings_.sender_address);
    const std::string bytes = build_message({.from = from,
                                             .to = *to,
                                             .subject = subject,
                                             .html = html,
                                             .date = date,
                                             .message_id = id});
    Upload upload{bytes};
    SlistPtr rcpt(lib.slist_append(nullptr, ("<" + to->address + ">").c_str()), SlistFree{&lib});
    lib.easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    lib.easy_setopt(c, CURLOPT_READDATA, &upload);
    lib.easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    error_buffer[0] = '\0';

    bool budget_bound = bound_by_budget();
    CURLcode code = lib.easy_perform(c);
    if (code != CURLE_OK && failed_on_stale_connection(lib, c, code, upload) &&
        budget.check(Clock::now()) == Budget::Cut::kNone) {
      upload.sent = 0;
      error_buffer[0] = '\0';
      lib.easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
      budget_bound = bound_by_budget();
      code = lib.easy_perform(c);
      lib.easy_setopt(c, CURLOPT_FRESH_CONNECT, 0L);
    }
    lib.easy_setopt(c, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    lib.easy_setopt(c, CURLOPT_READDATA, static_cast<void*>(nullptr));
    if (code == CURLE_OK) {
      ++sent;
      reached_relay = true;
      continue;
    }
    std::string error;
    if (code == CURLE_ABORTED_BY_CALLBACK || (code == CURLE_OPERATION_TIMEDOUT && budget_bound &&
                                              budget.check(Clock::now()) != Budget::Cut::kNone)) {
      error = cut_error();
    } else {
      error = error_buffer[0] ? error_buffer : lib.easy_strerror(code);
    }
    report_failure(r.email, error);
    if (is_transport_failure(code, reached_relay)) {
      transport_error = std::move(error);
    } else {
      reached_relay = true;
    }
  }
  if (budget.cut() != Budget::Cut::kNone) {
    // Cut short with the connection still open: closed without waiting for
    // the relay's answer to QUIT.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (lib.easy_getinfo(c, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
        socket != CURL_SOCKET_BAD) {
      ::shutdown(socket, SHUT_RDWR);
    }
  }
  return sent;
}

}  // namespace mail
