#pragma once

#include <QByteArray>
#include <QString>

#include "support/ScriptedHttpServer.h"

namespace vl::test {

// The publisher's download folder as the update service sees it: "/dl/" is the folder's page,
// "/dl/updates.json" the manifest, "/dl/<file>" an installer. Unscripted paths answer 404.
class FakeUpdateSite {
public:
    ScriptedHttpServer server;

    QString baseUrl() const { return server.url(QStringLiteral("/dl")).toString(); }

    void manifest(ScriptedResponse r) { server.route("/dl/updates.json", std::move(r)); }
    void manifest(QByteArray json) { manifest(ScriptedResponse::json(std::move(json))); }
    void page(ScriptedResponse r) { server.route("/dl/", std::move(r)); }
    void page(QByteArray html) { page(ScriptedResponse::ok(std::move(html), "text/html")); }
    void file(const QByteArray& name, ScriptedResponse r) { server.route("/dl/" + name, std::move(r)); }

    int manifestRequests() const { return server.count("/dl/updates.json"); }
    int pageRequests() const { return server.count("/dl/"); }
};

} // namespace vl::test
