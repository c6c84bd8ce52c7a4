/*
 * Keeps this source registered with one dataset and passes the dataset's events on to the attached
 * links; SetDataSet moves the registration and reports ActiveChanged when the old or the new
 * dataset was open.
 */
#include "TDataSource.h"

#include "TDataSet.h"

namespace Vesk {

TDataSource::TDataSource(QObject* owner) : QObject(owner) {}

TDataSource::~TDataSource()
{
    SetDataSet(nullptr);
    // Each link still attached forgets this source, so that it holds no pointer to a destroyed
    // object.
    for (TDataLink* link : std::as_const(m_links))
        link->m_dataSource = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == m_dataSet)
        return;
    const bool wasActive = m_dataSet && m_dataSet->Active();
    if (m_dataSet)
        m_dataSet->removeDataSource(this);
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->addDataSource(this);
    if (wasActive || (m_dataSet && m_dataSet->Active()))
        DataEvent(TDataEvent::ActiveChanged);
}

void TDataSource::DataEvent(TDataEvent event, qint64 info)
{
    // A link may detach itself while being told; work on a copy.
    const QList<TDataLink*> links = m_links;
    for (TDataLink* link : links) {
        if (m_links.contains(link))
            link->DataEvent(event, info);
    }
}

} // namespace Vesk
