#include "TDataSet.h"

#include "DataEngine.h"
#include "Exception.h"
#include "KeyRangeCounter.h"
#include "RecordCounter.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cmath>

// The dataset's counting: the background count of the table and of the selected key ranges,
// the estimate that stands in for the count until then, and the positions the count settles.

namespace Vesk {

void TDataSet::startCounting(std::optional<EngineKey> locate)
{
    auto onCounted = [this] {
        QMetaObject::invokeMethod(this, &TDataSet::takeCount, Qt::QueuedConnection);
    };
    m_counter = std::make_unique<RecordCounter>(m_table->openScanner(), onCounted, locate);
    m_countStarted.start();
    // A count still running after the notice delay is told to the data links once, so that
    // a grid can say that what it shows is an estimate.
    const int generation = ++m_countGeneration;
    QTimer::singleShot(m_countNoticeDelayMs, this, [this, generation] {
        if (generation == m_countGeneration && IsCountTakingLong())
            notify(TDataEvent::RecordCountChanged);
    });
}

bool TDataSet::IsCountTakingLong() const
{
    return m_counter && !IsRecordCountKnown() && !m_counter->isCounted() &&
           m_countStarted.isValid() && m_countStarted.elapsed() >= m_countNoticeDelayMs;
}

void TDataSet::readKeySpan()
{
    m_estimatedCount.reset();
    std::optional<KeySpan> span;
    try {
        span = m_table->keySpan();
    } catch (const EDatabaseError&) {
        // Only a guess is lost: the scroll bar waits for the count, as without an estimate.
    }
    if (!span)
        return;
    m_firstKey = span->first;
    m_lastKey = span->last;
    m_estimatedCount = std::max<qint64>(1, span->estimatedCount);
}

std::optional<qint64> TDataSet::EstimatedRecordCount() const
{
    if (IsRecordCountKnown())
        return *m_high - *m_low;
    if (!m_estimatedCount)
        return std::nullopt;
    qint64 known = qint64(m_cache.size());
    if (m_low)
        known = cacheEnd() - *m_low;
    return std::max(*m_estimatedCount, known);
}

void TDataSet::MoveToFraction(double fraction)
{
    checkActive();
    CheckBrowseMode();
    if (IsEmpty())
        return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (IsRecordCountKnown() || !m_estimatedCount || (m_counter && m_counter->isCounted())) {
        const qint64 count = waitForRecordCount();
        SetRecNo(1 + std::llround(fraction * double(count - 1)));
        return;
    }
    if (!m_firstKey.isInteger() || !m_lastKey.isInteger()) {
        // Only integers can be taken a fraction of the way from one to the other: until the
        // count is in, the thumb of a table with other keys lands on the first record, whose
        // position is known for sure.
        First();
        return;
    }
    // The key that far through the span, and the position it would have if the keys were
    // spread evenly; the count, restarted to locate the record, says where it really stands.
    const qint64 first = m_firstKey.integer();
    const qint64 key = first + std::llround(fraction * double(m_lastKey.integer() - first));
    const qint64 position = std::llround(fraction * double(*m_estimatedCount - 1));
    m_counter.reset();
    readAroundKey(key, position);
    notify(TDataEvent::RecordCountChanged);
    notify(TDataEvent::DataSetChanged);
}

void TDataSet::takeCount()
{
    if (m_busy) {
        // Not in the middle of a read that keeps events going: once it is over.
        QTimer::singleShot(10, this, &TDataSet::takeCount);
        return;
    }
    if (m_counter && m_counter->isCounted() && !IsRecordCountKnown()) {
        try {
            applyCount(m_counter->waitForResult());
            renumberFromStart();
        } catch (const EDatabaseError&) {
            // Left unknown: the next call that needs the count reports the error.
        }
    }
}

void TDataSet::applyCount(const CountResult& result)
{
    if (!m_positionsApproximate) {
        learnRecordCount(result.count);
        return;
    }
    // The located record stands where the count says: every position moves by as much, and the
    // grid keeps its rows where they are on the screen.
    m_positionsApproximate = false;
    const qint64 shift = result.before - m_locatedPosition;
    m_position += shift;
    m_cacheFirst += shift;
    m_low = 0;
    m_high = std::max(result.count, cacheEnd());
    if (shift != 0)
        notify(TDataEvent::PositionsRenumbered, shift);
    notify(TDataEvent::RecordCountChanged);
}

void TDataSet::learnRecordCount(qint64 count)
{
    if (m_low)
        learnBounds(std::nullopt, *m_low + count);
    else if (m_high)
        learnBounds(*m_high - count, std::nullopt);
}

void TDataSet::learnBounds(std::optional<qint64> low, std::optional<qint64> high)
{
    const bool wasKnown = IsRecordCountKnown();
    const qint64 oldCount = wasKnown ? *m_high - *m_low : -1;
    if (low)
        m_low = low;
    if (high)
        m_high = high;
    // A known end numbers the records exactly from there.
    if (low || high)
        m_positionsApproximate = false;
    if (IsRecordCountKnown() && (!wasKnown || *m_high - *m_low != oldCount))
        notify(TDataEvent::RecordCountChanged);
}

void TDataSet::renumberFromStart()
{
    if (!m_low || *m_low == 0)
        return;
    const qint64 shift = -*m_low;
    m_position += shift;
    m_cacheFirst += shift;
    m_low = 0;
    if (m_high)
        *m_high += shift;
    notify(TDataEvent::PositionsRenumbered, shift);
}

qint64 TDataSet::waitForRecordCount()
{
    if (!IsRecordCountKnown()) {
        if (!m_counter)
            startCounting(m_positionsApproximate ? std::optional(m_locatedKey) : std::nullopt);
        applyCount(m_counter->waitForResult());
    }
    renumberFromStart();
    return *m_high - *m_low;
}

qint64 TDataSet::RecordCount()
{
    if (!Active())
        return 0;
    return waitForRecordCount();
}

qint64 TDataSet::RecNo()
{
    if (!Active() || IsEmpty())
        return 0;
    if (!m_low || *m_low != 0)
        waitForRecordCount();
    return m_position + 1;
}

quint64 TDataSet::CountKeyRanges(const QList<TKeyRange>& ranges)
{
    ++m_rangeGeneration;
    m_countedRanges = ranges;
    m_rangeCounter.reset();
    // While a deletion runs nothing is read: the count is taken when it is asked for.
    if (Active() && !m_busy)
        startCountingRanges();
    return m_rangeGeneration;
}

void TDataSet::startCountingRanges()
{
    const quint64 generation = m_rangeGeneration;
    auto onCounted = [this, generation] {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_rangeGeneration)
                    emit keyRangesCounted(generation);
            },
            Qt::QueuedConnection);
    };
    m_rangeCounter =
        std::make_unique<KeyRangeCounter>(m_table->openScanner(), m_countedRanges, onCounted);
}

std::optional<qint64> TDataSet::KeyRangesCount(quint64 generation) const
{
    if (generation != m_rangeGeneration || !m_rangeCounter || !m_rangeCounter->isCounted())
        return std::nullopt;
    try {
        return m_rangeCounter->waitForCount();
    } catch (const EDatabaseError&) {
        return std::nullopt;
    }
}

qint64 TDataSet::WaitForKeyRangesCount(quint64 generation)
{
    checkActive();
    if (generation != m_rangeGeneration)
        throw EDatabaseError(QStringLiteral("The selection changed while it was being counted."));
    if (!m_rangeCounter)
        startCountingRanges();
    return m_rangeCounter->waitForCount();
}

} // namespace Vesk
