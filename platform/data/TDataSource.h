#pragma once

#include "VeskDataExport.h"

#include "TDataLink.h"

#include <QList>
#include <QObject>

namespace Vesk {

class TDataSet;

// Connects a dataset to data-aware controls: passes the dataset's events on to every data link
// attached here.
class VESK_DATA_EXPORT TDataSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TDataSet* DataSet READ DataSet WRITE SetDataSet)
public:
    explicit TDataSource(QObject* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet);

    // Called by the dataset.
    void DataEvent(TDataEvent event, qint64 info = 0);

private:
    friend class TDataLink;
    friend class TDataSet;
    void addLink(TDataLink* link) { m_links.append(link); }
    void removeLink(TDataLink* link) { m_links.removeAll(link); }

    TDataSet* m_dataSet = nullptr;
    QList<TDataLink*> m_links;
};

} // namespace Vesk
