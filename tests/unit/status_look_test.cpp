// What each status button shows for every state code, in both download windows.
#include "flashjob/status_look.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "flashjob/state_codes.h"

namespace lumaret {
namespace {

using Table = std::map<int, StatusLook>;

const Table kDownload = {
    {ESP_DL_IDLE, {"IDLE", "#39d919", false}},
    {ESP_DL_DOWNLOADING, {"DOWNLOADING", "#39d919", true}},
    {ESP_DL_FAIL, {"FAIL", "#ff0000", false}},
    {ESP_DL_FINISH, {"FINISH", "#39d919", false}},
};

const Table kFactory = {
    {ESP_DL_IDLE, {"空闲中", "#39d919", false}},
    {ESP_BURN_CHECKING, {"检测熔丝中", "#39d919", false}},
    {ESP_BURN_BURNED, {"已熔丝", "#39d919", false}},
    {ESP_BURN_FINISH, {"熔丝完成", "#39d919", false}},
    {ESP_DL_DOWNLOADING, {"下载中", "#39d919", true}},
    {ESP_DL_FINISH, {"完成", "#39d919", false}},
    {ESP_DL_FAIL, {"失败", "#ff0000", false}},
};

// Every code, and the numbers around them that are no code (15 among them), either has
// its row or leaves the button as it was.
TEST(StatusLook, EveryStateOfBothTables) {
    for (const auto& [table, expected] : {std::pair{StatusTable::Download, &kDownload},
                                          std::pair{StatusTable::Factory, &kFactory}}) {
        for (int state = -1; state <= 21; ++state) {
            SCOPED_TRACE("state " + std::to_string(state));
            const auto look = statusLook(table, state);
            const auto row = expected->find(state);
            if (row == expected->end()) {
                EXPECT_FALSE(look.has_value());
            } else {
                ASSERT_TRUE(look.has_value());
                EXPECT_EQ(*look, row->second);
            }
        }
    }
}

TEST(StatusLook, StateCodesAreDistinctAndSkip15) {
    const std::set<int> codes(kAllStateCodes.begin(), kAllStateCodes.end());
    EXPECT_EQ(codes.size(), kAllStateCodes.size());
    EXPECT_EQ(codes.count(15), 0u);
    EXPECT_EQ(*codes.begin(), ESP_DL_OK);
    EXPECT_EQ(*codes.rbegin(), ESP_BURN_BURNED);
}

}  // namespace
}  // namespace lumaret
