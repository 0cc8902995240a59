#include <QDir>
#include <QFileDialog>

#include "main/window.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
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
QString window::platformOpenFileDialog(QWidget* parent) {
    Held<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.pointer)))) {
        return QFileDialog::getOpenFileName(parent);
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog.pointer->GetOptions(&options))) {
        dialog.pointer->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST);
    }
    // It starts on all files; the second type narrows it to what can be decrypted.
    const COMDLG_FILTERSPEC types[] = {{L"All files", L"*.*"}, {L"Encrypted files", L"*.qvl"}};
    dialog.pointer->SetFileTypes(2, types);
    const HWND owner =
        parent == nullptr ? nullptr : reinterpret_cast<HWND>(parent->window()->winId());
    Held<IShellItem> chosen;
    PWSTR name = nullptr;
    // A cancel, like any other end without a file, answers no path.
    if (FAILED(dialog.pointer->Show(owner)) || FAILED(dialog.pointer->GetResult(&chosen.pointer)) ||
        FAILED(chosen.pointer->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
        return {};
    }
    // As Qt's dialog answers: with forward slashes.
    const QString path = QDir::fromNativeSeparators(QString::fromWCharArray(name));
    CoTaskMemFree(name);
    return path;
}

}  // namespace vesquin
