#pragma once

#include <QByteArray>
#include <QString>

namespace Vesk {

// Why SQLite failed, for a person: SQLite says "attempt to write a readonly database" or
// "unable to open database file" for causes that need different remedies. Looks at the file's
// folder and companion files to name the real cause and what to do. Returns SQLite's own
// message when there is nothing better to say.
QString explainSqliteFailure(int extendedCode, const QByteArray& nativePath,
                             const QString& sqliteMessage);

// Whether SQLite could not write because the file, its folder or its file system may not be
// written now (made read-only, or immutable, after the file was opened, say), not because of
// the data written. Looks at the file system as it is at the time of the call.
bool isWriteRefused(int extendedCode, const QByteArray& nativePath);

} // namespace Vesk
