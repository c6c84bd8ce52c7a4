#include "TDataSet.h"

#include "DataEngine.h"
#include "Exception.h"
#include "KeyRangeCounter.h"
#include "RecordCounter.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cmath>

// The dataset's counting: the background count of the table and of the selected key ranges,
// the estimate that stands in for the count until then, and the positions the count settles.

namespace Vesk {

void TDataSet::startCounting(std::optional<EngineKey> locate)
{
    // The generation goes with everything the count reports: a newer count (after a refresh,
    // a post) supersedes this one, and what this one says then is dropped.
    const quint64 generation = ++m_countGeneration;
    auto onCounted = [this, generation] {
        QMetaObject::invokeMethod(
            this, [this, generation] { takeCount(generation); }, Qt::QueuedConnection);
    };
    auto onIndexed = [this, generation] {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_countGeneration)
                    settleByIndex();
            },
            Qt::QueuedConnection);
    };
    m_countedRecords.reset();
    m_countFailure.clear();
    m_counterLocates = locate;
    m_counter = std::make_unique<RecordCounter>(m_table->openScanner(), onCounted, locate,
                                                onIndexed, RecordCounter::Start::WhenReleased);
    releaseCounterWhenIdle(generation);
    m_countStarted.start();
    // A count still running after the notice delay is told to the data links once, so that
    // a grid can say that what it shows is an estimate.
    QTimer::singleShot(m_countNoticeDelayMs, this, [this, generation] {
        if (generation == m_countGeneration && IsCountTakingLong())
            notify(TDataEvent::RecordCountChanged);
    });
}

void TDataSet::releaseCounterWhenIdle(quint64 generation)
{
    // The scan reads the whole file: begun at once, it competes for the memory and the disk
    // with reading and painting the first rows, and the first frame comes late by as much. It
    // begins once the event loop has nothing left to do, or after about a frame at the latest
    // (a loop that is never idle); whoever waits for the count begins it at once.
    constexpr int LatestStartMs = 16;
    auto* latest = new QTimer(this);
    latest->setSingleShot(true);
    auto release = [this, latest, generation] {
        latest->deleteLater();
        if (generation == m_countGeneration && m_counter)
            m_counter->release();
    };
    connect(latest, &QTimer::timeout, this, release);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, latest, release,
                Qt::SingleShotConnection);
    latest->start(LatestStartMs);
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
    if (m_countedRecords)
        return m_countedRecords;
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
    renumberFromStart();
    const std::optional<qint64> count =
        IsRecordCountKnown() ? std::optional(*m_high - *m_low) : m_countedRecords;
    if (!count && !m_estimatedCount) {
        // Nothing to tell where the rest of the table lies: within the records read.
        const qint64 first = m_low.value_or(m_cacheFirst);
        const qint64 from = m_position;
        const qint64 reached =
            moveTo(first + std::llround(fraction * double(cacheEnd() - 1 - first)));
        if (reached != from)
            notify(TDataEvent::DataSetScroll, std::clamp<qint64>(reached - from, INT_MIN, INT_MAX));
        return;
    }
    const qint64 position = std::llround(fraction * double(count.value_or(*m_estimatedCount) - 1));
    if (IsRecordCountKnown() && (isShortWalkTo(position) || !keysSpanIntegers())) {
        const qint64 from = m_position;
        const qint64 reached = moveTo(position);
        m_bof = m_eof = false;
        if (reached != from)
            notify(TDataEvent::DataSetScroll, std::clamp<qint64>(reached - from, INT_MIN, INT_MAX));
        return;
    }
    // The key about that far through the keys not indexed yet; the count and the index say
    // where it really stands.
    const std::optional<EngineKey> key = keyAtFraction(position, count.value_or(*m_estimatedCount));
    if (!key) {
        // Only integers can be taken a fraction of the way from one to the other: until the
        // count is in, the thumb of a table with other keys lands on the first record, whose
        // place is known for sure.
        First();
        return;
    }
    landAtKey(*key, position);
}

bool TDataSet::keysSpanIntegers() const
{
    return m_firstKey.isInteger() && m_lastKey.isInteger() && m_firstKey < m_lastKey;
}

bool TDataSet::isShortWalkTo(qint64 position) const
{
    constexpr qint64 ShortWalk = 2 * RecordCounter::AnchorSpacing;
    if (nearCache(position, position + 1) || position - m_low.value_or(0) < ShortWalk ||
        (m_high && *m_high - position < ShortWalk))
        return true;
    const std::optional<RecordAnchor> anchor =
        m_counter ? m_counter->anchorAtOrBefore(position) : std::nullopt;
    return anchor && position - anchor->position < ShortWalk;
}

std::optional<EngineKey> TDataSet::keyAtFraction(qint64 position, qint64 count) const
{
    if (!keysSpanIntegers())
        return std::nullopt;
    // From the last key indexed before the position (or the first key) to the last key.
    qint64 fromPosition = 0;
    qint64 fromKey = m_firstKey.integer();
    const std::optional<RecordAnchor> anchor =
        m_counter && m_low == 0 ? m_counter->anchorAtOrBefore(position) : std::nullopt;
    if (anchor && anchor->key.isInteger() && anchor->key >= m_firstKey &&
        anchor->key <= m_lastKey) {
        fromPosition = anchor->position;
        fromKey = anchor->key.integer();
    }
    const qint64 rest = count - 1 - fromPosition;
    const double share = rest > 0 ? double(position - fromPosition) / double(rest) : 0.0;
    // In doubles: keys may lie further apart than any integer spans (from the smallest to the
    // largest, where some engines put the ends of time).
    const qint64 lastKey = m_lastKey.integer();
    const double target =
        double(fromKey) + std::clamp(share, 0.0, 1.0) * (double(lastKey) - double(fromKey));
    if (target >= double(lastKey))
        return lastKey;
    if (target <= double(fromKey))
        return fromKey;
    return std::llround(target);
}

