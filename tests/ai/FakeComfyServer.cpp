/*
 * Fakes the image server's HTTP API on top of a recording HTTP helper, with routes for upload,
 * prompt, queue, view and system stats, and a fallback that serves history. Each accepted prompt
 * gets an id and a Prompt record. Each history poll of that id raises its poll count, which
 * selects the scripted Phase that both history and queue report. Completed phases tie their output
 * filenames to the owning prompt, so /view can serve a PNG of that prompt's latent size. Sent
 * workflows are checked against the template and the uploaded names, and every finding is added to
 * problems, while the scripted override answers replace only the generated replies.
 */
#include "FakeComfyServer.h"

#include <array>

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace vl::test {

namespace {

// Placeholder names the fake recognises when they are written in braces, such as {seed}.
const QStringList kKeys = {"input_image", "prompt",      "width",      "height", "longest_edge",
                           "short_edge",  "target_size", "resolution", "seed",   "filename_prefix"};

// True when any recognised name appears in braces anywhere in the text, so "size {width}px" counts
// as well as "{width}" alone.
bool hasPlaceholder(const QString& text) {
    for (const QString& key : kKeys) {
        if (text.contains(QLatin1Char('{') + key + QLatin1Char('}'))) {
            return true;
        }
    }
    return false;
}

// CRC-32 in the form PNG chunks carry, computed from a table. The static initialiser builds the
// table once, on the first call.
quint32 crc32(const QByteArray& data) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : data) {
        c = table[(c ^ static_cast<quint8>(b)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// Four bytes, most significant first, as PNG stores lengths and sizes: 0x01020304 gives 01 02 03
// 04.
QByteArray be32(quint32 v) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    }
    return out;
}

// A PNG chunk: the length counts only the data, while the checksum covers both the type and the
// data.
QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    return be32(static_cast<quint32>(data.size())) + type + data + be32(crc32(type + data));
}

// Splits a multipart body into its parts. A request that is not multipart, or that names no
// boundary, gives an empty list.
QList<FakeComfyServer::FormPart> parseForm(const RecordedRequest& r) {
    QList<FakeComfyServer::FormPart> parts;
    const QByteArray type = r.header("Content-Type");
    const int at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0) {
        return parts;
    }
    // 9 is the length of "boundary=". Each part starts after two dashes and the boundary.
    const QByteArray delimiter = "--" + type.mid(at + 9);
    QByteArray rest = r.body;
    int start = rest.indexOf(delimiter);
    while (start >= 0) {
        start += delimiter.size();
        // Two dashes right after a delimiter mark the closing delimiter.
        if (rest.mid(start, 2) == "--") {
            break;
        }
        start += 2; // CRLF after the delimiter
        // A part ends at the CRLF before the next delimiter; when no delimiter is left, the rest
        // of the body is dropped.
        const int next = rest.indexOf("\r\n" + delimiter, start);
        if (next < 0) {
            break;
        }
        const QByteArray part = rest.mid(start, next - start);
        const int split = part.indexOf("\r\n\r\n");
        FakeComfyServer::FormPart p;
        // Header lines are split at LF and trimmed, which also removes each CR.
        for (const QByteArray& line : part.left(split).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:")) {
                static const QRegularExpression name(QStringLiteral("; name=\"([^\"]*)\""));
                static const QRegularExpression file(QStringLiteral("; filename=\"([^\"]*)\""));
                const QString text = QString::fromUtf8(l);
                p.name = name.match(text).captured(1).toUtf8();
                const auto m = file.match(text);
                if (m.hasMatch()) {
                    // filename stays unset when the header carries none, which is how tests tell
                    // plain fields from the file part.
                    p.filename = m.captured(1).toUtf8();
                }
            } else if (l.toLower().startsWith("content-type:")) {
                // 13 is the length of "content-type:".
                p.contentType = l.mid(13).trimmed();
            }
        }
        // The data begins after the four bytes of the blank line.
        p.data = part.mid(split + 4);
        parts.append(p);
        // Steps past the CRLF only, so the next search starts at the delimiter itself.
        start = next + 2;
    }
    return parts;
}

ScriptedResponse jsonAnswer(const Json& value, int status = 200) {
    return ScriptedResponse::json(writeJson(value), status);
}

} // namespace

