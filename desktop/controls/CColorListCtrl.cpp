/*
 * A tree widget shown as a flat list whose rows keep caller-chosen colours. The delegate paints
 * each cell in normal or selected colours. drawRow stretches the selection fill across the whole
 * viewport. ApplyPalette copies the colours into the palette for the areas neither of them draws.
 * Each colour setter stores its value and then reapplies the palette.
 */
#include "desktop/controls/CColorListCtrl.h"

#include <QPainter>

// Draws every cell itself, so the rows keep the list's colours whatever the
// style would give them.
class CColorListCtrl::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CColorListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        // save and restore keep this cell's pen and font from leaking into the next cell's
        // painting.
        p->save();
        p->fillRect(option.rect, selected ? m_list->SelectedBkColor() : m_list->GetTextBkColor());
        p->setPen(selected ? m_list->SelectedTextColor() : m_list->GetTextColor());
        p->setFont(option.font);
        // The text is inset by kTextMargin on both sides and elided on the right to fit. In a
        // 100-pixel cell with a margin of 4, up to 92 pixels of text show.
        const QRect r = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
        const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, r.width());
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        p->restore();
    }

private:
    CColorListCtrl* m_list;
};

// The header is parented to the list and installed first. ApplyPalette runs last, so the palette
// matches the starting colour members.
CColorListCtrl::CColorListCtrl(QWidget* parent) : QTreeWidget(parent), m_header(new CColorHeaderCtrl(this)) {
    setHeader(m_header);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setItemDelegate(new Delegate(this));
    ApplyPalette();
}

void CColorListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The fill runs from x=0 to the viewport's right edge before the base drawing. Gaps and the
    // space past the last column then show the selection colour too.
    if (selectionModel() && selectionModel()->isSelected(index)) {
        QRect row = option.rect;
        row.setLeft(0);
        row.setRight(viewport()->width() - 1);
        painter->fillRect(row, SelectedBkColor());
    }
    QTreeWidget::drawRow(painter, option, index);
}

void CColorListCtrl::SetBkColor(const QColor& colour) {
    m_bk = colour;
    ApplyPalette();
}

void CColorListCtrl::SetTextBkColor(const QColor& colour) {
    m_textBk = colour;
    ApplyPalette();
}

void CColorListCtrl::SetTextColor(const QColor& colour) {
    m_text = colour;
    ApplyPalette();
}

void CColorListCtrl::ApplyPalette() {
    // The palette serves what the delegate does not draw: the empty area and
    // the editor of a row's label. Active and inactive alike, so that the
    // selection shows without the focus too.
    QPalette pal = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(g, QPalette::Base, m_bk);
        pal.setColor(g, QPalette::AlternateBase, m_textBk);
        pal.setColor(g, QPalette::Text, m_text);
        pal.setColor(g, QPalette::Highlight, SelectedBkColor());
        pal.setColor(g, QPalette::HighlightedText, SelectedTextColor());
    }
    setPalette(pal);
    // The delegate reads the colours when it paints, so this repaint shows a new colour at once.
    viewport()->update();
}
