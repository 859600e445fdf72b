// The parameter file: each line and the whole file read back from disk.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "boardlink/param_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using lumaret::ParamFile;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        (void)ParamFile::parseLine(text.substr(start, end - start));
        start = end + 1;
    }
    static const std::string path = "/tmp/lumaret_fuzz_param_" + std::to_string(::getpid()) + ".nc";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        (void)ParamFile::read(path);
    }
    return 0;
}
