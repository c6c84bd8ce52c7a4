/*
 * Inspects a database file before any engine opens it. The path is made absolute as raw
 * file-system bytes, and the file's status is checked through stat. The file is then opened
 * read-only without blocking, checked again with fstat, and its first bytes are read. Finally the
 * code notes whether the effective user may write the file and create files in its folder. Every
 * failure becomes an EDatabaseError whose message names the path as given, and helper functions
 * turn each errno value into a sentence.
 */
#include "DatabaseFile.h"

#include "Exception.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Vesk {

namespace {

// Builds messages of the form "path" followed by the reason, and never returns.
[[noreturn]] void refuse(const QString& shown, const QString& what)
{
    throw EDatabaseError(QStringLiteral("\"%1\" %2").arg(shown, what));
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    return QStringLiteral("not a regular file");
}

QByteArray currentDirectory()
{
    QByteArray buffer(4096, '\0');
    // getcwd fails with ERANGE when the buffer is too small, so the buffer doubles from 4096 to
    // 8192 and so on until the path fits. Any other error ends the search.
    while (!::getcwd(buffer.data(), size_t(buffer.size()))) {
        if (errno != ERANGE)
            throw EDatabaseError(QStringLiteral("The current folder cannot be read: %1.")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        buffer.resize(buffer.size() * 2);
    }
    // Copies only up to the terminating zero, dropping the buffer's padding.
    return QByteArray(buffer.constData());
}

QByteArray absolute(const QByteArray& path)
{
    if (path.startsWith('/'))
        return path;
    QByteArray directory = currentDirectory();
    // The root folder "/" already ends in a slash, so no second one is added.
    if (!directory.endsWith('/'))
        directory += '/';
    return directory + path;
}

QByteArray folderOf(const QByteArray& path)
{
    // "/a/b.db" gives "/a". Both "/b.db" (slash at 0) and a path without any slash give "/".
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Why stat failed, for a person.
[[noreturn]] void refuseUnreachable(const QByteArray& path, const QString& shown, int error)
{
    struct stat link = {};
    if (error == ELOOP)
        refuse(shown, QStringLiteral("cannot be opened: its symbolic links form a loop (a link "
                                     "that points, through other links, back to itself). "
                                     "Point the link at the database file."));
    // stat follows links, so lstat on the name itself is what tells a dangling link apart from a
    // name that is missing.
    if (error == ENOENT && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
        refuse(shown, QStringLiteral("is a symbolic link to a file that does not exist."));
    if (error == ENOENT)
        throw EDatabaseError(QStringLiteral("The database file \"%1\" does not exist.").arg(shown));
    if (error == EACCES)
        refuse(shown, QStringLiteral("cannot be reached: this program may not enter one of the "
                                     "folders on its path."));
    if (error == ENOTDIR)
        refuse(shown, QStringLiteral("cannot be reached: a part of its path is not a folder."));
    refuse(shown,
           QStringLiteral("cannot be read: %1.").arg(QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

// stat runs before open, and fstat runs after it, so the descriptor is trusted only once it has
// been checked.
DatabaseFile DatabaseFile::probe(const QString& path)
{
    DatabaseFile file;
    file.shownPath = path;
    // QFile::encodeName turns the path into the file system's encoding once; every later step
    // works on these bytes.
    file.nativePath = absolute(QFile::encodeName(path));
    const QByteArray& native = file.nativePath;

    // The status first, through any symbolic link: opening a named pipe to read from it would
    // wait for a writer that never comes.
    struct stat status = {};
    if (::stat(native.constData(), &status) != 0)
        refuseUnreachable(native, path, errno);
    if (!S_ISREG(status.st_mode))
        refuse(path, QStringLiteral("is %1, not a database file.").arg(kindOf(status.st_mode)));

    // Non-blocking all the same, and checked again once open: the name may have been given to
    // something else in between.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // EACCES from open means the file itself cannot be read. EACCES from stat means a folder on
    // the path could not be entered, so the two get different messages.
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES)
            throw EDatabaseError(QStringLiteral("Cannot read the database file \"%1\": this "
                                                "program has no permission to read it.")
                                     .arg(path));
        refuseUnreachable(native, path, error);
    }
    // Closes the descriptor on every exit from here on, including when refuse throws.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* descriptor) {
        ::close(*descriptor);
        delete descriptor;
    });
    // Checks the object actually opened, which may differ from the one stat looked at.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        refuse(path, QStringLiteral("is %1, not a database file.").arg(kindOf(status.st_mode)));
    file.header.resize(100);
    ssize_t got = 0;
    do {
        // One read is made, retried only when a signal interrupts it. A file shorter than 100
        // bytes leaves a shorter header, and an empty file leaves an empty one.
        got = ::read(fd, file.header.data(), size_t(file.header.size()));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        refuse(path, QStringLiteral("cannot be read: %1.")
                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
    file.header.truncate(got);
    // The effective user decides, as it does for opening.
    file.writable = ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) == 0;
    // Creating a file in a folder needs both write and search permission on it.
    file.folderWritable =
        ::faccessat(AT_FDCWD, folderOf(native).constData(), W_OK | X_OK, AT_EACCESS) == 0;
    return file;
}

} // namespace Vesk
