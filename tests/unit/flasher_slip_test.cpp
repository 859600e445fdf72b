// SLIP framing and loader packets as tables of cases.
#include "flasher/loader_protocol.h"
#include "flasher/slip.h"

#include <gtest/gtest.h>

namespace lumaret {
namespace {

struct EncodeCase {
    const char* name;
    Bytes payload;
    Bytes framed;
};

TEST(FlasherSlip, EncodeEscapesEndAndEscapeBytes) {
    const std::vector<EncodeCase> cases = {
        {"plain", {0x01, 0x02}, {0xC0, 0x01, 0x02, 0xC0}},
        {"empty", {}, {0xC0, 0xC0}},
        {"end byte", {0xC0}, {0xC0, 0xDB, 0xDC, 0xC0}},
        {"escape byte", {0xDB}, {0xC0, 0xDB, 0xDD, 0xC0}},
        {"escape then DC stays two bytes", {0xDB, 0xDC}, {0xC0, 0xDB, 0xDD, 0xDC, 0xC0}},
        {"mixed", {0x00, 0xC0, 0xDB, 0xC0, 0xFF}, {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xFF, 0xC0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slip::encode(c.payload), c.framed) << c.name;
        if (c.payload.empty()) continue;  // an empty frame is skipped by the decoder
        SlipDecoder d;
        d.feed(c.framed);
        auto frame = d.next();
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(*frame, c.payload) << c.name;
        EXPECT_FALSE(d.next()) << c.name;
    }
}

struct DecodeCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;
    std::string noise;
    int badFrames;
};

TEST(FlasherSlip, DecodeStreams) {
    const std::vector<DecodeCase> cases = {
        {"back to back", {0xC0, 1, 0xC0, 0xC0, 2, 0xC0}, {{1}, {2}}, "", 0},
        {"empty frames skipped", {0xC0, 0xC0, 0xC0, 5, 0xC0}, {{5}}, "", 0},
        {"leading noise kept aside", {'r', 's', 't', 0xC0, 7, 0xC0}, {{7}}, "rst", 0},
        {"noise between frames", {0xC0, 1, 0xC0, 'x', 0xC0, 2, 0xC0}, {{1}, {2}}, "x", 0},
        {"broken escape drops the frame", {0xC0, 1, 0xDB, 0x05, 2, 0xC0, 0xC0, 3, 0xC0}, {{3}}, "", 1},
        {"unfinished frame waits", {0xC0, 1, 2, 3}, {}, "", 0},
        {"escaped end inside", {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}, {{0xC0, 0xDB}}, "", 0},
    };
    for (const auto& c : cases) {
        SlipDecoder d;
        d.feed(c.stream);
        std::vector<Bytes> got;
        while (auto f = d.next()) got.push_back(*f);
        EXPECT_EQ(got, c.frames) << c.name;
        EXPECT_EQ(d.takeNoise(), c.noise) << c.name;
        EXPECT_EQ(d.badFrames(), c.badFrames) << c.name;
    }
}

TEST(FlasherSlip, FramesBeyondTheLimitAreDroppedAndCounted) {
    auto run = [](std::size_t n, std::uint8_t v) { return Bytes(n, v); };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Bytes escapedEnds;
    for (int i = 0; i < 8; ++i) escapedEnds.insert(escapedEnds.end(), {0xDB, 0xDC});
    const std::vector<DecodeCase> cases = {
        {"exactly the limit passes", cat({{0xC0}, run(8, 1), {0xC0}}), {run(8, 1)}, "", 0},
        {"one past is dropped, the next frame kept", cat({{0xC0}, run(9, 1), {0xC0, 0xC0, 5, 0xC0}}), {{5}}, "", 1},
        {"its end marker may open the next frame", cat({{0xC0}, run(9, 1), {0xC0, 5, 0xC0}}), {{5}}, "", 1},
        {"counted before its end arrives", cat({{0xC0}, run(100, 1)}), {}, "", 1},
        {"escapes count as the bytes they stand for", cat({{0xC0}, escapedEnds, {0xC0}}), {run(8, 0xC0)}, "", 0},
        {"a broken frame that runs long counts once", cat({{0xC0, 0xDB, 0x01}, run(20, 1), {0xC0}}), {}, "", 1},
    };
    for (const auto& c : cases) {
        SlipDecoder d(8);
        d.feed(c.stream);
        std::vector<Bytes> got;
        while (auto f = d.next()) got.push_back(*f);
        EXPECT_EQ(got, c.frames) << c.name;
        EXPECT_EQ(d.badFrames(), c.badFrames) << c.name;
    }

    // A device streaming noise inside a frame: a megabyte in reads of 64 bytes is one bad
    // frame, and the reply after it still comes through.
    SlipDecoder d;
    const Bytes reply = {0x01, 0x08, 0x04, 0x00, 0x07, 0x07, 0x12, 0x20, 0, 0, 0, 0};
    Bytes noise(64, 0x55);
    d.feed(Bytes{0xC0});
    for (int i = 0; i < (1 << 20) / 64; ++i) d.feed(noise);
    d.feed(Bytes{0xC0});
    d.feed(slip::encode(reply));
    EXPECT_EQ(d.badFrames(), 1);
    auto frame = d.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, reply);
}

TEST(FlasherSlip, DecodeAcrossArbitrarySplits) {
    Bytes payload;
    for (int i = 0; i < 300; ++i) payload.push_back(static_cast<std::uint8_t>(i * 37));
    Bytes stream = slip::encode(payload);
    Bytes second = slip::encode({0xC0, 0xDB});
    stream.insert(stream.end(), second.begin(), second.end());
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u}) {
        SlipDecoder d;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            d.feed(stream.data() + at, std::min(chunk, stream.size() - at));
        auto a = d.next();
        auto b = d.next();
        ASSERT_TRUE(a && b) << chunk;
        EXPECT_EQ(*a, payload) << chunk;
        EXPECT_EQ(*b, (Bytes{0xC0, 0xDB})) << chunk;
    }
}

