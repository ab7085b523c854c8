/*
 * Fills an item grid with three fixed rows and checks what it stores, edits, sorts and draws. Each
 * test builds its own grid through Fill, so ticks, choices and row order don't carry over from one
 * to the next. The rows differ in letter case, tick and number of choices, which lets a test
 * recognise a row after it has moved. User actions are imitated by opening the cell editor or
 * emitting the header's and drop-down's own signals, not by mouse events.
 */
#include <QApplication>

#include "support/test_support.h"

#include "ui/item_grid.h"

#include <QComboBox>
#include <QHeaderView>
#include <QSignalSpy>

class TestItemGrid : public QObject {
    Q_OBJECT

private:
    // Three rows with names in mixed case and a version drop-down in column 3.
    void Fill(CItemGrid& grid) {
        // Reset sets up the columns and has to come before the rows. AddRow then takes the tick,
        // the texts for columns 1 and 2, and the choices, of which the first starts as the chosen
        // one; the status in column 4 stays unset.
        grid.Reset({QStringLiteral("all"), QStringLiteral("name"), QStringLiteral("path"),
                    QStringLiteral("version"), QStringLiteral("status")},
                   {125, 256, 256, 256, 256}, 26, 3);
        grid.AddRow(true, {QStringLiteral("benz"), QStringLiteral("CarDB/BENZ")},
                    {QStringLiteral("V2.0 | 2020"), QStringLiteral("V1.0 | 2019")});
        grid.AddRow(false, {QStringLiteral("Audi"), QStringLiteral("CarDB/AUDI")},
                    {QStringLiteral("V5.1 | 2021")});
        grid.AddRow(true, {QStringLiteral("BMW"), QStringLiteral("CarDB/BMW")},
                    {QStringLiteral("V3.0 | 2022")});
    }

private slots:
    void rowsHoldTicksTextsAndChoices() {
        CItemGrid grid;
        Fill(grid);
        QCOMPARE(grid.rowCount(), 3);
        QCOMPARE(grid.columnCount(), 5);
        QVERIFY(grid.IsTicked(0));
        QVERIFY(!grid.IsTicked(1));
        QCOMPARE(grid.ChosenText(0), QStringLiteral("V2.0 | 2020"));
        QCOMPARE(grid.Choices(0).size(), 2);
        // Only the tick box and the drop-down can be changed by the user.
        QVERIFY(!(grid.item(0, 1)->flags() & Qt::ItemIsEditable));
        QVERIFY(!(grid.item(0, 4)->flags() & Qt::ItemIsEditable));
        QVERIFY(grid.item(0, 3)->flags() & Qt::ItemIsEditable);
        QVERIFY(grid.item(0, 0)->flags() & Qt::ItemIsUserCheckable);

        grid.SetChosenText(0, QStringLiteral("V1.0 | 2019"));
        // A text that is not among the row's choices is ignored, so the snapshot below still holds
        // "V1.0 | 2019".
        grid.SetChosenText(0, QStringLiteral("not offered"));
        grid.SetCellText(0, 4, QStringLiteral("Downloading"));
        grid.SetCellColour(0, 4, QColor(255, 0, 0));
        const CItemGrid::RowSnapshot row = grid.Snapshot(0);
        QVERIFY(row.ticked);
        // Column 0 holds the tick and has no text here, so five columns give four texts, and
        // column 3 contributes its chosen version.
        QCOMPARE(row.texts, (QStringList{QStringLiteral("benz"), QStringLiteral("CarDB/BENZ"),
                                         QStringLiteral("V1.0 | 2019"), QStringLiteral("Downloading")}));
        QCOMPARE(grid.CellColour(0, 4), QColor(255, 0, 0));
        // A row number past the end gives an empty snapshot.
        QCOMPARE(grid.Snapshot(7).texts, QStringList());
    }

    void dropDownOffersTheRowsChoices() {
        CItemGrid grid;
        Fill(grid);
        // The columns ask for 125 + 4 * 256 = 1149 pixels, so at 1200 the version cell is in view
        // when its editor opens.
        grid.resize(1200, 300);
        grid.show();
        grid.editItem(grid.item(0, 3));
        auto* editor = grid.findChild<QComboBox*>();
        QVERIFY(editor);
        QCOMPARE(editor->count(), 2);
        QCOMPARE(editor->currentText(), QStringLiteral("V2.0 | 2020"));
        editor->setCurrentIndex(1);
        // Setting the index from code does not emit activated, which Qt keeps for a choice made by
        // the user, so the test emits it to have the new choice taken over.
        emit editor->activated(1);
        QTRY_COMPARE(grid.ChosenText(0), QStringLiteral("V1.0 | 2019"));
    }

    void sortingIgnoresLetterCaseAndKeepsRowsTogether() {
        CItemGrid grid;
        Fill(grid);
        grid.SortByColumn(1, false);
        // Descending without regard to case gives BMW, benz, Audi. Comparing by character code
        // would put the lower-case "benz" first.
        QCOMPARE(grid.CellText(0, 1), QStringLiteral("BMW"));
        QCOMPARE(grid.CellText(1, 1), QStringLiteral("benz"));
        QCOMPARE(grid.CellText(2, 1), QStringLiteral("Audi"));
        grid.SortByColumn(1, true);
        QCOMPARE(grid.CellText(0, 1), QStringLiteral("Audi"));
        // Audi is the unticked row with a single version, so these checks show that tick and
        // choices moved along with the name; the two choices now in row 1 belong to benz.
        QVERIFY(!grid.IsTicked(0));
        QCOMPARE(grid.ChosenText(0), QStringLiteral("V5.1 | 2021"));
        QCOMPARE(grid.Choices(1).size(), 2);
    }

    void headerClicksAreReported() {
        CItemGrid grid;
        Fill(grid);
        QSignalSpy clicks(&grid, &CItemGrid::HeaderClicked);
        emit grid.horizontalHeader()->sectionClicked(0);
        QVERIFY(grid.IsHeaderTicked());
        emit grid.horizontalHeader()->sectionClicked(2);
        // A click on another column is reported too but leaves the header's tick alone.
        QVERIFY(grid.IsHeaderTicked());
        QCOMPARE(clicks.size(), 2);
        QCOMPARE(clicks[1][0].toInt(), 2);
        // Row 1 was filled unticked, so its tick can come from this call alone.
        grid.SetAllTicked(grid.IsHeaderTicked());
        QVERIFY(grid.IsTicked(1));
    }

    // Column 0's header shows its tick box and its caption, and the box follows the header's tick.
    void headerDrawsItsTickBox() {
        CItemGrid grid;
        Fill(grid);
        grid.resize(800, 200);
        grid.show();
        QHeaderView* header = grid.horizontalHeader();
        const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
        // Each call renders the section afresh, so the images before and after the change can be
        // compared without waiting for a repaint.
        const auto drawn = [&] { return header->viewport()->grab(section).toImage(); };
        const QImage clear = drawn();
        QSet<QRgb> colours;
        for (int x = 0; x < clear.width(); ++x)
            colours.insert(clear.pixel(x, clear.height() / 2));
        // The pixels come from one line across the middle of the section, which should cross both
        // the box and the caption. A blank section would give hardly more than its background
        // colour.
        QVERIFY(colours.size() > 3);
        grid.SetHeaderTicked(true);
        QVERIFY(drawn() != clear);
    }
};

ZELKA_GUI_TEST_MAIN(TestItemGrid)
#include "test_item_grid.moc"