// Builds a deterministic RGB PNG. Each row starts with filter byte 0; red rises across, green
// rises down, and blue stays at 128. max(1, ...) keeps a one-pixel side from dividing by zero.
// Tests compare a download with a fresh call, so equal sizes give equal bytes.
QByteArray makePng(int width, int height) {
    QByteArray raw;
    raw.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append('\0'); // no filter
        for (int x = 0; x < width; ++x) {
            raw.append(static_cast<char>(x * 255 / std::max(1, width - 1)));
            raw.append(static_cast<char>(y * 255 / std::max(1, height - 1)));
            raw.append(static_cast<char>(128));
        }
    }
    QByteArray header = be32(width) + be32(height);
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, no interlace
    // qCompress puts a four-byte length before its zlib stream; mid(4) drops it and leaves the
    // zlib data that IDAT holds.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", qCompress(raw, 1).mid(4)) + chunk("IEND", {});
}

FakeComfyServer::Phase FakeComfyServer::Phase::absent() {
    return {};
}
FakeComfyServer::Phase FakeComfyServer::Phase::pending(int place) {
    Phase p;
    p.kind = Kind::Pending;
    p.place = place;
    return p;
}
FakeComfyServer::Phase FakeComfyServer::Phase::running() {
    Phase p;
    p.kind = Kind::Running;
    return p;
}
// Without outputs, the history answer builds node 461's image from the prompt's prefix.
FakeComfyServer::Phase FakeComfyServer::Phase::completed(std::optional<Json> outputs) {
    Phase p;
    p.kind = Kind::Completed;
    p.outputs = std::move(outputs);
    return p;
}
// A null messages value makes the history answer use a default KSampler execution error.
FakeComfyServer::Phase FakeComfyServer::Phase::failed(Json messages) {
    Phase p;
    p.kind = Kind::Failed;
    p.messages = std::move(messages);
    return p;
}
// Sent verbatim whatever the prompt's state; /queue lists such a prompt in neither list.
FakeComfyServer::Phase FakeComfyServer::Phase::rawAnswer(ScriptedResponse response) {
    Phase p;
    p.kind = Kind::Raw;
    p.raw = std::move(response);
    return p;
}

FakeComfyServer::FakeComfyServer() {
    // Canned system report, returned by /system_stats unless statsAnswer replaces it.
    systemStats =
        Json::parse(R"({"system": {"os": "posix", "python_version": "3.12.3", "embedded_python": false,
        "comfyui_version": "0.3.62", "pytorch_version": "2.8.0+cu128", "argv": ["main.py", "--port", "8189"],
        "ram_total": 67108864000, "ram_free": 50000000000},
        "devices": [{"name": "cuda:0 NVIDIA GeForce RTX 4090 : cudaMallocAsync", "type": "cuda", "index": 0,
        "vram_total": 25386352640, "vram_free": 23000000000, "torch_vram_total": 0, "torch_vram_free": 0}]})");
    // Wraps a member handler so each answer waits at least delays[path] milliseconds. For example,
    // delays "/prompt" = 100 holds even a scripted prompt answer for 100 ms.
    const auto own = [this](ScriptedResponse (FakeComfyServer::*answer)(const RecordedRequest&)) {
        return [this, answer](const RecordedRequest& r) {
            ScriptedResponse response = (this->*answer)(r);
            response.delayMs = std::max(response.delayMs, delays.value(r.path()));
            return response;
        };
    };
    _http.route("/upload/image", own(&FakeComfyServer::_onUpload));
    _http.route("/prompt", own(&FakeComfyServer::_onPrompt));
    _http.route("/queue", own(&FakeComfyServer::_onQueue));
    _http.route("/view", own(&FakeComfyServer::_onView));
    // System stats skips the wrapper, so delays do not apply to it.
    _http.route("/system_stats", [this](const RecordedRequest&) {
        return statsAnswer ? *statsAnswer : jsonAnswer(systemStats);
    });
    // History paths carry the prompt id, so they go through the fallback; any other path gets a
    // 404 with the server's text.
    _http.setFallback([this](const RecordedRequest& r) {
        if (r.path().startsWith("/history/")) {
            return _onHistory(r);
        }
        ScriptedResponse missing;
        missing.status = 404;
        missing.body = "404: Not Found";
        return missing;
    });
}

// Loopback address on the recording server's port, with no trailing slash.
QString FakeComfyServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_http.port());
}

