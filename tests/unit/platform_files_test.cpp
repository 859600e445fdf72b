// Appending one file to another as it is: in the kernel where it can, else through a
// buffer; either way the same bytes, a missing source named as the failure, and a full
// destination as its own.
#include "platform/files.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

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

}  // namespace
}  // namespace lumaret
