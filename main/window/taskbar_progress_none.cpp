#include "taskbar_progress.h"

namespace vesquin {

// No taskbar button shows progress here: the progress bar in the window is all there is.
struct TaskbarProgress::Button {};

TaskbarProgress::TaskbarProgress(QWidget*) {}
TaskbarProgress::~TaskbarProgress() = default;
void TaskbarProgress::setValue(int, int) {}
void TaskbarProgress::setPaused(bool) {}
void TaskbarProgress::setFailed() {}
void TaskbarProgress::clear() {}

}  // namespace vesquin
