// Opens table "main" of any file through the engine interface, as the program opens the file
// it is given, and reads records from both ends and by key. A damaged or hostile file may be
// refused with an error; it must never crash, hang or corrupt memory.

#include "DataEngine.h"
#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

using namespace Vesk;

namespace {

void readSome(EngineTable& table)
{
    const QList<EngineRecord> first = table.fetchForward(std::nullopt, 0, 8);
    const QList<EngineRecord> last = table.fetchBackward(std::nullopt, 0, 8);
    for (const EngineRecord& record : first + last) {
        table.fetchKey(record.key);
        table.fetchForward(record.key, 1, 2);
        table.fetchBackward(record.key, 1, 2);
        table.countKeys(std::nullopt, record.key);
    }
    std::unique_ptr<EngineTableScanner> scanner = table.openScanner();
    scanner->count();
    std::atomic<bool> cancel{false};
    scanner->scanKeys(
        4, [](qint64, const EngineKey&) { return true; }, cancel);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("database.mdb"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        std::unique_ptr<DataEngine> engine = openDatabaseFile(path, EngineAccess::ReadOnly);
        std::unique_ptr<EngineTable> table = engine->openTable(QStringLiteral("main"));
        readSome(*table);
    } catch (const EDatabaseError&) {
        // Refusing a file is the right answer to many inputs.
    }
    return 0;
}
