/*
 * Runs one picture job against a ComfyUI server over HTTP, and probes such a server for the
 * settings. generate goes in a fixed order: _upload sends the input file as a multipart form,
 * _loadWorkflow supplies the template (read once, then served from the workflow member),
 * _applyTemplate fills its placeholders, and _queue submits it. _waitForOutput then alternates
 * _pollHistory and _queuePosition until an image is listed or the timeout passes, and _download
 * checks the picture and writes it whole. The JSON helpers turn any unexpected answer shape into a
 * FormatError through shapeError. testConnection tries the stats endpoint, then the queue, and
 * yields a short text or nothing.
 */
#include "ai/ComfyUiService.h"

#include <exception>
#include <limits>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "ai/DefaultWorkflow.h"
#include "core/utils/PictureCheck.h"
#include "support/AtomicFile.h"
#include "support/Errors.h"
#include "support/Http.h"

namespace vl {

using namespace std::chrono_literals;

namespace {

// The path is tried as given and joined to each folder in _templatePlaces; the first readable
// UTF-8 copy wins over the built-in default.
const QString kAssetPath = QStringLiteral("assets/workflows/i2i_qwen_image_2.1.json");
// The packaged-assets folder inside "data" beside the executable, shared with the host program.
const QString kPackagedAssets = QStringLiteral("app_assets");
const QString kPrompt =
    QStringLiteral("enhance this photograph, sharp natural detail, extend the scene seamlessly to "
                   "fill the entire frame, no text, no watermark");

// A server that takes the connection and then says nothing would otherwise hold the job, and the
// wallpaper waiting for it, for ever. Only silence counts: a slow upload of a big picture goes on.
constexpr Duration kTransferSilence = 120s;
// The whole-response limit for each history and queue request; _pollHistory treats running into it
// as "no result yet", so it costs one round, not the job.
constexpr Duration kPollLimit = 10s;
// A result picture is kept in memory until it is written whole.
constexpr qint64 kMaxPictureBytes = 64 * 1024 * 1024;
// The deadline is checked only before each round, so a round begun just before it can run on for
// up to 10 s of history, 10 s of queue and this 2 s pause.
constexpr Duration kPollPause = 2s;
// Each of the two probes in testConnection gets this much for its whole answer, so a silent
// address is given up on after about 8 s.
constexpr Duration kTestLimit = 4s;

// Caps the polling deadline, so a start time plus a huge timeout cannot overflow.
constexpr qint64 kMaxMs = std::numeric_limits<qint64>::max();

// A base URL from the settings file may end in "/"; "host//prompt" is not the server's endpoint.
QString joinUrl(QString base, const QString& path) {
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + path;
}

// The settings accept any number of minutes; a huge one must mean "never", not wrap around.
std::chrono::microseconds saturatingMicros(Duration d) {
    using Micros = std::chrono::microseconds;
    // The cast multiplies the millisecond count by 1000; any count above the limit divided by 1000
    // would overflow, so the result saturates to the largest microsecond value instead.
    if (d.count() > Micros::max().count() / 1000) {
        return Micros::max();
    }
    return std::chrono::duration_cast<Micros>(d);
}

// Encodes like a query component in a browser form: unreserved characters stay, a space becomes
// "+", everything else is percent-encoded as UTF-8.
QByteArray queryComponent(const QString& value) {
    // Works on the UTF-8 bytes one at a time: "a b/é" becomes "a+b%2F%C3%A9", and a byte such as
    // 0x0A is padded to "%0A".
    QByteArray out;
    for (const char c : value.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            QByteArray("-_.!~*'()").contains(c)) {
            out.append(c);
        } else if (u == ' ') {
            out.append('+');
        } else {
            out.append('%').append(QByteArray::number(u, 16).rightJustified(2, '0').toUpper());
        }
    }
    return out;
}

// Every answer-shape problem becomes this one FormatError with a common prefix; _queuePosition,
// describeStats and testConnection swallow it, and the other job steps pass it on.
[[noreturn]] void shapeError(const QString& what) {
    throw FormatError(QStringLiteral("Unexpected answer from ComfyUI: %1").arg(what));
}

const Json& requireObject(const Json& value, const QString& what) {
    if (!value.is_object()) {
        shapeError(what + QStringLiteral(" is not an object"));
    }
    return value;
}

// Null fails too, so a caller that reads a member with value(name, Json()) gets this error when
// the member is missing, rather than an empty text.
QString requireText(const Json& value, const QString& what) {
    if (!value.is_string()) {
        shapeError(what + QStringLiteral(" is not a text"));
    }
    return QString::fromStdString(value.get<std::string>());
}

// The member, or nullptr when it is missing or null (the server leaves out what it has not got).
const Json* present(const Json& object, const char* name) {
    // A missing member and an explicit null are treated alike, so an optional member needs only
    // one check.
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// An error detail as the user should read it: texts as they are, anything else as JSON.
QString detailText(const Json& details, const char* name) {
    // A text detail comes back bare, a number 3 as "3", and an object as its JSON text; a missing
    // or null member gives an empty text.
    const Json* value = present(details, name);
    if (value == nullptr) {
        return {};
    }
    return value->is_string() ? QString::fromStdString(value->get<std::string>())
                              : QString::fromUtf8(writeJson(*value));
}

// Waiting for a whole response within a limit: an answer that trickles in ends at the limit
// like one that never starts, and the exchange with it.
QCoro::Task<HttpResponse> fetchWithin(Clock& clock, HttpRequest request, Duration limit) {
    request.headTimeout = limit;
    request.stallTimeout = limit;
    request.totalTimeout = limit;
    co_return co_await httpFetch(clock, std::move(request));
}

// With only a version text V the result reads "Connected (vV)"; a version and a device name are
// joined with " - ", and a stats object with neither gives the plain text.
QString describeStats(const QByteArray& body) {
    try {
        const Json stats = decodeJson(body);
        requireObject(stats, QStringLiteral("system stats"));
        QStringList parts;
        if (const Json* system = present(stats, "system")) {
            requireObject(*system, QStringLiteral("\"system\""));
            if (const Json* version = present(*system, "comfyui_version")) {
                parts << QStringLiteral("v") + requireText(*version, QStringLiteral("version"));
            }
        }
        if (const Json* devices = present(stats, "devices")) {
            if (!devices->is_array()) {
                shapeError(QStringLiteral("\"devices\" is not a list"));
            }
            // Only the first device is described, and only when it is an object; a list of
            // non-objects adds nothing rather than failing.
            if (!devices->empty() && devices->front().is_object()) {
                if (const Json* name = present(devices->front(), "name")) {
                    // "cuda:0 NVIDIA GeForce RTX 4090 : cudaMallocAsync" reads best as its card name.
                    static const QRegularExpression tail(QStringLiteral("\\s*:.*"),
                                                         QRegularExpression::UseUnicodePropertiesOption);
                    parts << requireText(*name, QStringLiteral("device name")).remove(tail);
                }
            }
        }
        if (parts.isEmpty()) {
            return QStringLiteral("Connected successfully");
        }
        return QStringLiteral("Connected (") + parts.join(QStringLiteral(" - ")) + QStringLiteral(")");
    } catch (...) {
        // It answered; only its self-description is unusable.
        return QStringLiteral("Connected successfully");
    }
}

// A TemplateValue holds either a text or a whole number; the number is written in decimal, so a
// seed of 42 fills in as "42".
QString valueText(const ComfyUiService::TemplateValue& value) {
    if (const auto* text = std::get_if<QString>(&value)) {
        return *text;
    }
    return QString::number(std::get<qint64>(value));
}

// Replaces every placeholder for every key in one string, then retypes the result: with width
// 1920, "{width}" becomes the number 1920, while "img_{width}.png" stays the text "img_1920.png".
Json fillText(const std::string& original, const ComfyUiService::TemplateValues& values) {
    QString text = QString::fromStdString(original);
    bool changed = false;
    for (const auto& [key, value] : values) {
        const QString filling = valueText(value);
        // The double-brace form first, so "{{seed}}" leaves no braces behind.
        for (const QString& pattern : {QStringLiteral("{{") + key + QStringLiteral("}}"),
                                       QStringLiteral("{") + key + QStringLiteral("}")}) {
            if (text.contains(pattern)) {
                text.replace(pattern, filling);
                changed = true;
            }
        }
    }
    // A string with no placeholder comes back untouched, so a literal "1920" in the template stays
    // a text; only filled strings are retyped.
    if (!changed) {
        return original;
    }
    // A filled "{width}" must reach the server as the number its node expects.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString trimmed = text.trimmed();
    // An integer too big for qlonglong fails toLongLong and falls through to the decimal case:
    // "99999999999999999999" reaches the server as the double 1e20.
    if (integer.match(trimmed).hasMatch()) {
        bool ok = false;
        const qlonglong n = trimmed.toLongLong(&ok);
        if (ok) {
            return static_cast<std::int64_t>(n);
        }
    }
    if (decimal.match(trimmed).hasMatch()) {
        bool ok = false;
        const double d = trimmed.toDouble(&ok);
        // A value such as "1e999" parses to infinity, which JSON cannot hold, so it stays a text.
        if (ok && std::isfinite(d)) {
            return d;
        }
    }
    return text.toStdString();
}

// Rebuilds the tree bottom-up; only string values are filled, while member names, numbers,
// booleans and null are copied as they are.
Json replace(const Json& value, const ComfyUiService::TemplateValues& values) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [name, member] : value.items()) {
            out[name] = replace(member, values);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) {
            out.push_back(replace(item, values));
        }
        return out;
    }
    if (value.is_string()) {
        return fillText(value.get<std::string>(), values);
    }
    return value;
}

} // namespace

