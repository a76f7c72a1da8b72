#include "system/PlausibleAnalytics.h"

#include <nlohmann/json.hpp>

#include "support/BuildConfig.h"
#include "support/Http.h"

namespace vl {

using namespace std::chrono_literals;

PlausibleAnalytics::PlausibleAnalytics(Clock& clock, QUrl endpoint)
    : _clock(clock)
    , _endpoint(std::move(endpoint)) {}

PlausibleAnalytics& PlausibleAnalytics::instance() {
    static PlausibleAnalytics analytics(Clock::system(), defaultEndpoint());
    return analytics;
}

QUrl PlausibleAnalytics::defaultEndpoint() {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QString::fromUtf8(build::analyticsHost));
    url.setPort(9093);
    url.setPath(QStringLiteral("/api/event"));
    return url;
}

QCoro::Task<void> PlausibleAnalytics::pageview() {
    co_await _send(eventPayload());
}

QCoro::Task<void> PlausibleAnalytics::event(QString name) {
    co_await _send(eventPayload(name));
}

Json PlausibleAnalytics::eventPayload(const QString& name) {
    Json body = Json::object();
    body["name"] = name.toStdString();
    body["domain"] = "vistaloom";
    // The events carry no page of their own; one fixed address groups them in the reports.
    body["url"] = "https://vistaloom.example/home";
    return body;
}

QCoro::Task<void> PlausibleAnalytics::_send(Json body) {
    try {
        HttpRequest request;
        request.method = "POST";
        request.url = _endpoint;
        request.headers.emplaceBack("content-type", "text/plain; charset=utf-8");
        request.body = writeJson(body);
        request.connectTimeout = 2s;
        request.headTimeout = 5s;
        // The answer, whatever its status, is read to its end and dropped.
        co_await httpFetch(_clock, std::move(request));
    } catch (...) {
        // An event that cannot be delivered is lost; usage counts are not worth bothering anyone.
    }
}

} // namespace vl
