// The memory map as a Qt widget: the form's layout of bands and breaks,
// drawn in the widget's font and scaled with the screen's pixels; hovering
// a band or break names it, a click or the arrow keys select a band.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "window/map_layout.h"

namespace bq {

class TMemoryMapView : public QWidget {
  public:
    TMemoryMapView(std::vector<TAddressRun> runs, QWidget* parent);

    // Told the first address of a band the user selects.
    std::function<void(int64_t address)> onSelect;

    const TMapLayout& Layout() const { return FLayout; }
    int Selected() const { return FSelected; }
    void Select(int band);
    // What the line under the map says now: the band hovered or selected.
    QString Told() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void LayOut();
    int BarLeft() const { return 4; }

    std::vector<TAddressRun> FRuns;
    TMapLayout FLayout;
    int FSelected = -1;
    int FHoveredBand = -1;
    int FHoveredBreak = -1;
};

}  // namespace bq
