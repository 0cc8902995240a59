#include "window/file_drop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <utility>

#include "window/path_text.h"

namespace vesquin {

std::vector<std::string> draggedPaths(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return {};
    }
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls()) {
        std::string path = url.isLocalFile() ? localPathBytes(url) : std::string();
        if (path.empty()) {
            return {};
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

bool acceptFileDrag(QDropEvent* drag) {
    for (Qt::DropAction action : {Qt::LinkAction, Qt::CopyAction}) {
        if (drag->possibleActions() & action) {
            drag->setDropAction(action);
            drag->accept();
            return true;
        }
    }
    return false;
}

}  // namespace vesquin
