// A stand-in for the 3D view's page process that says what a test tells it to, in the page
// process's own line format, and otherwise waits for its standard input to end.
//
// VL_STANDIN picks what it prints:
//   print     the bytes of VL_STANDIN_OUTPUT as they are
//   endless   "message " and then base64 letters without end (until it is ended)
//   longest   a "message" line exactly as long as a line may be, its text holding "ready"
//   longer    that line with one byte more
//   window    a native window of its own, named in a "window" line VL_STANDIN_TIMES times
// VL_STANDIN_EXIT set: it ends once it has printed; with its window, once told to show it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include "map3d/Map3DProtocol.h"

namespace {

void print(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// "message " and a text whose base64 fills the rest of a line of `length` bytes.
QByteArray messageLine(qsizetype length) {
    const QByteArray word = "message ";
    // Base64 writes 4 letters for every 3 bytes.
    const qsizetype letters = (length - word.size()) / 4 * 4;
    const QByteArray text = QByteArray("ready").leftJustified(letters / 4 * 3, 'x');
    QByteArray line = word + text.toBase64();
    // What base64 cannot fill, trailing spaces do: a line is trimmed when read, so they add no
    // text.
    line += QByteArray(length - line.size(), ' ');
    return line + '\n';
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray mode = qgetenv("VL_STANDIN");
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<QWindow> window;
    if (mode == "print") {
        print(qgetenv("VL_STANDIN_OUTPUT"));
    } else if (mode == "endless") {
        print("message ");
        const QByteArray letters(64 * 1024, 'A');
        for (;;) {
            print(letters);
        }
    } else if (mode == "longest" || mode == "longer") {
        print(messageLine(mode == "longest" ? vl::map3d::lineLimit : vl::map3d::lineLimit + 1));
    } else if (mode == "window") {
        app = std::make_unique<QGuiApplication>(argc, argv);
        window = std::make_unique<QWindow>();
        const QByteArray line =
            "window " + QByteArray::number(static_cast<qulonglong>(window->winId())).toBase64() + '\n';
        for (int i = qEnvironmentVariableIntValue("VL_STANDIN_TIMES"); i > 0; --i) {
            print(line);
        }
    } else {
        return 2;
    }
    const bool exits = qEnvironmentVariableIsSet("VL_STANDIN_EXIT");
    if (exits && !window) {
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (exits && line == "show") {
            return 0;
        }
    }
    return 0;
}
