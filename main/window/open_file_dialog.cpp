#include <QFileDialog>

#include "main/window.h"

namespace vesquin {

QString window::platformOpenFileDialog(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent);
}

}  // namespace vesquin