ComfyUiService::ComfyUiService(Clock& clock, QString baseUrl, Duration timeout)
    : baseUrl(std::move(baseUrl))
    , timeout(timeout)
    , _clock(clock) {}

QString ComfyUiService::_endpoint(const QString& path) const {
    return joinUrl(baseUrl, path);
}

// Each step needs the previous one's result: the stored name from the upload goes into the
// template, the prompt id from the queue drives the wait, and the listed output drives the
// download. An exception from any step ends the job.
QCoro::Task<QString> ComfyUiService::generate(QString input, GenerateOptions options) {
    // The state may swap in a new client while this job runs; the job finishes on this one.
    const auto keepAlive = weak_from_this().lock();

    const QString stored = co_await _upload(input);
    const Json tmpl = co_await _loadWorkflow();

    // The edge values come from the requested size: for 1080 × 1920, longest_edge and target_size
    // are 1920 and short_edge and resolution are 1080, while width and height keep their own
    // order.
    const qint64 longer = std::max(options.width, options.height);
    const qint64 shorter = std::min(options.width, options.height);
    TemplateValues values;
    values.insertOrAssign(QStringLiteral("input_image"), stored);
    values.insertOrAssign(QStringLiteral("prompt"), kPrompt);
    values.insertOrAssign(QStringLiteral("width"), qint64{options.width});
    values.insertOrAssign(QStringLiteral("height"), qint64{options.height});
    values.insertOrAssign(QStringLiteral("longest_edge"), longer);
    values.insertOrAssign(QStringLiteral("short_edge"), shorter);
    values.insertOrAssign(QStringLiteral("target_size"), longer);
    values.insertOrAssign(QStringLiteral("resolution"), shorter);
    values.insertOrAssign(QStringLiteral("seed"), options.seed);
    values.insertOrAssign(QStringLiteral("filename_prefix"), options.filenamePrefix);
    const Json filled = _applyTemplate(tmpl, values);

    const QString promptId = co_await _queue(filled);
    const Output image = co_await _waitForOutput(promptId, std::move(options.onQueuePosition));
    co_return co_await _download(image, options.output);
}

