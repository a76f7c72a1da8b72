/*
 * Each static member forwards its arguments unchanged to one ComfyUiService helper or coroutine,
 * so tests can check template filling, template lookup and reading, upload naming, workflow
 * loading and queue lookup one at a time.
 */
#pragma once

#include "ai/ComfyUiService.h"

namespace vl {

// Reaches the client's private steps, which the application never calls on their own.
struct ComfyUiServiceProbe {
    using Values = ComfyUiService::TemplateValues;
    static Json apply(const Json& t, const Values& v) { return ComfyUiService::_applyTemplate(t, v); }
    static QStringList places(const QString& cwd, const QString& exe) {
        return ComfyUiService::_templatePlaces(cwd, exe);
    }
    static QString read(const QStringList& places) { return ComfyUiService::_readTemplateText(places); }
    static QString uploadName(const Clock& c) { return ComfyUiService::_uploadName(c); }
    static QCoro::Task<Json> load(ComfyUiService& s) { return s._loadWorkflow(); }
    static QCoro::Task<int> queuePosition(ComfyUiService& s, QString id) {
        return s._queuePosition(std::move(id));
    }
};

} // namespace vl
