// The hex view as a Qt widget: only the rows in sight are made, from the
// form's THexRows, so that any image opens at once and memory follows the
// runs. Rows can be selected (mouse, Shift and the arrow keys) and copied
// as text; the view is read-only.
#pragma once

#include <QAbstractScrollArea>
#include <memory>

#include "window/hex_rows.h"

namespace bq {

class THexView : public QAbstractScrollArea {
  public:
    // IMAGE must outlive the view and stay as it is.
    THexView(const TSparseImage& image, QWidget* parent);

    const THexRows& Rows() const { return FRows; }
    // Scrolls ADDRESS's row to the top and selects it.
    void GoTo(int64_t address);
    int64_t TopRow() const;
    // The rows selected, first to last; -1 for none.
    int64_t SelectionFirst() const { return std::min(FAnchor, FCurrent); }
    int64_t SelectionLast() const { return std::max(FAnchor, FCurrent); }
    // The selection as text, as Ctrl+C copies it; at most kCopiedRows rows.
    QString SelectedText() const;
    static constexpr int64_t kCopiedRows = THexRows::kCopiedRows;
    int VisibleRows() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int RowHeight() const;
    void UpdateScrollRange();
    void MoveTo(int64_t row, bool extend);
    int64_t RowAt(int y) const;

    THexRows FRows;
    int64_t FAnchor = -1;
    int64_t FCurrent = -1;
};

}  // namespace bq
