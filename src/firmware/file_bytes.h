#pragma once
// A firmware file's bytes without a copy where the system allows: mapped read-only on
// POSIX (a 4 MB merged image is then read from the page cache where it lies, with no
// buffer to fault in and fill), read whole on Windows. Errors as readFirmwareFile's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumaret {

class FileBytes {
public:
    // Throws FatalError ("Could not read firmware file ...").
    explicit FileBytes(const std::string& path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> read_;  // where the bytes were read rather than mapped
};

}  // namespace lumaret
