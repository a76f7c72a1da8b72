#pragma once

#include <initializer_list>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>

namespace vl::map3d {

// The 3D view and its web page process talk in lines: a word, then its texts, each in base64,
// separated by single spaces. Base64 keeps every text on its line whatever it holds.
//
// To the page process: "load <html> <base url>", "blank", "run <script>", "show", "quit".
// From it: "window <native window id>", "message <text>", "failed <reason>".
// The longest line the page process may print, without its line end. Its longest message is a
// few words; a page that goes past this has lost its way, and the program's memory is not its to
// fill.
inline constexpr qsizetype lineLimit = 1 << 20;

inline QByteArray encodeLine(const QByteArray& word, std::initializer_list<QString> texts = {}) {
    QByteArray line = word;
    for (const QString& text : texts) {
        line += ' ';
        line += text.toUtf8().toBase64();
    }
    line += '\n';
    return line;
}

struct Line {
    QByteArray word;
    QList<QString> texts;
};

// The line without its line break; none when a text is not base64 or not UTF-8, which neither
// side ever writes: such a line comes from a peer that lost its way.
inline std::optional<Line> decodeLine(QByteArrayView line) {
    const QList<QByteArray> parts = line.trimmed().toByteArray().split(' ');
    Line decoded;
    decoded.word = parts.value(0);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray::FromBase64Result bytes =
            QByteArray::fromBase64Encoding(parts[i], QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes) {
            return std::nullopt;
        }
        // Stateless, so a sequence cut short at the text's end counts as an error too.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(*bytes);
        if (utf8.hasError()) {
            return std::nullopt;
        }
        decoded.texts.append(std::move(text));
    }
    return decoded;
}

} // namespace vl::map3d
