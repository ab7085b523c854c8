#pragma once

#include <QColor>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>

// The item grid of the expert and version management pages: one row per entry, a tick box in column 0
// (with a tick box in its header that the page can copy to every row), read-only text cells, one
// drop-down column for picking a version, per-cell text colours, and sorting by a column with a
// case-insensitive text compare. Rows are numbered from 0 here; the tasks number them from 1 because
// their row 0 is the header.
class CItemGrid : public QTableWidget {
    Q_OBJECT
public:
    // A copy of one row as the tasks read it.
    struct RowSnapshot {
        bool ticked = false;
        QStringList texts; // the text of every column after 0; the drop-down column gives its shown choice
    };

    explicit CItemGrid(QWidget* parent = nullptr);

    // Deletes every row and sets the header texts (column 0's is the tick box's caption), the column
    // widths and the row height. dropDownColumn is the column with a choice list, or -1.
    void Reset(const QStringList& headerTexts, const QList<int>& columnWidths, int rowHeight,
               int dropDownColumn);

    // Appends a row: the tick box, the texts of the columns after 0 (all read-only), and for the
    // drop-down column its choices with the first one shown. Returns the row's number.
    int AddRow(bool ticked, const QStringList& texts, const QStringList& choices = {});

    bool IsTicked(int row) const;
    void SetTicked(int row, bool ticked);
    void SetAllTicked(bool ticked);

    // The drop-down column's shown choice, and the choices it offers.
    QString ChosenText(int row) const;
    void SetChosenText(int row, const QString& text);
    QStringList Choices(int row) const;

    void SetCellText(int row, int column, const QString& text);
    void SetCellColour(int row, int column, const QColor& colour);
    QString CellText(int row, int column) const;
    QColor CellColour(int row, int column) const;

    RowSnapshot Snapshot(int row) const;

    bool IsHeaderTicked() const { return m_headerTicked; }
    void SetHeaderTicked(bool ticked);
    // What a click on a header cell does; the keyboard and a screen reader press the header through it.
    void ClickHeader(int column);

    // The name a screen reader reads for a row's tick box: format with the row's name (column 1's text) for
    // %1, as in "Aurora, update"; without a format, the row's name alone.
    void SetTickNameFormat(const QString& format) { m_tickNameFormat = format; }
    QString TickName(int row) const;

    // Sorts the rows by the texts of column, without regard to letter case.
    // Scrolls the given column's cell of the last row into view. Rows added within the same event are not
    // laid out yet, so the layout is brought up to date first.
    void ScrollToLastRow(int column);
    void SortByColumn(int column, bool ascending);

signals:
    // A click on a header cell. For column 0 the header tick box has already changed.
    void HeaderClicked(int column);

private:
    // The pixels column's header needs to show its caption whole (beside the tick box in column 0).
    int HeaderCaptionWidth(int column) const;
    // Widens every column whose header caption is cut, with pixels from the widest column that can spare
    // them.
    void FitHeaderCaptions();
    bool m_headerTicked = false;
    QString m_tickNameFormat;
    int m_dropDownColumn = -1;
};

// The grid's header: draws the tick box of column 0. Tab stops at the header after the grid's cells, and
// Space then presses the tick box; a click does not take the focus from where it is.
class CItemGridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CItemGridHeader(CItemGrid* grid);

    CItemGrid* Grid() const { return m_grid; }
    // Where column 0's tick box and its caption are drawn, in the header's viewport.
    QRect TickBoxSection() const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CItemGrid* m_grid;
};
