#pragma once

#include <QObject>
#include <filesystem>
#include <memory>

namespace lumivane::ui {

// Shows a file to the user in the desktop's file manager, selected when the file manager can
// do that. The file need not exist yet.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const std::filesystem::path& file) = 0;
};

// org.freedesktop.FileManager1.ShowItems on the session bus; when no file manager answers
// there, the file's folder is opened the desktop's usual way.
class DesktopFileRevealer final : public QObject, public FileRevealer {
    Q_OBJECT

public:
    void reveal(const std::filesystem::path& file) override;
};

std::shared_ptr<FileRevealer> makeDesktopFileRevealer();

} // namespace lumivane::ui
