// What "About Pelmora" says: the version, and the libraries the program is built on with
// their licences.
#pragma once

#include <QString>

class QWidget;

namespace pelmora {

QString about_text();
// Shows it without waiting for the user; the box deletes itself when closed.
void show_about(QWidget* parent);

}  // namespace pelmora
