#include "mail/message.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/utf8.h"

namespace mail {

namespace {

constexpr std::size_t kBase64LineLength = 76;  // the MIME limit for encoded lines
// 39 bytes make 52 base64 characters, so "Subject: " and one encoded-word
// stay under the 78 characters a header line should keep to.
constexpr std::size_t kEncodedWordBytes = 39;
constexpr std::size_t kPlainHeaderLength = 60;
constexpr std::size_t kMaxAddressLength = 254;
constexpr const char* kFold = "\r\n ";

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// C0 controls, DEL, and the C1 controls as UTF-8 (U+0080..U+009F), among
// them NEL, which some readers take for a line break; TAB among them
// unless `tab_is_space`: a display name may hold it (quoted), an address never.
bool has_control(std::string_view text, bool tab_is_space = false) {
  while (!text.empty()) {
    const auto point = common::utf8::decode(text);
    const char32_t c = point.value;
    text.remove_prefix(point.length);
    if (c == U'\t' && tab_is_space) continue;
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return true;
  }
  return false;
}

bool is_atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Runs of `allowed` characters joined by single `separator`s: a dot-atom
// with '.', a plain phrase of words with ' '.
template <class Allowed>
bool is_joined(std::string_view text, char separator, Allowed allowed) {
  if (text.empty() || text.front() == separator || text.back() == separator) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == separator) {
      if (text[i + 1] == separator) return false;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool is_one_address(std::string_view email) {
  if (email.size() > kMaxAddressLength) return false;
  auto at = email.find('@');
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  auto domain_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  return is_joined(email.substr(0, at), '.', is_atext) &&
         is_joined(email.substr(at + 1), '.', domain_char);
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Base64 encoded-words of at most kEncodedWordBytes each, never splitting a
// UTF-8 sequence, folded onto continuation lines. A reader joins adjacent
// encoded-words without the folding white space.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::min(text.size(), i + kEncodedWordBytes);
    while (end < text.size() && end > i + 1 && common::utf8::is_continuation(text[end])) {
      --end;
    }
    if (!out.empty()) out += kFold;
    out += "=?UTF-8?B?";
    append_base64(out, text.substr(i, end - i));
    out += "?=";
    i = end;
  }
  return out;
}

}  // namespace

common::Expected<Mailbox, std::string> mailbox_check(std::string_view name,
                                                     std::string_view email) {
  if (has_control(name, true))
    return common::Unexpected{std::string("the name contains a control character")};
  if (has_control(email)) {
    return common::Unexpected{std::string("the address contains a control character")};
  }
  if (!is_one_address(email))
    return common::Unexpected{std::string("the address is not one mailbox")};
  return Mailbox{std::string(name), std::string(email)};
}

bool can_mail(std::string_view name, std::string_view email) {
  return mailbox_check(name, email).ok();
}

std::string format_mailbox(const Mailbox& mailbox) {
  std::string out;
  const std::string& name = mailbox.name;
  if (name.empty()) {
    // nothing before the address
  } else if (!is_ascii(name) || name.size() > kPlainHeaderLength) {
    out = encoded_words(name);
  } else if (is_joined(name, ' ', is_atext) && name.find("=?") == std::string::npos) {
    // (words of atext separated by single spaces are safe in a header as they are;
    // text that reads like an encoded-word is quoted, so no reader decodes it)
    out = name;
  } else {
    out += '"';
    for (char c : name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  if (!out.empty()) out += ' ';
  out += '<';
  out += mailbox.address;
  out += '>';
  return out;
}

std::string encode_unstructured(std::string_view text) {
  bool plain = text.size() <= kPlainHeaderLength && text.find("=?") == std::string_view::npos;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) plain = false;
  }
  return plain ? std::string(text) : encoded_words(text);
}

std::string rfc5322_date(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  // The C locale's names, whatever the process locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buf;
}

std::string build_message(const Message& message) {
  std::string out;
  out.reserve(512 + message.html.size() * 4 / 3 + message.html.size() / 38);
  auto header = [&](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  };
  header("From", format_mailbox(message.from));
  header("To", format_mailbox(message.to));
  header("Subject", encode_unstructured(message.subject));
  header("Date", message.date);
  header("Message-ID", message.message_id);
  header("MIME-Version", "1.0");
  header("Content-Type", "text/html; charset=utf-8");
  header("Content-Transfer-Encoding", "base64");
  out += "\r\n";
  constexpr std::size_t kBytesPerLine = kBase64LineLength / 4 * 3;
  for (std::size_t i = 0; i < message.html.size(); i += kBytesPerLine) {
    append_base64(out, message.html.substr(i, kBytesPerLine));
    out += "\r\n";
  }
  return out;
}

}  // namespace mail
