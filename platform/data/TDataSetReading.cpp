#include "TDataSet.h"

#include "DataEngine.h"
#include "Exception.h"
#include "LongWork.h"

#include <QScopedValueRollback>
#include <atomic>

namespace Vesk {

void TDataSet::RunReadingWork(const QString& label,
                              const std::function<void(const RecordReader&)>& work)
{
    checkActive();
    // The engine's statements run on the work's thread; the dataset stays busy meanwhile, so
    // that nothing on this thread (painting, the check for other programs' changes) reads
    // through the same connection.
    EngineTable* table = m_table.get();
    std::atomic<bool> cancel{false};
    const RecordReader reader = [&](qint64 fromKey, int count) -> QList<EngineRecord> {
        if (cancel)
            throw EAbort(label);
        if (count <= 0)
            return {};
        return table->fetchForward(fromKey, 0, count);
    };
    const QScopedValueRollback busy(m_busy, true);
    try {
        RunLongWork(
            label, [&] { work(reader); },
            [&] {
                cancel = true;
                table->interrupt();
            },
            // Nothing is written, so closing the window may cancel it.
            LongWorkKind::Reading);
    } catch (const Exception&) {
        // A read stopped by the cancel fails with the engine's message of an interruption
        // (or of the lock it was waiting for): the user asked for it to stop.
        if (cancel)
            throw EAbort(label);
        throw;
    }
    if (cancel)
        throw EAbort(label);
}

} // namespace Vesk
