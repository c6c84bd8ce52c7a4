/*
 * Sums the scanner's count of each range on a thread the constructor starts, and hands the total
 * or the error to waiters through a shared future. stop raises the cancel flag, interrupts the
 * scanner and joins; the destructor calls it, so the thread ends with the object.
 */
#include "KeyRangeCounter.h"

#include "Exception.h"
#include "TDataSet.h"

namespace Vesk {

KeyRangeCounter::KeyRangeCounter(std::unique_ptr<EngineTableScanner> scanner,
                                 QList<TKeyRange> ranges, std::function<void()> onCounted)
    : m_scanner(std::move(scanner)), m_onCounted(std::move(onCounted)),
      m_count(m_promise.get_future().share())
{
    m_thread = std::thread([this, ranges = std::move(ranges)] { run(ranges); });
}

KeyRangeCounter::~KeyRangeCounter()
{
    stop();
}

void KeyRangeCounter::run(const QList<TKeyRange>& ranges)
{
    try {
        qint64 count = 0;
        for (const TKeyRange& range : ranges) {
            if (m_cancel)
                throw EDatabaseError(QStringLiteral("Counting the selected records was stopped."));
            count += m_scanner->countRange(range.first, range.last);
        }
        if (m_cancel)
            throw EDatabaseError(QStringLiteral("Counting the selected records was stopped."));
        m_promise.set_value(count);
    } catch (...) {
        m_promise.set_exception(std::current_exception());
    }
    // After a stop onCounted is skipped, though the future already holds the count or the error.
    if (m_onCounted && !m_cancel)
        m_onCounted();
}

bool KeyRangeCounter::isCounted() const
{
    return m_count.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

qint64 KeyRangeCounter::waitForCount()
{
    return m_count.get();
}

void KeyRangeCounter::stop()
{
    m_cancel = true;
    // Once joined the thread is not joinable, so a repeated stop does nothing more.
    if (m_thread.joinable()) {
        m_scanner->interrupt();
        m_thread.join();
    }
}

} // namespace Vesk
