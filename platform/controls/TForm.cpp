/*
 * Builds a window from a loaded layout and keeps it in shape and in input. LoadLayout turns
 * dynamic properties named "component:<name>" into owned components and sets their properties by
 * name. It then attaches grids to their data sources, adds their columns and records the anchors
 * of direct children. resizeEvent moves anchored children by how far the form has grown since
 * load. An application-wide event filter sends wheel input to the focused control, and the first
 * activation focuses the first control reachable by Tab.
 */
#include "TForm.h"

#include "ConnectionString.h"
#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "TApplication.h"
#include "TCustomDBGrid.h"
#include "TDataSource.h"

#include <QApplication>
#include <QMetaProperty>
#include <QWheelEvent>

namespace Vesk {

namespace {

// What follows the prefix becomes the component's object name.
const QString ComponentPrefix = QStringLiteral("component:");

// Only these three classes can be created; any other name throws and ends the layout's guarded
// build.
QObject* createByClassName(const QString& className, QObject* owner)
{
    if (className == QLatin1String("TDataSource"))
        return new TDataSource(owner);
    if (className == QLatin1String("TADOConnection"))
        return new TADOConnection(owner);
    if (className == QLatin1String("TADOTable"))
        return new TADOTable(owner);
    throw Exception(
        QStringLiteral("The layout names an unknown component class \"%1\".").arg(className));
}

// Any text it does not know yields left alignment.
TAlignment alignmentFromText(const QString& text)
{
    if (text == QLatin1String("taRightJustify"))
        return taRightJustify;
    if (text == QLatin1String("taCenter"))
        return taCenter;
    return taLeftJustify;
}

} // namespace

TForm::TForm(QWidget* parent) : QWidget(parent)
{
    Application();
    // The filter sees every object's events in the application; the destructor removes it.
    qApp->installEventFilter(this);
}

TForm::~TForm()
{
    qApp->removeEventFilter(this);
}

void TForm::Free()
{
    // OnDestroy runs at most once; the form is then deleted, so it must have been created with new
    // and must not be used after Free.
    if (!m_destroyed) {
        m_destroyed = true;
        if (OnDestroy)
            Application()->Guarded([this] { OnDestroy(this); });
    }
    delete this;
}

void TForm::LoadLayout()
{
    // The size at load time is the reference that resizeEvent measures growth from.
    m_designClientSize = size();
    QList<TCustomDBGrid*> grids = findChildren<TCustomDBGrid*>();
    // Grids stay in loading mode during the build. EndLoading still runs if the build fails,
    // because Guarded hands the error on rather than letting it escape.
    for (TCustomDBGrid* grid : grids)
        grid->BeginLoading();
    // Components come before grid settings, which name data sources by component name; a throw
    // stops the steps that remain.
    Application()->Guarded([this] {
        createComponents();
        applyGridSettings();
        applyAnchors();
    });
    for (TCustomDBGrid* grid : grids)
        grid->EndLoading();
    // The form is moved only when both Left and Top are given.
    const QVariant left = property("Left");
    const QVariant top = property("Top");
    if (left.isValid() && top.isValid())
        move(left.toInt(), top.toInt());
}

void TForm::DoCreate()
{
    if (OnCreate)
        Application()->Guarded([this] { OnCreate(this); });
}

void TForm::SetColor(TColor color)
{
    m_color = color;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, ColorToQColor(color));
    setPalette(colours);
    // Without auto-fill, the palette's Window colour is not painted behind the form.
    setAutoFillBackground(true);
}

void TForm::createComponents()
{
    // All components first, then their settings: a setting may name a component listed later.
    QList<std::pair<QObject*, QStringList>> created;
    for (const QByteArray& property : dynamicPropertyNames()) {
        const QString name = QString::fromUtf8(property);
        if (!name.startsWith(ComponentPrefix))
            continue;
        // Each entry reads "key=value"; the entry "class=..." picks the class to create.
        const QStringList settings = this->property(property).toStringList();
        QObject* component = createComponent(name.mid(ComponentPrefix.size()), settings);
        created.append({component, settings});
    }
    for (const auto& [component, settings] : created) {
        for (const QString& setting : settings) {
            const qsizetype equals = setting.indexOf(QLatin1Char('='));
            const QString key = setting.left(equals).trimmed();
            // The class entry was already used to create the component, so it is not set again.
            if (key != QLatin1String("class"))
                setPropertyByName(component, key, setting.mid(equals + 1).trimmed());
        }
    }
}

