#pragma once

#include <QCoro/QCoroTask>
#include <filesystem>
#include <memory>

namespace lumivane::ui {

// Shows a file to the user in the desktop's file manager, selected when the file manager can
// do that. The file need not exist yet.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // False when nothing on this desktop could show the file or its folder.
    virtual QCoro::Task<bool> reveal(std::filesystem::path file) = 0;
};

// org.freedesktop.FileManager1.ShowItems on the session bus; when no file manager answers
// there, the file's folder is opened the desktop's usual way. A folder that does not exist
// cannot be shown at all.
class DesktopFileRevealer final : public FileRevealer {
public:
    QCoro::Task<bool> reveal(std::filesystem::path file) override;
};

std::shared_ptr<FileRevealer> makeDesktopFileRevealer();

} // namespace lumivane::ui
