#pragma once

#include <cstdio>
#include <functional>

#include <QObject>
#include <QPointer>

class QWebEngineProfile;
class QWebEngineView;

namespace vl {

// The web side of the 3D view, in a process of its own: one web view in a frameless native
// window that the program embeds, one off-the-record profile that lives exactly as long as its
// page, and the page's `vlm` channel. It follows the commands of Map3DProtocol.h and writes its
// events to `events`.
class Map3DPage final : public QObject {
    Q_OBJECT
public:
    // Called with every profile the process makes, before any page uses it.
    using ProfileSetup = std::function<void(QWebEngineProfile*)>;

    Map3DPage(std::FILE* events, ProfileSetup setup);
    ~Map3DPage() override;

    void command(const QByteArray& line);

private:
    void _send(const QByteArray& line);

    std::FILE* _events;
    QWebEngineProfile* _profile = nullptr;
    QWebEngineView* _view = nullptr;
};

// The page process's whole life: the web engine's start, the commands read from standard input
// until "quit" or its end, then the page and its profile gone before the engine stops.
int runMap3DPage(int argc, char** argv, const Map3DPage::ProfileSetup& setup);

} // namespace vl
