#include "ui/accessibility.h"

#include "ui/item_grid.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWindow>

namespace {

// The characters that may close a caption without being part of the name: colons and dots, also in their
// full-width forms, and the separators a caption may end on.
bool IsClosingPunctuation(QChar character) {
    static const QString kClosing = QStringLiteral(".:;,\u2026\u3001\u3002\uff0c\uff0e\uff1a\uff1b");
    return kClosing.contains(character);
}

QString HeaderCaption(const CItemGrid* grid, int column) {
    return AccessibleNameFromCaption(grid->model()->headerData(column, Qt::Horizontal).toString());
}

QAccessibleInterface* InterfaceOf(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The main window: a frame, named by its title (QAccessibleWidget names a window by its title).
class CMainWindowAccessible : public QAccessibleWidget {
public:
    explicit CMainWindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
};

// A combo box named by its caption, with its shown text as its value. Its children are the list it opens
// and, when it can be typed into, its edit box.
class CComboBoxAccessible : public QAccessibleWidget {
public:
    explicit CComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return Box()->isEditable() ? Box()->lineEdit()->text() : Box()->currentText();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = Box()->view()->isVisible();
        state.editable = Box()->isEditable();
        return state;
    }

    int childCount() const override { return Box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return InterfaceOf(Box()->view());
        if (index == 1 && Box()->isEditable())
            return InterfaceOf(Box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        if (child->object() == Box()->view())
            return 0;
        if (Box()->isEditable() && child->object() == Box()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

// The header of the item grid as a screen reader meets it: the tick box of column 0, which ticks every row.
// The captions of the other columns are the grid's column header cells.
class CGridHeaderAccessible : public QAccessibleWidget {
public:
    explicit CGridHeaderAccessible(CItemGridHeader* header)
        : QAccessibleWidget(header, QAccessible::CheckBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && Header()->accessibleName().isEmpty())
            return HeaderCaption(Header()->Grid(), 0);
        return QAccessibleWidget::text(kind);
    }
    QRect rect() const override {
        const QRect section = Header()->TickBoxSection();
        return QRect(Header()->viewport()->mapToGlobal(section.topLeft()), section.size());
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Header()->Grid()->IsHeaderTicked();
        return state;
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == toggleAction())
            Header()->Grid()->ClickHeader(0);
        else
            QAccessibleWidget::doAction(action);
    }

private:
    CItemGridHeader* Header() const { return static_cast<CItemGridHeader*>(widget()); }
};

// A cell of the item grid, or (row -1) a column's header cell. Cells follow their rows when the grid is
// sorted; a cell whose row is gone is no longer valid.
class CGridCellAccessible : public QAccessibleInterface,
                            public QAccessibleTableCellInterface,
                            public QAccessibleActionInterface {
public:
    CGridCellAccessible(CItemGrid* grid, int row, int column)
        : m_grid(grid), m_headerColumn(row < 0 ? column : -1),
          m_index(row < 0 ? QModelIndex() : grid->model()->index(row, column)) {}

    bool IsHeader() const { return m_headerColumn >= 0; }
    bool IsAt(int row, int column) const { return isValid() && rowIndex() == row && columnIndex() == column; }

    // QAccessibleInterface
    bool isValid() const override {
        return m_grid && (IsHeader() ? m_headerColumn < m_grid->columnCount() : m_index.isValid());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return m_grid ? InterfaceOf(m_grid) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !isValid())
            return QString();
        if (IsHeader())
            return HeaderCaption(m_grid, m_headerColumn);
        if (IsTickCell())
            return m_grid->TickName(m_index.row());
        return m_index.data(Qt::DisplayRole).toString();
    }

    QAccessible::Role role() const override {
        if (IsHeader())
            return QAccessible::ColumnHeader;
        return IsTickCell() ? QAccessible::CheckBox : QAccessible::Cell;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.disabled = !m_grid->isEnabled();
        if (IsHeader())
            return state;
        const QRect place = m_grid->visualRect(m_index);
        state.invisible = !m_grid->isVisible() || !place.intersects(m_grid->viewport()->rect());
        state.offscreen = state.invisible;
        state.focusable = true;
        state.focused = m_grid->hasFocus() && m_grid->currentIndex() == QModelIndex(m_index);
        const Qt::ItemFlags flags = m_index.flags();
        if (flags & Qt::ItemIsUserCheckable) {
            state.checkable = true;
            state.checked = m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        state.editable = bool(flags & Qt::ItemIsEditable);
        return state;
    }

    QRect rect() const override {
        if (!isValid())
            return QRect();
        if (IsHeader()) {
            const QHeaderView* header = m_grid->horizontalHeader();
            const QRect section(header->sectionViewportPosition(m_headerColumn), 0,
                                header->sectionSize(m_headerColumn), header->height());
            return QRect(header->viewport()->mapToGlobal(section.topLeft()), section.size());
        }
        const QRect place = m_grid->visualRect(m_index);
        return QRect(m_grid->viewport()->mapToGlobal(place.topLeft()), place.size());
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface && !IsHeader())
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // QAccessibleActionInterface: a tick box toggles, a column's header sorts by it as a click does.
    QStringList actionNames() const override {
        if (!isValid() || !m_grid->isEnabled())
            return {};
        if (IsHeader())
            return {pressAction()};
        if (IsTickCell())
            return {toggleAction()};
        return {};
    }
    void doAction(const QString& action) override {
        if (!actionNames().contains(action))
            return;
        if (IsHeader()) {
            m_grid->ClickHeader(m_headerColumn);
            return;
        }
        const int row = m_index.row();
        m_grid->SetTicked(row, !m_grid->IsTicked(row));
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return IsHeader() ? m_headerColumn : m_index.column(); }
    int rowIndex() const override { return IsHeader() ? -1 : m_index.row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    bool IsTickCell() const { return !IsHeader() && m_index.column() == 0; }

    QPointer<CItemGrid> m_grid;
    int m_headerColumn;
    QPersistentModelIndex m_index;
};

// The item grid: a table whose children are the header row (column 0's cell is the header's tick box), then
// every row's cells, row by row. The cells' interfaces are made when first asked for and kept until the grid
// goes or its rows change.
class CGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit CGridAccessible(CItemGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
    ~CGridAccessible() override { ForgetCells(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override { return (Grid()->rowCount() + 1) * Grid()->columnCount(); }
    QAccessibleInterface* child(int index) const override {
        const int columns = Grid()->columnCount();
        if (index < 0 || index >= childCount())
            return nullptr;
        return Cell(index / columns - 1, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        if (child->object() == Grid()->horizontalHeader())
            return 0;
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (auto cell = m_cells.cbegin(); cell != m_cells.cend(); ++cell) {
            if (cell.value() == id && CellAt(cell.key()))
                return (cell.key().first + 1) * Grid()->columnCount() + cell.key().second;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint point(x, y);
        const QHeaderView* header = Grid()->horizontalHeader();
        const QPoint inHeader = header->viewport()->mapFromGlobal(point);
        if (header->isVisible() && header->viewport()->rect().contains(inHeader)) {
            const int column = header->logicalIndexAt(inHeader);
            return column >= 0 ? Cell(-1, column) : nullptr;
        }
        const QPoint inCells = Grid()->viewport()->mapFromGlobal(point);
        if (!Grid()->viewport()->rect().contains(inCells))
            return nullptr;
        const QModelIndex index = Grid()->indexAt(inCells);
        return index.isValid() ? Cell(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (Grid()->horizontalHeader()->hasFocus())
            return InterfaceOf(Grid()->horizontalHeader());
        const QModelIndex current = Grid()->currentIndex();
        if (Grid()->hasFocus() && current.isValid())
            return Cell(current.row(), current.column());
        return nullptr;
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || row >= Grid()->rowCount() || column < 0 || column >= Grid()->columnCount())
            return nullptr;
        return Cell(row, column);
    }
    int columnCount() const override { return Grid()->columnCount(); }
    int rowCount() const override { return Grid()->rowCount(); }
    QString columnDescription(int column) const override { return HeaderCaption(Grid(), column); }
    QString rowDescription(int) const override { return QString(); }
    // Nothing of the grid is ever selected: its rows are chosen by their tick boxes.
    int selectedCellCount() const override { return 0; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override { ForgetCells(); }

    // The interface of a cell (row -1: a header cell).
    QAccessibleInterface* Cell(int row, int column) const {
        if (row < 0 && column == 0)
            return InterfaceOf(Grid()->horizontalHeader());
        const QPair<int, int> key(row, column);
        if (CGridCellAccessible* known = CellAt(key); known && known->IsAt(row, column))
            return known;
        // The rows changed since (a sort, a new list): the interface kept here is another cell's, or none.
        if (const auto kept = m_cells.constFind(key); kept != m_cells.cend()) {
            QAccessible::deleteAccessibleInterface(kept.value());
            m_cells.remove(key);
        }
        auto* cell = new CGridCellAccessible(Grid(), row, column);
        m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

private:
    CItemGrid* Grid() const { return static_cast<CItemGrid*>(widget()); }

    CGridCellAccessible* CellAt(const QPair<int, int>& key) const {
        const auto kept = m_cells.constFind(key);
        return kept == m_cells.cend()
                   ? nullptr
                   : static_cast<CGridCellAccessible*>(QAccessible::accessibleInterface(*kept));
    }

    void ForgetCells() {
        for (const QAccessible::Id id : std::as_const(m_cells))
            QAccessible::deleteAccessibleInterface(id);
        m_cells.clear();
    }

    mutable QHash<QPair<int, int>, QAccessible::Id> m_cells;
};

QList<QAccessibleInterface*> CGridCellAccessible::columnHeaderCells() const {
    if (!isValid())
        return {};
    auto* grid = static_cast<CGridAccessible*>(InterfaceOf(m_grid));
    return {grid->Cell(-1, columnIndex())};
}

QAccessibleInterface* CreateInterface(const QString& key, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    // Asked with each class name from the object's own up to QObject; ours answer for their own class.
    if (key == QLatin1String("CMainWindow"))
        return new CMainWindowAccessible(static_cast<QWidget*>(object));
    if (key == QLatin1String("QComboBox"))
        return new CComboBoxAccessible(static_cast<QComboBox*>(object));
    if (key == QLatin1String("CItemGrid"))
        return new CGridAccessible(static_cast<CItemGrid*>(object));
    if (key == QLatin1String("CItemGridHeader"))
        return new CGridHeaderAccessible(static_cast<CItemGridHeader*>(object));
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces() {
    QAccessible::installFactory(CreateInterface);
}

QString AccessibleNameFromCaption(const QString& caption) {
    QString name = caption.trimmed();
    while (!name.isEmpty() && IsClosingPunctuation(name.back())) {
        name.chop(1);
        name = name.trimmed();
    }
    return name;
}
