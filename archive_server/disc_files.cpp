#include "disc_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Failure(const QString &path, int code)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

// Closes a descriptor when it goes out of scope; Close() reports the error
// that close gives, which on some file systems is the first sign of a full disc.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies the whole of one descriptor into another; errno tells why not.
bool CopyAll(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer, static_cast<size_t>(got)))
            return false;
    }
}

// A rename is only durable once the directory that holds the name is on
// the disc too. File systems that cannot sync a directory say EINVAL.
bool SyncDirectoryOf(const QString &path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    Descriptor fd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

// rename(2) replaces an existing target; renameat2 with RENAME_NOREPLACE
// refuses it in the same step. Where the file system does not offer that,
// the target is looked for first (only this program writes the disc).
bool RenameNoReplace(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat existing;
    if (::lstat(to, &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

}  // namespace

bool PutFileDurably(const QString &from, const QString &target, Replace replace, bool readOnly, QString *error)
{
    const QString part = target + QLatin1String(kPartSuffix);
    const QByteArray partName = QFile::encodeName(part), targetName = QFile::encodeName(target);
    Descriptor source(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        *error = Failure(from, errno);
        return false;
    }
    if (replace == Replace::Never && QFileInfo::exists(target)) {
        *error = Failure(target, EEXIST);
        return false;
    }
    ::unlink(partName.constData());
    Descriptor copy(::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (copy.get() < 0) {
        *error = Failure(target, errno);
        return false;
    }
    const bool written = CopyAll(source.get(), copy.get()) && ::fsync(copy.get()) == 0 &&
                         (!readOnly || ::fchmod(copy.get(), 0444) == 0);
    const int writeError = errno;
    const bool closed = copy.Close();
    if (!written || !closed) {
        *error = Failure(target, written ? errno : writeError);
        ::unlink(partName.constData());
        return false;
    }
    const bool renamed = replace == Replace::Always ? ::rename(partName.constData(), targetName.constData()) == 0
                                                    : RenameNoReplace(partName.constData(), targetName.constData());
    if (!renamed) {
        *error = Failure(target, errno);
        ::unlink(partName.constData());
        return false;
    }
    if (!SyncDirectoryOf(target)) {
        *error = Failure(target, errno);
        return false;
    }
    return true;
}

bool AppendDurably(const QString &path, const QByteArray &bytes, QString *error)
{
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        *error = Failure(path, errno);
        return false;
    }
    struct stat before;
    if (::fstat(fd.get(), &before) != 0) {
        *error = Failure(path, errno);
        return false;
    }
    if (WriteAll(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size())) && ::fsync(fd.get()) == 0) {
        if (fd.Close())
            return true;
        *error = Failure(path, errno);
        return false;
    }
    *error = Failure(path, errno);
    // Cutting back needs no new space, so it works on a full disc as well.
    if (::ftruncate(fd.get(), before.st_size) == 0)
        ::fsync(fd.get());
    return false;
}

void RemovePartFiles(const QString &dir)
{
    if (dir.isEmpty())
        return;
    const QStringList pattern{QStringLiteral("*") + QLatin1String(kPartSuffix)};
    for (const QFileInfo &entry : QDir(dir).entryInfoList(pattern, QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.isSymLink())
            QFile::remove(entry.filePath());
    }
}
