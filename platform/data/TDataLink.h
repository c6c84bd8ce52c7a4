#pragma once

#include "VeskDataExport.h"

#include <QtGlobal>

namespace Vesk {

class TDataSet;
class TDataSource;

// What a dataset tells the data links attached to it through their data source.
enum class TDataEvent
{
    ActiveChanged,       // opened or closed
    DataSetChanged,      // records changed: deleted, or re-read
    DataSetScroll,       // the cursor moved
    RecordCountChanged,  // the exact record count became known or changed
    PositionsRenumbered, // positions moved by a shift: they now count from the first record
    EditingChanged,      // the state changed (edit, insert, browse) or a field was set
};

// Attaches a data-aware control to a data source and tells it what happens to the dataset.
// Override the notifications that matter to the control.
class VESK_DATA_EXPORT TDataLink
{
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource* dataSource);
    TDataSet* DataSet() const;
    // True while the link has a data source whose dataset is open.
    bool Active() const;

    // Called by the data source.
    void DataEvent(TDataEvent event, qint64 info);

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() {}
    // distance: how many records the cursor moved (signed).
    virtual void DataSetScrolled(int /*distance*/) {}
    virtual void RecordCountChanged() {}
    // Every position the link keeps must move by shift (see TDataSet::CurrentPosition).
    virtual void PositionsRenumbered(qint64 /*shift*/) {}
    // The dataset's State changed, or a field of the record being edited was set.
    virtual void EditingChanged() {}

private:
    friend class TDataSource;
    TDataSource* m_dataSource = nullptr;
};

} // namespace Vesk
