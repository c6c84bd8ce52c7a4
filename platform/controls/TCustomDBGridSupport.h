#pragma once

// What the grid's source files share: not part of the grid's interface.

#include "TApplication.h"
#include "TCustomDBGrid.h"
#include "TDataLink.h"

#include <QtGlobal>
#include <algorithm>
#include <climits>
#include <functional>

namespace Vesk {

// Tells the grid what happens to its dataset.
class TCustomDBGrid::GridDataLink : public TDataLink
{
public:
    explicit GridDataLink(TCustomDBGrid* grid) : m_grid(grid) {}

protected:
    void ActiveChanged() override { m_grid->linkActiveChanged(); }
    void DataSetChanged() override { m_grid->linkDataChanged(); }
    void DataSetScrolled(int distance) override { m_grid->linkScrolled(distance); }
    void RecordCountChanged() override { m_grid->linkCountChanged(); }
    void PositionsRenumbered(qint64 shift) override { m_grid->linkRenumbered(shift); }
    void EditingChanged() override { m_grid->linkEditingChanged(); }

private:
    TCustomDBGrid* m_grid;
};

// Runs a handler's work, handing any error to the application's handler.
inline void guarded(const std::function<void()>& work)
{
    Application()->Guarded(work);
}

inline int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// Holds the grid's signals back while it lives; the outermost hold sends what is due.
class TCustomDBGrid::NotificationHold
{
public:
    explicit NotificationHold(TCustomDBGrid* grid) : m_grid(grid) { ++m_grid->m_notificationHolds; }
    ~NotificationHold()
    {
        if (--m_grid->m_notificationHolds == 0)
            guarded([this] { m_grid->notifyChanges(); });
    }
    NotificationHold(const NotificationHold&) = delete;
    NotificationHold& operator=(const NotificationHold&) = delete;

private:
    TCustomDBGrid* m_grid;
};

} // namespace Vesk
