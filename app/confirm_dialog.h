// The two small dialogs of a run: the overwrite question and the error message.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace pelmora {

// Results of the overwrite question: its buttons' ids; default and cancel end the dialog with
// their own ids.
constexpr int kDialogDefault = 1;
constexpr int kDialogCancel = 2;
constexpr int kDialogYes = 2313;
constexpr int kDialogAlways = 2314;
constexpr int kDialogNo = 2315;
constexpr int kDialogNoToAll = 2317;  // keep this and every later existing output of the run
constexpr int kDialogClosed = 2318;   // closed by its frame: keep this output and stop the run

class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString& question, const QString& path, QWidget* owner);

    // Ends the dialog as if the button with this id had been pressed.
    void answer(int id) { done(id); }

protected:
    void reject() override { done(kDialogCancel); }
    void closeEvent(QCloseEvent* event) override;
};

// "Ouch!": shows the current error text with an OK button.
class MessageDialog : public QDialog {
    Q_OBJECT
public:
    MessageDialog(const QString& text, QWidget* owner);
};

}  // namespace pelmora
