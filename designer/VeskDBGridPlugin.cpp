#include "VeskDBGridPlugin.h"

#include "VeskDBGrid.h"

#include <QIcon>

using namespace Vesk;

TVeskDBGridPlugin::TVeskDBGridPlugin(QObject* parent) : QObject(parent) {}

QString TVeskDBGridPlugin::name() const
{
    return QStringLiteral("TVeskDBGrid");
}

QString TVeskDBGridPlugin::group() const
{
    return QStringLiteral("Vesk Data Controls");
}

QString TVeskDBGridPlugin::toolTip() const
{
    return QStringLiteral("Data grid with its own row colours");
}

QString TVeskDBGridPlugin::whatsThis() const
{
    return QStringLiteral("A data-aware grid that shows one record per row, paints the current "
                          "row and the multi-selection in colours of their own and moves the "
                          "record cursor by MoveByRows records per notch of the mouse wheel.");
}

QString TVeskDBGridPlugin::includeFile() const
{
    return QStringLiteral("VeskDBGrid.h");
}

QIcon TVeskDBGridPlugin::icon() const
{
    return QIcon(QStringLiteral(":/veskdbgrid/veskdbgrid.png"));
}

bool TVeskDBGridPlugin::isContainer() const
{
    return false;
}

QString TVeskDBGridPlugin::domXml() const
{
    // What Designer puts into a form when the grid is dropped on it: the grid's object name, a
    // size that shows a few rows, and its five settings with the values a new grid has, so that
    // the form holds them before any is edited. Their setters are not named setXxx, so they are
    // set in the setProperty() form (stdset="0"); the colours are TColor, an unsigned number.
    return QStringLiteral(R"(<ui language="c++">
 <widget class="TVeskDBGrid" name="VeskDBGrid">
  <property name="geometry">
   <rect><x>0</x><y>0</y><width>320</width><height>180</height></rect>
  </property>
  <property name="MoveByRows" stdset="0"><number>1</number></property>
  <property name="ActiveRowColor" stdset="0"><UInt>%1</UInt></property>
  <property name="ActiveRowFontColor" stdset="0"><UInt>%2</UInt></property>
  <property name="SelectRowColor" stdset="0"><UInt>%3</UInt></property>
  <property name="SelectRowFontColor" stdset="0"><UInt>%4</UInt></property>
 </widget>
</ui>
)")
        .arg(clBlue)
        .arg(clYellow)
        .arg(clNavy)
        .arg(clWhite);
}

QWidget* TVeskDBGridPlugin::createWidget(QWidget* parent)
{
    auto* grid = new TVeskDBGrid(parent);
    grid->SetDesignMode(true);
    return grid;
}

void TVeskDBGridPlugin::initialize(QDesignerFormEditorInterface*)
{
    m_initialized = true;
}
