// What start-up works out before the main window exists: instance, display scale and
// single-file mode. The settings folder comes from support/settings_folder.h.
#pragma once

#include <QString>
#include <QStringList>

#include "app/main_window.h"

namespace pelmora {

constexpr const char* kWindowTitle = "Pelmora v" PELMORA_VERSION;
constexpr int kWindowWidth = 860;
constexpr int kWindowHeight = 620;
constexpr int kSingleFileWindowHeight = 520;
constexpr int kBasePanelHeight = 260;
constexpr int kCommandLineLimit = 1016;  // characters kept from the command line

// Logical pixels per inch / 96, with large screens scaled up only part of the way.
double display_scale_for(double logical_dpi);
int panel_height_for(double display_scale);

// The file named on the command line (one pair of surrounding quotes removed), or empty when
// the text does not name a file that can be read.
QString single_file_from_command_line(const QString& text);

// Instance check, logger, settings and single-file mode, in this order; returns what the main
// window is built from. `arguments` are the command line after the program name.
WindowOptions start_up(const QStringList& arguments, double logical_dpi);

}  // namespace pelmora
