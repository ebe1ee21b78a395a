#pragma once
#include <QString>
#include <QStringList>
#include <functional>

// Starts a program as a new process, through no shell, without waiting for it;
// its standard input, output and error are the null device. Returns whether it started.
bool startHiddenProcess(const QString &program, const QStringList &arguments);

using ProcessStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
void setProcessStarter(ProcessStarter starter);