// The counter is static, so all services in the process share it, and it only ever rises: two
// calls at millisecond 1000 give 1000 and 1001, and a clock that then reads 900 still gives 1002.
QString ComfyUiService::_uploadName(const Clock& clock) {
    // Two jobs in one millisecond would otherwise overwrite each other's picture on the server.
    static qint64 last = std::numeric_limits<qint64>::min();
    const qint64 now = clock.now().toMSecsSinceEpoch();
    last = now > last ? now : last + 1;
    return QStringLiteral("vistaloom-%1.jpg").arg(last);
}

// The whole file is read into memory and sent as one body; a failure to open or read it becomes an
// IoError naming the file in native form.
QCoro::Task<QString> ComfyUiService::_upload(QString input) {
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(
            QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(input), file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw IoError(
            QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(input), file.errorString()));
    }
    file.close();

    // Two random 64-bit values, each padded to 16 hex digits, give a 32-digit tail, which makes it
    // unlikely that the picture bytes contain the boundary line.
    const QByteArray boundary =
        "vistaloom-" +
        QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0') +
        QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    const auto textField = [&](const QByteArray& name, const QByteArray& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
               "\r\n";
    };
    QByteArray body;
    body += textField("type", "input");
    body += textField("overwrite", "true");
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" +
            _uploadName(_clock).toUtf8() + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += bytes;
    body += "\r\n--" + boundary + "--\r\n";

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(_endpoint(QStringLiteral("/upload/image")));
    request.headers.emplaceBack("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.body = body;
    request.stallTimeout = kTransferSilence;
    const HttpResponse response = co_await httpFetch(_clock, std::move(request));
    const QString text = QString::fromUtf8(response.body);
    // Any answer but 200 fails the job with its status before the body is looked at.
    if (response.status != 200) {
        throw StateError(QStringLiteral("ComfyUI upload failed: %1").arg(response.status));
    }
    // The name the server answers with, not the one sent, is returned, and generate puts it into
    // the template as input_image.
    const Json answer = decodeJson(text.toUtf8());
    co_return requireText(requireObject(answer, QStringLiteral("upload answer")).value("name", Json()),
                          QStringLiteral("upload \"name\""));
}