QObject* TForm::createComponent(const QString& name, const QStringList& settings)
{
    for (const QString& setting : settings) {
        if (setting.startsWith(QLatin1String("class="))) {
            // mid(6) skips "class=". The form owns the component, so findChild can find it by
            // name.
            QObject* component = createByClassName(setting.mid(6).trimmed(), this);
            component->setObjectName(name);
            return component;
        }
    }
    throw Exception(QStringLiteral("The layout's component \"%1\" names no class.").arg(name));
}

QObject* TForm::findComponent(const QString& name) const
{
    // The form's own name resolves to the form itself.
    if (objectName() == name)
        return const_cast<TForm*>(this);
    return findChild<QObject*>(name);
}

void TForm::setPropertyByName(QObject* target, const QString& property, const QString& value)
{
    const QMetaObject* meta = target->metaObject();
    const int index = meta->indexOfProperty(property.toUtf8().constData());
    if (index < 0)
        throw Exception(QStringLiteral("The layout sets an unknown property \"%1\" of \"%2\".")
                            .arg(property, target->objectName()));
    const QMetaProperty metaProperty = meta->property(index);
    // For a property holding a QObject pointer, the value is a component name, resolved through
    // findComponent.
    if (metaProperty.metaType().flags() & QMetaType::PointerToQObject) {
        QObject* referenced = findComponent(value);
        if (!referenced)
            throw Exception(
                QStringLiteral("The layout refers to \"%1\", which it does not hold.").arg(value));
        metaProperty.write(target, QVariant(metaProperty.metaType(), &referenced));
        return;
    }
    // Any other value is written as text for Qt to convert; a value that fails to convert throws.
    if (!metaProperty.write(target, value))
        throw Exception(QStringLiteral("The layout's value \"%1\" does not fit property \"%2\" "
                                       "of \"%3\".")
                            .arg(value, property, target->objectName()));
}

void TForm::applyGridSettings()
{
    for (TCustomDBGrid* grid : findChildren<TCustomDBGrid*>()) {
        const QString source = grid->property("DataSource").toString();
        if (!source.isEmpty()) {
            auto* dataSource = qobject_cast<TDataSource*>(findComponent(source));
            if (!dataSource)
                throw Exception(
                    QStringLiteral("The layout's data source \"%1\" does not exist.").arg(source));
            grid->SetDataSource(dataSource);
        }
        // Each entry is parsed as key=value settings, and columns are added in their listed order.
        // A missing FieldName leaves it empty; keys other than these four are ignored.
        for (const QString& text : grid->property("Columns").toStringList()) {
            const ConnectionString settings = ConnectionString::parse(text);
            TColumn* column = grid->AddColumn();
            column->SetFieldName(settings.value(QStringLiteral("FieldName")).value_or(QString()));
            if (const auto caption = settings.value(QStringLiteral("Title.Caption")))
                column->Title().SetCaption(*caption);
            if (const auto alignment = settings.value(QStringLiteral("Alignment")))
                column->SetAlignment(alignmentFromText(*alignment));
            if (const auto width = settings.value(QStringLiteral("Width")))
                column->SetWidth(width->toInt());
        }
    }
}

