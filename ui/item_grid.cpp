#include "ui/item_grid.h"

#include "ui/accessibility.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

namespace {

// Cells compare by their text without regard to letter case, so sorting by a column matches how the
// names are read on the card.
class CGridItem : public QTableWidgetItem {
public:
    explicit CGridItem(const QString& text = QString()) : QTableWidgetItem(text) {}
    bool operator<(const QTableWidgetItem& other) const override {
        // Digits compare as characters too, so "10.0" sorts before "9.0". Tick cells have no text
        // and all compare equal.
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};

constexpr int kChoicesRole = Qt::UserRole + 1;

// Column 0's header: its tick box stands this far from the section's edge, and its caption as far again from
// the tick box.
constexpr int kHeaderTickBoxInset = 4;

// Edits the drop-down column with a combo box that offers the cell's choices and nothing else.
class CChoiceDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* editor = new QComboBox(parent);
        editor->addItems(index.data(kChoicesRole).toStringList());
        // The box opens as soon as its cell is current: a screen reader names it after its column.
        editor->setAccessibleName(
            AccessibleNameFromCaption(index.model()->headerData(index.column(), Qt::Horizontal).toString()));
        // A pick takes effect at once, as a drop-down list does.
        connect(editor, &QComboBox::activated, this, [this, editor] {
            emit const_cast<CChoiceDelegate*>(this)->commitData(editor);
            emit const_cast<CChoiceDelegate*>(this)->closeEditor(editor);
        });
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->setCurrentIndex(combo->findText(index.data(Qt::DisplayRole).toString()));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::DisplayRole);
    }
};

} // namespace

CItemGrid::CItemGrid(QWidget* parent) : QTableWidget(parent) {
    setHorizontalHeader(new CItemGridHeader(this));
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::NoSelection);
    // Tab leaves the grid for the next control; the arrow keys move between its cells.
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::DoubleClicked);
    setItemDelegate(new QStyledItemDelegate(this));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CItemGrid::ClickHeader);
}

void CItemGrid::Reset(const QStringList& headerTexts, const QList<int>& columnWidths, int rowHeight,
                      int dropDownColumn) {
    clear();
    setRowCount(0);
    setColumnCount(int(headerTexts.size()));
    setHorizontalHeaderLabels(headerTexts);
    for (int column = 0; column < columnWidths.size() && column < columnCount(); ++column)
        setColumnWidth(column, columnWidths[column]);
    // Needs both the captions and the widths set above, since it compares the one with the other.
    FitHeaderCaptions();
    verticalHeader()->setDefaultSectionSize(rowHeight);
    // The former drop-down column goes back to the grid's general delegate; otherwise it would
    // keep offering a combo box after the column has moved.
    if (m_dropDownColumn >= 0)
        setItemDelegateForColumn(m_dropDownColumn, nullptr);
    m_dropDownColumn = dropDownColumn;
    if (dropDownColumn >= 0)
        setItemDelegateForColumn(dropDownColumn, new CChoiceDelegate(this));
}

int CItemGrid::AddRow(bool ticked, const QStringList& texts, const QStringList& choices) {
    const int row = rowCount();
    insertRow(row);
    auto* tick = new CGridItem();
    tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    tick->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    setItem(row, 0, tick);
    for (int column = 1; column < columnCount(); ++column) {
        // Texts start at column 1, and the drop-down column uses up a place as well. With the
        // drop-down in column 3, texts[2] is replaced by the first choice and texts[3] lands in
        // column 4. Missing texts give empty cells.
        auto* cell = new CGridItem(column - 1 < texts.size() ? texts[column - 1] : QString());
        if (column == m_dropDownColumn) {
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            cell->setData(kChoicesRole, choices);
            cell->setText(choices.isEmpty() ? QString() : choices.first());
        } else {
            cell->setFlags(Qt::ItemIsEnabled);
        }
        setItem(row, column, cell);
    }
    return row;
}

bool CItemGrid::IsTicked(int row) const {
    const QTableWidgetItem* tick = item(row, 0);
    return tick && tick->checkState() == Qt::Checked;
}

