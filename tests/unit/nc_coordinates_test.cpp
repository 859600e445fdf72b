// The X and Y values a G-code line adds to the bounds.
#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nctool/coordinates.h"

namespace lumaret::nc {
namespace {

constexpr double kNone = -12345.678;  // "no value" in the table

struct LineCase {
    const char* line;
    const char* xText;  // nullptr: no x in the line
    const char* yText;
    double x;
    double y;
    bool passedOver;
};

std::optional<double> opt(double v) { return v == kNone ? std::nullopt : std::optional<double>(v); }

TEST(NcCoordinates, TextsAndValuesOfLines) {
    const LineCase cases[] = {
        {"G0 X10 Y20\n", "10", "20\n", 10, 20, false},
        {"G1X10.5Y-3F1000S500\n", "10.5", "-3", 10.5, -3, false},
        {"G1 Y5 X7\n", "7\n", "5", 7, 5, false},
        {"G2 X10 Y10 I5 J5\n", "10", "10", 10, 10, false},
        {"G1 X.5 Y-.25\n", ".5", "-.25\n", 0.5, -0.25, false},
        {"G1 X10\tY20\n", "10\t", "20\n", 10, 20, false},
        {"G1 X10 (box)\n", "10", nullptr, 10, kNone, false},
        {"X5X6\n", "5", nullptr, 5, kNone, false},
        {"M3 S1000\n", nullptr, nullptr, kNone, kNone, false},
        {"g1 x3 y4\n", "3", "4\n", 3, 4, false},
        {"G1 X120", "120", nullptr, 120, kNone, false},
        {"G1 X+2.5E1 Y1e-3\n", "+2.5E1", "1e-3\n", 25, 0.001, false},
        // Not numbers as coordinate texts: read again as G-code words.
        {"G1 X10Z5\n", "10Z5\n", nullptr, 10, kNone, false},
        {"G1 X 10\n", "", nullptr, 10, kNone, false},
        {"(box) G1 X10\n", ")", nullptr, 10, kNone, false},
        {"G1 X 10 Y 20\n", "", "", 10, 20, false},
        {"G1 X1(c)0 Y2\n", "1(c)0", "2\n", 10, 2, false},
        // "x" only inside a comment: no X word, nothing to count.
        {"(max speed) G1\n", "", nullptr, kNone, kNone, false},
        // Board commands name no coordinates; a jog with plain numbers still reads.
        {"$X\n", "\n", nullptr, kNone, kNone, false},
        {"  $J=G91 X1Z Y2\n", "1Z", "2\n", kNone, 2, false},
        // An X/Y word without a readable number: passed over and counted.
        {"G1 Xabc Y3\n", "abc", "3\n", kNone, 3, true},
        {"G1 X-\n", "-\n", nullptr, kNone, kNone, true},
        {"M117 Text\n", "t\n", nullptr, kNone, kNone, true},
        // Display messages (M117/M118) name no coordinates, whatever their text holds.
        {"M117 Box 200x300\n", "", nullptr, kNone, kNone, false},
        {"m118 Size 10x20 y5\n", "20", "5\n", kNone, kNone, false},
        {"N20 M117 X10 Y20\n", "10", "20\n", kNone, kNone, false},
        {"  M117 Xabc\n", "abc\n", nullptr, kNone, kNone, true},
        // Other M words and longer codes are not messages.
        {"M1170 X5\n", "5\n", nullptr, 5, kNone, false},
        {"M3 X5 Y6\n", "5", "6\n", 5, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto xt = coordinateText(c.line, 'x');
        const auto yt = coordinateText(c.line, 'y');
        ASSERT_EQ(xt.has_value(), c.xText != nullptr);
        if (c.xText) {
            EXPECT_EQ(*xt, c.xText);
        }
        ASSERT_EQ(yt.has_value(), c.yText != nullptr);
        if (c.yText) {
            EXPECT_EQ(*yt, c.yText);
        }
        const LineCoordinates r = readCoordinates(c.line);
        EXPECT_FALSE(r.comment);
        EXPECT_EQ(r.x, opt(c.x));
        EXPECT_EQ(r.y, opt(c.y));
        EXPECT_EQ(r.passedOver, c.passedOver);
    }
}

TEST(NcCoordinates, ASemicolonAnywhereAddsNothing) {
    for (const char* line : {"G1 X10 ;move\n", "; X5 Y5\n", "G1 Xabc;\n", "G0 X1 Y2 (a;b)\n"}) {
        const LineCoordinates r = readCoordinates(line);
        EXPECT_TRUE(r.comment) << line;
        EXPECT_FALSE(r.x) << line;
        EXPECT_FALSE(r.y) << line;
        EXPECT_FALSE(r.passedOver) << line;
    }
}

TEST(NcCoordinates, BytesBeyondAsciiAreNeverRefused) {
    // GB2312 and Latin-1 bytes around the words.
    const std::string line = "G1 X12 Y3 (\xb2\xe2\xca\xd4 \xe9)\n";
    const LineCoordinates r = readCoordinates(line);
    EXPECT_EQ(r.x, 12);
    EXPECT_EQ(r.y, 3);
    EXPECT_FALSE(r.passedOver);
}

#if defined(LUMARET_NC_WIDE_READS)
// Random spellings from the bytes a coordinate and its neighbours are made of, and
// bytes of other encodings (0x80 and above) in comments beside it.
std::vector<std::string> randomSpellings() {
    std::mt19937 random(7);
    const std::string alphabet = "0123456789012345678901234567890123456789..-- XYsf\n\xc3\xa9\xff\x8a\x89";
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int n = static_cast<int>(random() % 20);
        for (int k = 0; k < n; ++k) text += alphabet[random() % alphabet.size()];
        texts.push_back(std::move(text));
    }
    return texts;
}

// `text` at the start of 64 bytes, the rest filled with a byte no number holds: the
// wide readings may look that far.
struct Padded {
    explicit Padded(const std::string& text) {
        std::memset(buf, '#', sizeof buf);
        std::memcpy(buf, text.data(), std::min(text.size(), sizeof buf));
    }
    char buf[64];
};

// The 16-bytes-at-a-time reading of a coordinate takes what the byte-by-byte one takes,
// to the same end, or leaves the number to it.
TEST(NcCoordinates, WideReadingAgreesWithTheDigitByDigitOne) {
    auto check = [](const std::string& text) {
        Padded padded(text);
        char* const buf = padded.buf;
        PlainDecimal wide, plain;
        const char* w = readShortDecimal(buf, wide);
        const char* p = readDecimalDigits(buf, buf + sizeof padded.buf, plain);
        // The one-word reading (digits and point within 8 bytes) agrees wherever it reads.
        WordDigits digits;
        if (const char* e = readWordDigits(buf, digits)) {
            EXPECT_EQ(e, p) << text;
            if (e == p && p) {
                EXPECT_EQ(digitsValue(digits), plain.value()) << text;
            }
        }
        if (!w) return p != nullptr;  // left to the other reading
        EXPECT_EQ(w, p) << text;
        if (w == p && p) {
            EXPECT_EQ(wide.digits, plain.digits) << text;
            EXPECT_EQ(wide.fraction, plain.fraction) << text;
            EXPECT_EQ(wide.negative, plain.negative) << text;
            EXPECT_EQ(wide.value(), plain.value()) << text;
        }
        return false;
    };
    const struct {
        const char* text;
        bool decided;  // the wide reading reads it, or refuses it as the other one does
    } cases[] = {
        {"5.500 Y", true},        {"205.000\n", true},     {"-0.25 ", true},         {".5 ", true},
        {"5. ", true},            {"0", true},              {"12345678.87654321", true /* 16 digits: neither */},
        {"12345678.1234567 ", true}, {"123456789 ", false},  {"1.123456789 ", false}, {"- 5", true},
        {"-", true},              {".", true},              {"+5", true},             {"--5", true},
        {"00000007.00000000 ", true}, {"99999999.9999999 ", true}, {"1e3", true},    {"5..5", true},
        {"1234567.8", true},      {"123456.78 ", true},     {"1234567. ", true},      {"-.1234567 ", true},
        {"12345678 ", true},      {"1234567.", true},
    };
    for (const auto& c : cases) EXPECT_EQ(!check(c.text), c.decided) << c.text;
    for (const std::string& text : randomSpellings()) check(text);
}

// Two numbers' values worked out side by side in one register are those of each on its
// own, bit for bit (a "-0" stays negative zero).
TEST(NcCoordinates, TwoNumbersAtOnceAgreeWithOneAtATime) {
    struct Read {
        std::string text;
        WordDigits digits;
        double value;
    };
    std::vector<Read> reads;
    std::vector<std::string> texts = {"5.500 ", "-0.250 ", "0 ", "-0 ", "205.000 ", "1234567. ", "-.1234567 ",
                                      ".5 ",    "9999999 ", "0.0000001 ", "-7.1 "};
    for (std::string& t : randomSpellings()) texts.push_back(std::move(t));
    for (const std::string& text : texts) {
        Padded padded(text);
        const char* const buf = padded.buf;
        PlainDecimal plain;
        WordDigits d;
        if (!readWordDigits(buf, d) || !readDecimalDigits(buf, buf + sizeof padded.buf, plain)) continue;
        reads.push_back({text, d, plain.value()});
    }
    ASSERT_GT(reads.size(), 1000u);
    auto bits = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    for (std::size_t k = 0; k + 1 < reads.size(); ++k) {
        const Read &a = reads[k], &b = reads[k + 1];
        double va = 0, vb = 0;
        twoWordValues(a.digits, b.digits, va, vb);
        EXPECT_EQ(bits(va), bits(a.value)) << a.text << " beside " << b.text;
        EXPECT_EQ(bits(vb), bits(b.value)) << b.text << " beside " << a.text;
        EXPECT_EQ(bits(digitsValue(a.digits)), bits(a.value)) << a.text;
    }
}
#endif

}  // namespace
}  // namespace lumaret::nc