void TDataSet::landAtKey(const EngineKey& key, qint64 position)
{
    // Read around the key, the count kept: a drag or a jump does not start it again, it is
    // only asked to tell where the key stands if it has not got that far.
    const std::optional<qint64> count =
        IsRecordCountKnown() ? std::optional(*m_high - *m_low) : m_countedRecords;
    m_low.reset();
    m_high.reset();
    readAroundKey(key, position);
    if (m_counter && count)
        m_countedRecords = count;
    if (m_positionsApproximate && m_counter && !m_counter->isCounted() && m_counter->locate(key))
        m_counterLocates = key;
    if (!m_positionsApproximate && m_countedRecords && !IsRecordCountKnown())
        learnRecordCount(*m_countedRecords);
    renumberFromStart();
    settleByIndex();
    notify(TDataEvent::RecordCountChanged);
    notify(TDataEvent::DataSetChanged);
}

void TDataSet::takeCount(quint64 generation)
{
    if (generation != m_countGeneration)
        return;
    if (m_busy) {
        // Not in the middle of a read that keeps events going: once it is over.
        QTimer::singleShot(10, this, [this, generation] { takeCount(generation); });
        return;
    }
    if (m_counter && m_counter->isCounted() && !IsRecordCountKnown() && !m_countedRecords) {
        try {
            applyCount(m_counter->waitForResult());
            renumberFromStart();
        } catch (const EDatabaseError& error) {
            // Left unknown: the next call that needs the count reports the error, and what
            // shows the count says why it stays an estimate.
            m_countFailure = error.Message();
            notify(TDataEvent::RecordCountChanged);
        }
    }
}

void TDataSet::applyCount(const CountResult& result)
{
    if (!m_positionsApproximate) {
        learnRecordCount(result.count);
        return;
    }
    m_countedRecords = result.count;
    if (m_counterLocates && *m_counterLocates == m_locatedKey) {
        settleAt(result.before);
        return;
    }
    // The count did not locate the record read around: the index will.
    settleByIndex();
    if (m_positionsApproximate)
        notify(TDataEvent::RecordCountChanged);
}

void TDataSet::settleAt(qint64 locatedBefore)
{
    // The located record stands where it was counted: every position moves by as much, and
    // the grid keeps its rows where they are on the screen.
    m_positionsApproximate = false;
    const qint64 shift = locatedBefore - m_locatedPosition;
    m_position += shift;
    m_cacheFirst += shift;
    m_low = 0;
    m_high = std::max(m_countedRecords.value_or(0), cacheEnd());
    if (shift != 0)
        notify(TDataEvent::PositionsRenumbered, shift);
    notify(TDataEvent::RecordCountChanged);
}

void TDataSet::settleByIndex()
{
    if (!Active() || !m_positionsApproximate || !m_countedRecords || !m_counter)
        return;
    if (m_busy) {
        const quint64 generation = m_countGeneration;
        QTimer::singleShot(10, this, [this, generation] {
            if (generation == m_countGeneration)
                settleByIndex();
        });
        return;
    }
    const std::optional<RecordAnchor> anchor = m_counter->anchorCoveringKey(m_locatedKey);
    if (!anchor)
        return;
    try {
        // A walk of at most about one anchor's spacing.
        const qint64 before = anchor->position + countKeysBetween(anchor->key, m_locatedKey);
        settleAt(before);
    } catch (const EDatabaseError&) {
        // A lock of another program: the next notice of the index tries again.
    }
}

void TDataSet::settleExactly()
{
    // For a program that asked for a record number: counted from the nearest anchor, however
    // far that is.
    const std::optional<RecordAnchor> anchor =
        m_counter ? m_counter->anchorAtOrBeforeKey(m_locatedKey) : std::nullopt;
    settleAt(anchor ? anchor->position + countKeysBetween(anchor->key, m_locatedKey)
                    : countKeysBetween(std::nullopt, m_locatedKey));
}

void TDataSet::learnRecordCount(qint64 count)
{
    m_countedRecords = count;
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
    // A count that came in while the positions were approximate numbers them from an end.
    if (!IsRecordCountKnown() && m_countedRecords && (low || high)) {
        if (m_low)
            m_high = std::max(*m_low + *m_countedRecords, cacheEnd());
        else
            m_low = *m_high - *m_countedRecords;
    }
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
        if (!m_countedRecords) {
            if (!m_counter)
                startCounting(m_positionsApproximate ? std::optional(m_locatedKey) : std::nullopt);
            applyCount(m_counter->waitForResult());
        }
        if (m_positionsApproximate)
            settleExactly();
        else if (!IsRecordCountKnown())
            learnRecordCount(*m_countedRecords);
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
    // With the first record's position known, the numbers count from there.
    if (m_low)
        renumberFromStart();
    else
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
