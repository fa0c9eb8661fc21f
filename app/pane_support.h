// What the folder tree and the file list share: the desktop's icons, and how a pane looks
// while it is refilled.
#pragma once

#include <QApplication>
#include <QFileIconProvider>
#include <QWidget>

namespace pelmora {

inline const QFileIconProvider& icon_provider() {
    static const QFileIconProvider provider;
    return provider;
}

// Busy cursor and frozen drawing while a pane is refilled.
class RefillGuard {
public:
    explicit RefillGuard(QWidget* widget) : widget_(widget) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        widget_->setUpdatesEnabled(false);
    }
    ~RefillGuard() {
        widget_->setUpdatesEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    RefillGuard(const RefillGuard&) = delete;
    RefillGuard& operator=(const RefillGuard&) = delete;

private:
    QWidget* widget_;
};

}  // namespace pelmora
