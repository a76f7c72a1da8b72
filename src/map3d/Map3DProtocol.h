#pragma once

#include <initializer_list>

#include <QByteArray>
#include <QList>
#include <QString>

namespace vl::map3d {

// The 3D view and its web page process talk in lines: a word, then its texts, each in base64,
// separated by single spaces. Base64 keeps every text on its line whatever it holds.
//
// To the page process: "load <html> <base url>", "blank", "run <script>", "show", "quit".
// From it: "window <native window id>", "message <text>", "failed <reason>".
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

// The line without its line break.
inline Line decodeLine(const QByteArray& line) {
    const QList<QByteArray> parts = line.trimmed().split(' ');
    Line decoded;
    decoded.word = parts.value(0);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        decoded.texts.append(QString::fromUtf8(QByteArray::fromBase64(parts[i])));
    }
    return decoded;
}

} // namespace vl::map3d
