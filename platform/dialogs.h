#pragma once
// Dialogs without a desktop. The folder picker and the file picker are hooks:
// by default they answer "cancelled"; tests and hosts install pickers that
// script the choice.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

namespace platform TRM_EXPORT {

// Folder-picker flags keep their Windows values.
enum FolderPickerFlag : uint32_t {
  kFolderFileSystemOnly = 0x01,  // only folders of the file system can be chosen
  kFolderEditBox = 0x10,         // the user may type the folder's path
  kFolderValidate = 0x20,        // a typed name must name an existing folder
  kFolderNewStyle = 0x40,        // the resizable dialog with its own buttons
};

// Title and folders are Windows-1252 path text; the initial folder is empty
// when none is given. The answer is the chosen folder, or nullopt when cancelled.
using FolderPicker = std::function<std::optional<std::string>(
    std::string_view title, std::string_view initialFolder, uint32_t flags)>;

// Asks the current picker (thread-safe; the picker runs without a lock held).
std::optional<std::string> PickFolder(std::string_view title, std::string_view initialFolder,
                                      uint32_t flags);

// Installs a picker; an empty one restores the default. Returns the previous picker.
FolderPicker SetFolderPicker(FolderPicker picker);

// The standard file dialogs: open an existing file or name a file to save.
enum class FileDialogKind { kOpen, kSave };

// One entry of a dialog's type list, e.g. {"Textes", "*.txt"}.
struct FileFilter {
  std::string description;
  std::string pattern;
};

// Filters and folder are Windows-1252 text; the first filter is the one
// selected; the initial folder is empty when none is given. The answer is the
// chosen file's path, or nullopt when cancelled.
using FilePicker = std::function<std::optional<std::string>(
    FileDialogKind kind, const std::vector<FileFilter>& filters, std::string_view initialFolder)>;

// Asks the current file picker (thread-safe; the picker runs without a lock held).
std::optional<std::string> PickFile(FileDialogKind kind, const std::vector<FileFilter>& filters,
                                    std::string_view initialFolder);

// Installs a file picker; an empty one restores the default. Returns the previous picker.
FilePicker SetFilePicker(FilePicker picker);

}  // namespace platform
