/*
 * Runs a script that makes the test certificates, then binds their CA file over the system's store
 * and later unmounts it.
 */
#include "support/TestPki.h"

#include <QProcess>
#include <QStringList>

namespace {
const QString kSystemStore = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
} // namespace

TestPki::TestPki()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return;
    }
    QProcess make;
    make.start(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/support/nts-pki.sh"), {m_dir.path()});
    // A script that hangs, crashes or returns non-zero counts as not made.
    m_made = make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
    m_error = QString::fromLocal8Bit(make.readAllStandardError());
    if (!m_made && m_error.isEmpty())
        m_error = make.errorString();
}

TestCaTrusted::TestCaTrusted(const TestPki &pki)
{
    // Without certificates no mount is tried; m_active stays false and the destructor unmounts
    // nothing.
    m_active = pki.made()
        && QProcess::execute(QStringLiteral("mount"),
                             {QStringLiteral("--bind"), pki.file(QStringLiteral("ca.crt")), kSystemStore})
               == 0;
}

TestCaTrusted::~TestCaTrusted()
{
    if (m_active)
        QProcess::execute(QStringLiteral("umount"), {kSystemStore});
}
