#include "app/about.h"

#include <QMessageBox>
#include <QtGlobal>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace pelmora {

namespace {

QString libjpeg_turbo_version() {
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    constexpr int number = LIBJPEG_TURBO_VERSION_NUMBER;  // major * 1000000 + minor * 1000 + patch
    return QString(" %1.%2.%3").arg(number / 1000000).arg(number / 1000 % 1000).arg(number % 1000);
#else
    return {};
#endif
}

}  // namespace

QString about_text() {
    return QString(
               "<h3>Pelmora %1</h3>"
               "<p>Batch photo tool: converts JPEG photos and camera raw files (NEF, CR2, DNG, "
               "...) into resized JPEGs that keep their metadata.</p>"
               "<p>Pelmora is free software under the MIT licence.</p>"
               "<p>Built with:</p><ul>"
               "<li>Qt %2, under the GNU Lesser General Public License v3 (LGPL v3)</li>"
               "<li>libjpeg-turbo%3, under the IJG licence and BSD-style licences</li>"
               "</ul>")
        .arg(PELMORA_VERSION, qVersion(), libjpeg_turbo_version());
}

void show_about(QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Information, "About Pelmora", about_text(),
                                QMessageBox::Ok, parent);
    box->setObjectName("about");
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace pelmora
