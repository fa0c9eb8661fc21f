#include "app/file_name_wrap.h"

#include <vector>

namespace pelmora {

namespace {

bool breaks_after(QChar c) { return c == u'_' || c == u'-' || c == u' '; }

// Where the extension starts, or the name's length when it has none (".bashrc" has none).
qsizetype extension_start(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && dot + 1 < name.size() ? dot : name.size();
}

// The pieces between break opportunities; the extension is the last piece.
std::vector<QStringView> break_pieces(const QString& name) {
    std::vector<QStringView> pieces;
    const qsizetype extension = extension_start(name);
    qsizetype start = 0;
    for (qsizetype i = 0; i < extension; ++i) {
        if (breaks_after(name[i]) || i + 1 == extension) {
            pieces.push_back(QStringView(name).mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (extension < name.size()) pieces.push_back(QStringView(name).mid(extension));
    return pieces;
}

// Trailing spaces take no room: the line ends there.
int line_width(QStringView line, const TextWidth& text_width) {
    while (line.endsWith(u' ')) line.chop(1);
    return text_width(line);
}

// How many characters of `word` fit on a line, at least one (never half a surrogate pair).
qsizetype fitting_prefix(QStringView word, int width, const TextWidth& text_width) {
    qsizetype fit = 0;
    for (qsizetype end = 1; end <= word.size(); ++end) {
        if (end < word.size() && word[end].isLowSurrogate()) continue;
        if (fit > 0 && line_width(word.first(end), text_width) > width) break;
        fit = end;
    }
    return fit;
}

}  // namespace

QStringList wrap_file_name(const QString& name, int width, const TextWidth& text_width) {
    const QStringView all(name);
    const bool has_extension = extension_start(name) < name.size();
    const std::vector<QStringView> pieces = break_pieces(name);
    QStringList lines;
    qsizetype start = 0, end = 0;  // the line being filled
    for (size_t i = 0; i < pieces.size(); ++i) {
        QStringView piece = pieces[i];
        const qsizetype piece_end = end + piece.size();
        if (line_width(all.sliced(start, piece_end - start), text_width) <= width) {
            end = piece_end;
            continue;
        }
        if (end > start) lines << all.sliced(start, end - start).toString();
        start = end;
        // Only a word too wide for a line of its own is broken inside; an extension never is.
        const bool extension = has_extension && i + 1 == pieces.size();
        while (!extension && line_width(piece, text_width) > width) {
            const qsizetype fit = fitting_prefix(piece, width, text_width);
            if (fit == piece.size()) break;  // one character wider than the line
            lines << piece.first(fit).toString();
            piece = piece.sliced(fit);
            start += fit;
        }
        end = piece_end;
    }
    if (end > start || lines.isEmpty()) lines << all.sliced(start, end - start).toString();
    return lines;
}

}  // namespace pelmora
