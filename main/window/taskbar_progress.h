#pragma once

// The job's progress on the window's taskbar button, as Windows shows it for a copy: the
// share done, paused while a question waits, red after a failure. Elsewhere it does nothing.

#include <memory>

class QWidget;

namespace vesquin {

class TaskbarProgress {
  public:
    explicit TaskbarProgress(QWidget* window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    void setValue(int done, int total);
    // While a question waits; the share done so far stays.
    void setPaused(bool paused);
    // Until the next job's progress, so that a failure shows on a window out of sight.
    void setFailed();
    void clear();

  private:
    struct Button;
    std::unique_ptr<Button> button_;
};

}  // namespace vesquin
