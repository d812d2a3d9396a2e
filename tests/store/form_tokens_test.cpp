// One-time form tokens: a repeated token changes nothing, a token counts as
// used only when its change committed, the table stays bounded, and the
// tokens outlive the server (they are in the database file).
#include "store/form_tokens.h"

#include <gtest/gtest.h>

#include <string>

#include "db/migrations.h"
#include "store/corrections.h"
#include "store/matches.h"
#include "support/temp_db.h"

namespace {

using store::Correction;
using store::MatchEntry;

class FormTokensTest : public testing_support::TempDbTest {
 protected:
  std::int64_t count(const char* table) {
    return *db_->fetch_one<std::int64_t>((std::string("SELECT COUNT(*) FROM ") + table).c_str());
  }
  double singles(std::int64_t id) {
    return *db_->fetch_one<double>("SELECT singles_rating FROM players WHERE id = ?", id);
  }
  static MatchEntry win(std::int64_t a, std::int64_t b) { return {"singles", a, {}, b, {}, 11, 5}; }
};

TEST_F(FormTokensTest, ARepeatedTokenRecordsCorrectsAndRemovesNothing) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto first = store::record_match_once({}, *state_.pool, win(ann, bob), "t-record");
  ASSERT_TRUE(first.ok() && first->has_value());
  auto again = store::record_match_once({}, *state_.pool, win(ann, bob), "t-record");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(count("matches"), 1);
  EXPECT_EQ(count("sessions"), 1);
  const double after_one = singles(ann);

  auto id = **first;
  const MatchEntry lost{"singles", ann, {}, bob, {}, 3, 11};
  EXPECT_EQ(*store::correct_match({}, *state_.pool, id, lost, "t-edit"), Correction::kDone);
  const double corrected = singles(ann);
  EXPECT_NE(corrected, after_one);
  // The same token with other values (Back, change, submit) is still a repeat.
  EXPECT_EQ(*store::correct_match({}, *state_.pool, id, win(ann, bob), "t-edit"),
            Correction::kRepeated);
  EXPECT_EQ(singles(ann), corrected);

  EXPECT_EQ(*store::remove_match({}, *state_.pool, id, "t-remove"), Correction::kDone);
  // Once more after the match is gone: a repeat, not "no such match".
  EXPECT_EQ(*store::remove_match({}, *state_.pool, id, "t-remove"), Correction::kRepeated);
  EXPECT_EQ(count("matches"), 0);
}

TEST_F(FormTokensTest, WithoutATokenEveryPostCounts) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  for (std::string_view token : {"", ""}) {
    auto recorded = store::record_match_once({}, *state_.pool, win(ann, bob), token);
    ASSERT_TRUE(recorded.ok() && recorded->has_value());
  }
  // Over-long junk guards nothing either, and is not stored.
  const std::string junk(store::kMaxFormTokenLength + 1, 'x');
  for (int i = 0; i < 2; ++i) {
    auto recorded = store::record_match_once({}, *state_.pool, win(ann, bob), junk);
    ASSERT_TRUE(recorded.ok() && recorded->has_value());
  }
  EXPECT_EQ(count("matches"), 4);
  EXPECT_EQ(count("form_tokens"), 0);
}

TEST_F(FormTokensTest, ATokenIsUsedOnlyWhenItsChangeCommits) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  // Refused by the match type's check: rolled back with the token.
  MatchEntry refused = win(ann, bob);
  refused.match_type = "Doubles";
  ASSERT_FALSE(store::record_match_once({}, *state_.pool, refused, "t-1").ok());
  EXPECT_EQ(count("form_tokens"), 0);
  auto retried = store::record_match_once({}, *state_.pool, win(ann, bob), "t-1");
  ASSERT_TRUE(retried.ok() && retried->has_value());

  // A correction refused for an unknown player leaves its token unused too.
  const MatchEntry unknown{"singles", ann, {}, 777, {}, 11, 5};
  EXPECT_EQ(*store::correct_match({}, *state_.pool, **retried, unknown, "t-2"),
            Correction::kUnknownPlayer);
  EXPECT_EQ(*store::correct_match({}, *state_.pool, **retried, win(bob, ann), "t-2"),
            Correction::kDone);
}

TEST_F(FormTokensTest, TokensSurviveAReopenAndTheOldestGo) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  ASSERT_TRUE(store::record_match_once({}, *state_.pool, win(ann, bob), "oldest").ok());
  {
    auto session = state_.pool->acquire_writer({});
    ASSERT_TRUE(session.ok());
    for (std::int64_t i = 0; i < store::kKeptFormTokens; ++i) {
      ASSERT_EQ(*store::use_form_token(*session, "t" + std::to_string(i)), store::TokenUse::kFirst);
    }
    ASSERT_TRUE(session->commit().ok());
  }
  EXPECT_EQ(count("form_tokens"), store::kKeptFormTokens);

  // A new pool on the same file, as after a restart.
  auto reopened = db::create_pool(path_);
  ASSERT_TRUE(reopened.ok());
  auto last = "t" + std::to_string(store::kKeptFormTokens - 1);
  auto repeat = store::record_match_once({}, **reopened, win(ann, bob), last);
  ASSERT_TRUE(repeat.ok());
  EXPECT_FALSE(repeat->has_value());
  // The oldest token went to make room, so it counts as new again.
  auto pruned = store::record_match_once({}, **reopened, win(ann, bob), "oldest");
  ASSERT_TRUE(pruned.ok());
  EXPECT_TRUE(pruned->has_value());
  EXPECT_EQ(count("matches"), 2);
}

}  // namespace
