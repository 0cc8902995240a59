#pragma once

// Paths stay the core's bytes through the window: a name that is not text in the system's
// encoding (a Latin-1 "caf\xe9.txt" on a UTF-8 system) still names its own file. They become
// text only to be shown, and text from the toolkit (the dialog, the command line) becomes
// bytes once. On Windows the core's paths are UTF-8; elsewhere they are the system's bytes.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <string>
#include <vector>

namespace vesquin {

inline QString pathText(const std::string& path) {
#ifdef Q_OS_WIN
    return QString::fromStdString(path);
#else
    return QFile::decodeName(QByteArray::fromStdString(path));
#endif
}

inline std::string pathBytes(const QString& path) {
#ifdef Q_OS_WIN
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

inline std::vector<std::string> pathBytes(const QStringList& paths) {
    std::vector<std::string> bytes;
    for (const QString& path : paths) {
        if (!path.isEmpty()) {
            bytes.push_back(pathBytes(path));
        }
    }
    return bytes;
}

// A local file's path as the address spells it. QUrl::toLocalFile() decodes the escaped
// bytes as UTF-8 and would put U+FFFD in place of any that are not.
inline std::string localPathBytes(const QUrl& url) {
#ifdef Q_OS_WIN
    return url.toLocalFile().toStdString();
#else
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
#endif
}

}  // namespace vesquin
