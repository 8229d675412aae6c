/*
 * Checks how parse_bridge_line turns log lines into BridgeEvent values, and how the field readers
 * treat odd input. Two tables run one line per row: the first covers event kinds and their plain
 * fields, the second the numbers of an Approach. Single tests cover a full look line, a sparse
 * begin line, the holding list and the field readers. The tests share no state, so they can run in
 * any order.
 */
#include "app/game/bridge.h"

#include <gtest/gtest.h>

#include "tests/support/case_names.h"

namespace ostrevane {
namespace {

// One line and the event expected from it. Fields a row leaves out are expected to be 0 or empty,
// so a row of kind none also checks that nothing of the rejected line leaks into the event.
struct LineCase {
    std::string line;
    BridgeEvent::Kind kind;
    int32_t number = 0;
    std::string text;
    std::string key;
    std::string npc;
};

class BridgeLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(BridgeLines, ParsesKindAndFields) {
    const LineCase& c = GetParam();
    const BridgeEvent e = parse_bridge_line(c.line);
    // The line is printed with each failed check, and EXPECT lets the remaining fields be compared
    // after a mismatch.
    EXPECT_EQ(e.kind, c.kind) << c.line;
    EXPECT_EQ(e.number, c.number) << c.line;
    EXPECT_EQ(e.text, c.text) << c.line;
    EXPECT_EQ(e.key, c.key) << c.line;
    EXPECT_EQ(e.npc, c.npc) << c.line;
}

// Where two keywords stand in one line, the earlier one decides and the later one stays part of
// the text. Turn 0 is refused for played but accepted for skipped. Hook 4294967301 is 2^32 + 5,
// which would pass for hook 5 if it were cut to 32 bits. A say start line gives "typed" for that
// exact word and "voice" otherwise. "BRIDGE state" is a state event when "npc=" follows, and a
// store event for "loaded slot 2" or "reset".
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeLines,
    ::testing::Values(
        LineCase{"<10:00:01> [Lua] BRIDGE said   Good day to you  \r", BridgeEvent::Kind::said, 0, "Good day to you"},
        LineCase{"BRIDGE said ", BridgeEvent::Kind::none},
        LineCase{"BRIDGE said hello BRIDGE voice npc Hi", BridgeEvent::Kind::said, 0, "hello BRIDGE voice npc Hi"},
        LineCase{"BRIDGE voice npc Hi BRIDGE said x", BridgeEvent::Kind::voice, 0, "Hi BRIDGE said x", "npc"},
        LineCase{"BRIDGE voice npc Well met.", BridgeEvent::Kind::voice, 0, "Well met.", "npc"},
        LineCase{"BRIDGE voice zezaz soul=npc_12 I seek work", BridgeEvent::Kind::voice, 0, "I seek work", "zezaz", "npc_12"},
        LineCase{"BRIDGE voice npc", BridgeEvent::Kind::none},
        LineCase{"BRIDGE voice npc soul=x", BridgeEvent::Kind::none},
        LineCase{"BRIDGE voice npc   ", BridgeEvent::Kind::none},
        LineCase{"BRIDGE played turn=7 extra", BridgeEvent::Kind::played, 7},
        LineCase{"BRIDGE played turn=0", BridgeEvent::Kind::none},
        LineCase{"BRIDGE played turn=x", BridgeEvent::Kind::none},
        LineCase{"BRIDGE played turn=99999999999", BridgeEvent::Kind::none},
        LineCase{"BRIDGE skipped turn=0", BridgeEvent::Kind::skipped, 0},
        LineCase{"BRIDGE skipped turn=12\r", BridgeEvent::Kind::skipped, 12},
        LineCase{"BRIDGE hook 0 ok", BridgeEvent::Kind::none},
        LineCase{"BRIDGE hook 5", BridgeEvent::Kind::hook, 5, ""},
        LineCase{"BRIDGE hook 6  done well ", BridgeEvent::Kind::hook, 6, "done well"},
        LineCase{"BRIDGE hook 4294967301 x", BridgeEvent::Kind::none},
        LineCase{"BRIDGE say start typed", BridgeEvent::Kind::say_start, 0, "typed"},
        LineCase{"BRIDGE say start", BridgeEvent::Kind::say_start, 0, "voice"},
        LineCase{"BRIDGE say start TYPED", BridgeEvent::Kind::say_start, 0, "voice"},
        LineCase{"BRIDGE say stop -- where is the mill", BridgeEvent::Kind::say_stop, 0, "where is the mill"},
        LineCase{"BRIDGE say stop", BridgeEvent::Kind::say_stop, 0, ""},
        LineCase{"BRIDGE console line /quest list", BridgeEvent::Kind::console_line, 0, "/quest list"},
        LineCase{"BRIDGE console reload", BridgeEvent::Kind::console, 0, "reload"},
        LineCase{"off=zz BRIDGE switches off=q1,q2", BridgeEvent::Kind::switches, 0, "q1,q2"},
        LineCase{"BRIDGE switches", BridgeEvent::Kind::switches, 0, ""},
        LineCase{"<1> CSystem::Quit invoked", BridgeEvent::Kind::quit},
        LineCase{"BRIDGE left", BridgeEvent::Kind::left},
        LineCase{"BRIDGE state loaded slot 2", BridgeEvent::Kind::store, 0, "loaded slot 2"},
        LineCase{"BRIDGE state reset", BridgeEvent::Kind::store, 0, "reset"},
        LineCase{"BRIDGE picked 3 help -- Can I help? ", BridgeEvent::Kind::picked, 3, "Can I help?", "help"},
        LineCase{"BRIDGE picked 0 help", BridgeEvent::Kind::none},
        LineCase{"BRIDGE picked 99999999999 help", BridgeEvent::Kind::none},
        LineCase{"BRIDGE state npc=smith met=2", BridgeEvent::Kind::state, 0, "", "", "smith"},
        LineCase{"BRIDGE memory npc=smith 1/2 k=p t=5 s=hi", BridgeEvent::Kind::memory, 0, "", "", "smith"},
        LineCase{"BRIDGE known npc=smith mill", BridgeEvent::Kind::known, 0, "", "", "smith"},
        LineCase{"plain game noise", BridgeEvent::Kind::none},
        LineCase{"", BridgeEvent::Kind::none}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return testing::case_name(info.index, info.param.line); });

// Nearly every field gets a value of its own, so a key read into the wrong member shows up as a
// wrong number.
TEST(BridgeLook, ReadsEveryField) {
    const BridgeEvent e = parse_bridge_line(
        "<t> BRIDGE look npc=miller doing=sweep_broom rch=0.4 bld=0.1 drt=0.2 dru=0 hp=88.5 drawn=true "
        "asleep=false chatting=true hour=13.25 rain=0.7 spc=12.9 nspc=3 have=2 pray=0.5 alms=mf "
        "at=101.5,-20.25 in=true qset=abc123 holding=coin:30,:4,bread,knife:x,apple:3kg");
    EXPECT_EQ(e.kind, BridgeEvent::Kind::look);
    EXPECT_EQ(e.npc, "miller");
    EXPECT_EQ(e.doing, "sweep_broom");
    const Approach& a = e.approach;
    EXPECT_DOUBLE_EQ(a.charisma, 0.4);
    EXPECT_DOUBLE_EQ(a.blood, 0.1);
    EXPECT_DOUBLE_EQ(a.dirt, 0.2);
    EXPECT_DOUBLE_EQ(a.drink, 0.0);
    EXPECT_DOUBLE_EQ(a.health, 88.5);
    EXPECT_TRUE(a.armed);
    EXPECT_FALSE(a.asleep);
    EXPECT_TRUE(a.chatting);
    EXPECT_DOUBLE_EQ(a.hour, 13.25);
    EXPECT_DOUBLE_EQ(a.rain, 0.7);
    // The fraction of 12.9 is cut off, not rounded.
    EXPECT_EQ(a.speech, 12);
    EXPECT_EQ(a.npc_speech, 3);
    EXPECT_EQ(a.have, 2);
    // Any pray value above zero is expected as 1, here from 0.5.
    EXPECT_EQ(a.pray, 1);
    EXPECT_EQ(a.alms, "mf");
    EXPECT_DOUBLE_EQ(a.at_x, 101.5);
    EXPECT_DOUBLE_EQ(a.at_y, -20.25);
    EXPECT_EQ(a.indoors, 1);
    EXPECT_EQ(a.quest_set, "abc123");
    // Of the five pieces two survive: ":4" has no name, "bread" no count, and the count of
    // "knife:x" is no number, while "apple:3kg" gives its leading 3. ASSERT stops the test here,
    // because the next checks index into the list.
    ASSERT_EQ(a.holding.size(), 2u);
    EXPECT_EQ(a.holding[0].item, "coin");
    EXPECT_EQ(a.holding[0].count, 30);
    EXPECT_EQ(a.holding[1].item, "apple");
    EXPECT_EQ(a.holding[1].count, 3);
    // The line has no field for these two, and doing=sweep_broom must not fill activity.
    EXPECT_FALSE(a.met);
    EXPECT_TRUE(a.activity.empty());
}

// Fields missing from the line must keep the defaults of Approach. Charisma and health are
// compared with a fresh Approach, so their defaults may change without breaking this test; the
// members compared with -1 are pinned to that value, which keeps "not known" apart from a real 0.
TEST(BridgeLook, BeginWithOnlyHourAndRainKeepsDefaults) {
    const BridgeEvent e = parse_bridge_line("BRIDGE begin npc=smith hour=6 rain=0");
    EXPECT_EQ(e.kind, BridgeEvent::Kind::begin);
    EXPECT_EQ(e.npc, "smith");
    Approach expected;
    expected.hour = 6;
    expected.rain = 0;
    const Approach& a = e.approach;
    EXPECT_EQ(a.charisma, expected.charisma);
    EXPECT_EQ(a.health, expected.health);
    EXPECT_EQ(a.speech, -1);
    EXPECT_EQ(a.npc_speech, -1);
    EXPECT_EQ(a.have, -1);
    EXPECT_EQ(a.pray, -1);
    EXPECT_EQ(a.indoors, -1);
    EXPECT_EQ(a.at_x, -1.0);
    EXPECT_EQ(a.at_y, -1.0);
    EXPECT_TRUE(a.holding.empty());
    EXPECT_DOUBLE_EQ(a.hour, 6.0);
    EXPECT_DOUBLE_EQ(a.rain, 0.0);
}

// The fields to append to a look line and the seven values expected from them, with -1 for a value
// that is missing or refused.
struct ApproachCase {
    std::string fields;
    int32_t speech, npc_speech, have, pray, indoors;
    double at_x, at_y;
};

class BridgeLookNumbers : public ::testing::TestWithParam<ApproachCase> {};

TEST_P(BridgeLookNumbers, ReadsOrRejects) {
    const ApproachCase& c = GetParam();
    // The blank after "npc=x" puts the first field of a row behind a blank, which the reader needs
    // to find a key.
    const Approach a = parse_bridge_line("BRIDGE look npc=x " + c.fields).approach;
    EXPECT_EQ(a.speech, c.speech) << c.fields;
    EXPECT_EQ(a.npc_speech, c.npc_speech) << c.fields;
    EXPECT_EQ(a.have, c.have) << c.fields;
    EXPECT_EQ(a.pray, c.pray) << c.fields;
    EXPECT_EQ(a.indoors, c.indoors) << c.fields;
    EXPECT_EQ(a.at_x, c.at_x) << c.fields;
    EXPECT_EQ(a.at_y, c.at_y) << c.fields;
}

// A position is taken whole or not at all: "at=1,2x", "at=1," and "at=inf,1" leave both
// coordinates at -1.0, though one of the two numbers is good. pray maps 0 to 0, 7 to 1 and -3 to
// -1. For in, "false" gives 0, while "yes" is neither flag word and stays -1. A negative spc is
// refused, but have=0 is a real count.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeLookNumbers,
    ::testing::Values(
        // " spc=" must stand after a blank, so "nspc=" alone sets only npc_speech.
        ApproachCase{"nspc=4", -1, 4, -1, -1, -1, -1.0, -1.0},
        ApproachCase{"pray=0", -1, -1, -1, 0, -1, -1.0, -1.0},
        ApproachCase{"pray=-3", -1, -1, -1, -1, -1, -1.0, -1.0},
        ApproachCase{"pray=7", -1, -1, -1, 1, -1, -1.0, -1.0},
        ApproachCase{"in=yes", -1, -1, -1, -1, -1, -1.0, -1.0},
        ApproachCase{"in=false", -1, -1, -1, -1, 0, -1.0, -1.0},
        ApproachCase{"at=1,2x", -1, -1, -1, -1, -1, -1.0, -1.0},
        ApproachCase{"at=1,", -1, -1, -1, -1, -1, -1.0, -1.0},
        ApproachCase{"q=1,at=3,4", -1, -1, -1, -1, -1, -1.0, -1.0},
        ApproachCase{"at=3,4", -1, -1, -1, -1, -1, 3.0, 4.0},
        // Out of range or not a number counts as none.
        ApproachCase{"spc=1e20 nspc=nan have=99999999999 at=inf,1", -1, -1, -1, -1, -1, -1.0, -1.0},
        ApproachCase{"spc=-2 have=0", -1, -1, 0, -1, -1, -1.0, -1.0}),
    [](const ::testing::TestParamInfo<ApproachCase>& info) { return testing::case_name(info.index, info.param.fields); });

