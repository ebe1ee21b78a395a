#include "sntp/LoadNts.h"
#include "sntp/NtsModule.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_mutex;
const NtsModuleInterface *g_module = nullptr; // once opened, kept to the end

QueryOutcome moduleFailure(QueryFailure failure, const QString &detail)
{
    QueryOutcome outcome;
    outcome.failure = failure;
    outcome.detail = detail;
    return outcome;
}

// dlopen maps the segments as the file's program headers describe them; a file cut short
// (a full disk during an update, a broken copy) would fault at the first touch of a page
// past its end, ending the program. Such a file is refused before. Anything that is no
// ELF file at all is left to dlopen, which says so.
bool cutShort(int fd, qint64 size, const QString &path, QString &why)
{
    const auto readAt = [fd](void *into, size_t length, off_t offset) {
        return ::pread(fd, into, length, offset) == static_cast<ssize_t>(length);
    };
    ElfW(Ehdr) header{};
    if (!readAt(&header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return false;
    if (header.e_phentsize != sizeof(ElfW(Phdr))) {
        why = path + QStringLiteral(": program headers unreadable");
        return true;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        if (!readAt(&segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment))) {
            why = path + QStringLiteral(": program headers cut short");
            return true;
        }
        if (segment.p_type == PT_LOAD
            && (segment.p_offset > static_cast<quint64>(size) || segment.p_filesz > static_cast<quint64>(size) - segment.p_offset)) {
            why = path + QStringLiteral(": cut short (%1 bytes, a segment ends at %2)")
                             .arg(size)
                             .arg(static_cast<quint64>(segment.p_offset + segment.p_filesz));
            return true;
        }
    }
    return false;
}

// Code that anyone but root and the program's owner could have written must not run in
// this program: judged on the file as opened, so the loader maps what was judged.
bool trusted(const struct stat &module, const QString &path, QueryOutcome &failure)
{
    // The file the kernel started; while its owner is unknown, only root is trusted.
    struct stat program {};
    const uid_t programOwner = ::stat("/proc/self/exe", &program) == 0 ? program.st_uid : 0;
    if (module.st_uid != 0 && module.st_uid != programOwner) {
        failure = moduleFailure(QueryFailure::ModuleForeignOwner, path);
        failure.moduleOwner = module.st_uid;
        failure.programOwner = programOwner;
        return false;
    }
    // Group write bits also stand for an access list's widest grant.
    if ((module.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        failure = moduleFailure(QueryFailure::ModuleWritable, path);
        failure.moduleMode = module.st_mode & 07777;
        return false;
    }
    return true;
}

struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

// The module of this very build, or why there is none.
const NtsModuleInterface *openModule(QueryOutcome &failure)
{
    const QString path = ntsModulePath();
    if (path.isEmpty()) {
        failure = moduleFailure(QueryFailure::ModuleMissing, path);
        return nullptr;
    }
    // Opened once, and loaded through this descriptor: no one can put another file in its
    // place between the checks and the loader. Not blocking: a FIFO put there would wait
    // for a writer for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        failure = error == ENOENT || error == ENOTDIR
                      ? moduleFailure(QueryFailure::ModuleMissing, path)
                      : moduleFailure(QueryFailure::ModuleBroken, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        return nullptr;
    }
    const Descriptor closer{fd};
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        failure = moduleFailure(QueryFailure::ModuleBroken, path + QStringLiteral(": no regular file"));
        return nullptr;
    }
    if (!trusted(file, path, failure))
        return nullptr;
    QString why;
    if (cutShort(fd, static_cast<qint64>(file.st_size), path, why)) {
        failure = moduleFailure(QueryFailure::ModuleBroken, why);
        return nullptr;
    }
    // The loader opens the descriptor's file, and names it so in its messages.
    const QByteArray opened = "/proc/self/fd/" + QByteArray::number(fd);
    const auto loaderSaid = [&](const char *text) {
        return text ? QString::fromLocal8Bit(text).replace(QString::fromLatin1(opened), path) : path;
    };
    // RTLD_NOW: a library it needs that is missing shows here, not in the middle of an update.
    // RTLD_DEEPBIND: GnuTLS and the libraries it needs look up each other's symbols among
    // themselves first, not through all the program's libraries (some 2 ms of 3). Nothing the
    // program links is meant to stand in for theirs; AddressSanitizer's runtime refuses it.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kDeepBind = 0;
#else
    constexpr int kDeepBind = RTLD_DEEPBIND;
#endif
    void *handle = dlopen(opened.constData(), RTLD_NOW | RTLD_LOCAL | kDeepBind);
    if (!handle) {
        failure = moduleFailure(QueryFailure::ModuleBroken, loaderSaid(dlerror()));
        return nullptr;
    }
    dlerror();
    const auto *module = static_cast<const NtsModuleInterface *>(dlsym(handle, kNtsModuleSymbol));
    if (!module || !module->query) {
        const char *why = dlerror();
        failure = moduleFailure(QueryFailure::ModuleBroken,
                                why ? loaderSaid(why) : path + QStringLiteral(": no NTS client in it"));
        dlclose(handle);
        return nullptr;
    }
    if (!module->version || std::strcmp(module->version, QUORVEL_VERSION) != 0
        || module->clientSize != sizeof(NtsClient) || module->entrySize != sizeof(ServerEntry)
        || module->outcomeSize != sizeof(QueryOutcome)) {
        failure = moduleFailure(QueryFailure::ModuleOtherBuild, path);
        dlclose(handle);
        return nullptr;
    }
    return module;
}
} // namespace

QString ntsModulePath()
{
    // The file the kernel started, symbolic links resolved.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (program.isEmpty())
        return {};
    const QDir folder = QFileInfo(program).dir();
    if (folder.dirName() == QLatin1String(QUORVEL_BINDIR_NAME))
        return QDir::cleanPath(folder.filePath(QStringLiteral(QUORVEL_NTS_MODULE_FROM_BINDIR)));
    return folder.filePath(QStringLiteral(QUORVEL_NTS_MODULE_NAME));
}

void useLinkedNtsClient(const NtsModuleInterface *client)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_module = client;
}

QueryOutcome queryNts(const NtsClient &client, const ServerEntry &entry)
{
    const NtsModuleInterface *module = nullptr;
    {
        // A failed open is tried again at the next update: the module may have been put back.
        const std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_module) {
            QueryOutcome failure;
            g_module = openModule(failure);
            if (!g_module)
                return failure;
        }
        module = g_module;
    }
    return module->query(client, entry);
}