void TForm::applyAnchors()
{
    // Cleared so that loading again does not anchor a widget twice.
    m_anchored.clear();
    // Only direct children are anchored; nested widgets move with their parents.
    for (QWidget* widget : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QVariant anchors = widget->property("Anchors");
        if (!anchors.isValid())
            continue;
        const QString text = anchors.toString();
        // Each side is found by substring, so text such as "[akLeft,akTop]" sets left and top.
        m_anchored.append({widget, text.contains(QLatin1String("akLeft")),
                           text.contains(QLatin1String("akTop")),
                           text.contains(QLatin1String("akRight")),
                           text.contains(QLatin1String("akBottom")), widget->geometry()});
    }
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Before any load, the empty design size turns anchoring off.
    if (m_designClientSize.isEmpty())
        return;
    const int dx = width() - m_designClientSize.width();
    const int dy = height() - m_designClientSize.height();
    // Growing from 400 to 500 wide gives dx = 100: a widget anchored left and right widens by 100,
    // one anchored right moves by 100, and one anchored on neither side moves by 50.
    for (const Anchored& anchored : std::as_const(m_anchored)) {
        QRect rect = anchored.original;
        // An edge anchored on both sides stretches; one anchored only at the far side moves;
        // one anchored at neither keeps its centre in proportion.
        if (anchored.right && anchored.left)
            rect.setWidth(rect.width() + dx);
        else if (anchored.right)
            rect.moveLeft(rect.left() + dx);
        else if (!anchored.left)
            rect.moveLeft(rect.left() + dx / 2);
        if (anchored.bottom && anchored.top)
            rect.setHeight(rect.height() + dy);
        else if (anchored.bottom)
            rect.moveTop(rect.top() + dy);
        else if (!anchored.top)
            rect.moveTop(rect.top() + dy / 2);
        // Geometry is always derived from the original rect, so repeated resizes do not
        // accumulate.
        anchored.widget->setGeometry(rect);
    }
}

void TForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Only the first activation counts, and a widget that already has focus keeps it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated) {
        m_activated = true;
        if (!focusWidget())
            focusFirstControl();
    }
}

void TForm::focusFirstControl()
{
    // Walks the focus chain until it wraps back to the form, taking the first visible, enabled,
    // Tab-focusable widget of this window.
    for (QWidget* widget = nextInFocusChain(); widget && widget != this;
         widget = widget->nextInFocusChain()) {
        if (widget->window() == this && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus)) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

QWidget* TForm::focusedControl() const
{
    // The focus may be in a part of a control: a grid's in-place editor is the grid's.
    QWidget* focused = focusWidget();
    // Climbs from the focus widget to the nearest enclosing grid, if there is one.
    for (QWidget* widget = focused; widget && widget != this; widget = widget->parentWidget()) {
        if (qobject_cast<TCustomDBGrid*>(widget))
            return widget;
    }
    return focused;
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    // m_redirectingWheel stops the copy sent by redirectWheel from being redirected again when it
    // passes through this filter.
    if (event->type() == QEvent::Wheel && !m_redirectingWheel && watched->isWidgetType() &&
        redirectWheel(static_cast<QWidget*>(watched), static_cast<QWheelEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool TForm::redirectWheel(QWidget* widget, QWheelEvent* wheel)
{
    // Wheel input goes to the focused control, not to the control under the mouse.
    QWidget* focused = focusedControl();
    // Wheels in other windows, or with no focus in this one, are left alone.
    if (widget->window() != this || !focused)
        return false;
    const WheelIdentity identity{wheel, wheel->timestamp(), wheel->globalPosition(),
                                 wheel->angleDelta()};
    if (focused == widget || focused->isAncestorOf(widget)) {
        // The focused control gets it itself. One it leaves unhandled the application passes
        // on to its parents (an event from the window system, or a touchpad's scroll
        // sequence): remembered, so that they let it go on up instead of sending it back.
        if (wheel->spontaneous() || wheel->phase() != Qt::NoScrollPhase)
            m_wheelOfFocus = identity;
        return false;
    }
    // On its way up from the focused control. (Marked spontaneous, it is new: the application
    // starts with the widget under the pointer.)
    if (widget->isAncestorOf(focused) && !wheel->spontaneous() && identity == m_wheelOfFocus) {
        if (widget == this)
            m_wheelOfFocus = {};
        return false;
    }
    // The copy carries the original's deltas, buttons, phase and timestamp, positioned in the
    // focused control's coordinates.
    QWheelEvent copy(focused->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                     wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                     wheel->phase(), wheel->inverted(), wheel->source());
    copy.setTimestamp(wheel->timestamp());
    m_redirectingWheel = true;
    QCoreApplication::sendEvent(focused, &copy);
    m_redirectingWheel = false;
    // True stops the original from reaching the widget under the pointer.
    return true;
}

} // namespace Vesk
