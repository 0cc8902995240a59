#pragma once

// Files dragged onto the window from a file manager.

#include <string>
#include <vector>

class QDropEvent;
class QMimeData;

namespace vesquin {

// The local files and folders that a drag carries, or none if it carries anything else too
// (a remote address, plain text), as the system's bytes.
std::vector<std::string> draggedPaths(const QMimeData* data);

// Takes a file drag as a link or a copy, never as a move, so that the file manager that
// started it never removes the files; false if the drag offers neither.
bool acceptFileDrag(QDropEvent* drag);

}  // namespace vesquin