TEST(FlasherPackets, RequestsAreBuiltAsTheRomExpects) {
    using namespace loader;
    // Size counts the unescaped data; the checksum sits in the header.
    Bytes r = request(READ_REG, {0x00, 0x10, 0x00, 0x40});
    EXPECT_EQ(r, (Bytes{0x00, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x40}));

    Bytes sync = syncPayload();
    ASSERT_EQ(sync.size(), 36u);
    EXPECT_EQ(Bytes(sync.begin(), sync.begin() + 4), (Bytes{0x07, 0x07, 0x12, 0x20}));
    EXPECT_TRUE(std::all_of(sync.begin() + 4, sync.end(), [](std::uint8_t b) { return b == 0x55; }));

    struct ChecksumCase {
        Bytes data;
        std::uint8_t sum;
    };
    for (const auto& c : std::vector<ChecksumCase>{{{}, 0xEF}, {{0xEF}, 0x00}, {{0x01, 0x02, 0x04}, 0xE8}, {{0xC0, 0xC0}, 0xEF}})
        EXPECT_EQ(checksum(c.data.data(), c.data.size()), c.sum);

    // The data header: length, sequence, two zero words; the checksum covers the block only.
    Bytes block = {0xC0, 0xDB, 0x11};
    Bytes payload = dataPayload(block, 5);
    EXPECT_EQ(payload, (Bytes{3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xDB, 0x11}));
    Bytes packet = request(FLASH_DEFL_DATA, payload, checksum(block.data(), block.size()));
    EXPECT_EQ(packet[2] | packet[3] << 8, 19);
    EXPECT_EQ(getU32(&packet[4]), std::uint32_t(0xEF ^ 0xC0 ^ 0xDB ^ 0x11));
    // After framing the size field still says 19 though escapes make it longer.
    EXPECT_GT(slip::encode(packet).size(), packet.size() + 2);
}

struct ResponseCase {
    const char* name;
    Bytes frame;
    std::size_t dataLength;
    bool parses;
    std::uint8_t op;
    std::uint32_t value;
    bool ok;
    std::string status;
};

TEST(FlasherPackets, ResponsesKeepTheRomStatusBytes) {
    Bytes md5Reply = {0x01, 0x13, 36, 0, 0, 0, 0, 0};
    for (char c : std::string("0123456789abcdef0123456789abcdef")) md5Reply.push_back(static_cast<std::uint8_t>(c));
    md5Reply.insert(md5Reply.end(), {0, 0, 0, 0});
    const std::vector<ResponseCase> cases = {
        {"read reg of the magic", {0x01, 0x0A, 0x04, 0x00, 0x83, 0x1D, 0xF0, 0x00, 0, 0, 0, 0}, 0, true, 0x0A, 0x00F01D83, true, "00000000"},
        {"sync reply", {0x01, 0x08, 0x04, 0x00, 0x07, 0x07, 0x12, 0x20, 0, 0, 0, 0}, 0, true, 0x08, 0x20120707, true, "00000000"},
        {"failure with reserved bytes", {0x01, 0x03, 0x04, 0x00, 0, 0, 0, 0, 0x01, 0x07, 0x33, 0x32}, 0, true, 0x03, 0, false, "01073332"},
        {"status read at the data offset", md5Reply, 32, true, 0x13, 0, true, "00000000"},
        {"request direction", {0x00, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, 0, 0, false, ""},
        {"too short", {0x01, 0x0A, 0x04}, 0, false, 0, 0, false, ""},
        {"size beyond the frame", {0x01, 0x0A, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, 0, 0, false, ""},
        {"two status bytes only (stub)", {0x01, 0x0A, 0x02, 0x00, 0, 0, 0, 0, 0, 0}, 0, false, 0, 0, false, ""},
    };
    for (const auto& c : cases) {
        auto r = loader::parseResponse(c.frame, c.dataLength);
        ASSERT_EQ(r.has_value(), c.parses) << c.name;
        if (!r) continue;
        EXPECT_EQ(r->op, c.op) << c.name;
        EXPECT_EQ(r->value, c.value) << c.name;
        EXPECT_EQ(r->ok(), c.ok) << c.name;
        EXPECT_EQ(r->statusHex(), c.status) << c.name;
        EXPECT_EQ(r->data.size(), c.dataLength) << c.name;
    }
    EXPECT_EQ(loader::romErrorText(0x07), "checksum error");
}

TEST(FlasherPackets, WordsShowAllEightDigits) {
    EXPECT_EQ(loader::wordText(0), "0x00000000");
    EXPECT_EQ(loader::wordText(0x00F01D83), "0x00f01d83");
    EXPECT_EQ(loader::wordText(0xFFFFFFFFu), "0xffffffff");
}

}  // namespace
}  // namespace lumaret
