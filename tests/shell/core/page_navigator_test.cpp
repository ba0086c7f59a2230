#include "shell/core/page_navigator.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Pages by their first letter: Browser, Converter, Explorer. A script is a list
// of steps: a page letter is a switch by a page button, '<' and '>' the
// header's back and forward. After the script: the active page, whether back
// and forward are possible, and for each step whether it changed anything.
struct NavCase {
    const char* name;
    const char* script;
    char active;
    bool canBack;
    bool canForward;
    const char* changed; // one '1' or '0' per step
};

int pageOf(char letter) {
    return std::string("BCE").find(letter);
}

class PageNavigatorTest : public testing::TestWithParam<NavCase> {};

TEST_P(PageNavigatorTest, FollowsTheScript) {
    const NavCase& c = GetParam();
    shell::PageNavigator nav(pageOf('B'));
    std::string changed;
    for (const char* step = c.script; *step != '\0'; ++step) {
        bool did = false;
        if (*step == '<') {
            did = nav.back();
        } else if (*step == '>') {
            did = nav.forward();
        } else {
            did = nav.show(pageOf(*step));
        }
        changed += did ? '1' : '0';
    }
    EXPECT_EQ(nav.activePage(), pageOf(c.active));
    EXPECT_EQ(nav.canGoBack(), c.canBack);
    EXPECT_EQ(nav.canGoForward(), c.canForward);
    EXPECT_EQ(changed, c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageNavigatorTest,
    testing::Values(NavCase{"AtStartNothingToStepThrough", "<>", 'B', false, false, "00"},
                    // The start page is not in the history: one switch gives no back yet.
                    NavCase{"OneSwitchNoBack", "C<", 'C', false, false, "10"},
                    NavCase{"BackAfterTwoSwitchesOnlyOnce", "CE<<", 'C', false, true, "1110"},
                    NavCase{"ForwardAgain", "CE<>", 'E', true, false, "1111"},
                    NavCase{"ForwardAtTheEndNotPossible", "CE>", 'E', true, false, "110"},
                    NavCase{"ShowingTheActivePageChangesNothing", "CCE", 'E', true, false, "101"},
                    // A switch after stepping back drops the pages ahead.
                    NavCase{"SwitchDropsPagesAhead", "CE<B>", 'B', true, false, "11110"},
                    NavCase{"SwitchAfterBackThenBackTwice", "CE<B<<", 'C', false, true, "111110"},
                    NavCase{"BackToStartPageWhenRevisited", "CBE<<", 'C', false, true, "11111"}),
    [](const testing::TestParamInfo<NavCase>& info) { return info.param.name; });

} // namespace
