#include "sim/taken_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TakenBlockSurvey looked(std::vector<BlockHolder> holders, std::size_t unreadable,
                        std::optional<bool> heldElsewhere) {
  TakenBlockSurvey survey;
  survey.opened = true;
  survey.processesListed = true;
  survey.holders = std::move(holders);
  survey.unreadable = unreadable;
  survey.heldElsewhere = heldElsewhere;
  return survey;
}

TEST(TakenBlockTest, RemovesOnlyABlockThatNobodyCanBeHolding) {
  const std::vector<BlockHolder> bridge = {{4242, "tq615rigd"}};
  TakenBlockSurvey unopened;
  unopened.heldElsewhere = false;
  TakenBlockSurvey unlisted = looked({}, 0, std::nullopt);
  unlisted.processesListed = false;
  struct Case {
    const char* name;
    TakenBlockSurvey survey;
    bool remove;
    const char* refusal;  // the whole line when refused
  };
  for (const Case& c : {
           Case{"nobody, says the system, though others cannot be read", looked({}, 12, false),
                true, ""},
           Case{"no answer from the system, but every process read", looked({}, 0, std::nullopt),
                true, ""},
           Case{"seen holding it", looked(bridge, 0, true), false,
                "the block \"TQ615\" is in use by tq615rigd (pid 4242), "
                "so --replace leaves it alone"},
           Case{"seen holding it, though the system has just seen nobody", looked(bridge, 0, false),
                false,
                "the block \"TQ615\" is in use by tq615rigd (pid 4242), "
                "so --replace leaves it alone"},
           Case{"held by a process that cannot be read", looked({}, 3, true), false,
                "the block \"TQ615\" is held by a process that tq615sim cannot see "
                "(another user's?), so --replace leaves it alone"},
           Case{"no answer from the system, and processes not read", looked({}, 5, std::nullopt),
                false,
                "cannot tell whether a running program holds the block \"TQ615\": 5 processes "
                "of other users may not be looked into, and the system does not say, "
                "so --replace leaves it alone"},
           Case{"no answer from the system, and no processes listed", unlisted, false,
                "cannot tell whether a running program holds the block \"TQ615\": the running "
                "processes cannot be listed, so --replace leaves it alone"},
           Case{"not to be opened", unopened, false,
                "tq615sim may not open the block \"TQ615\" to see who holds it "
                "(another user's?), so --replace leaves it alone"},
       }) {
    SCOPED_TRACE(c.name);
    const ReplaceVerdict verdict = judgeTakenBlock("TQ615", c.survey);
    EXPECT_EQ(verdict.remove, c.remove);
    EXPECT_EQ(verdict.refusal, c.refusal);
  }
}

TEST(TakenBlockTest, NamesTheHoldersOnOneLine) {
  std::vector<BlockHolder> holders = {{10, "tq615rigd"}, {11, ""},  {12, "tq615ctl"},
                                      {13, "direwolf"},  {14, "a"}, {15, "b"}};
  struct Case {
    std::size_t count;
    const char* named;
  };
  for (const Case& c : {
           Case{1, "in use by tq615rigd (pid 10),"},
           Case{2, "in use by tq615rigd (pid 10) and pid 11,"},
           Case{3, "in use by tq615rigd (pid 10), pid 11 and tq615ctl (pid 12),"},
           Case{6,
                "in use by tq615rigd (pid 10), pid 11, tq615ctl (pid 12), direwolf (pid 13) "
                "and 2 more,"},
       }) {
    SCOPED_TRACE(c.count);
    const std::vector<BlockHolder> some(holders.begin(),
                                        holders.begin() + static_cast<std::ptrdiff_t>(c.count));
    const std::string refusal = judgeTakenBlock("TQ615", looked(some, 0, true)).refusal;
    EXPECT_NE(refusal.find(c.named), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos);
  }
}

// Where a name goes only with its object's last holder, --replace cannot help
// and is not offered; a stand-in ended from outside leaves its block to them.
TEST(TakenBlockTest, ATakenNameSaysWhatCanFreeIt) {
  const std::string taken =
      "the block \"TQ615\" already exists: a driver or another tq615sim publishes it";
  struct Case {
    bool namesRemovable;
    bool replaceAsked;
    std::string message;
  };
  const std::string heldOn =
      taken +
      ", or programs still hold the block of a tq615sim that was ended from outside: restart the "
      "bridge, or end the programs that hold it";
  for (const Case& c : {
           Case{true, false, taken + " (--replace removes it if no running program holds it)"},
           Case{true, true, taken},
           Case{false, false, heldOn},
           Case{false, true, heldOn},
       }) {
    SCOPED_TRACE(testing::Message() << c.namesRemovable << c.replaceAsked);
    EXPECT_EQ(nameTakenMessage("TQ615", c.namesRemovable, c.replaceAsked), c.message);
  }
}

}  // namespace
