#include "firmware/file_bytes.h"

#include "flasher/firmware_images.h"

namespace lumaret {

FileBytes::FileBytes(const std::string& path) : read_(readFirmwareFile(path)) {
    data_ = read_.data();
    size_ = read_.size();
}

FileBytes::~FileBytes() = default;

}  // namespace lumaret