// Only a JSON object is cached; a template that fails to decode or is not an object throws, and
// the next job searches the places again.
QCoro::Task<Json> ComfyUiService::_loadWorkflow() {
    if (workflow) {
        // A copy: QCoro moves from what it is given, and every later job needs the template whole.
        co_return Json(*workflow);
    }
    const QString text =
        _readTemplateText(_templatePlaces(QDir::currentPath(), QCoreApplication::applicationDirPath()));
    Json decoded = decodeJson(text.toUtf8());
    if (!decoded.is_object()) {
        throw FormatError(QStringLiteral("The workflow template is not a JSON object"));
    }
    workflow = decoded;
    co_return decoded;
}

// Relative places come first and are resolved by QFile against the current folder when opened;
// then the current and executable folders are tried explicitly, then a framework bundle's
// resources beside the executable, and last a fixed install folder.
QStringList ComfyUiService::_templatePlaces(const QString& currentDir, const QString& executableDir) {
    const QString inAssets = QStringLiteral("data/") + kPackagedAssets + QLatin1Char('/') + kAssetPath;
    const QDir current(currentDir);
    return {
        kAssetPath,
        inAssets,
        current.filePath(kAssetPath),
        current.filePath(inAssets),
        executableDir + QLatin1Char('/') + inAssets,
        executableDir + QStringLiteral("/../Frameworks/App.framework/Versions/Current/Resources/") +
            kPackagedAssets + QLatin1Char('/') + kAssetPath,
        executableDir + QLatin1Char('/') + kAssetPath,
        QStringLiteral("/opt/vistaloom/data/") + kPackagedAssets + QLatin1Char('/') + kAssetPath,
    };
}

// Any place that is missing, cannot be opened or read, or is not valid UTF-8 is skipped without a
// message; when none qualifies, the built-in default template is used.
QString ComfyUiService::_readTemplateText(const QStringList& places) {
    for (const QString& place : places) {
        if (!QFileInfo::exists(place)) {
            continue;
        }
        QFile file(place);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            continue;
        }
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8.decode(bytes);
        if (utf8.hasError()) {
            continue;
        }
        return text;
    }
    return QString::fromUtf8(defaultWorkflowText());
}

Json ComfyUiService::_applyTemplate(const Json& workflow, const TemplateValues& values) {
    return replace(workflow, values);
}

// The filled workflow goes under "prompt" with a fixed client_id; a refusal carries the status and
// the server's body, through peerText, into the error.
QCoro::Task<QString> ComfyUiService::_queue(Json workflow) {
    Json prompt = Json::object();
    prompt["prompt"] = std::move(workflow);
    prompt["client_id"] = "vistaloom";

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(_endpoint(QStringLiteral("/prompt")));
    request.headers.emplaceBack("Content-Type", "application/json");
    request.body = writeJson(prompt);
    request.stallTimeout = kTransferSilence;
    const HttpResponse response = co_await httpFetch(_clock, std::move(request));
    if (response.status != 200) {
        throw StateError(QStringLiteral("ComfyUI queue failed: %1 - %2")
                             .arg(response.status)
                             .arg(peerText(QString::fromUtf8(response.body))));
    }
    const Json answer = decodeJson(response.body);
    co_return requireText(requireObject(answer, QStringLiteral("queue answer")).value("prompt_id", Json()),
                          QStringLiteral("\"prompt_id\""));
}

