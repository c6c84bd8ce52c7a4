#include "DataEngine.h"

#include "Exception.h"
#include "JetEngine.h"
#include "SqliteEngine.h"

#include <QFile>
#include <QFileInfo>

namespace Vesk {

namespace {

QByteArray readHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("Cannot read the database file \"%1\": %2.")
                                 .arg(path, file.errorString()));
    return file.read(100);
}

} // namespace

std::unique_ptr<DataEngine> openDatabaseFile(const QString& path, EngineAccess access)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw EDatabaseError(QStringLiteral("The database file \"%1\" does not exist.").arg(path));
    if (info.isDir())
        throw EDatabaseError(
            QStringLiteral("\"%1\" is a directory, not a database file.").arg(path));

    const QByteArray header = readHeader(path);
    if (SqliteEngine::recognizes(header)) {
        const bool writable = access == EngineAccess::ReadWrite && info.isWritable();
        // The engine opens the file again later (its tables count records on connections of
        // their own), so it gets the path resolved now: a relative path must keep naming this
        // file when the current directory changes meanwhile.
        return std::make_unique<SqliteEngine>(
            info.absoluteFilePath(), writable ? EngineAccess::ReadWrite : EngineAccess::ReadOnly);
    }
    // An Access file is always opened read-only, whatever access was asked for.
    if (JetEngine::recognizes(header))
        return std::make_unique<JetEngine>(info.absoluteFilePath());
    throw EDatabaseError(
        QStringLiteral("\"%1\" is not a database file that this program can open.").arg(path));
}

} // namespace Vesk