// 99999999999 does not fit in 32 bits, so its piece is dropped and the list closes up: b takes
// index 0. Signs are read, with "-2" kept as negative and "+4" as 4.
TEST(BridgeHolding, OutOfRangeCountIsSkipped) {
    const Approach a = parse_bridge_line("BRIDGE look npc=x holding=a:99999999999,b:-2,c:+4").approach;
    ASSERT_EQ(a.holding.size(), 2u);
    EXPECT_EQ(a.holding[0].item, "b");
    EXPECT_EQ(a.holding[0].count, -2);
    EXPECT_EQ(a.holding[1].item, "c");
    EXPECT_EQ(a.holding[1].count, 4);
}

TEST(BridgeFields, ReadWordsNumbersAndFlags) {
    EXPECT_EQ(field_text("a= x=  word rest", "x="), "word");
    EXPECT_EQ(field_text("a=1", "b="), "");
    EXPECT_DOUBLE_EQ(field_number("v=0.5abc", "v="), 0.5);
    EXPECT_DOUBLE_EQ(field_number("v=abc", "v="), -1.0);
    EXPECT_DOUBLE_EQ(field_number("v=", "v="), -1.0);
    EXPECT_TRUE(field_flag("f=true", "f="));
    EXPECT_FALSE(field_flag("f=True", "f="));
}

}  // namespace
}  // namespace ostrevane
