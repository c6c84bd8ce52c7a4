/*
 * Column and title setters store the new value, then call changed(), which asks the grid's
 * ColumnsChanged to clamp the selected column, update the scroll bars and editor, and repaint.
 * Field and Font are looked up on every call, so they follow the grid's dataset and font.
 */
#include "TColumn.h"

#include "TCustomDBGrid.h"
#include "TDataSet.h"

namespace Vesk {

TColumn::TColumn(TCustomDBGrid* grid) : m_grid(grid) {}

void TColumnTitle::SetCaption(const QString& caption)
{
    m_caption = caption;
    m_column->changed();
}

void TColumnTitle::SetAlignment(TAlignment alignment)
{
    m_alignment = alignment;
    m_column->changed();
}

void TColumn::SetFieldName(const QString& fieldName)
{
    m_fieldName = fieldName;
    changed();
}

TField* TColumn::Field() const
{
    TDataSet* dataSet = m_grid->DataSet();
    return dataSet ? dataSet->FindField(m_fieldName) : nullptr;
}

QString TColumn::TitleCaption() const
{
    return m_title.Caption().isEmpty() ? m_fieldName : m_title.Caption();
}

void TColumn::SetAlignment(TAlignment alignment)
{
    m_alignment = alignment;
    // The title takes the column's alignment; the title's own setter can change it again
    // afterwards.
    m_title.SetAlignment(alignment);
    changed();
}

void TColumn::SetWidth(int width)
{
    // A negative width becomes zero: -5 is stored as 0.
    m_width = std::max(0, width);
    changed();
}

void TColumn::SetVisible(bool visible)
{
    m_visible = visible;
    changed();
}

QFont TColumn::Font() const
{
    return m_font.value_or(m_grid->font());
}

void TColumn::SetFont(const QFont& font)
{
    m_font = font;
    changed();
}

void TColumn::changed()
{
    m_grid->ColumnsChanged();
}

} // namespace Vesk
