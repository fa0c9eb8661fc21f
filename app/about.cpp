/*
 * Builds the rich-text About message from the program's version and the versions of the GUI, image
 * and colour libraries it uses, and shows that message in a message box that does not block. The
 * libjpeg-turbo and libtiff versions come from header macros at build time. The Qt, libheif,
 * libpng, libwebp and Little CMS versions come from library calls at run time.
 */
#include "app/about.h"

#include <QMessageBox>
#include <QtGlobal>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffvers.h>
#include <webp/decode.h>

namespace pelmora {

namespace {

// The result starts with a space because the list item writes "libjpeg-turbo%3" with none of its
// own. A build whose jpeglib.h lacks the version macro gets an empty string, and the item shows
// only the name.
QString libjpeg_turbo_version() {
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    constexpr int number = LIBJPEG_TURBO_VERSION_NUMBER;  // major * 1000000 + minor * 1000 + patch
    // For example 3000004 gives " 3.0.4": 3000004 / 1000 % 1000 is 0 and 3000004 % 1000 is 4.
    return QString(" %1.%2.%3").arg(number / 1000000).arg(number / 1000 % 1000).arg(number % 1000);
#else
    return {};
#endif
}

// libwebp's version from its packed number (major, minor, revision a byte each).
QString webp_version() {
    const int number = WebPGetDecoderVersion();
    // For example 0x010302 shows as 1.3.2.
    return QString("%1.%2.%3").arg(number >> 16).arg(number >> 8 & 0xFF).arg(number & 0xFF);
}

}  // namespace

// All eight values go to a single multi-argument arg call, which fills %1 to %8 in one pass, so a
// % inside a version string is not read as a placeholder. The Little CMS number is divided by
// 1000.0 and printed by QString::number, so 2160 shows as 2.16.
QString about_text() {
    return QString(
               "<h3>Pelmora %1</h3>"
               "<p>Batch photo tool: converts JPEG photos and camera raw files (NEF, CR2, DNG, "
               "...), and HEIF, TIFF, PNG and WebP images, into resized JPEGs that keep their "
               "metadata.</p>"
               "<p>Pelmora is free software under the MIT licence.</p>"
               "<p>Built with:</p><ul>"
               "<li>Qt %2, under the GNU Lesser General Public License v3 (LGPL v3)</li>"
               "<li>libjpeg-turbo%3, under the IJG licence and BSD-style licences</li>"
               "<li>libheif %4, under the LGPL v3</li>"
               "<li>libtiff %5, under the libtiff licence (BSD-style)</li>"
               "<li>libpng %6, under the PNG Reference Library licence</li>"
               "<li>libwebp %7, under the BSD 3-clause licence</li>"
               "<li>Little CMS %8, under the MIT licence</li>"
               "</ul>")
        .arg(PELMORA_VERSION, qVersion(), libjpeg_turbo_version(), heif_get_version(),
             QString("%1.%2.%3")
                 .arg(TIFFLIB_MAJOR_VERSION)
                 .arg(TIFFLIB_MINOR_VERSION)
                 .arg(TIFFLIB_MICRO_VERSION),
             png_get_libpng_ver(nullptr), webp_version(),
             QString::number(cmsGetEncodedCMMversion() / 1000.0));
}

void show_about(QWidget* parent) {
    // The box is created on the heap because open() returns at once, and a box on the stack would
    // be destroyed before the user saw it.
    auto* box = new QMessageBox(QMessageBox::Information, "About Pelmora", about_text(),
                                QMessageBox::Ok, parent);
    box->setObjectName("about");
    // Rich text is forced so the h3, p and list tags are rendered rather than left to automatic
    // format detection.
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace pelmora
