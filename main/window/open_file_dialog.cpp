#include <QFileDialog>

#include "window.h"

namespace vesquin {

QStringList window::platformOpenFileDialog(QWidget* parent) {
    // The dialog starts on all files; the second filter narrows it to what can be decrypted.
    return QFileDialog::getOpenFileNames(parent, QString(), QString(),
                                         QStringLiteral("All files (*);;Encrypted files (*.qvl)"));
}

}  // namespace vesquin
