// The 3D view's page process as the tests start it: the program's own, with every profile it
// makes sending the map library's loader to the test's loopback server and blocking anything
// else that would leave the machine. Blocked addresses are appended to a file for the test.
#include <QFile>
#include <QLoggingCategory>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include "map3d/Map3DPage.h"

namespace {

class LoopbackInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    LoopbackInterceptor(QUrl loader, QString outsideLog, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , _loader(std::move(loader))
        , _outsideLog(std::move(outsideLog)) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == u"data" || scheme == u"about" || scheme == u"blob" || scheme == u"qrc") {
            return;
        }
        if (url.host() == u"127.0.0.1" || url.host() == u"localhost") {
            return;
        }
        if (scheme == u"https" && url.host() == u"maps.googleapis.com" && url.path() == u"/maps/api/js") {
            QUrl to = _loader;
            to.setQuery(url.query(QUrl::FullyEncoded));
            info.redirect(to);
            return;
        }
        QFile log(_outsideLog);
        if (log.open(QIODevice::Append)) {
            log.write(url.toString().toUtf8() + '\n');
        }
        info.block(true);
    }

private:
    QUrl _loader;
    QString _outsideLog;
};

} // namespace

int main(int argc, char** argv) {
    // Every level of the page's console, should any of it reach Qt's log: the test checks that
    // none of it carries the key.
    QLoggingCategory::setFilterRules(QStringLiteral("js.*=true"));
    const QUrl loader(QString::fromUtf8(qgetenv("VL_TEST_LOADER_URL")));
    const QString outsideLog = QString::fromUtf8(qgetenv("VL_TEST_OUTSIDE_LOG"));
    return vl::runMap3DPage(argc, argv, [&](QWebEngineProfile* profile) {
        profile->setUrlRequestInterceptor(new LoopbackInterceptor(loader, outsideLog, profile));
    });
}
