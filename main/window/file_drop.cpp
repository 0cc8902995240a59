#include "window/file_drop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace vesquin {

QStringList draggedPaths(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return {};
    }
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        if (path.isEmpty()) {
            return {};
        }
        paths << path;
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
