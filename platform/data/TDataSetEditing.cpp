#include "TDataSet.h"

#include "DataEngine.h"
#include "Exception.h"
#include "RecordCounter.h"

#include <algorithm>
#include <climits>

// The dataset's editing: the states, the record being edited or inserted, posting it.

namespace Vesk {

bool TDataSet::CanEdit() const
{
    return Active() && m_table->canWrite();
}

void TDataSet::checkWritable() const
{
    if (m_table->canWrite())
        return;
    if (const QString reason = m_table->readOnlyReason(); !reason.isEmpty())
        throw EDatabaseError(reason + QStringLiteral(" Records cannot be changed or added."));
    if (m_table->canModify())
        throw EDatabaseError(
            QStringLiteral("Records of %1 cannot be changed or added: its engine does not "
                           "write records.")
                .arg(DataSetName().isEmpty() ? QStringLiteral("this table") : DataSetName()));
    throw EDatabaseError(
        QStringLiteral("The database is read-only: records of %1 cannot be "
                       "changed or added.")
            .arg(DataSetName().isEmpty() ? QStringLiteral("this table") : DataSetName()));
}

void TDataSet::Edit()
{
    checkActive();
    if (m_state != dsBrowse)
        return;
    if (IsEmpty()) {
        Insert();
        return;
    }
    checkWritable();
    if (BeforeEdit)
        BeforeEdit(this);
    m_edit = m_current;
    startEditing(dsEdit);
}

void TDataSet::Insert()
{
    checkActive();
    CheckBrowseMode();
    checkWritable();
    if (BeforeInsert)
        BeforeInsert(this);
    m_insertFromPosition = m_position;
    m_insertFromBof = m_bof;
    m_insertFromEof = m_eof;
    if (!m_hasCurrent)
        m_position = m_low.value_or(0);
    startEditing(dsInsert);
}

void TDataSet::Append()
{
    checkActive();
    CheckBrowseMode();
    checkWritable();
    if (BeforeInsert)
        BeforeInsert(this);
    // The new record is shown after the last one: the cursor goes there first.
    if (m_hasCurrent)
        Last();
    m_insertFromPosition = m_position;
    m_insertFromBof = m_bof;
    m_insertFromEof = m_eof;
    m_position = m_hasCurrent ? m_position + 1 : m_low.value_or(0);
    startEditing(dsInsert);
    // The cursor stands on the row after the last now.
    if (m_hasCurrent)
        notify(TDataEvent::DataSetScroll, 1);
}

void TDataSet::startEditing(TDataSetState state)
{
    if (state == dsInsert) {
        m_edit = {};
        m_edit.values = QList<QVariant>(m_fields.size());
    }
    m_editedFields = QList<bool>(m_fields.size(), false);
    m_modified = false;
    m_state = state;
    notify(TDataEvent::EditingChanged);
}

void TDataSet::setFieldValue(const TField* field, const QVariant& value)
{
    if (m_state == dsBrowse || !Active())
        throw EDatabaseError(QStringLiteral("Field \"%1\" cannot be set: the record is not being "
                                            "edited or inserted (call Edit or Insert first).")
                                 .arg(field->FieldName()));
    if (value.isNull() && field->Required())
        throw EDatabaseError(
            QStringLiteral("Field \"%1\" must have a value.").arg(field->FieldName()));
    const int index = field->Index();
    m_edit.values[index] = value;
    m_editedFields[index] = true;
    m_modified = true;
    notify(TDataEvent::EditingChanged);
}

void TDataSet::Cancel()
{
    if (!Active() || m_state == dsBrowse)
        return;
    if (BeforeCancel)
        BeforeCancel(this);
    const qint64 from = m_position;
    if (m_state == dsInsert) {
        m_position = m_insertFromPosition;
        m_bof = m_insertFromBof;
        m_eof = m_insertFromEof;
    }
    finishEditing();
    if (m_position != from)
        notify(TDataEvent::DataSetScroll, std::clamp<qint64>(m_position - from, INT_MIN, INT_MAX));
}

void TDataSet::finishEditing(const EngineRecord* stored)
{
    m_state = dsBrowse;
    m_modified = false;
    m_edit = {};
    m_editedFields.clear();
    // The record as stored is in place before anyone hears of the change of state.
    if (stored && m_hasCurrent && stored->key == m_current.key)
        replaceCached(*stored);
    else if (stored)
        showAroundKey(stored->key);
    notify(TDataEvent::EditingChanged);
}

void TDataSet::CheckBrowseMode()
{
    if (!Active() || m_state == dsBrowse)
        return;
    if (m_modified)
        Post();
    else
        Cancel();
}

void TDataSet::Post()
{
    checkActive();
    if (m_state == dsBrowse)
        throw EDatabaseError(
            QStringLiteral("There is nothing to post: no record is being edited or inserted."));
    EngineRecord stored;
    for (;;) {
        if (BeforePost)
            BeforePost(this);
        if (m_state == dsEdit && !m_modified) {
            finishEditing();
            if (AfterPost)
                AfterPost(this);
            return;
        }
        try {
            stored = writeEdit();
            break;
        } catch (EDatabaseError& error) {
            TDataAction action = daFail;
            if (OnPostError)
                OnPostError(this, error, action);
            if (action == daRetry)
                continue;
            if (action == daAbort)
                throw EAbort(error.Message());
            throw;
        }
    }
    // An insert, or a record whose key changed, is read again where its key puts it: its key
    // is never the key of the record the cursor stood on.
    finishEditing(&stored);
    if (AfterPost)
        AfterPost(this);
}

EngineRecord TDataSet::writeEdit()
{
    QList<FieldValue> values;
    for (int i = 0; i < m_editedFields.size(); ++i) {
        if (m_editedFields.at(i))
            values.append({i, m_edit.values.at(i)});
    }
    std::optional<RecordSeen> seen;
    if (m_state == dsEdit)
        seen = RecordSeen{m_current.key, m_current.fingerprint(), std::nullopt};
    // The counting thread's reads must not stand in the way of the write; a count that is not
    // done yet starts again afterwards.
    const bool counting = m_counter && !m_counter->isCounted();
    if (counting)
        m_counter.reset();
    else if (m_counter)
        m_counter->stop();
    // Afterwards the count starts again, or the index goes on where it stopped.
    const auto resumeCounting = [&] {
        if (counting)
            startCounting();
        else if (m_counter)
            m_counter->resume();
    };
    try {
        EngineRecord stored = m_table->writeRecord(seen, values);
        resumeCounting();
        return stored;
    } catch (...) {
        // The write's error is the one to tell. A count that cannot begin now (the file may
        // have become unreadable with it) begins again when the count is next asked for.
        try {
            resumeCounting();
        } catch (const EDatabaseError&) {
        }
        throw;
    }
}

void TDataSet::replaceCached(const EngineRecord& record)
{
    m_activeOverride = nullptr;
    for (EngineRecord& cached : m_cache) {
        if (cached.key == record.key)
            cached = record;
    }
    m_current = record;
    notify(TDataEvent::DataSetChanged);
}

void TDataSet::showAroundKey(const EngineKey& key)
{
    // Where the record stands: exact from the indexed keys when the count is known, else near
    // where the cursor was; the count taken afresh puts the positions right.
    const qint64 position = IsRecordCountKnown() && m_counter && m_counter->isCounted()
                                ? knownPositionOfKey(key).value_or(estimatedPositionOfKey(key))
                                : std::max<qint64>(m_position, 0);
    m_counter.reset();
    m_low.reset();
    m_high.reset();
    readAroundKey(key, position);
    m_lastDeletedKeys.clear();
    notify(TDataEvent::RecordCountChanged);
    notify(TDataEvent::DataSetChanged);
}

} // namespace Vesk
