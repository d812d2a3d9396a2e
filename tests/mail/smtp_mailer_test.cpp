#include "mail/smtp_mailer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/relay_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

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
    auto sent = mailer.send_summary_mail({{"Ann", "ann@example.com"}}, "s", "<p></p>", {});
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(sent.ok()) << c.why;
    EXPECT_EQ(sent.error(), c.why);
    EXPECT_EQ(err, "Failed to send to ann@example.com: " + c.why + "\n");
  }
}

TEST(SmtpMailer, AnEmptyBatchSendsNothing) {
  mail::SmtpMailer mailer(unreachable());
  testing::internal::CaptureStderr();
  auto sent = mailer.send_summary_mail({}, "s", "<p></p>", {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 0);
}

TEST(SmtpMailer, AnUnusableRelayFailsEachRecipientOnceAndInOrder) {
  mail::SmtpMailer mailer(unreachable());
  testing::internal::CaptureStderr();
  auto sent = mailer.send_summary_mail(
      {{"Ann", "ann@example.com"}, {"Bad\nName", "bad@example.com"}, {"Cy", "cy@example.com"}}, "s",
      "<p></p>", {});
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

std::vector<mail::Recipient> club(int n) {
  std::vector<mail::Recipient> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({"Player " + std::to_string(i), "p" + std::to_string(i) + "@example.com"});
  }
  return out;
}

// The failure lines of a batch, by address; fails the test on any other
// line or on an address named twice.
std::map<std::string, std::string> failures(const std::string& err) {
  std::map<std::string, std::string> out;
  std::istringstream lines(err);
  const std::string prefix = "Failed to send to ";
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    auto colon = line.find(": ", prefix.size());
    auto email = line.substr(prefix.size(), colon - prefix.size());
    EXPECT_TRUE(out.emplace(email, line.substr(colon + 2)).second) << "twice: " << email;
  }
  return out;
}

// A relay that accepts the first message and never answers the second: the
// batch ends at its limit, not at a minute per recipient, and everybody
// after the first is accounted for once.
TEST(SmtpMailer, AStalledRelayEndsTheBatchAtItsTimeLimit) {
  testing_support::RelayProcess relay(R"({"hold_from": 2})");
  auto settings = relay.settings();
  settings.batch_time = seconds(3);
  mail::SmtpMailer mailer(settings);
  const auto recipients = club(12);

  testing::internal::CaptureStderr();
  auto start = Clock::now();
  auto sent = mailer.send_summary_mail(recipients, "s", "<p>hi</p>", {});
  auto took = Clock::now() - start;
  auto failed = failures(testing::internal::GetCapturedStderr());

  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 1);
  EXPECT_GE(took, seconds(3));
  EXPECT_LT(took, seconds(6));
  EXPECT_EQ(relay.count("message"), 1);
  ASSERT_EQ(failed.size(), recipients.size() - 1);
  for (std::size_t i = 1; i < recipients.size(); ++i) {
    EXPECT_EQ(failed[recipients[i].email], "the batch's time limit of 3 s ran out");
  }
}

// A relay that takes every message and never answers QUIT: closing the
// connection waits no longer than the batch had left.
TEST(SmtpMailer, ARelayThatNeverAnswersQuitDoesNotHoldTheBatch) {
  testing_support::RelayProcess relay(R"({"stall_quit": true})");
  auto settings = relay.settings();
  settings.batch_time = seconds(3);
  mail::SmtpMailer mailer(settings);
  testing::internal::CaptureStderr();
  auto start = Clock::now();
  auto sent = mailer.send_summary_mail(club(3), "s", "<p>hi</p>", {});
  auto took = Clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 3);
  EXPECT_EQ(relay.count("quit held"), 1);
  EXPECT_LT(took, seconds(5));
}

// A stop while the relay holds the second message: the message gets its
// grace, then the batch ends and nobody after it is tried. Released within
// the grace, the message goes through and counts.
TEST(SmtpMailer, AStopEndsTheBatchAfterTheMessageInFlight) {
  struct Case {
    std::optional<milliseconds> release_after;  // from the stop
    std::int32_t sent;
  };
  for (const Case& c : {Case{std::nullopt, 1}, Case{milliseconds(300), 2}}) {
    SCOPED_TRACE(c.sent);
    testing_support::RelayProcess relay(R"({"hold_from": 2})");
    mail::SmtpMailer mailer(relay.settings());
    const auto recipients = club(6);
    std::stop_source stop;
    Clock::time_point stopped_at;
    std::thread stopper([&] {
      ASSERT_TRUE(relay.wait_for("holding", 1));
      stopped_at = Clock::now();
      stop.request_stop();
      if (c.release_after) {
        std::this_thread::sleep_for(*c.release_after);
        relay.release();
      }
    });

    testing::internal::CaptureStderr();
    auto sent = mailer.send_summary_mail(recipients, "s", "<p>hi</p>", stop.get_token());
    auto ended_at = Clock::now();
    stopper.join();
    auto failed = failures(testing::internal::GetCapturedStderr());

    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(*sent, c.sent);
    EXPECT_LT(ended_at - stopped_at, mail::kStopGrace + seconds(2));
    EXPECT_EQ(relay.count("message"), c.sent);
    ASSERT_EQ(failed.size(), recipients.size() - static_cast<std::size_t>(c.sent));
    for (auto i = static_cast<std::size_t>(c.sent); i < recipients.size(); ++i) {
      EXPECT_EQ(failed[recipients[i].email], mail::kStoppingError);
    }
  }
}

// A batch that begins after the stop tries nobody (an unreachable relay
// would otherwise name its own error).
TEST(SmtpMailer, AStopBeforeTheBatchTriesNobody) {
  mail::SmtpMailer mailer(unreachable());
  std::stop_source stop;
  stop.request_stop();
  testing::internal::CaptureStderr();
  auto sent = mailer.send_summary_mail(club(3), "s", "<p></p>", stop.get_token());
  auto failed = failures(testing::internal::GetCapturedStderr());
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 0);
  ASSERT_EQ(failed.size(), 3u);
  for (const auto& [email, error] : failed) EXPECT_EQ(error, mail::kStoppingError) << email;
}

}  // namespace
