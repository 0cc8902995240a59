#include <QDir>
#include <QFileDialog>

#include "window.h"

#include <shobjidl.h>
#include <windows.h>

namespace vesquin {

namespace {

template <typename Interface>
struct Held {
    Interface* pointer = nullptr;
    ~Held() {
        if (pointer != nullptr) {
            pointer->Release();
        }
    }
};

}  // namespace

// Windows' own dialog, the one that Qt's shows too, called directly: Qt's keeps its last
// folder in a registry key shared by every Qt program (HKCU\Software\QtProject), which no
// uninstaller of one of them may remove, while Windows remembers the folder for each
// program itself.
QStringList window::platformOpenFileDialog(QWidget* parent) {
    Held<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.pointer)))) {
        return QFileDialog::getOpenFileNames(parent);
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog.pointer->GetOptions(&options))) {
        dialog.pointer->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST |
                                   FOS_ALLOWMULTISELECT);
    }
    // It starts on all files; the second type narrows it to what can be decrypted.
    const COMDLG_FILTERSPEC types[] = {{L"All files", L"*.*"}, {L"Encrypted files", L"*.qvl"}};
    dialog.pointer->SetFileTypes(2, types);
    const HWND owner =
        parent == nullptr ? nullptr : reinterpret_cast<HWND>(parent->window()->winId());
    Held<IShellItemArray> chosen;
    DWORD count = 0;
    // A cancel, like any other end without a file, answers no path.
    if (FAILED(dialog.pointer->Show(owner)) ||
        FAILED(dialog.pointer->GetResults(&chosen.pointer)) ||
        FAILED(chosen.pointer->GetCount(&count))) {
        return {};
    }
    QStringList paths;
    for (DWORD index = 0; index < count; ++index) {
        Held<IShellItem> item;
        PWSTR name = nullptr;
        if (FAILED(chosen.pointer->GetItemAt(index, &item.pointer)) ||
            FAILED(item.pointer->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
            continue;
        }
        // As Qt's dialog answers: with forward slashes.
        paths << QDir::fromNativeSeparators(QString::fromWCharArray(name));
        CoTaskMemFree(name);
    }
    return paths;
}

}  // namespace vesquin
