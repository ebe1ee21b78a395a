#include "platform/Process.h"

#include <QProcess>

namespace {
ProcessStarter g_starter;
}

void setProcessStarter(ProcessStarter starter) { g_starter = std::move(starter); }

bool startHiddenProcess(const QString &program, const QStringList &arguments)
{
    if (g_starter)
        return g_starter(program, arguments);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}
