// What the windows show of a port's name, and how their texts are wrapped into fixed
// boxes. Both are free of wx so they are checked here with a simple width rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/port_name.h"
#include "text/text_wrap.h"

namespace lumaret {
namespace {

TEST(PortShortName, ThePartThatTellsPortsApart) {
    const struct {
        const char* name;
        const char* shortName;
    } cases[] = {
        {"COM3", "COM3"},
        {"COM12", "COM12"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/ttyACM1", "ttyACM1"},
        {"/dev/ttyS0", "ttyS0"},
        {"/dev/pts/5", "pts/5"},
        {"/dev/pts/12", "pts/12"},
        {"/dev/cu.usbserial-1410", "cu.usbserial-1410"},
        {"/dev/tty.usbmodem14101", "tty.usbmodem14101"},
        {"/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0", "usb-Silicon_Labs_CP2102-if00-port0"},
        {"/tmp/ports/7", "ports/7"},
        {"/7", "7"},
        {"7", "7"},
        {"/dev/", "/dev/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(portShortName(c.name), c.shortName) << c.name;
}

TEST(PortShortName, AListNeverShowsTwoEntriesAlike) {
    const std::vector<std::string> names = {"/dev/pts/3", "/dev/ttyUSB0", "/tmp/sim/ttyUSB0", "COM4", "/x/COM4"};
    EXPECT_EQ(portShortNames(names),
              (std::vector<std::string>{"pts/3", "/dev/ttyUSB0", "/tmp/sim/ttyUSB0", "COM4", "/x/COM4"}));
    EXPECT_TRUE(portShortNames({}).empty());
}

// One unit per ASCII character, two per character outside ASCII (as wide as Chinese).
int units(std::string_view s) {
    int w = 0;
    for (unsigned char c : s)
        if (c < 0x80) w += 1;
        else if ((c & 0xC0) != 0x80) w += 2;
    return w;
}

TEST(WrapText, BreaksAtSpacesBetweenChineseCharactersAndAfterSlashes) {
    const struct {
        const char* what;
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"fits", "Orvane NC Tool", 20, {"Orvane NC Tool"}},
        {"at spaces, the space dropped", "framing time and improves it", 16, {"framing time and", "improves it"}},
        {"a Latin name stays whole before Chinese", "Orvane NC Tool用于识别文件大小", 18,
         {"Orvane NC Tool用于", "识别文件大小"}},
        {"a Latin name moves whole to the next line", "用于识别Orvane NC", 12, {"用于识别", "Orvane NC"}},
        {"never before a closing mark", "加快巡边时间，增加", 12, {"加快巡边时", "间，增加"}},
        {"never after an opening mark", "文件名（大小）", 8, {"文件名", "（大小）"}},
        {"no last line of one Chinese character", "增加使用体验。", 10, {"增加使用", "体验。"}},
        {"a number stays with its percent sign", "转换99.99%...", 10, {"转换", "99.99%..."}},
        {"a path after its slashes", "Saved!/home/user/jobs/ncfile.nc", 18, {"Saved!/home/user/", "jobs/ncfile.nc"}},
        {"a run without breaks is cut", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"line ends are kept, empty lines too", "one two\n\nthree", 5, {"one", "two", "", "three"}},
        {"trailing line end", "a\n", 4, {"a", ""}},
        {"a width below one character still moves on", "abc", 0, {"a", "b", "c"}},
        {"empty", "", 5, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lines = wrapText(c.text, c.width, units);
        EXPECT_EQ(lines, c.lines);
        for (const auto& line : lines) {
            if (line.size() > 1) {
                EXPECT_LE(units(line), std::max(c.width, 1)) << line;
            }
        }
    }
    EXPECT_EQ(joinLines({"a", "", "b"}), "a\n\nb");
}

}  // namespace
}  // namespace lumaret
