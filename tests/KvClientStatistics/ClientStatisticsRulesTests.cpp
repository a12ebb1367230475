// The client statistics viewer's rules: the tab texts and the average
// timer period of the Timing page.
#include "KvClientStatistics/KvClientStatisticsDlg.h"

#include <gtest/gtest.h>

using namespace kivora::viewers;

namespace {

TEST(StatisticsTabs, TextsByIndex)
{
    struct Case {
        int index;
        const char* text;
    };
    const Case cases[] = {{0, "Fenna Stats"}, {1, "Version"}, {2, "Timing"}, {3, "Unknown"}, {-1, "Unknown"}};
    for (const Case& c : cases)
        EXPECT_STREQ(statisticsTabText(c.index), c.text) << c.index;
}

TEST(CyclePeriod, ZeroUntilAHundredSamplesThenTheTruncatedAverage)
{
    struct Case {
        const char* name;
        std::vector<double> samples;
        int average;
    };
    std::vector<double> ninetyNine(99, 250.0);
    std::vector<double> hundred(100, 250.9);
    std::vector<double> mixed(50, 200.0);
    mixed.insert(mixed.end(), 50, 301.0);
    // The oldest samples drop out: of 150 samples the queue keeps the last
    // 101 (it drops one once it holds more than its capacity).
    std::vector<double> rolled(49, 1000.0);
    rolled.push_back(350.0);
    rolled.insert(rolled.end(), 100, 249.0);
    const Case cases[] = {
        {"none", {}, 0},
        {"99 samples", ninetyNine, 0},
        {"100 samples", hundred, 250},
        {"mixed", mixed, 250},
        {"rolled", rolled, 250},
    };
    for (const Case& c : cases) {
        mvr::mvQueue<double> queue;
        queue.setCapacity(KvClientStatisticsDlg::kPeriodSamples);
        for (double s : c.samples)
            queue.push(s);
        EXPECT_EQ(averageCyclePeriod(queue), c.average) << c.name;
    }
}

}  // namespace
