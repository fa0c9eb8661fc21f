// The two small dialogs of a run: the overwrite question and the error message.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace pelmora {

// Answers of the overwrite question; default and cancel end the dialog with their own ids.
constexpr int kAnswerDefault = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 2313;
constexpr int kAnswerAlways = 2314;
constexpr int kAnswerNo = 2315;

constexpr const char* kOverwriteQuestion =
    "WARNING: File already exists, do you want to overwrite it?";

class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString& question, const QString& path, QWidget* owner);

    // Ends the dialog as if the button with this id had been pressed.
    void answer(int id) { done(id); }

protected:
    void reject() override { done(kAnswerCancel); }
};

// "Ouch!": shows the current error text with an OK button.
class MessageDialog : public QDialog {
    Q_OBJECT
public:
    MessageDialog(const QString& text, QWidget* owner);
};

}  // namespace pelmora
