/*
 * Compares the mail builder's output with exact bytes, and checks which mailboxes are accepted for
 * sending. Where folding or line length matters, local helpers split the output at CRLF, decode
 * its base64 and compare the result with the input, so the tests don't depend on where the builder
 * chooses to cut. The mailbox tests cover the other end: names and addresses that could break a
 * header are refused with a fixed reason, and text meant for log lines is escaped.
 */
#include "mail/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/smtp_mailer.h"

namespace {

using mail::Mailbox;

// Collects 6 bits per character and emits a byte whenever 8 or more are waiting. For "YQ==", Y is
// 24 and Q is 16, which makes 12 bits; the top 8 are 0x61, "a", and the 4 left over are dropped at
// the first "=". Characters outside the alphabet are skipped, so callers that care about stray
// bytes must check for them separately.
std::string base64_decode(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    auto v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    // Bits already emitted stay in buffer and drift off its top, which is well defined for
    // unsigned; the 0xff mask keeps them out of the output.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// A CRLF at the very end adds no empty last line, while text without one still yields its last
// piece. A lone CR or LF stays inside its line, which lets the body test notice it.
std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // When no CRLF was found, end is the text's size, so this steps past it and ends the loop.
    start = end + 2;
  }
  return lines;
}

// The decoded text of a header value made of encoded-words only.
std::string decode_words(const std::string& value) {
  std::string out;
  std::size_t at = 0;
  // The opening marker is 10 characters long, hence the + 10. Base64 contains no "?", so the next
  // "?=" is the end of this word. Whatever stands between words, such as a fold, is left out, as
  // mail readers do between adjacent encoded-words.
  while ((at = value.find("=?UTF-8?B?", at)) != std::string::npos) {
    auto end = value.find("?=", at + 10);
    out += base64_decode(value.substr(at + 10, end - at - 10));
    at = end + 2;
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3, which begins "ë", shifted right by 5 is 6, so
    // 2 bytes; 0xF0, which begins "🏓", shifted by 3 is 30, so 4. A continuation byte gives 0, so
    // text that starts in the middle of a character fails.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A character cut off by the end of the text fails here, before the loop below could read past
    // it.
    if (n == 0 || i + n > s.size()) return false;
    for (int k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(Message, WholeMessageBytes) {
  auto bytes = mail::build_message({
      .from = {"Rallyboard", "club@example.org"},
      .to = {"Ann Lee", "ann@example.com"},
      .subject = "🏓 Pickleball Session Summary",
      .html = "<p>Hi é</p>",
      .date = "Sun, 20 Dec 2026 11:35:00 +0000",
      .message_id = "<1.2@example.org>",
  });
  // The 12 bytes of html, "é" counting as two, become 16 base64 characters without padding. The
  // subject is encoded because of its emoji, while the plain names stay readable.
  EXPECT_EQ(bytes,
            "From: Rallyboard <club@example.org>\r\n"
            "To: Ann Lee <ann@example.com>\r\n"
            "Subject: =?UTF-8?B?8J+PkyBQaWNrbGViYWxsIFNlc3Npb24gU3VtbWFyeQ==?=\r\n"
            "Date: Sun, 20 Dec 2026 11:35:00 +0000\r\n"
            "Message-ID: <1.2@example.org>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "PHA+SGkgw6k8L3A+\r\n");
}

TEST(Message, BodyKeepsEveryByteInShortCrlfLines) {
  // A long line (as a chart image address is), bare CR and LF, a dot at a
  // line start, NUL-free binary-ish UTF-8, and lengths around the 57-byte
  // line boundary.
  std::string long_line = "<img src=\"https://chart.example/?c=" + std::string(3000, 'x') + "\">";
  // 57 bytes encode to exactly 76 characters, the longest line allowed below; 56 also give 76 with
  // padding, and 58 need a second line of 4.
  for (std::string html :
       {std::string(), std::string(56, 'a'), std::string(57, 'b'), std::string(58, 'c'), long_line,
        std::string("a\rb\nc\r\n.\r\n🏓 Zoë")}) {
    auto bytes = mail::build_message({.from = {"Rallyboard", "club@example.org"},
                                      .to = {"", "a@b.c"},
                                      .subject = "s",
                                      .html = html,
                                      .date = "d",
                                      .message_id = "<m@b.c>"});
    ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // The first empty line ends the headers; the 4 skips both CRLFs.
    auto body_at = bytes.find("\r\n\r\n") + 4;
    std::string encoded;
    for (const auto& line : crlf_lines(bytes.substr(body_at))) {
      EXPECT_LE(line.size(), 76u);
      // crlf_lines leaves lone CR and LF in place, so this proves that line breaks occur only as
      // pairs.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
      encoded += line;
    }
    EXPECT_EQ(base64_decode(encoded), html) << html.size();
  }
}

// Three forms are expected: bare for plain words with single spaces between them, quoted with
// backslash escapes for other ASCII, and base64 for anything beyond ASCII. A name that merely
// looks like an encoded-word is quoted, so that readers show it as typed instead of decoding it.
TEST(Message, DisplayNamesAreQuotedOrEncoded) {
  struct Case {
    std::string name;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"Ann Lee", "Ann Lee <a@b.c>"},
      {"Dee O'Hara", "Dee O'Hara <a@b.c>"},
      {"", "<a@b.c>"},
      {"Lee, Ann", "\"Lee, Ann\" <a@b.c>"},
      {"Al \"Ace\" B", "\"Al \\\"Ace\\\" B\" <a@b.c>"},
      {"back\\slash", "\"back\\\\slash\" <a@b.c>"},
      {"J. Smith <x@evil.example>", "\"J. Smith <x@evil.example>\" <a@b.c>"},
      {"two  spaces", "\"two  spaces\" <a@b.c>"},
      {" lead", "\" lead\" <a@b.c>"},
      {"=?UTF-8?B?QUJD?=", "\"=?UTF-8?B?QUJD?=\" <a@b.c>"},
      {"Zoë", "=?UTF-8?B?Wm/Dqw==?= <a@b.c>"},
      {"Ann\tLee", "\"Ann\tLee\" <a@b.c>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail::format_mailbox({c.name, "a@b.c"}), c.header) << c.name;
  }
}

// The name is 300 bytes. A 75-character word has 63 left for base64 after its 12 of markers, which
// holds 60 characters or 45 bytes, so at least seven words are needed.
TEST(Message, LongNonAsciiTextFoldsIntoWholeCharacters) {
  std::string name;
  for (int i = 0; i < 30; ++i) name += "Zoë 🏓 ";
  // "Subject: " takes 9 of the 78 characters, so the first word must leave room for a field name
  // that encode_unstructured isn't given.
  for (const auto& header :
       {mail::format_mailbox({name, "a@b.c"}), "Subject: " + mail::encode_unstructured(name)}) {
    auto lines = crlf_lines(header);
    ASSERT_GT(lines.size(), 1u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), 78u);
      if (i > 0) {
        EXPECT_EQ(lines[i][0], ' ');  // a continuation line
      }
      auto word_at = lines[i].find("=?UTF-8?B?");
      // Each line needs a word of its own, so the address must share a line with the last word of
      // the name.
      ASSERT_NE(word_at, std::string::npos);
      auto word = lines[i].substr(word_at, lines[i].find("?=", word_at + 10) + 2 - word_at);
      EXPECT_LE(word.size(), 75u);
      // Readers may decode each word separately, so a character must not be split between two
      // words, even though the joined bytes would be right.
      EXPECT_TRUE(valid_utf8(decode_words(word))) << word;
    }
    EXPECT_EQ(decode_words(header), name);
  }
}

TEST(Message, SubjectsStayPlainOnlyWhenShortPrintableAscii) {
  EXPECT_EQ(mail::encode_unstructured("Weekly results"), "Weekly results");
  // The line break ends up inside the base64, so the header remains one field and no Bcc line
  // appears.
  EXPECT_EQ(mail::encode_unstructured("a\r\nBcc: x@y.z"), "=?UTF-8?B?YQ0KQmNjOiB4QHkueg==?=");
  EXPECT_EQ(decode_words(mail::encode_unstructured("🏓 Pickleball Daily Summary - 2024-02-29")),
            "🏓 Pickleball Daily Summary - 2024-02-29");
  // This is printable ASCII, but left plain it could be taken for an encoded-word.
  EXPECT_EQ(mail::encode_unstructured("=?x?="), "=?UTF-8?B?PT94Pz0=?=");
}

TEST(Message, DatesInUtcWithEnglishNames) {
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  EXPECT_EQ(mail::rfc5322_date(std::chrono::system_clock::time_point{}),
            "Thu, 01 Jan 1970 00:00:00 +0000");
  // A leap day with one-digit seconds covers both the calendar and the zero padding: 7 s must
  // print as "07".
  auto leap = sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 7s;
  EXPECT_EQ(mail::rfc5322_date(leap), "Thu, 29 Feb 2024 23:59:07 +0000");
}

TEST(Mailbox, SafeMailboxesPass) {
  for (const char* email : {"ann@example.com", "first.last+tag@sub.example-club.org",
                            "o'hara@example.ie", "x@localhost"}) {
    auto box = mail::mailbox_check("Zoë \"Z\" Ünal", email);
    ASSERT_TRUE(box.ok()) << email << ": " << box.error();
    EXPECT_EQ(box->address, email);
    EXPECT_EQ(box->name, "Zoë \"Z\" Ünal");
  }
  // White space of any display name, a TAB as much as a space.
  for (const char* name : {"Ann\tLee", "\t", " Ann  Lee ", "Zoë\t🏓"}) {
    EXPECT_TRUE(mail::can_mail(name, "ann@example.com")) << name;
  }
}

// Where both reasons apply, the control character wins: the address with a CRLF and a second
// mailbox reports control_email. A TAB is refused in an address although names may hold one.
TEST(Mailbox, UnsafeMailboxesFailWithAReason) {
  struct Case {
    std::string name;
    std::string email;
    std::string why;
  };
  const std::string control_name = "the name contains a control character";
  const std::string control_email = "the address contains a control character";
  const std::string not_one = "the address is not one mailbox";
  // The NUL case passes its length, since a plain literal would end at the NUL. The bytes C2 85
  // are U+0085, a control character that a check of single ASCII bytes would miss. The last
  // address is 251 + 4 = 255 characters, too long although its form is fine.
  const std::vector<Case> cases = {
      {"Mal\r\nBcc: evil@example.com", "m@example.com", control_name},
      {"Folded\r\n\tName", "m@example.com", control_name},
      {"Bare\rCR", "m@example.com", control_name},
      {"Esc\x1b[2J", "m@example.com", control_name},
      {"Ann", "a\t@example.com", control_email},
      {std::string("Nul\0x", 5), "m@example.com", control_name},
      {"Del\x7f", "m@example.com", control_name},
      {"Nel\xc2\x85", "m@example.com", control_name},
      {"Ann", "a@example.com\r\nBcc: evil@example.com", control_email},
      {"Ann", "a@example.com\n", control_email},
      {"Ann", "a@example.com, b@example.com", not_one},
      {"Ann", "a@example.com;b@example.com", not_one},
      {"Ann", "Ann <a@example.com>", not_one},
      {"Ann", "<a@example.com>", not_one},
      {"Ann", "a@b@example.com", not_one},
      {"Ann", "a b@example.com", not_one},
      {"Ann", "\"a\"@example.com", not_one},
      {"Ann", "a@[127.0.0.1]", not_one},
      {"Ann", ".a@example.com", not_one},
      {"Ann", "a..b@example.com", not_one},
      {"Ann", "a@example..com", not_one},
      {"Ann", "a@", not_one},
      {"Ann", "@example.com", not_one},
      {"Ann", "plain", not_one},
      {"Ann", "zoë@example.com", not_one},
      {"Ann", std::string(251, 'a') + "@b.c", not_one},
  };
  for (const auto& c : cases) {
    auto box = mail::mailbox_check(c.name, c.email);
    ASSERT_FALSE(box.ok()) << c.email;
    EXPECT_EQ(box.error(), c.why) << c.email;
  }
}

TEST(Mailbox, FailureLinesCannotForgeLines) {
  // CR and LF come out as the visible text \x0d and \x0a, so one failure stays on one log line.
  EXPECT_EQ(mail::printable("a@b.c\r\nFailed to send"), "a@b.c\\x0d\\x0aFailed to send");
  EXPECT_EQ(mail::printable("zoë@b.c"), "zoë@b.c");
}

}  // namespace