// Counts every /history/ request, including those for ids the fake never issued.
int FakeComfyServer::historyPolls() const {
    int n = 0;
    for (const RecordedRequest& r : _http.requests()) {
        n += r.path().startsWith("/history/") ? 1 : 0;
    }
    return n;
}

// Every upload is recorded even when uploadAnswer overrides the reply. Only the generated reply
// remembers the name, so a LoadImage that names an overridden upload is flagged.
ScriptedResponse FakeComfyServer::_onUpload(const RecordedRequest& r) {
    const QList<FormPart> parts = parseForm(r);
    uploads.append(parts);
    if (uploadAnswer) {
        return *uploadAnswer;
    }
    for (const FormPart& p : parts) {
        if (p.name == "image" && p.filename) {
            const QString name = QString::fromUtf8(*p.filename);
            _storedNames.append(name);
            return jsonAnswer({{"name", name.toStdString()}, {"subfolder", ""}, {"type", "input"}});
        }
    }
    // With no image part that has a file name, the reply is a 400 with an empty body.
    ScriptedResponse bad;
    bad.status = 400;
    return bad;
}

// Every body is recorded and checked even when promptAnswer overrides the reply; before marks
// where this request's problems start.
ScriptedResponse FakeComfyServer::_onPrompt(const RecordedRequest& r) {
    const Json body = parseJson(r.body);
    prompts.append(body);
    const int before = problems.size();
    if (!body.is_object() || !body.contains("prompt") || !body["prompt"].is_object()) {
        problems.append(QStringLiteral("the body holds no workflow"));
    } else {
        _check(body["prompt"]);
    }
    if (promptAnswer) {
        return *promptAnswer;
    }
    // Problems from this request give a 400 shaped like the server's validation error, with them
    // listed in details.
    if (problems.size() > before) {
        return jsonAnswer({{"error",
                            {{"type", "prompt_outputs_failed_validation"},
                             {"message", "Prompt outputs failed validation"},
                             {"details", problems.mid(before).join("; ").toStdString()},
                             {"extra_info", Json::object()}}},
                           {"node_errors", Json::object()}},
                          400);
    }
    Prompt p;
    // Ids count accepted prompts only: the third accepted prompt gets 0d6f3c1e-0003, however many
    // were refused before it.
    p.id = QStringLiteral("0d6f3c1e-%1").arg(_prompts.size() + 1, 4, 10, QLatin1Char('0'));
    // The last node with a text filename_prefix sets the prefix. Width and height come from an
    // EmptyLatentImage node with integer values; otherwise the Prompt's defaults stay.
    for (const auto& [id, node] : body["prompt"].items()) {
        const Json& inputs = node.value("inputs", Json::object());
        if (inputs.contains("filename_prefix") && inputs["filename_prefix"].is_string()) {
            p.prefix = QString::fromStdString(inputs["filename_prefix"].get<std::string>());
        }
        if (node.value("class_type", "") == "EmptyLatentImage" &&
            inputs.value("width", Json()).is_number_integer() &&
            inputs.value("height", Json()).is_number_integer()) {
            p.width = inputs["width"].get<int>();
            p.height = inputs["height"].get<int>();
        }
    }
    _prompts.append(p);
    // number is the prompt's index among the accepted prompts.
    return jsonAnswer({{"prompt_id", p.id.toStdString()},
                       {"number", _prompts.size() - 1},
                       {"node_errors", Json::object()}});
}

// Problems are appended rather than thrown, so one request can report several.
void FakeComfyServer::_check(const Json& workflow) {
    // The real server would run a leftover "{width}" as a text and fail deep inside a node.
    std::function<void(const Json&, const QString&)> walk = [&](const Json& v, const QString& where) {
        if (v.is_object()) {
            for (const auto& [k, m] : v.items()) {
                walk(m, where + QLatin1Char('/') + QString::fromStdString(k));
            }
        } else if (v.is_array()) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                walk(v[i], where + QLatin1Char('/') + QString::number(i));
            }
        } else if (v.is_string() && hasPlaceholder(QString::fromStdString(v.get<std::string>()))) {
            // Reported with a path such as /459:456/inputs/width, with array indexes written as
            // numbers.
            problems.append(QStringLiteral("placeholder left at %1").arg(where));
        }
    };
    walk(workflow, QString());
    // Each LoadImage must name a picture that was uploaded through the generated reply.
    for (const auto& [id, node] : workflow.items()) {
        if (node.value("class_type", "") == "LoadImage") {
            const Json image = node.value("inputs", Json::object()).value("image", Json());
            if (!image.is_string() ||
                !_storedNames.contains(QString::fromStdString(image.get<std::string>()))) {
                problems.append(
                    QStringLiteral("LoadImage %1 names no uploaded picture").arg(QString::fromStdString(id)));
            }
        }
    }
    // The shape is compared only when a template has been set.
    if (_template) {
        _compare(*_template, workflow, QString());
    }
}

