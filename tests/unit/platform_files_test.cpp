// Appending one file to another as it is: in the kernel where it can, else through a
// buffer; either way the same bytes, a missing source named as the failure, and a full
// destination as its own. Replacing a file: the old one stays until the new one is
// whole, and nothing else is left in the folder, even by a process killed mid-write.
#include "platform/files.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

#if defined(__linux__)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#endif

namespace lumaret {
namespace {

using test::readAll;
using test::sameBytes;

namespace fs = std::filesystem;

TEST(FileWriterAppend, SameBytesWhateverTheSizeAndFileSystem) {
    const fs::path here = fs::temp_directory_path() / ("lumaret-append-" + std::to_string(::getpid()));
    fs::create_directories(here);
    // Another file system where there is one, so the kernel copy may refuse and the
    // buffered path takes over.
    std::vector<fs::path> sourceDirs{here};
    if (fs::is_directory("/dev/shm")) sourceDirs.push_back("/dev/shm");
    std::mt19937 random(3);
    // (the kernel copy moves up to 1 MB at a time: sizes at and beside that)
    const std::size_t mb = std::size_t{1} << 20;
    for (const std::size_t size : {std::size_t{0}, std::size_t{17}, mb - 5, mb - 4, mb, mb * 3 + 5}) {
        std::string content(size, '\0');
        for (auto& c : content) c = static_cast<char>(random());
        for (const fs::path& dir : sourceDirs) {
            SCOPED_TRACE(dir.string() + " size " + std::to_string(size));
            const fs::path source = dir / ("lumaret-append-src-" + std::to_string(::getpid()));
            std::ofstream(source, std::ios::binary) << content;
            const fs::path target = here / "out.bin";
            FileWriter w(target.string());
            w.write("head:");
            w.appendFile(source.string());
            w.write(":tail");
            w.close();
            EXPECT_TRUE(sameBytes(readAll(target), "head:" + content + ":tail"));
            fs::remove(source);
        }
    }
    {
        FileWriter w((here / "out.bin").string());
        try {
            w.appendFile((here / "missing").string());
            ADD_FAILURE() << "appended a missing file";
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), (here / "missing").string());
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        }
    }  // closed first: Windows cannot remove an open file
#if defined(__linux__)
    {
        // A destination that takes nothing: the failure is the destination's, whichever
        // way the copy went.
        const fs::path source = here / "body.bin";
        std::ofstream(source, std::ios::binary) << std::string((std::size_t{1} << 20) + 3, 'x');
        FileWriter w("/dev/full");
        try {
            w.appendFile(source.string());
            ADD_FAILURE() << "appended to a full device";
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), "/dev/full");
            EXPECT_EQ(e.code(), std::errc::no_space_on_device);
        }
    }
#endif
    fs::remove_all(here);
}

class ReplacingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lumaret-replace-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "job.gcode", std::ios::binary) << "old\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(dir_)) found.insert(e.path().filename().string());
        return found;
    }
    std::string destination() const { return (dir_ / "job.gcode").string(); }

    fs::path dir_;
};

TEST_F(ReplacingFileTest, TheOldFileStaysUntilTheNewOneIsWholeAndNothingElseIsLeft) {
    const std::set<std::string> before{"job.gcode"};
    {
        ReplacingFile file(destination());
        file.writer().write(std::string(3 << 20, 'n'));  // past the writer's buffer
        EXPECT_EQ(readAll(dir_ / "job.gcode"), "old\n");
#if defined(__linux__)
        EXPECT_EQ(names(), before) << "the file being written has no name yet";
#endif
        file.commit();
    }
    EXPECT_EQ(readAll(dir_ / "job.gcode"), std::string(3 << 20, 'n'));
    EXPECT_EQ(names(), before);

    {
        ReplacingFile file(destination());
        file.writer().write("never committed");
    }
    EXPECT_EQ(readAll(dir_ / "job.gcode"), std::string(3 << 20, 'n'));
    EXPECT_EQ(names(), before);

    // A new destination, and one whose name is taken while it is written.
    ReplacingFile::replace((dir_ / "new.gcode").string(), "fresh\n", ReplacingFile::Sync::ToDisk);
    EXPECT_EQ(readAll(dir_ / "new.gcode"), "fresh\n");
    {
        ReplacingFile file((dir_ / "late.gcode").string());
        file.writer().write("mine\n");
        std::ofstream(dir_ / "late.gcode", std::ios::binary) << "theirs\n";
        file.commit();
    }
    EXPECT_EQ(readAll(dir_ / "late.gcode"), "mine\n");
    EXPECT_EQ(names(), (std::set<std::string>{"job.gcode", "new.gcode", "late.gcode"}));
}

#if defined(__linux__)
TEST_F(ReplacingFileTest, AProcessKilledMidWriteLeavesTheFolderAsItWas) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            ReplacingFile file(destination());
            file.writer().write(std::string(3 << 20, 'n'));
            file.writer().write("half");
            (void)!::write(ready[1], "w", 1);
            ::pause();  // killed here, mid-write
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    const bool wrote = ::poll(&pfd, 1, 20000) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ASSERT_TRUE(wrote) << "the child never got to write";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readAll(dir_ / "job.gcode"), "old\n");
    EXPECT_EQ(names(), std::set<std::string>{"job.gcode"});
}
#endif

}  // namespace
}  // namespace lumaret
