// How many cores a scan may split its work over follows what the process may use.
#include <gtest/gtest.h>

#include <thread>

#include "platform/side_thread.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace lumaret {
namespace {

TEST(UsableCores, AtLeastOneAndNoMoreThanTheMachineHas) {
    const unsigned n = usableCores();
    EXPECT_GE(n, 1u);
    if (std::thread::hardware_concurrency() > 0) {
        EXPECT_LE(n, std::thread::hardware_concurrency());
    }
}

#if defined(__linux__)
// A process held to one core (taskset, a container's limit) splits nothing: it is told
// one core, not the machine's count.
TEST(UsableCores, FollowTheAffinity) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&before)));

    int one = 0;
    while (!CPU_ISSET(one, &before)) ++one;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(one, &only);
    ASSERT_EQ(sched_setaffinity(0, sizeof only, &only), 0);
    const unsigned held = usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(held, 1u);
}
#endif

}  // namespace
}  // namespace lumaret