void CItemGrid::SetTicked(int row, bool ticked) {
    if (QTableWidgetItem* tick = item(row, 0))
        tick->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void CItemGrid::SetAllTicked(bool ticked) {
    for (int row = 0; row < rowCount(); ++row)
        SetTicked(row, ticked);
}

QString CItemGrid::ChosenText(int row) const {
    return m_dropDownColumn >= 0 ? CellText(row, m_dropDownColumn) : QString();
}

void CItemGrid::SetChosenText(int row, const QString& text) {
    // A text the row does not offer is ignored and the shown choice stays; the match is
    // case-sensitive.
    if (m_dropDownColumn >= 0 && Choices(row).contains(text))
        SetCellText(row, m_dropDownColumn, text);
}

QStringList CItemGrid::Choices(int row) const {
    const QTableWidgetItem* cell = m_dropDownColumn >= 0 ? item(row, m_dropDownColumn) : nullptr;
    return cell ? cell->data(kChoicesRole).toStringList() : QStringList();
}

void CItemGrid::SetCellText(int row, int column, const QString& text) {
    if (QTableWidgetItem* cell = item(row, column))
        cell->setText(text);
}

void CItemGrid::SetCellColour(int row, int column, const QColor& colour) {
    if (QTableWidgetItem* cell = item(row, column))
        cell->setForeground(colour);
}

QString CItemGrid::CellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

QColor CItemGrid::CellColour(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    // A cell never given a colour reports the default brush's black, while a missing cell reports
    // an invalid colour.
    return cell ? cell->foreground().color() : QColor();
}

CItemGrid::RowSnapshot CItemGrid::Snapshot(int row) const {
    RowSnapshot snapshot;
    // A row outside the grid yields an unticked snapshot with no texts, so callers must check
    // before indexing. Otherwise texts[0] is column 1.
    if (row < 0 || row >= rowCount())
        return snapshot;
    snapshot.ticked = IsTicked(row);
    for (int column = 1; column < columnCount(); ++column)
        snapshot.texts << CellText(row, column);
    return snapshot;
}

void CItemGrid::SetHeaderTicked(bool ticked) {
    m_headerTicked = ticked;
    horizontalHeader()->viewport()->update();
}

void CItemGrid::ScrollToLastRow(int column) {
    updateGeometries();
    if (QTableWidgetItem* cell = item(rowCount() - 1, column))
        scrollToItem(cell);
}

void CItemGrid::SortByColumn(int column, bool ascending) {
    // Sorts once and moves whole rows, so row numbers held from before may now mean other entries.
    // Rows added later stay at the end.
    sortItems(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

int CItemGrid::HeaderCaptionWidth(int column) const {
    const QHeaderView* header = horizontalHeader();
    const QString caption = model()->headerData(column, Qt::Horizontal).toString();
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int tickBox = column == 0 ? style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, header) +
                                          2 * kHeaderTickBoxInset
                                    : 0;
    // With a margin of 4 and an indicator 13 wide, column 0 needs its caption's width plus 8 plus
    // 21.
    return QFontMetrics(header->font()).horizontalAdvance(caption) + 2 * margin + tickBox;
}

void CItemGrid::FitHeaderCaptions() {
    for (int column = 0; column < columnCount(); ++column) {
        const int lacking = HeaderCaptionWidth(column) - columnWidth(column);
        if (lacking <= 0)
            continue;
        int widest = -1;
        for (int other = 0; other < columnCount(); ++other) {
            if (other != column && (widest < 0 || columnWidth(other) > columnWidth(widest)))
                widest = other;
        }
        // The donor must keep room for its own caption, so a column that fits is never cut to help
        // another. Widths 40, 200, 100 with needs 60, 80, 70 become 60, 180, 100: the total stays
        // the same. If the widest column cannot spare the pixels, the caption stays cut.
        if (widest < 0 || columnWidth(widest) - lacking < HeaderCaptionWidth(widest))
            continue;
        setColumnWidth(widest, columnWidth(widest) - lacking);
        setColumnWidth(column, columnWidth(column) + lacking);
    }
}

void CItemGrid::ClickHeader(int column) {
    if (column == 0)
        SetHeaderTicked(!m_headerTicked);
    emit HeaderClicked(column);
}

QString CItemGrid::TickName(int row) const {
    const QString name = CellText(row, 1);
    return m_tickNameFormat.isEmpty() ? name : m_tickNameFormat.arg(name);
}

CItemGridHeader::CItemGridHeader(CItemGrid* grid) : QHeaderView(Qt::Horizontal, grid), m_grid(grid) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    setFocusPolicy(Qt::TabFocus);
}

QRect CItemGridHeader::TickBoxSection() const {
    return QRect(sectionViewportPosition(0), 0, sectionSize(0), height());
}

void CItemGridHeader::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) {
        m_grid->ClickHeader(0);
        event->accept();
        return;
    }
    QHeaderView::keyPressEvent(event);
}

void CItemGridHeader::focusInEvent(QFocusEvent* event) {
    QHeaderView::focusInEvent(event);
    viewport()->update();
}

void CItemGridHeader::focusOutEvent(QFocusEvent* event) {
    QHeaderView::focusOutEvent(event);
    viewport()->update();
}

void CItemGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (logicalIndex != 0) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // Column 0's header is a tick box with its caption beside it.
    QStyleOptionHeader section;
    initStyleOptionForIndex(&section, logicalIndex);
    section.rect = rect;
    const QString caption = section.text;
    section.text.clear();
    // The header control puts back the clip region it found, and an unclipped painter's region is empty:
    // without the saved state everything drawn after it would be clipped away.
    painter->save();
    style()->drawControl(QStyle::CE_Header, &section, painter, this);
    painter->restore();
    const int side = style()->pixelMetric(QStyle::PM_IndicatorWidth);
    QStyleOptionButton box;
    box.rect = QRect(rect.left() + kHeaderTickBoxInset, rect.center().y() - side / 2, side, side);
    box.state = QStyle::State_Enabled | (m_grid->IsHeaderTicked() ? QStyle::State_On : QStyle::State_Off);
    const QRect captionArea = rect.adjusted(side + 2 * kHeaderTickBoxInset, 0, 0, 0);
    painter->drawText(captionArea, Qt::AlignVCenter | Qt::AlignLeft, caption);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter);
    if (!hasFocus())
        return;
    // The focus frame goes round the tick box and its caption, as a check box shows it.
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    const QRect captionBounds =
        painter->fontMetrics().boundingRect(captionArea, Qt::AlignVCenter | Qt::AlignLeft, caption);
    focus.rect =
        box.rect.united(captionBounds).adjusted(-2, -2, 2, 2).intersected(rect.adjusted(1, 1, -1, -1));
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
}
