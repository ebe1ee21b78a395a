#include "sntp/LoadNts.h"
#include "sntp/NtsModule.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>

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
bool cutShort(QFile &file, QString &why)
{
    ElfW(Ehdr) header{};
    if (file.read(reinterpret_cast<char *>(&header), sizeof header) != sizeof header
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return false;
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || !file.seek(static_cast<qint64>(header.e_phoff))) {
        why = file.fileName() + QStringLiteral(": program headers unreadable");
        return true;
    }
    const qint64 size = file.size();
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        if (file.read(reinterpret_cast<char *>(&segment), sizeof segment) != sizeof segment) {
            why = file.fileName() + QStringLiteral(": program headers cut short");
            return true;
        }
        if (segment.p_type == PT_LOAD
            && (segment.p_offset > static_cast<quint64>(size) || segment.p_filesz > static_cast<quint64>(size) - segment.p_offset)) {
            why = file.fileName() + QStringLiteral(": cut short (%1 bytes, a segment ends at %2)")
                                        .arg(size)
                                        .arg(static_cast<quint64>(segment.p_offset + segment.p_filesz));
            return true;
        }
    }
    return false;
}

// The module of this very build, or why there is none.
const NtsModuleInterface *openModule(QueryOutcome &failure)
{
    const QString path = ntsModulePath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        failure = moduleFailure(QueryFailure::ModuleMissing, path);
        return nullptr;
    }
    QFile file(path);
    QString why;
    if (!file.open(QIODevice::ReadOnly)) {
        failure = moduleFailure(QueryFailure::ModuleBroken, path + QStringLiteral(": ") + file.errorString());
        return nullptr;
    }
    if (cutShort(file, why)) {
        failure = moduleFailure(QueryFailure::ModuleBroken, why);
        return nullptr;
    }
    file.close();
    // RTLD_NOW: a library it needs that is missing shows here, not in the middle of an update.
    // RTLD_DEEPBIND: GnuTLS and the libraries it needs look up each other's symbols among
    // themselves first, not through all the program's libraries (some 2 ms of 3). Nothing the
    // program links is meant to stand in for theirs; AddressSanitizer's runtime refuses it.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kDeepBind = 0;
#else
    constexpr int kDeepBind = RTLD_DEEPBIND;
#endif
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | kDeepBind);
    if (!handle) {
        const char *why = dlerror();
        failure = moduleFailure(QueryFailure::ModuleBroken, QString::fromLocal8Bit(why ? why : path.toLocal8Bit().constData()));
        return nullptr;
    }
    dlerror();
    const auto *module = static_cast<const NtsModuleInterface *>(dlsym(handle, kNtsModuleSymbol));
    if (!module || !module->query) {
        const char *why = dlerror();
        failure = moduleFailure(QueryFailure::ModuleBroken,
                                why ? QString::fromLocal8Bit(why) : path + QStringLiteral(": no NTS client in it"));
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
