/*
 * Draws address runs as bands on a horizontal bar and turns pointer and key input into a selected
 * band. LayOut builds FLayout from FRuns, the widget's width and its font; painting, hit tests and
 * texts then read that one layout. Its positions count from the bar's left edge, so painting adds
 * BarLeft() and the mouse handlers subtract it. The selection and the two hover fields are indices
 * into FLayout, -1 for none, and have to be checked again whenever it is rebuilt. Clicks and keys
 * both end in Select, which repaints and then calls onSelect.
 */
#include "window/map_view.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "window/dialogs.h"

namespace bq {

namespace {

constexpr int kBarTop = 4;
constexpr int kBarHeight = 22;

// The band and the break at INDEX, which the caller has found to be one.
const TMapBand& Band(const TMapLayout& layout, int index) {
    return layout.bands[static_cast<size_t>(index)];
}
const TMapBreak& Break(const TMapLayout& layout, int index) {
    return layout.breaks[static_cast<size_t>(index)];
}

}  // namespace

TMemoryMapView::TMemoryMapView(std::vector<TAddressRun> runs, QWidget* parent)
    : QWidget(parent), FRuns(std::move(runs)) {
    // Without tracking, Qt sends move events only while a button is held, and hovering would mark
    // nothing.
    setMouseTracking(true);
    // Focus by Tab as well as by click, since the arrow keys arrive only with the focus.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Memory map");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    LayOut();
}

QSize TMemoryMapView::sizeHint() const {
    const int line = fontMetrics().height();
    // Two lines of text lie under the bar: the bands' addresses and the line from Told. With a
    // line of 15 pixels the height is 4 + 22 + 30 + 8 = 64.
    return {560, kBarTop + kBarHeight + 2 * line + 8};
}

QSize TMemoryMapView::minimumSizeHint() const {
    return {240, sizeHint().height()};
}

void TMemoryMapView::LayOut() {
    const QFontMetrics metrics = fontMetrics();
    // The bar leaves BarLeft() free on both sides: a widget 560 wide lays out 552 pixels.
    FLayout = LayOutMap(FRuns, width() - 2 * BarLeft(), [&metrics](std::string_view text) {
        return metrics.horizontalAdvance(FromBytes(text));
    });
    // The selection is kept by index, and dropped where the new layout has no such band; Band does
    // not check its index.
    if (FSelected >= static_cast<int>(FLayout.bands.size())) FSelected = -1;
    // What lay under the pointer may have moved, so hovering starts afresh with the next mouse
    // move.
    FHoveredBand = FHoveredBreak = -1;
}

void TMemoryMapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

QString TMemoryMapView::Told() const {
    return FromBytes(MapLine(FLayout, FRuns.size(), FHoveredBand, FHoveredBreak, FSelected));
}

void TMemoryMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette colours = palette();
    const QRect bar(BarLeft(), kBarTop, width() - 2 * BarLeft(), kBarHeight);
    painter.fillRect(bar, colours.color(QPalette::Base));
    painter.setPen(colours.color(QPalette::Mid));
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    const int line = fontMetrics().height();
    painter.setPen(colours.color(QPalette::WindowText));
    for (size_t i = 0; i < FLayout.bands.size(); ++i) {
        const TMapBand& band = FLayout.bands[i];
        const QRect box(bar.left() + band.left, bar.top(), band.width, bar.height());
        const bool marked = static_cast<int>(i) == FSelected || static_cast<int>(i) == FHoveredBand;
        // A pixel between neighbouring bands keeps them apart.
        painter.fillRect(box.adjusted(1, 1, -1, -1),
                         colours.color(marked ? QPalette::Dark : QPalette::Highlight));
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(box, Qt::AlignCenter, FromBytes(BandCountLabel(band)));
        painter.setPen(colours.color(QPalette::WindowText));
        // QRect::bottom() is the last row inside: for a bar at 4 with height 22 it is 25, so the
        // addresses start at 27.
        painter.drawText(QRect(box.left() + 2, bar.bottom() + 2, band.width, line),
                         Qt::AlignLeft | Qt::AlignVCenter, FromBytes(BandAddressLabel(band)));
    }
    // A break: two zigzags across the bar, the gap's size between them.
    for (const TMapBreak& gap : FLayout.breaks) {
        // Drawn after the bands and two pixels beyond the bar above and below, so that the
        // window's colour cuts through the bar's frame too.
        const QRect box(bar.left() + gap.left, bar.top() - 2, gap.width, bar.height() + 4);
        painter.fillRect(box, colours.color(QPalette::Window));
        painter.setPen(QPen(colours.color(QPalette::WindowText), 1));
        for (const int x : {box.left() + 3, box.right() - 3}) {
            QPainterPath zigzag(QPointF(x, box.top()));
            // Each segment goes 3 pixels down, ending in turn 3 right and 3 left of x. From 2 to a
            // bottom of 27 that makes nine segments, the last ending at 29.
            for (int y = box.top(), step = 0; y < box.bottom(); y += 3, ++step)
                zigzag.lineTo(x + (step % 2 == 0 ? 3 : -3), y + 3);
            painter.drawPath(zigzag);
        }
        painter.setPen(colours.color(QPalette::WindowText));
        painter.drawText(box, Qt::AlignCenter, FromBytes(gap.label));
    }
    painter.drawText(QRect(bar.left(), bar.bottom() + 2 + line, bar.width(), line),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(Told(), Qt::ElideRight, bar.width()));
    // The dotted frame shows where the keys act, so it needs both the focus and a selection.
    if (hasFocus() && FSelected >= 0) {
        const TMapBand& band = Band(FLayout, FSelected);
        painter.setPen(QPen(colours.color(QPalette::WindowText), 1, Qt::DotLine));
        painter.drawRect(
            QRect(bar.left() + band.left, bar.top(), band.width - 1, bar.height() - 1));
    }
}

