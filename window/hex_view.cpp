/*
 * Draws the rows in sight and keeps a selection of whole rows. The vertical scroll bar counts
 * rows, so its value is the top row, while the horizontal one counts pixels. FAnchor is the end of
 * the selection that stays put and FCurrent the end that moves; both are -1 until a row is chosen.
 * Mouse and movement keys go through MoveTo, which clamps the row, updates both ends and scrolls
 * the row into sight.
 */
#include "window/hex_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "window/dialogs.h"

namespace bq {

namespace {

constexpr int kMargin = 4;

}  // namespace

THexView::THexView(const TSparseImage& image, QWidget* parent)
    : QAbstractScrollArea(parent), FRows(image) {
    // The columns line up only in a fixed-width font, and the row width is measured as that many
    // zeros. It is set before UpdateScrollRange, which measures with it.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Bytes");
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    UpdateScrollRange();
}

int THexView::RowHeight() const {
    return fontMetrics().lineSpacing();
}

int THexView::VisibleRows() const {
    // At least 1, so that paging still moves in a view too low for a whole row.
    return std::max(1, (viewport()->height() - kMargin) / RowHeight());
}

QSize THexView::sizeHint() const {
    // A whole row across, and a dozen of them.
    const int row =
        fontMetrics().horizontalAdvance(QString(THexRows::kRowCharacters, '0')) + 2 * kMargin;
    return {row + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), 12 * RowHeight()};
}

void THexView::UpdateScrollRange() {
    // Rows of a 4 GiB image are 2^28 at most: within the scroll bar's int.
    const int64_t last = std::max<int64_t>(0, FRows.Count() - VisibleRows());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<int64_t>(last, INT32_MAX)));
    verticalScrollBar()->setPageStep(VisibleRows());
    verticalScrollBar()->setSingleStep(1);
    const int rowWidth =
        fontMetrics().horizontalAdvance(QString(THexRows::kRowCharacters, '0')) + 2 * kMargin;
    horizontalScrollBar()->setRange(0, std::max(0, rowWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    // A row gone to before the view had its size stays in sight.
    if (FCurrent >= 0 && (FCurrent < TopRow() || FCurrent >= TopRow() + VisibleRows()))
        verticalScrollBar()->setValue(static_cast<int>(FCurrent));
}

void THexView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Both ranges and page steps depend on the viewport's size.
    UpdateScrollRange();
}

int64_t THexView::TopRow() const {
    return verticalScrollBar()->value();
}

void THexView::GoTo(int64_t address) {
    const int64_t row = FRows.RowOf(address);
    // RowOf answers 0 even when there are no rows, so that case is told apart here.
    FAnchor = FCurrent = FRows.Count() == 0 ? -1 : row;
    // The range has to be up to date first, since setValue clamps to it. A row on the last page
    // therefore stays below the top: of 100 rows with 20 visible, row 95 shows with row 80 at the
    // top.
    UpdateScrollRange();
    verticalScrollBar()->setValue(static_cast<int>(row));
    // Setting the value the scroll bar already has repaints nothing, but the selection may have
    // changed.
    viewport()->update();
}

// Inverts the placement in paintEvent, with the same kMargin / 2 offset. A y above the rows gives
// the top row, one below them at most the last row, and -1 comes out when there are no rows, which
// MoveTo ignores.
int64_t THexView::RowAt(int y) const {
    const int64_t row = TopRow() + std::max(0, y - kMargin / 2) / RowHeight();
    return std::min(row, FRows.Count() - 1);
}

void THexView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette colours = palette();
    painter.fillRect(viewport()->rect(), colours.color(QPalette::Base));
    const int height = RowHeight();
    const int left = kMargin - horizontalScrollBar()->value();
    const int64_t first = TopRow();
    // One row more than fits whole, for the one cut off at the bottom edge.
    const int64_t last = std::min(FRows.Count(), first + VisibleRows() + 1);
    for (int64_t row = first; row < last; ++row) {
        const int y = kMargin / 2 + static_cast<int>(row - first) * height;
        const bool selected = FAnchor >= 0 && row >= SelectionFirst() && row <= SelectionLast();
        if (selected)
            painter.fillRect(QRect(0, y, viewport()->width(), height),
                             colours.color(QPalette::Highlight));
        const bool gap = FRows.Row(row).gap;
        painter.setPen(colours.color(selected ? QPalette::HighlightedText
                                     : gap    ? QPalette::PlaceholderText
                                              : QPalette::Text));
        painter.drawText(QRect(left, y, viewport()->width() * 4, height),
                         Qt::AlignLeft | Qt::AlignVCenter, FromBytes(FRows.Text(row)));
    }
}

void THexView::MoveTo(int64_t row, bool extend) {
    if (FRows.Count() == 0) return;
    // Callers may pass rows out of range, such as -1 for Up on the first row.
    row = std::clamp<int64_t>(row, 0, FRows.Count() - 1);
    FCurrent = row;
    // A plain move collapses the selection to the row; an extending one keeps the anchor, so from
    // row 5 to row 8 it selects 5 to 8.
    if (!extend || FAnchor < 0) FAnchor = row;
    // Scrolls only as far as needed: with 20 rows visible from 0, row 25 puts row 6 at the top.
    if (row < TopRow())
        verticalScrollBar()->setValue(static_cast<int>(row));
    else if (row >= TopRow() + VisibleRows())
        verticalScrollBar()->setValue(static_cast<int>(row - VisibleRows() + 1));
    viewport()->update();
}

void THexView::mousePressEvent(QMouseEvent* event) {
    setFocus();
    MoveTo(RowAt(static_cast<int>(event->position().y())), event->modifiers() & Qt::ShiftModifier);
}

void THexView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging extends from the anchor that the press set.
    if (event->buttons() & Qt::LeftButton)
        MoveTo(RowAt(static_cast<int>(event->position().y())), true);
}

QString THexView::SelectedText() const {
    if (FAnchor < 0) return {};
    // Counts from the selection's first row, whichever end moved: rows 0 to 99999 are cut to 0 to
    // 65535.
    const int64_t last = std::min(SelectionLast(), SelectionFirst() + kCopiedRows - 1);
    return FromBytes(FRows.Text(SelectionFirst(), last));
}

void THexView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(SelectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        // Sets the ends directly, as MoveTo would scroll to the last row.
        FAnchor = 0;
        FCurrent = FRows.Count() - 1;
        viewport()->update();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // When the current row has been scrolled off above, keys start from the top row in sight:
    // current 3 with top 50 makes Down go to 51.
    const int64_t current = std::max<int64_t>(FCurrent, TopRow());
    switch (event->key()) {
        case Qt::Key_Up:
            return MoveTo(current - 1, extend);
        case Qt::Key_Down:
            // With no row chosen yet, Down takes the top row itself instead of skipping it.
            return MoveTo(FCurrent < 0 ? TopRow() : current + 1, extend);
        case Qt::Key_PageUp:
            return MoveTo(current - VisibleRows(), extend);
        case Qt::Key_PageDown:
            return MoveTo(current + VisibleRows(), extend);
        case Qt::Key_Home:
            return MoveTo(0, extend);
        case Qt::Key_End:
            return MoveTo(FRows.Count() - 1, extend);
        default:
            // Keys not handled here keep the base class's behaviour.
            QAbstractScrollArea::keyPressEvent(event);
    }
}

}  // namespace bq
