#include "mail/smtp_mailer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Nothing listens on port 1 of the loopback: every connection is refused at once.
mail::SmtpSettings unreachable() {
  mail::SmtpSettings s;
  s.relay_host = "127.0.0.1";
  s.port = 1;
  s.sender_address = "club@example.org";
  s.password = "secret-never-shown";
  return s;
}

TEST(SmtpMailer, MissingSettingsAreNamedAndEveryRecipientLogged) {
  struct Case {
    std::string mail::SmtpSettings::*field;
    std::string value;
    std::string why;
  };
  using S = mail::SmtpSettings;
  const std::vector<Case> cases = {
      {&S::relay_host, "", "SMTP_RELAY_HOST is not set"},
      {&S::sender_address, "", "SMTP_SENDER_ADDRESS is not set"},
      {&S::password, "", "SMTP_PASSWORD is not set"},
      {&S::relay_host, "relay/x?y", "SMTP_RELAY_HOST is not a host name"},
      {&S::sender_address, "a@b.c\r\nBcc: x@y.z", "SMTP_SENDER_ADDRESS is not one mailbox"},
  };
  for (const auto& c : cases) {
    auto settings = unreachable();
    settings.*c.field = c.value;
    mail::SmtpMailer mailer(settings);
    testing::internal::CaptureStderr();
    auto sent = mailer.send_summary_mail({{"Ann", "ann@example.com"}}, "s", "<p></p>");
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(sent.ok()) << c.why;
    EXPECT_EQ(sent.error(), c.why);
    EXPECT_EQ(err, "Failed to send to ann@example.com: " + c.why + "\n");
  }
}

TEST(SmtpMailer, AnEmptyBatchSendsNothing) {
  mail::SmtpMailer mailer(unreachable());
  testing::internal::CaptureStderr();
  auto sent = mailer.send_summary_mail({}, "s", "<p></p>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 0);
}

TEST(SmtpMailer, AnUnusableRelayFailsEachRecipientOnceAndInOrder) {
  mail::SmtpMailer mailer(unreachable());
  testing::internal::CaptureStderr();
  auto sent = mailer.send_summary_mail(
      {{"Ann", "ann@example.com"}, {"Bad\nName", "bad@example.com"}, {"Cy", "cy@example.com"}}, "s",
      "<p></p>");
  auto err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 0);
  auto ann = err.find("Failed to send to ann@example.com: ");
  auto bad = err.find("Failed to send to bad@example.com: the name contains a control character\n");
  auto cy = err.find("Failed to send to cy@example.com: ");
  ASSERT_NE(ann, std::string::npos) << err;
  ASSERT_NE(bad, std::string::npos) << err;
  ASSERT_NE(cy, std::string::npos) << err;
  EXPECT_LT(ann, bad);
  EXPECT_LT(bad, cy);
  // Cy gets the relay's error without a second attempt: the same text as Ann's.
  auto error_of = [&](std::size_t at, std::string_view email) {
    auto from = at + std::string_view("Failed to send to ").size() + email.size() + 2;
    return err.substr(from, err.find('\n', at) - from);
  };
  EXPECT_FALSE(error_of(ann, "ann@example.com").empty());
  EXPECT_EQ(error_of(ann, "ann@example.com"), error_of(cy, "cy@example.com"));
  EXPECT_EQ(err.find("secret-never-shown"), std::string::npos);
}

}  // namespace
