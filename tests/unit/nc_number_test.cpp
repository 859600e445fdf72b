// Number reading and number text of the bounds header.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "nctool/coordinates.h"
#include "nctool/number_text.h"

namespace lumaret::nc {
namespace {

struct TextCase {
    double value;
    const char* text;
};

TEST(NcNumberText, ShortestRoundTripWithPointOrExponent) {
    const TextCase cases[] = {
        {120.0, "120.0"},
        {-5.5, "-5.5"},
        {0.25, "0.25"},
        {100.0 / 3.0, "33.333333333333336"},
        {1e16, "1e+16"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {10000.0 * 100.0 / 10001.0, "99.9900009999"},
        {1.5e20, "1.5e+20"},
        {9999999999999998.0, "9999999999999998.0"},
        {1.5e-7, "1.5e-07"},
        {-2.5e-5, "-2.5e-05"},
        {1e100, "1e+100"},
        {123456789.0, "123456789.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {40.0, "40.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

struct ParseCase {
    const char* text;
    bool isNumber;
    double value;
};

TEST(NcNumberParse, FollowsTheDecimalGrammar) {
    const ParseCase cases[] = {
        {"10", true, 10},          {" 20\n", true, 20},      {"-3", true, -3},
        {".5", true, 0.5},         {"-.25\n", true, -0.25},  {"+5", true, 5},
        {"5.", true, 5},           {"1e3", true, 1000},      {"1E-2", true, 0.01},
        {"2.5e+2", true, 250},     {"10\t", true, 10},       {"\t7 ", true, 7},
        {"0.1", true, 0.1},        {"-0", true, 0},
        {"12345678901234567890", true, 12345678901234567890.0},
        {"0.30000000000000004", true, 0.30000000000000004},
        {"", false, 0},            {"\n", false, 0},         {"10z5\n", false, 0},
        {")", false, 0},           {"1e", false, 0},         {"1e+", false, 0},
        {".", false, 0},           {"-", false, 0},          {"+-1", false, 0},
        {"inf", false, 0},         {"nan", false, 0},        {"0x10", false, 0},
        {"1_0", false, 0},         {"1 0", false, 0},        {"1.2.3", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = parseNumber(c.text);
        ASSERT_EQ(v.has_value(), c.isNumber) << '"' << c.text << '"';
        if (c.isNumber) {
            EXPECT_EQ(*v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(NcNumberParse, OutOfRangeReadsAsInfinityOrZero) {
    EXPECT_EQ(*parseNumber("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(*parseNumber("-1e400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(*parseNumber("1e-400"), 0.0);
}

TEST(NcNumberParse, PrefixReadsTheLeadingNumber) {
    std::size_t len = 0;
    EXPECT_EQ(*parseNumberPrefix("10z5", &len), 10);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(*parseNumberPrefix("-1.5e2g1", &len), -150);
    EXPECT_EQ(*parseNumberPrefix("3e", &len), 3);
    EXPECT_EQ(len, 1u);
    EXPECT_FALSE(parseNumberPrefix("z5", &len));
    EXPECT_FALSE(parseNumberPrefix("", &len));
}

// The fast reading of short decimals and the general reading must agree bit for bit,
// and number text must read back as the same value.
TEST(NcNumberParse, FastPathAndTextRoundTripAgreeWithTheLibrary) {
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> mag(-6, 6);
    char buf[64];
    for (int i = 0; i < 20000; ++i) {
        const double v = std::copysign(std::pow(10.0, mag(rng)), (rng() & 1) ? 1.0 : -1.0);
        const int decimals = static_cast<int>(rng() % 9);
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        const std::string text = buf;
        const LineCoordinates c = readCoordinates("G1 X" + text + " Y" + text + "\n");
        const double expected = std::strtod(text.c_str(), nullptr);
        ASSERT_TRUE(c.x.has_value()) << text;
        ASSERT_EQ(*c.x, expected) << text;
        ASSERT_EQ(*c.y, expected) << text;
        ASSERT_EQ(*parseNumber(text), expected) << text;
        ASSERT_EQ(*parseNumber(numberText(v)), v) << numberText(v);
    }
}

}  // namespace
}  // namespace lumaret::nc
