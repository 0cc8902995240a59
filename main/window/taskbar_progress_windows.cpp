#include "taskbar_progress.h"

#include <QWidget>

#include <shobjidl.h>
#include <windows.h>

namespace vesquin {

// Without the taskbar's interface (no shell, or COM not ready) the button simply shows no
// progress: the window's own bar still does.
struct TaskbarProgress::Button {
    QWidget* window = nullptr;
    ITaskbarList3* list = nullptr;
    bool asked = false;
    ULONGLONG done = 0;
    ULONGLONG total = 0;
    TBPFLAG state = TBPF_NOPROGRESS;

    ~Button() {
        if (list != nullptr) {
            list->Release();
        }
    }
    // Late, once the window has its native handle and its button; once.
    ITaskbarList3* taskbar() {
        if (!asked) {
            asked = true;
            if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_PPV_ARGS(&list))) &&
                FAILED(list->HrInit())) {
                list->Release();
                list = nullptr;
            }
        }
        return list;
    }
    HWND handle() const { return reinterpret_cast<HWND>(window->winId()); }
    void show(TBPFLAG next) {
        ITaskbarList3* bar = taskbar();
        // A button that shows nothing is left alone.
        if (bar == nullptr || (next == TBPF_NOPROGRESS && state == TBPF_NOPROGRESS)) {
            return;
        }
        state = next;
        bar->SetProgressState(handle(), state);
        // A value would show the bar again.
        if (state == TBPF_NOPROGRESS) {
            return;
        }
        // A question or a failure before any share was shown fills the whole button, to be
        // seen from afar.
        if (total > 0) {
            bar->SetProgressValue(handle(), done, total);
        } else if (state == TBPF_PAUSED || state == TBPF_ERROR) {
            bar->SetProgressValue(handle(), 1, 1);
        }
    }
};

TaskbarProgress::TaskbarProgress(QWidget* window) : button_(std::make_unique<Button>()) {
    button_->window = window;
}

TaskbarProgress::~TaskbarProgress() = default;

void TaskbarProgress::setValue(int done, int total) {
    button_->done = static_cast<ULONGLONG>(done);
    button_->total = static_cast<ULONGLONG>(total);
    button_->show(TBPF_NORMAL);
}

void TaskbarProgress::setPaused(bool paused) {
    button_->show(paused ? TBPF_PAUSED : TBPF_NORMAL);
}

void TaskbarProgress::setFailed() {
    button_->show(TBPF_ERROR);
}

void TaskbarProgress::clear() {
    button_->show(TBPF_NOPROGRESS);
    button_->done = button_->total = 0;
}

}  // namespace vesquin
