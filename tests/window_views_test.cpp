// The window's views offscreen: what assistive technology hears, the
// details view with its map and its bytes, the question before a write.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "window/hex_view.h"
#include "window/map_view.h"
#include "window/u1.h"

namespace bq {
namespace {

// Builds the window's views on offscreen images and address runs, drives them with real key and
// mouse events, and checks what they then show, select or tell. The details view is tested as a
// whole: a click on its map and an entry in its address field both have to move the same hex view.
// The hex view and the map are then tested alone, on inputs that would be too large to draw row by
// row or run by run. Steps within a test build on each other, since selection, scroll position and
// focus carry over from one to the next.
constexpr auto ImageWith = test::SparseImageOf;

// Answers as a dialog the user cancelled, so the form can be built with both dialogs in place and
// no file is ever chosen.
class TNoDialog : public TFileDialog {
  public:
    bool Execute() override { return false; }
};

TEST(WindowAccessibility, EachChoiceIsHeardByItsLabelAndTheWindowIsAWindow) {
    TFormEnvironment environment;
    environment.openDialog = std::make_unique<TNoDialog>();
    environment.saveDialog = std::make_unique<TNoDialog>();
    TForm1 form(std::move(environment));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    for (const auto& [label, choice, name] : {std::tuple{form.Label3, form.ComboBox1, "New DS"},
                                              std::tuple{form.Label4, form.ComboBox2, "Format"},
                                              std::tuple{form.Label5, form.ComboBox3, "Span"}}) {
        EXPECT_EQ(label->buddy(), choice);
        EXPECT_EQ(choice->accessibleName().toStdString(), name);
        // Tied to its label: the label is what a screen reader names it
        // by (on Linux the name of a combo box is its text, by design).
        QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(choice);
        ASSERT_NE(heard, nullptr);
        bool labelled = false;
        // An interface can have several relations, so one match among them is enough.
        for (const auto& [other, relation] : heard->relations(QAccessible::Label))
            labelled |= other->object() == label;
        EXPECT_TRUE(labelled) << name;
#ifndef Q_OS_UNIX
        EXPECT_EQ(heard->text(QAccessible::Name).toStdString(), name);
#endif
    }
    // The seed's caption stays; the new labels have mnemonics, and Alt
    // with them reaches their choices.
    EXPECT_EQ(form.Label3->text(), "New DS:");
    form.show();
    form.activateWindow();
    // Mnemonics are matched as shortcuts of the active window; without this wait the Alt keys
    // below could go unheard.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(form.ComboBox2->hasFocus());
    QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(form.ComboBox3->hasFocus());
}

TEST(DetailsView, NamesTheFileOrSaysNothingIsLoadedAndFitsASmallScreen) {
    // With no image there is nothing to show bytes of, so the hex view is not created at all
    // rather than left empty.
    const std::unique_ptr<QDialog> empty = MakeDetailsView(nullptr, TDetails{});
    EXPECT_EQ(empty->windowTitle(), "Details: Nothing loaded");
    EXPECT_EQ(empty->findChild<QLabel*>("FileName")->text(), "Nothing loaded");
    EXPECT_EQ(empty->findChild<THexView*>("HexView"), nullptr);

    // 24 bytes from 0x08000000 and one at 0x90000000 give the 25 bytes of the report, in two runs
    // far apart. The details hold only the image's address, so the image is declared first and
    // outlives the view.
    const TSparseImage image =
        ImageWith({{0x08000000, "ABCDEFGHIJKLMNOPQRSTUVWX"}, {0x90000000, "z"}});
    TDetails details{
        "format: Intel HEX\nimage: 25 bytes, from 0x08000000 to 0x90000000 and "
        "a line long enough to have to wrap at the view's width when it is shown\n",
        image.Runs(),
        {},
        "/work/boards/two-banks.hex",
        &image};
    const std::unique_ptr<QDialog> view = MakeDetailsView(nullptr, details);
    EXPECT_EQ(view->windowTitle(), "Details: two-banks.hex");
    EXPECT_EQ(view->findChild<QLabel*>("FileName")->text(), "File: /work/boards/two-banks.hex");
    // 1280x800 at twice the pixels is 640x400 of the view's own: it fits,
    // with room for a title bar and a panel.
    EXPECT_LE(view->minimumSizeHint().width(), 600);
    EXPECT_LE(view->minimumSizeHint().height(), 340);
    EXPECT_LE(view->width(), 620);
    EXPECT_LE(view->height(), 380);
    // The report wraps rather than cuts.
    EXPECT_EQ(view->findChild<QPlainTextEdit*>("Report")->lineWrapMode(),
              QPlainTextEdit::WidgetWidth);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

    // A band of the map shows its bytes.
    auto* map = view->findChild<TMemoryMapView*>("MemoryMap");
    auto* hex = view->findChild<THexView*>("HexView");
    auto* tabs = view->findChild<QTabWidget*>("DetailsTabs");
    ASSERT_TRUE(map && hex && tabs);
    ASSERT_EQ(map->Layout().bands.size(), 2u);
    const TMapBand& second = map->Layout().bands[1];
    // Band positions count from the strip's left edge, 4 pixels into the widget, hence the 4 added
    // to reach the band's middle.
    QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(4 + second.left + second.width / 2, 10));
    EXPECT_EQ(map->Selected(), 1);
    EXPECT_EQ(tabs->currentIndex(), 1);
    // True only if the address's row is both where the selection starts and within the rows now
    // scrolled into view; the end, TopRow plus VisibleRows, is excluded.
    const auto inSight = [hex](int64_t address) {
        const int64_t row = hex->Rows().RowOf(address);
        return hex->SelectionFirst() == row && row >= hex->TopRow() &&
               row < hex->TopRow() + hex->VisibleRows();
    };
    EXPECT_TRUE(inSight(0x90000000));
    // Both ends of a told range are inclusive, so a single byte has the same address twice.
    EXPECT_EQ(map->Told().toStdString(), "0x90000000 to 0x90000000: 1 B");
    // Go to address; an address that is none says so.
    auto* address = view->findChild<QLineEdit*>("GoToAddress");
    // 0x08000010 is 16 bytes into the run, at the 17th letter, Q (0x51). Eight of the 24 bytes
    // remain for this row; the other eight cells show dashes, and blanks in the text column.
    address->setText("0x08000010");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_TRUE(inSight(0x08000010));
    EXPECT_EQ(hex->SelectedText().toStdString(),
              "08000010  51 52 53 54 55 56 57 58  -- -- -- -- -- -- -- --  QRSTUVWX        \n");
    address->setText("wherever");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(view->findChild<QLabel*>("GoToSaid")->text(), "not an address");
    // Rows are selected with Shift and copied as text.
    hex->setFocus();
    // Extends the selection up from the row that the last valid address chose. The refused entry
    // must have left that row selected, or the copied text would differ.
    QTest::keyClick(hex, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(hex, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "08000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n"
              "08000010  51 52 53 54 55 56 57 58  -- -- -- -- -- -- -- --  QRSTUVWX        \n");
}

TEST(DetailsView, AnyImageOpensWithRowsForWhatIsShownOnly) {
    // The top of the address space, and a gap of 2 GiB before it.
    const TSparseImage image = ImageWith({{0x7FFFFFF0, "low"}, {0xFFFFFFF0, std::string(16, 'T')}});
    THexView view(image, nullptr);
    view.resize(560, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A row for every 16 bytes of the gap would be over 134 million; a gap folded into one row
    // keeps the count at four.
    EXPECT_EQ(view.Rows().Count(), 4);
    // The last 32-bit address lies in the row that starts at 0xFFFFFFF0, so going to it selects
    // that row.
    view.GoTo(0xFFFFFFFF);
    EXPECT_EQ(view.Rows().Text(view.SelectionFirst()).substr(0, 8), "FFFFFFF0");
    // The gap row starts at the row boundary after 0x7FFFFFF0 and reaches to 0xFFFFFFF0: 16 bytes
    // short of 2 GiB, which rounds to 2.0.
    EXPECT_EQ(view.Rows().Text(2), "80000000  \u2026 2.0 GiB not written \u2026");
    EXPECT_LE(view.verticalScrollBar()->maximum(), 3);
}

TEST(MemoryMapView, HoveringNamesTheBandOrTheGapAndKeysSelect) {
    std::vector<TAddressRun> runs;
    // A hundred short runs, each starting 0x1000 after the one before, are too many for separate
    // bands at this width.
    for (int64_t i = 0; i < 100; ++i)
        runs.push_back({0x08000000 + i * 0x1000, 0x08000000 + i * 0x1000 + 0x40});
    TMemoryMapView map(runs, nullptr);
    map.resize(560, map.sizeHint().height());
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    const TMapLayout& layout = map.Layout();
    ASSERT_GE(layout.bands.size(), 2u);
    // Fewer bands than runs shows that neighbours were merged.
    ASSERT_LT(layout.bands.size(), 100u);
    // Checked before the mouse moves, as hovering replaces this summary.
    EXPECT_EQ(map.Told().toStdString(), "100 runs in " + std::to_string(layout.bands.size()) +
                                            " bands; point at one for its range");
    QTest::mouseMove(&map, QPoint(4 + layout.breaks[0].left + 1, 10));
    EXPECT_TRUE(map.Told().startsWith("not written: ")) << map.Told().toStdString();
    QTest::mouseMove(&map, QPoint(4 + layout.bands[0].left + 1, 10));
    EXPECT_TRUE(
        map.Told().startsWith(QString::number(layout.bands[0].runCount) + " runs, 0x08000000 to "))
        << map.Told().toStdString();
    // No address is negative, so -1 remaining would show that the callback never ran.
    int64_t selected = -1;
    map.onSelect = [&selected](int64_t first) { selected = first; };
    map.setFocus();
    QTest::keyClick(&map, Qt::Key_End);
    EXPECT_EQ(map.Selected(), static_cast<int>(layout.bands.size()) - 1);
    // The callback passes the band's first address, not its index.
    EXPECT_EQ(selected, layout.bands.back().first);
}

}  // namespace
}  // namespace bq
