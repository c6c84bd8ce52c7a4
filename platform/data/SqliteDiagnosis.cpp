/*
 * Turns an SQLite failure code and a database path into a cause a person can act on, by probing
 * the file system at the moment of the call: the file, its folder, its -journal and -shm
 * companions, and the journal-mode bytes of its header. explainSqliteFailure tries causes from the
 * most specific to the most general and falls back to SQLite's own message. isWriteRefused uses
 * the same writability probe to tell a refusal of the file system from a disk fault. Nothing is
 * cached, so each call sees the permissions as they are then.
 */
#include "SqliteDiagnosis.h"

#include <QFile>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vesk {

namespace {

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // A slash at index 0, or none at all, gives "/": "/data/a.db" gives "/data", and "/a.db" gives
    // "/".
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

bool exists(const QByteArray& path)
{
    struct stat status = {};
    // Any stat failure, not only a missing entry, counts as absent.
    return ::stat(path.constData(), &status) == 0;
}

bool writable(const QByteArray& path)
{
    // The effective user decides, as it does for SQLite's own opening of files.
    return ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0;
}

// SQLite's header says WAL mode with 2 in its read and write version bytes.
bool inWalMode(const QByteArray& path)
{
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // A file that cannot be opened, or is shorter than 20 bytes, counts as not in WAL mode.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char header[20] = {};
    const bool read = ::read(fd, header, sizeof header) == ssize_t(sizeof header);
    ::close(fd);
    return read && header[18] == 2 && header[19] == 2;
}

} // namespace

QString explainSqliteFailure(int extendedCode, const QByteArray& nativePath,
                             const QString& sqliteMessage)
{
    const QByteArray folder = folderOf(nativePath);
    const QString shownFolder = QFile::decodeName(folder);
    // The low byte of an extended code is its primary code; SQLITE_READONLY_ROLLBACK, for
    // instance, masks to SQLITE_READONLY.
    const int primary = extendedCode & 0xff;
    const bool folderWritable = writable(folder);
    const QByteArray journal = nativePath + "-journal";

    // Tested first: this code's primary code is SQLITE_READONLY, so the broader read-only cases
    // below would otherwise claim it.
    if (extendedCode == SQLITE_READONLY_DBMOVED)
        return QStringLiteral("the file was moved, replaced or deleted while this program had "
                              "it open, so nothing was changed");
    if (extendedCode == SQLITE_READONLY_ROLLBACK ||
        (primary == SQLITE_READONLY && exists(journal) && !writable(journal)))
        return QStringLiteral(
                   "a program that was changing the file stopped in the middle, and its "
                   "journal \"%1\" must be rolled back before the file can be read, but this "
                   "program may not write the file, the journal or the folder \"%2\". Let a "
                   "program with write access open the database once (for example the sqlite3 "
                   "shell), or make the file and its folder writable")
            .arg(QFile::decodeName(journal), shownFolder);
    // Comes before the read-only-folder case, which has the same folder condition and would
    // otherwise give a WAL database the advice about journal files.
    if ((primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) && !folderWritable &&
        inWalMode(nativePath) && !exists(nativePath + "-shm"))
        return QStringLiteral("the database is in write-ahead-log (WAL) mode and its file "
                              "\"%1-shm\" is missing; SQLite would create it, but the folder "
                              "\"%2\" is read-only. Open it once in a writable folder, or have "
                              "its owner switch it back with PRAGMA journal_mode=DELETE")
            .arg(QFile::decodeName(nativePath), shownFolder);
    if (extendedCode == SQLITE_READONLY_DIRECTORY ||
        ((primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) && !folderWritable &&
         writable(nativePath)))
        return QStringLiteral("the folder \"%1\" is read-only; SQLite needs to create its "
                              "journal file beside the database, so nothing was changed. Make "
                              "the folder writable, or copy the database into a writable "
                              "folder")
            .arg(shownFolder);
    // An I/O error counts as lost write access only when the file still exists and is no longer
    // writable.
    if (primary == SQLITE_IOERR && exists(nativePath) && !writable(nativePath))
        return QStringLiteral("the file may no longer be written (its permissions, its owner or "
                              "its immutable attribute changed while this program had it open, "
                              "or its file system became read-only), so nothing was changed. "
                              "Make the file writable again");
    return sqliteMessage;
}

bool isWriteRefused(int extendedCode, const QByteArray& nativePath)
{
    const int primary = extendedCode & 0xff;
    // A read-only code is a refusal whatever the file system now says.
    if (primary == SQLITE_READONLY)
        return true;
    // An I/O error or a journal that cannot be made is the file system's refusal only when the
    // file or its folder is not writable now; otherwise it is a fault of the disk.
    if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM)
        return !writable(nativePath) || !writable(folderOf(nativePath));
    return false;
}

} // namespace Vesk
