#pragma once
// The certificates of the NTS tests, made at test time by tests/support/nts-pki.sh
// (its header lists the files), and the test CA as the only authority the system
// trusts. Nothing here changes whom the machine trusts: the store is bound over only
// inside the test's own mount namespace (tests/support/sandbox.sh gives each test one).
#include <QString>
#include <QTemporaryDir>

class TestPki {
public:
    // Makes the certificates into a temporary folder, removed with this object.
    TestPki();
    bool made() const { return m_made; }
    // Why they could not be made (the script's standard error).
    const QString &error() const { return m_error; }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_made = false;
    QString m_error;
};

// While it lives, the test CA (ca.crt) stands over the system's trust store
// (/etc/ssl/certs/ca-certificates.crt) for this process and what it starts.
class TestCaTrusted {
public:
    explicit TestCaTrusted(const TestPki &pki);
    ~TestCaTrusted();
    TestCaTrusted(const TestCaTrusted &) = delete;
    TestCaTrusted &operator=(const TestCaTrusted &) = delete;
    bool active() const { return m_active; }

private:
    bool m_active = false;
};
