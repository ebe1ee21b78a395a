#pragma once
#include <QByteArray>
#include <QString>

// The whole content of the file at path; a file that cannot be read fails the test
// (and gives an empty text).
QByteArray readFile(const QString &path);
