/*
 * Lays an idmapped copy of a file over its own path, so that the path shows a different owner
 * while the original stays untouched beneath. The constructor copies the file to a tmpfs of its
 * own, gets a user namespace from a short-lived helper process, applies its id map to a detached
 * mount of the copy and moves that mount onto the path. The first step that fails leaves its
 * reason in m_error and ends the work. Two flags record which mounts exist, and the destructor
 * takes down just those.
 */
#include "support/ForeignOwned.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads errno, so it has to come before any other call that could change it.
QString failed(const char *what) { return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A user namespace that maps only the sandbox's own id, and that as 1000: the sandbox's
// files seen through it belong to 1000, any other id to nobody. A descriptor of it, or -1.
int userNamespaceMappingUsElsewhere(QString &error)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error = failed("pipe2");
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = failed("fork");
        return -1;
    }
    if (child == 0) {
        ::close(ready[0]);
        // The parent must not touch the id maps before the new namespace exists, so the child
        // reports the outcome through the pipe, then stays alive to keep its /proc entry.
        const char made = ::unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &made, 1);
        ::pause(); // until the parent has taken the namespace
        ::_exit(0);
    }
    ::close(ready[1]);
    char made = 'n';
    const bool told = ::read(ready[0], &made, 1) == 1;
    ::close(ready[0]);
    int fd = -1;
    const QString proc = QStringLiteral("/proc/%1/").arg(child);
    // Each map line gives the first id inside, the first id outside and the count: 1000 inside
    // stands for 0 outside, one id long. An unprivileged writer may set gid_map only once
    // setgroups is denied.
    if (!told || made != 'y')
        error = QStringLiteral("unshare(CLONE_NEWUSER) failed in the helper process");
    else if (!writeText(proc + QStringLiteral("uid_map"), "1000 0 1\n")
             || !writeText(proc + QStringLiteral("setgroups"), "deny\n")
             || !writeText(proc + QStringLiteral("gid_map"), "1000 0 1\n"))
        error = failed("writing the id maps");
    else if ((fd = ::open(QFile::encodeName(proc + QStringLiteral("ns/user")).constData(), O_RDONLY | O_CLOEXEC)) < 0)
        error = failed("opening the user namespace");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The open descriptor keeps the namespace alive after the helper is gone.
    return fd;
}

} // namespace

ForeignOwnedFile::ForeignOwnedFile(const QString &path) : m_target(path)
{
    if (!m_store.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // Mounted inside the sandbox's user namespace: only such a file system lets the test
    // make an idmapped mount of it.
    if (::mount("tmpfs", QFile::encodeName(m_store.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128m") != 0) {
        m_error = failed("mounting a tmpfs (run through the sandbox)");
        return;
    }
    m_storeMounted = true;
    const QString copy = m_store.filePath(QStringLiteral("file"));
    struct stat original {};
    if (::stat(QFile::encodeName(path).constData(), &original) != 0) {
        m_error = failed("stat");
        return;
    }
    // The mask drops the file type from the mode: 0100644 becomes 0644.
    if (!QFile::copy(path, copy) || ::chmod(QFile::encodeName(copy).constData(), original.st_mode & 07777) != 0) {
        m_error = QStringLiteral("cannot copy %1 to the tmpfs").arg(path);
        return;
    }
    const int userns = userNamespaceMappingUsElsewhere(m_error);
    if (userns < 0)
        return;
    // The clone is a mount attached nowhere yet, which is the state in which the kernel accepts an
    // id map.
    const int tree = ::open_tree(AT_FDCWD, QFile::encodeName(copy).constData(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
    if (tree < 0) {
        // Taken before close(), which may change errno. ENOSYS means the kernel lacks the call, as
        // opposed to a step that went wrong.
        m_unsupported = errno == ENOSYS;
        m_error = failed("open_tree");
        ::close(userns);
        return;
    }
    struct mount_attr attr {};
    attr.attr_set = MOUNT_ATTR_IDMAP;
    attr.userns_fd = static_cast<__u64>(userns);
    if (::mount_setattr(tree, "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
        // Kernels before 6.3 cannot idmap a tmpfs.
        m_unsupported = errno == ENOSYS || errno == EINVAL;
        m_error = failed("mount_setattr(MOUNT_ATTR_IDMAP)");
    } else if (::move_mount(tree, "", AT_FDCWD, QFile::encodeName(path).constData(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        m_error = failed("move_mount");
    } else {
        // Once moved, the mount stays at the path after its descriptor is closed; had a step
        // failed, that close would discard it.
        m_targetMounted = true;
    }
    ::close(tree);
    ::close(userns);
}

ForeignOwnedFile::~ForeignOwnedFile()
{
    // Uncovers the original file. MNT_DETACH takes the mount away even while something still has
    // the file open.
    if (m_targetMounted)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
    // Done in the body because m_store is destroyed after it, when its folder must no longer be a
    // mount point.
    if (m_storeMounted)
        ::umount2(QFile::encodeName(m_store.path()).constData(), MNT_DETACH);
}
