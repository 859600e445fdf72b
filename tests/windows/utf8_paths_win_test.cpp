// Files whose names hold Chinese characters (a user folder such as C:\Users\张三 is
// common), written and read through the toolkit's own code. Every file is made or
// checked here through the wide Windows API, so a name that went through the ANSI code
// page on the way shows up as a missing or misnamed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "config/resources.h"
#include "config/settings.h"
#include "platform/utf8_path.h"
#include "boardlink/param_file.h"
#include "output/output.h"
#include "flasher/flasher_tools.h"
#include "nctool/bounds_scan.h"
#include "windows/com_ports.h"

namespace fs = std::filesystem;

namespace lumaret {
namespace {

// UTF-8 text of a wide name, converted by the system rather than by the code under test.
std::string utf8(const std::wstring& wide) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                          nullptr);
    return text;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names in the folder, as the system spells them.
std::vector<std::wstring> namesIn(const fs::path& dir) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().wstring());
    return names;
}

// A scratch folder whose own name is Chinese: C:\...\Temp\lumaret_张三_<pid>.
class Utf8PathsWin : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / (L"lumaret_张三_" + std::to_wstring(::GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path at(const std::wstring& name) const { return dir_ / name; }
    std::string u8At(const std::wstring& name) const { return utf8(at(name).wstring()); }

    fs::path dir_;
};

TEST_F(Utf8PathsWin, StreamsOpenedWithAPathUseTheWideName) {
    // The C++ streams take a path object the wide way; the test's own checks rely on it.
    writeAll(at(L"流.txt"), "stream");
    EXPECT_EQ(namesIn(dir_), std::vector<std::wstring>{L"流.txt"});
    const HANDLE h = ::CreateFileW(at(L"流.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    EXPECT_EQ(readAll(at(L"流.txt")), "stream");
}

TEST_F(Utf8PathsWin, ConversionsKeepTheName) {
    const std::wstring wide = at(L"固件 ä€😀.bin").wstring();
    EXPECT_EQ(pathFromUtf8(utf8(wide)).wstring(), wide);
    EXPECT_EQ(utf8FromPath(fs::path(wide)), utf8(wide));

    struct Case {
        const char* mode;
        bool existsBefore;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"wb", false, true}, {"rb", true, true}, {"rb", false, false}, {"wbx", false, true}, {"wbx", true, false},
    };
    for (const auto& c : cases) {
        fs::remove(wide);
        if (c.existsBefore) writeAll(wide, "old");
        std::FILE* f = openFileUtf8(utf8(wide), c.mode);
        EXPECT_EQ(f != nullptr, c.opens) << c.mode << " existing " << c.existsBefore;
        if (!c.opens && c.existsBefore) {
            EXPECT_EQ(errno, EEXIST) << c.mode;
        }
        if (f) std::fclose(f);
        EXPECT_EQ(fs::exists(wide), c.existsBefore || c.opens) << c.mode;
    }
}

// The bounds line of `gcode` with the platform's line end, as an export writes it.
std::string headerLine(const std::string& gcode) {
    std::string header = nc::scanBytes(gcode).header;
    header.insert(header.size() - 1, "\r");
    return header;
}

TEST_F(Utf8PathsWin, NcScanAndExport) {
    const std::string gcode = "G0 X1 Y2\nG1 X10 Y-3\n";
    writeAll(at(L"雕刻.gcode"), gcode);
    const std::string source = u8At(L"雕刻.gcode");
    const nc::ScanResult r = nc::scanFile(source, u8At(L"临时.gcode"));
    ASSERT_EQ(r.outcome, nc::ScanResult::Outcome::Scanned);
    EXPECT_EQ(r.header, nc::scanBytes(gcode).header);
    EXPECT_EQ(readAll(at(L"临时.gcode")), "G0 X1 Y2\r\nG1 X10 Y-3\r\n");

    const nc::ExportResult e = nc::exportFile(r.header, u8At(L"临时.gcode"), source, u8At(L"导出.nc"));
    EXPECT_TRUE(e.withBody);
    EXPECT_EQ(readAll(at(L"导出.nc")), headerLine(gcode) + "G0 X1 Y2\r\nG1 X10 Y-3\r\n");
    // Over the scanned file itself: replaced in place, no part file left behind.
    nc::exportFile(r.header, u8At(L"临时.gcode"), source, source);
    EXPECT_EQ(readAll(at(L"雕刻.gcode")), readAll(at(L"导出.nc")));
    auto names = namesIn(dir_);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"临时.gcode", L"导出.nc", L"雕刻.gcode"}));

    EXPECT_EQ(nc::chooserStartFolder(source), utf8(dir_.wstring()));
    EXPECT_EQ(nc::chooserStartFolder(utf8(dir_.wstring())), utf8(dir_.wstring()));
}

