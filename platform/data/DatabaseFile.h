#pragma once

#include <QByteArray>
#include <QString>

namespace Vesk {

// A database file looked at before any engine opens it: what it is, where, and its first
// bytes. Looking never blocks: a named pipe, a socket, a device or a directory is refused from
// its file status, before anything opens it.
struct DatabaseFile
{
    // The absolute path as the file system's bytes, for the engines; never decoded and encoded
    // again, so a folder whose name is not valid UTF-8 keeps its name.
    QByteArray nativePath;
    // The path as given, for messages.
    QString shownPath;
    // Up to the first 100 bytes.
    QByteArray header;
    // Whether this process may write the file.
    bool writable = false;
    // Whether this process may create files in the file's folder (SQLite's journal).
    bool folderWritable = false;

    // Throws EDatabaseError with a message that names the file and what is wrong with it.
    static DatabaseFile probe(const QString& path);
};

} // namespace Vesk
