#include "app/file_icon_view.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "app/file_list.h"
#include "app/file_name_wrap.h"
#include "app/thumbnails.h"

namespace pelmora {

namespace {

constexpr int kSmallIconSide = 16;
constexpr int kIconSpacing = 6;  // around large icons, and above the first row
constexpr int kListSpacing = 2;
constexpr int kSmallCellPadding = 16;  // icon gap and a little air before the next column

}  // namespace

IconCaptionDelegate::IconCaptionDelegate(QListView* view)
    : QStyledItemDelegate(view), view_(view) {}

void IconCaptionDelegate::initStyleOption(QStyleOptionViewItem* option,
                                          const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The base takes the picture's own size: a wide thumbnail would lift its caption.
    option->decorationSize = view_->iconSize();
}

QStringList IconCaptionDelegate::caption_lines(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    return wrap_file_name(text, width, [&metrics](QStringView piece) {
        return metrics.horizontalAdvance(piece.toString());
    });
}

int IconCaptionDelegate::caption_width(int cell_width) { return cell_width - 2 * kPadding; }

QSize IconCaptionDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const QSize icon = view_->iconSize();
    const int width = icon.width() + 6 * kPadding;
    // A long name makes its cell taller: names are never cut.
    const QString name = index.data().toString();
    const auto lines = std::max<qsizetype>(
        kCaptionLines, caption_lines(name, option.font, caption_width(width)).size());
    const int line = QFontMetrics(option.font).lineSpacing();
    return {width, icon.height() + static_cast<int>(lines) * line + 3 * kPadding};
}

void IconCaptionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear();  // drawn below, wrapped as the style would not
    item.rect.adjust(0, kPadding, 0, 0);
    QStyle* style = view_->style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, view_);
    const int top = item.rect.top() + item.decorationSize.height() + kPadding;
    const QRect caption(option.rect.left() + kPadding, top, caption_width(option.rect.width()),
                        option.rect.bottom() - top);
    const bool selected = option.state & QStyle::State_Selected;
    const QStringList lines = caption_lines(text, option.font, caption.width());
    const int line_height = QFontMetrics(option.font).lineSpacing();
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    if (selected) {
        const int height = static_cast<int>(lines.size()) * line_height;
        painter->fillRect(caption.adjusted(0, 0, 0, height - caption.height()),
                          option.palette.brush(QPalette::Highlight));
    }
    int y = caption.top();
    for (QString line : lines) {
        while (line.endsWith(u' ')) line.chop(1);  // centred on what shows
        // An extension wider than the caption still shows whole.
        painter->drawText(QRect(caption.left(), y, caption.width(), line_height),
                          Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, line);
        y += line_height;
    }
    painter->restore();
}

FileIconView::FileIconView(FileList* details, QWidget* parent)
    : QListView(parent),
      caption_delegate_(new IconCaptionDelegate(this)),
      plain_delegate_(new QStyledItemDelegate(this)) {
    setModel(details->file_model());
    setSelectionModel(details->selectionModel());
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    // Once per burst of changes: a run's outputs come in one row at a time.
    auto refit_soon = [this] {
        if (refit_pending_) return;
        refit_pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                refit_pending_ = false;
                fit_grid_to_names();
            },
            Qt::QueuedConnection);
    };
    connect(model(), &QAbstractItemModel::modelReset, this, refit_soon);
    connect(model(), &QAbstractItemModel::layoutChanged, this, refit_soon);
    connect(model(), &QAbstractItemModel::rowsInserted, this, refit_soon);
}

void FileIconView::show_mode(pelmora::ViewMode mode) {
    mode_ = mode;
    const bool large = mode == pelmora::ViewMode::kLargeIcons;
    setItemDelegate(large ? static_cast<QAbstractItemDelegate*>(caption_delegate_)
                          : plain_delegate_);
    setViewMode(large ? QListView::IconMode : QListView::ListMode);
    setFlow(mode == pelmora::ViewMode::kList ? QListView::TopToBottom : QListView::LeftToRight);
    const int side = large ? kThumbnailSide : kSmallIconSide;
    setIconSize(QSize(side, side));
    // Names are never cut to fit a cell: large icons wrap them (a long name makes its cell
    // taller), the other modes size the cells by the names.
    setWordWrap(false);
    setUniformItemSizes(false);
    setSpacing(large ? kIconSpacing : kListSpacing);
    setMovement(QListView::Static);
    // Large icons need no grid: every cell has the delegate's size, and the spacing (which a
    // grid would cancel) keeps the first row off the top edge.
    setGridSize(QSize());
    fit_grid_to_names();
}

void FileIconView::fit_grid_to_names() {
    if (mode_ != pelmora::ViewMode::kSmallIcons) return;
    int widest = 0;
    const QFontMetrics metrics(font());
    for (int row = 0; row < model()->rowCount(); ++row)
        widest =
            std::max(widest, metrics.horizontalAdvance(model()->index(row, 0).data().toString()));
    const int width = kSmallIconSide + widest + kSmallCellPadding;
    setGridSize(QSize(width, std::max(kSmallIconSide, metrics.height()) + kListSpacing * 2));
}

}  // namespace pelmora