TEST_F(Utf8PathsWin, ParameterFileExportAndImport) {
    const std::string file = u8At(L"参数.txt");
    const std::vector<ParamFileLine> lines = {{"$100", "80.000", "X steps/mm"}, {"$110", "6000", "X max rate"}};
    ParamFile::write(file, lines);
    ParamFile::write(file, lines);  // replacing an existing file
    EXPECT_EQ(namesIn(dir_), std::vector<std::wstring>{L"参数.txt"});
    const ParamImport imported = ParamFile::read(file);
    EXPECT_FALSE(imported.error) << imported.error->what();
    const std::vector<std::pair<std::string, std::string>> expected = {{"$100", "80.000"}, {"$110", "6000"}};
    EXPECT_EQ(imported.values, expected);
}

TEST_F(Utf8PathsWin, LanguageAndSettingsInAChineseResourceFolder) {
    fs::create_directories(at(L"工具") / L"资源" / L"images");
    const std::string program = utf8((at(L"工具") / L"lumaret.exe").wstring());
    const std::string resources = resourceFolderFor(program);
    EXPECT_EQ(resources, utf8((at(L"工具") / L"resources").wstring()));

    initPaths(utf8(dir_.wstring()), u8At(L"工具") + "\\资源");
    EXPECT_EQ(getLanguage(), "en");  // creates the file
    EXPECT_EQ(readAll(at(L"工具") / L"资源" / L"l.l"), "en");
    storeLanguage("zh_CN");
    EXPECT_EQ(readAll(at(L"工具") / L"资源" / L"l.l"), "zh_CN");
    EXPECT_EQ(getLanguage(), "zh_CN");

    writeAll(at(L"工具") / L"资源" / L"settings.ini", "launcher=full\n");
    EXPECT_TRUE(loadSettings().fullLauncher);

    writeAll(at(L"工具") / L"资源" / L"images" / L"背景.bmp", "BM");
    const auto picture = getPath("背景.bmp");
    ASSERT_TRUE(picture);
    EXPECT_EQ(pathFromUtf8(*picture).wstring(), (at(L"工具") / L"资源" / L"images" / L"背景.bmp").wstring());
    initPaths("", "");
}

TEST_F(Utf8PathsWin, FlasherReadsTheFirmwareFile) {
    std::string image(64 * 1024, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 256);
    image[0] = static_cast<char>(0xE9);
    writeAll(at(L"固件.bin"), image);
    const std::string file = u8At(L"固件.bin");

    // Read before the port is opened: a port that does not exist then is the only fault.
    {
        ScopedCapture output;
        EXPECT_THROW(esptoolMain({"--port", "COM96", "--baud", "921600", "--after", "no_reset", "write_flash",
                                  "--flash_size", "4MB", "--flash_mode", "dout", "0x00", file},
                                 0),
                     SerialError)
            << output.text();
    }
    auto port = wintest::comPort("esp32");
    if (!port) GTEST_SKIP() << "LUMARET_TEST_COM_PORTS names no esp32 port";
    ScopedCapture output;
    ASSERT_NO_THROW(esptoolMain({"--port", *port, "--baud", "921600", "--after", "no_reset", "write_flash",
                                 "--flash_size", "4MB", "--flash_mode", "dout", "0x00", file},
                                0))
        << output.text();
    EXPECT_NE(output.text().find("Hash of data verified."), std::string::npos) << output.text();
}

// The program's file name as Windows spells it (Wine gives the test a POSIX path).
std::wstring cliProgram() {
    std::wstring path = pathFromUtf8(LUMARET_CLI).wstring();
    if (!path.empty() && path.front() == L'/') path = L"Z:" + path;
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// lumaret-cli started with a wide command line, as a command prompt starts it.
DWORD runCli(const std::wstring& arguments) {
    std::wstring line = L"\"" + cliProgram() + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return ~DWORD{0};
    DWORD code = ~DWORD{0};
    if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
    else ::TerminateProcess(pi.hProcess, 9);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

TEST_F(Utf8PathsWin, CliTakesChinesePathsFromTheCommandLine) {
    if (!fs::exists(cliProgram())) GTEST_SKIP() << "no lumaret-cli.exe";
    writeAll(at(L"雕刻.gcode"), "G0 X1 Y2\n");
    ASSERT_EQ(runCli(L"nc-bounds \"" + at(L"雕刻.gcode").wstring() + L"\" -o \"" + at(L"导出.nc").wstring() + L"\""),
              0u);
    EXPECT_EQ(readAll(at(L"导出.nc")), headerLine("G0 X1 Y2\n") + "G0 X1 Y2\r\n");
}

}  // namespace
}  // namespace lumaret
