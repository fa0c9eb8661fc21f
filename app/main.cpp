// Pelmora: batch photo tool. Start-up, the main window and the event loop.
#include <QApplication>
#include <QScreen>

#include "app/main_window.h"
#include "app/startup.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(PELMORA_APP_ID);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    const pelmora::WindowOptions options =
        pelmora::start_up(arguments, app.primaryScreen()->logicalDotsPerInch());

    pelmora::MainWindow window(options);
    window.show();
    // Once the window is up, open the last processed folder and set the button caption.
    QMetaObject::invokeMethod(&window, &pelmora::MainWindow::select_last_processed_folder,
                              Qt::QueuedConnection);
    return app.exec();
}
