#pragma once
#include <QString>
#include <QTemporaryDir>

// Shows a file as owned by another user, which a test cannot make with chown: in the
// sandbox's user namespace only its own id is mapped. The file's content and mode are
// copied to a tmpfs of the test's own and mounted over the file through an idmapped
// mount, under which the copy's owner reads as the kernel's overflow id ("nobody",
// 65534). Needs the sandbox's mount namespace and idmapped tmpfs mounts (Linux 6.3).
// The file is shown as before once the object ends.
class ForeignOwnedFile {
public:
    explicit ForeignOwnedFile(const QString &path);
    ~ForeignOwnedFile();
    ForeignOwnedFile(const ForeignOwnedFile &) = delete;
    ForeignOwnedFile &operator=(const ForeignOwnedFile &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    // The kernel cannot make such a mount: a reason to skip, not a failure.
    bool unsupported() const { return m_unsupported; }
    const QString &errorString() const { return m_error; }

private:
    QTemporaryDir m_store;
    QString m_target;
    bool m_storeMounted = false;
    bool m_targetMounted = false;
    bool m_unsupported = false;
    QString m_error;
};
