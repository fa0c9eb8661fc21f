// The file list in the icon and list view modes: the same rows and selection as the details
// view, laid out as icons with their names.
#pragma once

#include <QListView>
#include <QStringList>
#include <QStyledItemDelegate>

namespace pelmora {

class FileList;

// The list's view modes, with the command ids of the view menus.
enum class ViewMode { kLargeIcons = 32820, kSmallIcons = 32821, kList = 32822, kDetails = 32823 };

// Large icons: every picture or type icon in the same square, so captions line up, and the
// name wrapped under it at its word breaks, whole, its extension never split.
class IconCaptionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCaptionLines = 3;  // room kept under every icon; longer names add lines
    static constexpr int kPadding = 4;

    explicit IconCaptionDelegate(QListView* view);
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The caption's lines for this width; together they are the whole name.
    static QStringList caption_lines(const QString& text, const QFont& font, int width);
    // The room for the caption in a cell.
    static int caption_width(int cell_width);

private:
    QListView* view_;
};

// The list in the icon and list view modes; same rows and selection as the details view.
class FileIconView : public QListView {
    Q_OBJECT
public:
    explicit FileIconView(FileList* details, QWidget* parent = nullptr);
    // Lays the names out for the mode: wrapped under large icons, on one line otherwise.
    void show_mode(pelmora::ViewMode mode);

private:
    // Small icons stand in columns as wide as the longest name, as file managers show them.
    void fit_grid_to_names();
    pelmora::ViewMode mode_ = pelmora::ViewMode::kDetails;
    bool refit_pending_ = false;
    IconCaptionDelegate* caption_delegate_;
    QStyledItemDelegate* plain_delegate_;
};

}  // namespace pelmora