void TMemoryMapView::mouseMoveEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x()) - BarLeft();
    // A band takes precedence: the break is looked up only where no band is hit, so at most one of
    // the two is hovered.
    const int band = BandAt(FLayout, x), gap = band >= 0 ? -1 : BreakAt(FLayout, x);
    // Moves within the same band or break change nothing that is drawn, and cause no repaint.
    if (band != FHoveredBand || gap != FHoveredBreak) {
        FHoveredBand = band;
        FHoveredBreak = gap;
        update();
    }
}

void TMemoryMapView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    FHoveredBand = FHoveredBreak = -1;
    update();
}

void TMemoryMapView::Select(int band) {
    // A click beside the bands or a step that finds none ends here, and the earlier selection
    // stays.
    if (band < 0 || band >= static_cast<int>(FLayout.bands.size())) return;
    FSelected = band;
    update();
    // Called last, so that a handler asking Selected() gets the new band. It is called again when
    // the same band is chosen twice; an unset onSelect is skipped, as calling an empty
    // std::function throws.
    if (onSelect) onSelect(Band(FLayout, band).first);
}

void TMemoryMapView::mousePressEvent(QMouseEvent* event) {
    Select(BandAt(FLayout, static_cast<int>(event->position().x()) - BarLeft()));
}

void TMemoryMapView::keyPressEvent(QKeyEvent* event) {
    // FSelected may still be -1 here; whatever index comes back passes through the range check in
    // Select.
    const auto step = [this](TBandStep to) { Select(SteppedBand(FLayout, FSelected, to)); };
    switch (event->key()) {
        case Qt::Key_Left:
            return step(TBandStep::Previous);
        case Qt::Key_Right:
            return step(TBandStep::Next);
        case Qt::Key_Home:
            return step(TBandStep::First);
        case Qt::Key_End:
            return step(TBandStep::Last);
        default:
            // Other keys go to the base class, which leaves them to the parent, such as Escape in
            // a dialog.
            QWidget::keyPressEvent(event);
    }
}

bool TMemoryMapView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The hit test needs the position within the widget, while showText takes the one on the
        // screen.
        const int x = help->pos().x() - BarLeft();
        const int band = BandAt(FLayout, x), gap = BreakAt(FLayout, x);
        if (band >= 0)
            QToolTip::showText(help->globalPos(), FromBytes(BandRange(Band(FLayout, band))), this);
        else if (gap >= 0)
            QToolTip::showText(help->globalPos(), FromBytes(BreakRange(Break(FLayout, gap))), this);
        else
            QToolTip::hideText();
        // Handled here in all three cases, so QWidget does not go on to show a tooltip of its own.
        return true;
    }
    return QWidget::event(event);
}

}  // namespace bq
