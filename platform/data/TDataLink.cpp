/*
 * Keeps a link attached to at most one data source and turns the dataset's events, passed on by
 * that source, into the link's virtual notifications.
 */
#include "TDataLink.h"

#include "TDataSet.h"
#include "TDataSource.h"

namespace Vesk {

TDataLink::~TDataLink()
{
    // Detaches, so the data source keeps no pointer to a destroyed link.
    SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource* dataSource)
{
    if (dataSource == m_dataSource)
        return;
    // Activity is read before the switch. Moving to or from an open dataset then reports
    // ActiveChanged, and a switch between two closed ones reports nothing.
    const bool wasActive = Active();
    if (m_dataSource)
        m_dataSource->removeLink(this);
    m_dataSource = dataSource;
    if (m_dataSource)
        m_dataSource->addLink(this);
    if (wasActive || Active())
        ActiveChanged();
}

TDataSet* TDataLink::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

bool TDataLink::Active() const
{
    const TDataSet* dataSet = DataSet();
    return dataSet && dataSet->Active();
}

void TDataLink::DataEvent(TDataEvent event, qint64 info)
{
    switch (event) {
    case TDataEvent::ActiveChanged:
        ActiveChanged();
        break;
    case TDataEvent::DataSetChanged:
        DataSetChanged();
        break;
    case TDataEvent::DataSetScroll:
        // The dataset sends scroll distances that already fit an int, clamping the large ones, so
        // this narrowing keeps their value.
        DataSetScrolled(int(info));
        break;
    case TDataEvent::RecordCountChanged:
        RecordCountChanged();
        break;
    case TDataEvent::PositionsRenumbered:
        // The shift stays 64-bit because positions may move by more than an int holds.
        PositionsRenumbered(info);
        break;
    case TDataEvent::EditingChanged:
        EditingChanged();
        break;
    }
}

} // namespace Vesk
