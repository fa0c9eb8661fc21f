/*
 * Builds the overwrite question and the error message box. ConfirmDialog shows the question, the
 * path (selectable with the mouse) and four buttons, each of which ends the dialog with its own
 * id. Escape ends it with kDialogCancel, and closing it by the frame ends it with kDialogClosed.
 * MessageDialog is a modal box that shows a text and closes with OK.
 */
#include "app/confirm_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmora {

namespace {

struct ButtonRow {
    const char* caption;
    int id;
};
constexpr ButtonRow kConfirmButtons[] = {{"&Yes", kDialogYes},
                                         {"&Always", kDialogAlways},
                                         {"&No", kDialogNo},
                                         {"No to a&ll", kDialogNoToAll}};

}  // namespace

// The frame shows only the title and the close button, because CustomizeWindowHint drops the other
// frame buttons.
ConfirmDialog::ConfirmDialog(const QString& question, const QString& path, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    setWindowTitle("Confirmation Needed");
    auto* layout = new QVBoxLayout(this);
    auto* question_label = new QLabel(question, this);
    question_label->setObjectName("question");
    auto* path_label = new QLabel(path, this);
    path_label->setObjectName("path");
    path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(question_label);
    layout->addWidget(path_label);
    auto* buttons = new QHBoxLayout;
    for (const ButtonRow& row : kConfirmButtons) {
        auto* button = new QPushButton(row.caption, this);
        // The buttons are not auto-default, so Enter does not answer with whichever button has
        // focus.
        button->setAutoDefault(false);
        const int id = row.id;
        connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
}

// done() hides the dialog, so a close that arrives after an answer keeps that answer.
void ConfirmDialog::closeEvent(QCloseEvent* event) {
    // Closing the question is not "No" for one file: the user wants the run to end.
    if (isVisible()) done(kDialogClosed);
    event->accept();
}

MessageDialog::MessageDialog(const QString& text, QWidget* owner) : QDialog(owner) {
    setWindowTitle("Ouch!");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setObjectName("message");
    layout->addWidget(label);
    auto* ok = new QPushButton("OK", this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
}

}  // namespace pelmora
