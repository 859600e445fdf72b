#include "firmware/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flasher/fatal_error.h"
#include "flasher/firmware_images.h"

namespace lumaret {

FileBytes::FileBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        throw FatalError("Could not read firmware file " + path + ": " + std::strerror(code));
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    void* mapped = regular && info.st_size > 0
                       ? ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                       : MAP_FAILED;
    ::close(fd);
    if (mapped != MAP_FAILED) {
        data_ = static_cast<const std::uint8_t*>(mapped);
        size_ = std::size_t(info.st_size);
        mapped_ = true;
        return;
    }
    // Empty, not a plain file (a pipe, a folder) or not mappable: read as the writer does.
    read_ = readFirmwareFile(path);
    data_ = read_.data();
    size_ = read_.size();
}

FileBytes::~FileBytes() {
    if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace lumaret