// Clamps the deadline instead of adding blindly: a start of S ms and a timeout of 600000 ms give S
// + 600000; a negative timeout gives S, so the loop never runs and the TimeoutError comes at once;
// a huge one gives kMaxMs.
QCoro::Task<ComfyUiService::Output> ComfyUiService::_waitForOutput(QString promptId,
                                                                   std::function<void(int)> onQueuePosition) {
    const qint64 start = _clock.now().toMSecsSinceEpoch();
    const qint64 span = std::max<qint64>(timeout.count(), 0);
    const qint64 deadline = start > kMaxMs - span ? kMaxMs : start + span;
    while (_clock.now().toMSecsSinceEpoch() < deadline) {
        // History comes first, so a finished job is taken without asking for its place; the
        // position is reported only while no result is listed.
        if (auto image = co_await _pollHistory(promptId)) {
            co_return std::move(*image);
        }
        const int position = co_await _queuePosition(promptId);
        if (onQueuePosition) {
            onQueuePosition(position);
        }
        co_await _clock.sleep(kPollPause);
    }
    throw TimeoutError(saturatingMicros(timeout), QStringLiteral("ComfyUI generation timed out"));
}

// Returns nothing in every case that means "keep waiting": a request that timed out or could not
// reach the server, an answer other than 200, or a history with no entry, no status, or neither
// completion nor error. Other network errors and bad answer shapes end the job.
QCoro::Task<std::optional<ComfyUiService::Output>> ComfyUiService::_pollHistory(QString promptId) {
    HttpRequest request;
    request.url = QUrl(_endpoint(QStringLiteral("/history/") + promptId));
    HttpResponse response;
    try {
        response = co_await fetchWithin(_clock, std::move(request), kPollLimit);
    } catch (const TimeoutError&) {
        co_return std::nullopt;
    } catch (const NetworkError& e) {
        if (!e.unreachable()) {
            throw;
        }
        // The server may be restarting or busy; the deadline decides when to give up.
        co_return std::nullopt;
    }
    if (response.status != 200) {
        co_return std::nullopt;
    }

    const Json history = decodeJson(response.body);
    requireObject(history, QStringLiteral("history"));
    const Json* entry = present(history, promptId.toStdString().c_str());
    if (entry == nullptr) {
        co_return std::nullopt;
    }
    requireObject(*entry, QStringLiteral("history entry"));
    const Json* status = present(*entry, "status");
    if (status == nullptr) {
        co_return std::nullopt;
    }
    requireObject(*status, QStringLiteral("\"status\""));

    // Only a literal true counts as done. The first output node holding a non-empty images list
    // supplies the result; a missing subfolder becomes empty and a missing type becomes "output".
    if (status->value("completed", Json()) == Json(true)) {
        if (const Json* outputs = present(*entry, "outputs")) {
            requireObject(*outputs, QStringLiteral("\"outputs\""));
            for (const auto& [node, result] : outputs->items()) {
                if (!result.is_object()) {
                    continue;
                }
                const Json* images = present(result, "images");
                if (images == nullptr) {
                    continue;
                }
                if (!images->is_array()) {
                    shapeError(QStringLiteral("\"images\" is not a list"));
                }
                if (images->empty()) {
                    continue;
                }
                const Json& first = requireObject(images->front(), QStringLiteral("output image"));
                Output out;
                out.filename = requireText(first.value("filename", Json()), QStringLiteral("\"filename\""));
                const Json* subfolder = present(first, "subfolder");
                out.subfolder =
                    subfolder ? requireText(*subfolder, QStringLiteral("\"subfolder\"")) : QString();
                const Json* type = present(first, "type");
                out.type = type ? requireText(*type, QStringLiteral("\"type\"")) : QStringLiteral("output");
                co_return out;
            }
        }
        // A completed job without any image ends the job here instead of being polled again.
        throw StateError(QStringLiteral("ComfyUI finished with no image output"));
    }

    // The first execution_error event with an object payload names the failing node type and its
    // message, preferring exception_message over exception_type; an error status without such an
    // event gives the generic text.
    if (status->value("status_str", Json()) == Json("error")) {
        if (const Json* messages = present(*status, "messages")) {
            if (!messages->is_array()) {
                shapeError(QStringLiteral("\"messages\" is not a list"));
            }
            for (const Json& event : *messages) {
                if (event.is_array() && event.size() >= 2 && event[0] == Json("execution_error") &&
                    event[1].is_object()) {
                    const Json& details = event[1];
                    const QString message = present(details, "exception_message")
                                                ? detailText(details, "exception_message")
                                                : detailText(details, "exception_type");
                    throw StateError(QStringLiteral("ComfyUI error in ") +
                                     peerText(detailText(details, "node_type")) + QStringLiteral(": ") +
                                     peerText(message));
                }
            }
        }
        throw StateError(QStringLiteral("ComfyUI execution error"));
    }
    co_return std::nullopt;
}

