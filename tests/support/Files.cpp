/*
 * Reads a file whole; ADD_FAILURE is not fatal, so the caller goes on with empty bytes.
 */
#include "support/Files.h"

#include <QFile>
#include <gtest/gtest.h>

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString() << ": " << file.errorString().toStdString();
        return {};
    }
    return file.readAll();
}