// Follows the template. Objects need the same size and the same keys in iteration order, and the
// check stops at the first key mismatch. Arrays need the same length. A placeholder string may
// become any value except an empty string, and every other leaf must stay unchanged.
void FakeComfyServer::_compare(const Json& expected, const Json& actual, const QString& where) {
    if (expected.is_object()) {
        if (!actual.is_object() || actual.size() != expected.size()) {
            problems.append(QStringLiteral("%1 differs in shape from the template").arg(where));
            return;
        }
        auto a = actual.begin();
        for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
            if (a.key() != e.key()) {
                problems.append(
                    QStringLiteral("%1 has %2 where the template has %3")
                        .arg(where, QString::fromStdString(a.key()), QString::fromStdString(e.key())));
                return;
            }
            _compare(e.value(), a.value(), where + QLatin1Char('/') + QString::fromStdString(e.key()));
        }
    } else if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) {
            problems.append(QStringLiteral("%1 differs in shape from the template").arg(where));
            return;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            _compare(expected[i], actual[i], where + QLatin1Char('/') + QString::number(i));
        }
    } else if (expected.is_string() && hasPlaceholder(QString::fromStdString(expected.get<std::string>()))) {
        // So "{width}" filled with 1920 passes, but "{width}" filled with "" is reported.
        if (actual.is_string() && actual.get<std::string>().empty()) {
            problems.append(QStringLiteral("%1 was filled with nothing").arg(where));
        }
    } else if (expected != actual) {
        problems.append(
            QStringLiteral("%1 changed although the template holds no placeholder there").arg(where));
    }
}

// Before the first poll, or when no phases are set, a prompt reads as first in the pending list.
// Otherwise the poll count picks the phase, and the last phase repeats: with three phases, polls
// 3, 4 and 5 all read phases[2].
FakeComfyServer::Phase FakeComfyServer::_phaseOf(const Prompt& p) const {
    if (p.polls == 0 || _phases.isEmpty()) {
        return Phase::pending(1);
    }
    return _phases[std::min<qsizetype>(p.polls, _phases.size()) - 1];
}

// The prefix, or "ComfyUI" when it is empty, followed by _00001_.png; "first" gives
// first_00001_.png.
Json FakeComfyServer::_imageOf(const Prompt& p) const {
    return {{"filename",
             (p.prefix.isEmpty() ? QStringLiteral("ComfyUI") : p.prefix).toStdString() + "_00001_.png"},
            {"subfolder", ""},
            {"type", "output"}};
}