// Gives 0 when the job is running, is not listed or any step fails, and otherwise its 1-based
// place among the pending entries.
QCoro::Task<int> ComfyUiService::_queuePosition(QString promptId) {
    // The place is only shown to the user; no answer about it may stop a job.
    try {
        HttpRequest request;
        request.url = QUrl(_endpoint(QStringLiteral("/queue")));
        const HttpResponse response = co_await fetchWithin(_clock, std::move(request), kPollLimit);
        if (response.status != 200) {
            co_return 0;
        }
        const Json queue = decodeJson(response.body);
        const Json id = promptId.toStdString();
        const auto place = [&](const char* name) -> int {
            const Json* list = present(queue, name);
            if (list == nullptr) {
                return 0;
            }
            if (!list->is_array()) {
                shapeError(QStringLiteral("queue list is not a list"));
            }
            int n = 0;
            for (const Json& item : *list) {
                ++n;
                // Entries are matched on their second element and must have at least three
                // elements; with pending [[0,"a",{}],[1,"b",{}]], the id "b" is at place 2.
                if (item.is_array() && item.size() > 2 && item[1] == id) {
                    return n;
                }
            }
            return 0;
        };
        requireObject(queue, QStringLiteral("queue"));
        if (place("queue_running") > 0) {
            co_return 0;
        }
        co_return place("queue_pending");
    } catch (...) {
        co_return 0;
    }
}

// The three query values are escaped with queryComponent, so names with spaces or "&" survive; the
// body is limited by maxBodyBytes, and an empty 200 counts as a failed download.
QCoro::Task<QString> ComfyUiService::_download(Output output, QString file) {
    HttpRequest request;
    request.url = QUrl(_endpoint(QStringLiteral("/view")) + QStringLiteral("?filename=") +
                       QString::fromLatin1(queryComponent(output.filename)) + QStringLiteral("&subfolder=") +
                       QString::fromLatin1(queryComponent(output.subfolder)) + QStringLiteral("&type=") +
                       QString::fromLatin1(queryComponent(output.type)));
    request.stallTimeout = kTransferSilence;
    request.maxBodyBytes = kMaxPictureBytes;
    const HttpResponse response = co_await httpFetch(_clock, std::move(request));
    if (response.status != 200 || response.body.isEmpty()) {
        throw StateError(QStringLiteral("ComfyUI download failed: %1").arg(response.status));
    }
    // A result that cannot become a wallpaper must not be stored: the jobs take any file under
    // the result's name for a finished picture.
    const PictureCheck check = checkPicture(response.body);
    if (check.verdict == PictureCheck::Verdict::NoPicture) {
        throw Error(QStringLiteral("the result is not a picture"));
    }
    if (check.verdict == PictureCheck::Verdict::TooLarge) {
        throw Error(check.tooLargeText());
    }
    // Readers take any file under this name for a finished picture, so it appears only whole.
    writeFileAtomic(file, response.body);
    co_return file;
}

QCoro::Task<std::optional<QString>> ComfyUiService::testConnection(QString url, Clock& clock) {
    QString base = url.trimmed();
    if (base.isEmpty()) {
        co_return std::nullopt;
    }
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    if (!base.startsWith(QStringLiteral("http://")) && !base.startsWith(QStringLiteral("https://"))) {
        base.prepend(QStringLiteral("http://"));
    }

    try {
        HttpRequest stats;
        stats.url = QUrl(joinUrl(base, QStringLiteral("/system_stats")));
        const HttpResponse response = co_await fetchWithin(clock, std::move(stats), kTestLimit);
        // A 200 from the stats endpoint always yields a text, even when its body cannot be
        // described.
        if (response.status == 200) {
            co_return describeStats(response.body);
        }
    } catch (...) {
        // Older servers have no system stats; the queue still shows one is there.
    }
    // Reached when the stats probe failed or answered with something other than 200; if the queue
    // fails too, the result is nothing.
    try {
        HttpRequest queue;
        queue.url = QUrl(joinUrl(base, QStringLiteral("/queue")));
        const HttpResponse response = co_await fetchWithin(clock, std::move(queue), kTestLimit);
        if (response.status == 200) {
            co_return QStringLiteral("Connected successfully");
        }
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace vl
