/*
 * Works out what the main window is built from, before that window exists. start_up() takes the
 * instance lock and points the logger and settings at their files. It then derives the panel
 * height from the screen's DPI and single-file mode from the joined command line.
 */
#include "app/startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/app_settings.h"
#include "app/folder_view.h"
#include "support/elog/elog.h"
#include "support/instance_lock.h"
#include "support/settings_folder.h"

namespace pelmora {

double display_scale_for(double logical_dpi) {
    // Example: 192 dpi gives 2.0, cut down to (2.0 - 1) / 1.5 + 1 ≈ 1.67, so the panel becomes 433
    // pixels high; 72 dpi gives 0.75, raised to 1.0.
    double scale = logical_dpi / 96.0;
    if (scale < 1.0) return 1.0;
    if (scale > 1.0) scale = (scale - 1.0) / 1.5 + 1.0;
    return scale;
}

int panel_height_for(double display_scale) {
    if (display_scale > 1.0) return static_cast<int>(kBasePanelHeight * display_scale);
    return kBasePanelHeight;
}

QString single_file_from_command_line(const QString& text) {
    if (text.isEmpty()) return {};
    QString path = text.startsWith('"') ? text.mid(1) : text;
    // The path is truncated before the closing quote is looked for, so a trailing quote goes only
    // when it lies within the kept characters. The file must also open for reading, not just
    // exist.
    path.truncate(kCommandLineLimit);
    if (path.endsWith('"')) path.chop(1);
    QFileInfo info(path);
    if (!info.isFile()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return path;
}

WindowOptions start_up(const QStringList& arguments, double logical_dpi) {
    // Held for the life of the process; a second instance runs without logging.
    static const InstanceLock instance(instance_lock_path());
    set_another_instance(instance.another_instance());
    set_log_file(log_file_path().c_str());
    load_settings(QString::fromStdString(settings_file_path()));

    WindowOptions options;
    options.panel_height = panel_height_for(display_scale_for(logical_dpi));
    options.single_file_path = single_file_from_command_line(arguments.join(' '));
    if (!options.single_file_path.isEmpty()) {
        log_format("Process only file(%s)\n", 0, 0,
                   options.single_file_path.toLocal8Bit().constData());
    }
    options.home = QDir::homePath();
    options.mounts = FolderView::system_mount_points();
    return options;
}

}  // namespace pelmora
