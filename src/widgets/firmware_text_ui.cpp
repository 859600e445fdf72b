#include "widgets/firmware_text_ui.h"

#include "platform/text_key.h"
#include "widgets/i18n_ui.h"

namespace lumaret {
namespace {

wxString layoutWord(FirmwareLayout layout) {
    switch (layout) {
        case FirmwareLayout::Merged: return tr(textKey("合并镜像"));
        case FirmwareLayout::Bootloader: return tr(textKey("引导程序"));
        case FirmwareLayout::App: return tr(textKey("应用程序"));
        case FirmwareLayout::ImageAtZero: return tr(textKey("0x0 处的镜像"));
        case FirmwareLayout::PartitionTable: return tr(textKey("分区表"));
        case FirmwareLayout::Data: return tr(textKey("数据"));
        case FirmwareLayout::Empty: return tr(textKey("空文件"));
    }
    return {};
}

wxString sizeWord(std::uint64_t bytes) {
    if (bytes >= (1u << 20)) return wxString::Format("%.1f MB", bytes / 1048576.0);
    return wxString::Format("%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
}

}  // namespace

wxString firmwareRefusal(const FirmwareCheck& check, const std::string& path, const std::string& flashSize) {
    using P = FirmwareCheck::Problem;
    const wxString file = u8(path);
    switch (check.problem) {
        case P::Unreadable: return wxString::Format(tr(textKey("无法读取固件文件：\n%s")), u8(check.detail));
        case P::Malformed: return wxString::Format(tr(textKey("固件文件格式错误：\n%s")), u8(check.detail));
        case P::Empty: return wxString::Format(tr(textKey("固件文件是空的：\n%s")), file);
        case P::TooLarge:
            return wxString::Format(tr(textKey("固件超出所选闪存大小 %s：\n%s")), u8(flashSize), u8(check.detail));
        case P::NotAnImage:
            return wxString::Format(tr(textKey("这不是 ESP32 固件（0x0 和 0x1000 处都没有固件镜像）：\n%s")), file);
        case P::WrongChip: return wxString::Format(tr(textKey("固件不是为 ESP32 编译的：\n%s")), u8(check.detail));
        case P::Corrupt: return wxString::Format(tr(textKey("固件文件已损坏：\n%s")), u8(check.detail));
        case P::None: break;
    }
    return {};
}

wxString firmwareSummary(const FirmwareCheck& check) {
    using P = FirmwareCheck::Problem;
    if (check.problem == P::Empty) return wxString::Format(tr(textKey("不能写入：%s")), layoutWord(FirmwareLayout::Empty));
    if (!check.ok()) return wxString::Format(tr(textKey("不能写入：%s")), u8(check.facts.reason.empty() ? check.detail
                                                                                                       : check.facts.reason));
    const wxString dot = u8(" · ");
    wxString line;
    if (const AppDescription* app = check.facts.app()) {
        line = u8(app->projectName) + dot + u8(app->version) + dot + u8(app->isoDate());
        if (!app->idfVersion.empty()) line += dot + "IDF " + u8(app->idfVersion);
        line += dot;
    }
    return line + layoutWord(check.facts.layout) + ", " + sizeWord(check.facts.end - check.facts.start);
}

}  // namespace lumaret