ScriptedResponse FakeComfyServer::_onHistory(const RecordedRequest& r) {
    // 9 is the length of "/history/".
    const QString id = QString::fromUtf8(r.path().mid(9));
    for (int i = 0; i < _prompts.size(); ++i) {
        Prompt& p = _prompts[i];
        if (p.id != id) {
            continue;
        }
        // Every poll of a known id counts, and the count selects the phase, so the phase list
        // advances one step per poll.
        ++p.polls;
        const Phase phase = _phaseOf(p);
        const std::string key = id.toStdString();
        // Follows the shape of a server history entry and echoes the workflow this prompt sent.
        const Json promptEcho = Json::array(
            {i, key, prompts.value(i).value("prompt", Json::object()), Json::object(), Json::array({"461"})});
        switch (phase.kind) {
        case Phase::Kind::Absent:
        // Pending differs from Absent only in what /queue lists.
        case Phase::Kind::Pending:
            return jsonAnswer(Json::object());
        case Phase::Kind::Running:
            return jsonAnswer(
                {{key,
                  {{"prompt", promptEcho},
                   {"outputs", Json::object()},
                   {"status", {{"status_str", "running"}, {"completed", false}, {"messages", Json::array()}}},
                   {"meta", Json::object()}}}});
        case Phase::Kind::Completed: {
            Json outputs =
                phase.outputs ? *phase.outputs : Json{{"461", {{"images", Json::array({_imageOf(p)})}}}};
            // Each well-formed image filename is tied to this prompt's index, so /view can serve a
            // PNG of its size. A later prompt with the same name takes the name over.
            for (const auto& [node, result] : outputs.items()) {
                if (result.is_object() && result.contains("images") && result["images"].is_array()) {
                    for (const Json& image : result["images"]) {
                        if (image.is_object() && image.value("filename", Json()).is_string()) {
                            _imageOwner.insert(QString::fromStdString(image["filename"].get<std::string>()),
                                               i);
                        }
                    }
                }
            }
            const Json messages = Json::array({Json::array({"execution_start", {{"prompt_id", key}}}),
                                               Json::array({"execution_success", {{"prompt_id", key}}})});
            return jsonAnswer(
                {{key,
                  {{"prompt", promptEcho},
                   {"outputs", outputs},
                   {"status", {{"status_str", "success"}, {"completed", true}, {"messages", messages}}},
                   {"meta", Json::object()}}}});
        }
        case Phase::Kind::Failed: {
            Json messages = phase.messages;
            if (messages.is_null()) {
                messages = Json::array({Json::array({"execution_start", {{"prompt_id", key}}}),
                                        Json::array({"execution_error",
                                                     {{"prompt_id", key},
                                                      {"node_id", "459:458"},
                                                      {"node_type", "KSampler"},
                                                      {"exception_message", "CUDA out of memory"},
                                                      {"exception_type", "torch.OutOfMemoryError"},
                                                      {"traceback", Json::array()}}})});
            }
            return jsonAnswer(
                {{key,
                  {{"prompt", promptEcho},
                   {"outputs", Json::object()},
                   {"status", {{"status_str", "error"}, {"completed", false}, {"messages", messages}}}}}});
        }
        case Phase::Kind::Raw:
            return phase.raw;
        }
    }
    // An id the fake never issued reads as no entry.
    return jsonAnswer(Json::object());
}

// Reading the queue does not count as a poll; each prompt is listed by the phase of its latest
// history poll.
ScriptedResponse FakeComfyServer::_onQueue(const RecordedRequest&) {
    if (queueAnswer) {
        return *queueAnswer;
    }
    Json running = Json::array();
    Json pending = Json::array();
    // Entry numbers start at 100 and keep rising across both lists.
    int number = 100;
    for (const Prompt& p : _prompts) {
        const Phase phase = _phaseOf(p);
        const Json item =
            Json::array({number++, p.id.toStdString(), Json::object(), Json::object(), {"461"}});
        if (phase.kind == Phase::Kind::Running) {
            running.push_back(item);
        } else if (phase.kind == Phase::Kind::Pending) {
            // pending(k) puts k - 1 other entries ahead of this prompt, so pending(3) alone reads
            // as third.
            for (int k = 1; k < phase.place; ++k) {
                pending.push_back(Json::array(
                    {number++, "someone-else-" + std::to_string(k), Json::object(), Json::object(), {"9"}}));
            }
            pending.push_back(item);
        }
    }
    return jsonAnswer({{"queue_running", running}, {"queue_pending", pending}});
}

// Recorded even when viewAnswer overrides the reply.
ScriptedResponse FakeComfyServer::_onView(const RecordedRequest& r) {
    views.append(r);
    if (viewAnswer) {
        return *viewAnswer;
    }
    QString filename;
    const QByteArray target = r.target;
    // Reads the parameters after the first ?; with no ?, indexOf gives -1 and the whole target is
    // read.
    for (const QByteArray& pair : target.mid(target.indexOf('?') + 1).split('&')) {
        // Plus signs are swapped before percent decoding, so %2B still yields a plus: Lake+cam%2B1
        // gives "Lake cam+1".
        if (pair.startsWith("filename=")) {
            // Form encoding: "+" is a space.
            filename = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(9).replace('+', ' ')));
        }
    }
    // A name that no completed history poll announced gets a 404 with no body.
    if (!_imageOwner.contains(filename)) {
        ScriptedResponse missing;
        missing.status = 404;
        return missing;
    }
    const Prompt& p = _prompts[_imageOwner.value(filename)];
    // The PNG takes the size recorded from the owning prompt's EmptyLatentImage node.
    return ScriptedResponse::ok(makePng(p.width, p.height), "image/png");
}

} // namespace vl::test
