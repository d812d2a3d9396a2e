// The bytes of one summary message, and the checks that keep stored text
// from forming anything but one display name and one address.
//
// Pure functions: no clock, no randomness, no I/O; the transport supplies
// the date and message id.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace mail {

// A display name and an address that passed mailbox_check.
struct Mailbox {
  std::string name;  // may be empty: the header shows the bare "<address>"
  std::string address;
};

// The mailbox "{name} <{email}>", or the reason it cannot be one safe
// mailbox: a control character (CR and LF included) in either part, or an
// address that is not exactly one plain "local@domain". A TAB in the name
// is white space, as in any display name, and not refused.
common::Expected<Mailbox, std::string> mailbox_check(std::string_view name, std::string_view email);

// Whether mailbox_check passes them: the one test of who can be mailed,
// for every page that shows it as well as for the sender.
bool can_mail(std::string_view name, std::string_view email);

// A mailbox as a header value: the name as an RFC 2047 encoded-word when it
// holds non-ASCII text, quoted when it holds specials, as it is otherwise.
std::string format_mailbox(const Mailbox& mailbox);

// An unstructured header value (Subject): unchanged when it is short plain
// ASCII, otherwise base64 encoded-words folded onto continuation lines.
std::string encode_unstructured(std::string_view text);

// "Sun, 20 Dec 2026 11:35:00 +0000"
std::string rfc5322_date(std::chrono::system_clock::time_point when);

struct Message {
  Mailbox from;
  Mailbox to;
  std::string_view subject;
  std::string_view html;
  std::string_view date;        // as from rfc5322_date
  std::string_view message_id;  // with its angle brackets
};

// The complete message: From, To, Subject, Date, Message-ID, MIME-Version,
// Content-Type "text/html; charset=utf-8" and a base64 body in lines of 76,
// every line ended by CRLF.
std::string build_message(const Message& message);

}  // namespace mail
