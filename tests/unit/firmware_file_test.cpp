// The firmware reader on files shaped like real builds: every layout, every refusal with
// what and where, the facts shown for each image, and the boot check of a flash.
#include "firmware/firmware_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "esp_image_fixtures.h"
#include "firmware/sha256.h"
#include "flasher/md5.h"
#include "flasher_test_support.h"
#include "intel_hex_writer.h"

namespace lumaret {
namespace {

using namespace fixtures;
using flasher_test::TempFile;

std::string printfHex(std::size_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", v);
    return text;
}

Bytes flipped(Bytes b, std::size_t at) {
    b.at(at) ^= 0x01;
    return b;
}

std::size_t checksumOffset(const Bytes& image) { return image.size() - 32 - 1; }

struct Case {
    const char* name;
    std::function<std::vector<FirmwareImage>()> pieces;
    FirmwareLayout layout;
    FirmwareVerdict verdict;
    std::vector<std::string> reasonHas;  // words the refusal must carry (what and where)
};

std::vector<FirmwareImage> at(std::uint32_t address, Bytes data) { return {{address, std::move(data), "f.bin"}}; }

TEST(FirmwareFile, ReadsEveryLayoutAndRefusesWhatIsCertainlyWrong) {
    using L = FirmwareLayout;
    using V = FirmwareVerdict;
    const Bytes app = appImage();
    const std::size_t appSum = 0x10000 + checksumOffset(app);
    const std::vector<Case> cases = {
        {"merged", [] { return at(0, mergedImage()); }, L::Merged, V::Accepted, {}},
        {"app alone at 0x10000", [&] { return at(0x10000, app); }, L::App, V::Accepted, {}},
        {"bootloader alone at 0x1000", [] { return at(0x1000, bootloaderImage()); }, L::Bootloader, V::Accepted, {}},
        {"0xE9 at 0x0", [&] { return at(0, app); }, L::ImageAtZero, V::Accepted, {}},
        {"made-up image at 0x0", [] { return at(0, Bytes{0xE9, 0, 0, 0, 1, 2, 3}); }, L::ImageAtZero, V::Accepted, {}},
        {"three files", [&] {
             return std::vector<FirmwareImage>{{0x1000, bootloaderImage(), "b"}, {0x8000, partitionTable(), "p"},
                                               {0x10000, app, "a"}};
         }, L::Merged, V::Accepted, {}},
        {"partition table alone", [] { return at(0x8000, partitionTable()); }, L::PartitionTable, V::Accepted, {}},
        {"plain data at 0x300000", [] { return at(0x300000, codeBytes(5000, 9)); }, L::Data, V::Accepted, {}},
        {"S3 merged", [] { return at(0, mergedS3Image()); }, L::ImageAtZero, V::WrongChip, {"ESP32-S3", "0x0", "ESP32"}},
        {"S3 app at 0x10000", [] {
             ImageRecipe s3;
             s3.chipId = 9;
             return at(0x10000, appImage(40000, s3));
         }, L::App, V::WrongChip, {"ESP32-S3", "0x10000"}},
        {"C3 bootloader in a merged file", [] {
             ImageRecipe c3;
             c3.chipId = 5;
             return at(0, mergedImage(bootloaderImage(c3)));
         }, L::Merged, V::WrongChip, {"ESP32-C3", "0x1000"}},
        {"truncated", [] {
             Bytes m = mergedImage();
             m.resize(0x10000 + 20000);
             return at(0, m);
         }, L::Merged, V::Corrupt, {"cut short", "0x10000", "segment 2", "0x14e20"}},
        {"bad checksum", [&] { return at(0, mergedImage(bootloaderImage(), partitionTable(), flipped(app, 0x2000))); },
         L::Merged, V::Corrupt, {"checksum", printfHex(appSum)}},
        {"bad digest", [&] { return at(0, mergedImage(bootloaderImage(), partitionTable(), flipped(app, app.size() - 5))); },
         L::Merged, V::Corrupt, {"SHA-256", printfHex(appSum + 1)}},
        {"bad partition MD5", [] {
             return at(0, mergedImage(bootloaderImage(), flipped(partitionTable(), 3 * 32 + 20)));
         }, L::Merged, V::Corrupt, {"partition table", "MD5", "0x8070"}},
        {"bad partition entry", [] {
             Bytes t = partitionTable();
             t[32] = 0x12;
             return at(0, mergedImage(bootloaderImage(), t));
         }, L::Bootloader, V::Corrupt, {"0x8020", "not a partition"}},
        {"app larger than its partition", [] {
             auto parts = defaultPartitions();
             parts[2].size = 0x8000;
             return at(0, mergedImage(bootloaderImage(), partitionTable(parts)));
         }, L::Merged, V::Corrupt, {"larger than its partition", "factory"}},
        {"0xFF then no bootloader", [] {
             Bytes m = mergedImage();
             m[0x1000] = 0x00;
             return at(0, m);
         }, L::Data, V::NoImage, {"0x0", "0x1000"}},
        {"text at 0x0", [] { return at(0, Bytes{'h', 'e', 'l', 'l', 'o'}); }, L::Data, V::NoImage, {"not a firmware"}},
        {"Intel HEX of a merged image", [] {
             const Bytes m = mergedImage();
             TempFile file(Bytes{}, ".hex");
             const std::string text = hex_test::intelHexText({{0, m}});
             std::ofstream(file.path(), std::ios::binary) << text;
             return loadFirmwareImages({{0, file.path()}});
         }, L::Merged, V::Accepted, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FirmwareFacts f = inspectFirmware(c.pieces());
        EXPECT_EQ(f.layout, c.layout) << f.layoutName();
        EXPECT_EQ(f.verdict, c.verdict) << f.reason;
        EXPECT_EQ(f.ok(), f.reason.empty());
        for (const std::string& word : c.reasonHas) EXPECT_NE(f.reason.find(word), std::string::npos) << f.reason;
    }
}

TEST(FirmwareFile, ShowsWhatIsInsideAMergedFile) {
    ImageRecipe revs;
    revs.minRevision = 100;
    revs.maxRevision = 399;
    AppInfo info;
    info.project = "Grbl_ESP32";
    info.version = "1.3a";
    const Bytes app = appImage(50000, revs, &info);
    const Bytes file = mergedImage(bootloaderImage(), partitionTable(), app);
    const FirmwareFacts f = inspectFirmware(at(0, file));
    ASSERT_TRUE(f.ok()) << f.reason;
    EXPECT_EQ(f.start, 0u);
    EXPECT_EQ(f.end, file.size());
    ASSERT_TRUE(f.bootloader);
    EXPECT_EQ(f.bootloader->address, 0x1000u);
    EXPECT_EQ(f.bootloader->segments.size(), 3u);
    EXPECT_EQ(f.bootloader->entry, 0x40080400u);
    EXPECT_EQ(f.bootloader->flashModeName(), "DIO");
    EXPECT_EQ(f.bootloader->flashSizeName(), "4MB");
    EXPECT_EQ(f.bootloader->flashFreqName(), "40MHz");
    EXPECT_TRUE(f.bootloader->hashAppended);
    EXPECT_TRUE(f.bootloader->digestMatches);
    ASSERT_TRUE(f.partitions);
    ASSERT_EQ(f.partitions->entries.size(), 3u);
    EXPECT_TRUE(f.partitions->hasMd5);
    const Partition& nvs = f.partitions->entries[0];
    EXPECT_EQ(nvs.label, "nvs");
    EXPECT_EQ(nvs.typeName(), "data");
    EXPECT_EQ(nvs.subtypeName(), "nvs");
    EXPECT_EQ(nvs.offset, 0x9000u);
    EXPECT_EQ(nvs.size, 0x6000u);
    EXPECT_EQ(f.partitions->entries[1].subtypeName(), "phy");
    EXPECT_EQ(f.partitions->entries[2].subtypeName(), "factory");
    EXPECT_EQ(f.flashNeeded(), 0x110000u);  // the factory partition's end
    ASSERT_EQ(f.apps.size(), 1u);
    const EspImage& a = f.apps[0];
    EXPECT_EQ(a.address, 0x10000u);
    EXPECT_EQ(a.length, app.size());
    EXPECT_EQ(a.chipId, 0);
    EXPECT_EQ(a.minRevision(), 100u);
    EXPECT_EQ(a.maxRevision(), 399u);
    ASSERT_NE(f.app(), nullptr);
    EXPECT_EQ(f.app()->projectName, "Grbl_ESP32");
    EXPECT_EQ(f.app()->version, "1.3a");
    EXPECT_EQ(f.app()->isoDate(), "2026-05-01");
    EXPECT_EQ(f.app()->time, "10:20:30");
    EXPECT_EQ(f.app()->idfVersion, "v4.4");
    EXPECT_TRUE(f.notes.empty()) << f.notes.front();
}

TEST(FirmwareFile, OlderBuildsAreShownAsSuchNeverRefused) {
    ImageRecipe old;
    old.extendedHeader = false;  // zeros: chip 0, no revision limits, no digest
    const Bytes file = mergedImage(bootloaderImage(old), partitionTable(defaultPartitions(), false),
                                   appImage(30000, old, nullptr, false));
    const FirmwareFacts f = inspectFirmware(at(0, file));
    ASSERT_TRUE(f.ok()) << f.reason;
    EXPECT_EQ(f.layout, FirmwareLayout::Merged);
    EXPECT_EQ(f.app(), nullptr);
    ASSERT_EQ(f.apps.size(), 1u);
    EXPECT_FALSE(f.apps[0].hashAppended);
    EXPECT_FALSE(f.apps[0].maxRevision());
    EXPECT_EQ(f.notes.size(), 2u);  // no MD5 in the table, no application description
    EXPECT_EQ(revisionRefusal(f, 0), "");
    EXPECT_EQ(revisionRefusal(f, 301), "");
}

TEST(FirmwareFile, ChipRevisionOutsideTheImagesRangeIsRefusedWithBothNumbers) {
    struct Rev {
        std::uint16_t min, max;
        unsigned chip;
        bool refused;
        std::vector<std::string> words;
    };
    const std::vector<Rev> revs = {
        {301, 399, 300, true, {"v3.1", "v3.0", "0x10000"}},
        {0, 199, 300, true, {"v0.0", "v1.99", "v3.0"}},
        {0, 399, 300, false, {}},
        {300, 0xFFFF, 301, false, {}},  // 0xFFFF: no upper limit
        {300, 300, 300, false, {}},
    };
    for (const Rev& r : revs) {
        SCOPED_TRACE(r.min);
        ImageRecipe recipe;
        recipe.minRevision = r.min;
        recipe.maxRevision = r.max;
        const FirmwareFacts f = inspectFirmware(at(0x10000, appImage(20000, recipe)));
        ASSERT_TRUE(f.ok()) << f.reason;  // a range is no fault of the file
        const std::string refusal = revisionRefusal(f, r.chip);
        EXPECT_EQ(!refusal.empty(), r.refused) << refusal;
        for (const auto& w : r.words) EXPECT_NE(refusal.find(w), std::string::npos) << refusal;
    }
}

TEST(FirmwareFile, BootReportOfAFlash) {
    Bytes flash(4 << 20, 0xFF);
    EXPECT_FALSE(bootReport(flash).boots);
    EXPECT_NE(bootReport(flash).text.find("no bootloader image at 0x1000"), std::string::npos);
    place(flash, 0, mergedImage());
    const BootReport good = bootReport(flash);
    EXPECT_TRUE(good.boots) << good.text;
    EXPECT_NE(good.text.find("'Grbl_ESP32' 1.3a"), std::string::npos) << good.text;
    struct Broken {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* says;
    };
    const std::vector<Broken> broken = {
        {"table erased", [](Bytes& b) { std::fill(b.begin() + 0x8000, b.begin() + 0x9000, 0xFF); }, "partition table"},
        {"app erased", [](Bytes& b) { std::fill(b.begin() + 0x10000, b.begin() + 0x11000, 0xFF); }, "no app image"},
        {"app damaged", [](Bytes& b) { b[0x10000 + 0x3000] ^= 1; }, "checksum"},
        {"S3 image at 0x0 only", [](Bytes& b) {
             std::fill(b.begin(), b.end(), 0xFF);
             place(b, 0, mergedS3Image());
         }, "no bootloader"},
    };
    for (const Broken& c : broken) {
        SCOPED_TRACE(c.name);
        Bytes damaged = flash;
        c.damage(damaged);
        const BootReport r = bootReport(damaged);
        EXPECT_FALSE(r.boots);
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
    }
}

TEST(FirmwareFile, DigestsMatchTheirStandardVectors) {
    const std::string abc = "abc";
    const auto sha = sha256Of(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
    EXPECT_EQ(hexOf(sha.data(), sha.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace lumaret
