#pragma once

#include "JetRecordStore.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace Vesk::Jet {

// Reads one table through the helper program vesk-jet-reader, started with QProcess, and fills
// a record store with what it sends, on a thread of its own: the records arrive while the
// program goes on, and whatever libmdb does on a malformed file ends at most the helper. A
// helper that sends nothing for a long time, or complains without end, is stopped.
class JetReaderProcess
{
public:
    // Starts reading the table defined on definitionPage of the file at nativePath (the file
    // system's bytes); `only` names the columns to read (all when empty), `options` go to the
    // helper before the file.
    JetReaderProcess(const QByteArray& nativePath, quint32 definitionPage, const QString& tableName,
                     const QStringList& only, std::shared_ptr<JetRecordStore> store,
                     const QStringList& options = {});
    // Stops the helper if it is still reading.
    ~JetReaderProcess();
    JetReaderProcess(const JetReaderProcess&) = delete;
    JetReaderProcess& operator=(const JetReaderProcess&) = delete;

    // Where the helper program is: $VESK_JET_READER when set, else the install's libexec folder
    // as seen from the shared library's own folder, then from the program's folder (bin), the
    // program's folder itself, and the install prefix's libexec folder.
    static QString program();

private:
    void run();
    void read();

    QString m_path;
    QStringList m_arguments;
    std::shared_ptr<JetRecordStore> m_store;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

} // namespace Vesk::Jet
