#include "core/utils/JpegCrop.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h, which it builds on.
#include <jerror.h>

#include "core/utils/Exif.h"
#include "core/utils/ImageDecoder.h"

namespace vl {

namespace {

// As for every other decoder of ours: far beyond any webcam picture.
constexpr qint64 maxPixels = 100'000'000;
constexpr qsizetype maxSegmentPayload = 65533;
const QByteArray exifPrefix("Exif\0\0", 6);
const QByteArray iccPrefix("ICC_PROFILE\0", 12);

// libjpeg reports a failure by calling error_exit, which must not return. Ours jumps back to
// the guard around the library call that failed, which turns it into an outcome; nothing of
// ours with a destructor lives between the guard and the library, so the jump skips none.
struct Trap {
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool encoding = false;
};

[[noreturn]] void onError(j_common_ptr info) {
    auto* trap = static_cast<Trap*>(info->client_data);
    (*info->err->format_message)(info, trap->message);
    trap->encoding = !info->is_decompressor;
    std::longjmp(trap->jump, 1);
}

// A warning means damaged data ("Corrupt JPEG data", a premature end): the picture is refused
// as the libvips decoder refuses it, rather than cut from grey filler.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) {
        onError(info);
    }
}

void quiet(j_common_ptr) {}

template <typename Work>
bool guarded(Trap& trap, Work&& work) {
    if (setjmp(trap.jump) != 0) {
        return false;
    }
    work();
    return true;
}

void route(jpeg_error_mgr& errors) {
    jpeg_std_error(&errors);
    errors.error_exit = onError;
    errors.emit_message = onMessage;
    errors.output_message = quiet;
}

struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    bool created = false;
    ~Decoder() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
};

// Where the encoder puts the crop. libjpeg's own memory destination frees and replaces its
// buffer as it grows and tells the caller only at the end, so after an error jump nobody knows
// which buffer is live and both ends free one. Here the bytes handed over so far live in one
// QByteArray that only this object frees, and the library writes into a block of ours.
struct Sink : jpeg_destination_mgr {
    QByteArray bytes;
    std::vector<JOCTET> block = std::vector<JOCTET>(size_t(64) << 10);

    static Sink& of(j_compress_ptr info) { return *static_cast<Sink*>(info->dest); }

    static void start(j_compress_ptr info) {
        Sink& sink = of(info);
        sink.next_output_byte = sink.block.data();
        sink.free_in_buffer = sink.block.size();
    }
    // No exception may cross the library's C frames: a failed append becomes its error jump,
    // taken once the handler has ended.
    static void keep(j_compress_ptr info, size_t count) {
        Sink& sink = of(info);
        bool kept = true;
        try {
            sink.bytes.append(reinterpret_cast<const char*>(sink.block.data()), qsizetype(count));
        } catch (...) {
            kept = false;
        }
        if (!kept) {
            info->err->msg_code = JERR_OUT_OF_MEMORY;
            info->err->msg_parm.i[0] = 0;
            (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
        }
        sink.next_output_byte = sink.block.data();
        sink.free_in_buffer = sink.block.size();
    }
    static boolean full(j_compress_ptr info) {
        keep(info, of(info).block.size());
        return TRUE;
    }
    static void finish(j_compress_ptr info) {
        Sink& sink = of(info);
        keep(info, sink.block.size() - sink.free_in_buffer);
    }

    Sink()
        : jpeg_destination_mgr{} {
        init_destination = start;
        empty_output_buffer = full;
        term_destination = finish;
    }
};

struct Encoder {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    Sink sink;
    bool created = false;
    ~Encoder() {
        if (created) {
            jpeg_destroy_compress(&info);
        }
    }
};

struct Point {
    qint64 x, y;
};

// Where the pixel shown at (x, y) of the upright picture is stored, for a stored picture of
// width w and height h: the EXIF orientations read as "row 0 is shown at ..., column 0 at ...".
Point storedPoint(int orientation, qint64 x, qint64 y, qint64 w, qint64 h) {
    switch (orientation) {
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, h - 1 - x};
    case 7:
        return {w - 1 - y, h - 1 - x};
    case 8:
        return {w - 1 - y, x};
    default:
        return {x, y};
    }
}

JpegCropOutcome undecodable() {
    return {JpegCropOutcome::Kind::Undecodable, {}, {}};
}

} // namespace

QList<JpegSegment> metadataSegments(const QByteArray& exif, const QByteArray& icc) {
    QList<JpegSegment> segments;
    if (!exif.isEmpty() && exif.size() + exifPrefix.size() <= maxSegmentPayload) {
        segments.append({0xE1, exifPrefix + exif});
    }
    constexpr qsizetype chunk = maxSegmentPayload - 14;
    const qsizetype chunks = (icc.size() + chunk - 1) / chunk;
    if (!icc.isEmpty() && chunks <= 255) {
        for (qsizetype i = 0; i < chunks; ++i) {
            QByteArray payload = iccPrefix;
            payload.append(static_cast<char>(i + 1)).append(static_cast<char>(chunks));
            payload.append(icc.mid(i * chunk, chunk));
            segments.append({0xE2, payload});
        }
    }
    return segments;
}

JpegCropOutcome cropJpeg(const QByteArray& source, const CropRect& rect) {
    Trap trap;
    Decoder decoder;
    Encoder encoder;
    decoder.info.err = &decoder.errors;
    encoder.info.err = &encoder.errors;
    route(decoder.errors);
    route(encoder.errors);

    const auto fault = [&trap]() {
        if (trap.encoding) {
            return JpegCropOutcome{JpegCropOutcome::Kind::EncodeFailed, {}, QString::fromUtf8(trap.message)};
        }
        return undecodable();
    };

    jpeg_decompress_struct& in = decoder.info;
    const bool headerRead = guarded(trap, [&] {
        jpeg_create_decompress(&in);
        decoder.created = true;
        in.client_data = &trap;
        jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(source.constData()),
                     static_cast<unsigned long>(source.size()));
        jpeg_read_header(&in, TRUE);
    });
    if (!headerRead) {
        return fault();
    }
    if (in.jpeg_color_space == JCS_CMYK || in.jpeg_color_space == JCS_YCCK) {
        return {}; // needs a colour conversion that libvips does
    }
    const qint64 storedWidth = in.image_width, storedHeight = in.image_height;
    if (storedWidth <= 0 || storedHeight <= 0 || storedWidth * storedHeight > maxPixels) {
        return undecodable();
    }
    // Pixels stay in the source's colour space: the encoder wants YCbCr as the decoder holds it,
    // so converting to RGB and back would be work for nothing.
    const J_COLOR_SPACE pixels = in.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                                 : in.jpeg_color_space == JCS_YCbCr   ? JCS_YCbCr
                                                                      : JCS_RGB;
    in.out_color_space = pixels;

    // The same reading of the orientation as the size reader's, so the rectangle laid out on the
    // size it gave fits the picture turned here.
    const JpegLayout layout = readJpegLayout(source).value_or(JpegLayout{});
    const int orientation = layout.orientation;
    const qint64 shownWidth = swapsSides(orientation) ? storedHeight : storedWidth;
    const qint64 shownHeight = swapsSides(orientation) ? storedWidth : storedHeight;
    const qint64 x = std::clamp<qint64>(rect.x, 0, shownWidth - 1);
    const qint64 y = std::clamp<qint64>(rect.y, 0, shownHeight - 1);
    const qint64 width = std::clamp<qint64>(rect.width, 1, shownWidth - x);
    const qint64 height = std::clamp<qint64>(rect.height, 1, shownHeight - y);

    // The stored rectangle that holds the shown one: the bounds of two opposite corners.
    const Point a = storedPoint(orientation, x, y, storedWidth, storedHeight);
    const Point b = storedPoint(orientation, x + width - 1, y + height - 1, storedWidth, storedHeight);
    const qint64 left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const qint64 keptWidth = std::max(a.x, b.x) - left + 1, keptHeight = std::max(a.y, b.y) - top + 1;

    // Decode only the kept columns (widened by the library to whole blocks) and rows.
    JDIMENSION windowLeft = JDIMENSION(left), windowWidth = JDIMENSION(keptWidth);
    const bool started = guarded(trap, [&] {
        jpeg_start_decompress(&in);
        if (windowWidth < in.output_width) {
            jpeg_crop_scanline(&in, &windowLeft, &windowWidth);
        }
        if (top > 0) {
            jpeg_skip_scanlines(&in, JDIMENSION(top));
        }
    });
    if (!started) {
        return fault();
    }
    const int components = in.output_components;
    const size_t stride = size_t(in.output_width) * size_t(components);
    const size_t offsetInWindow = size_t(left - qint64(windowLeft)) * size_t(components);

    jpeg_compress_struct& out = encoder.info;
    const QList<JpegSegment> metadata =
        metadataSegments(exifWithoutOrientation(layout.exif(source)), jpegIccProfile(source));
    const bool encoderReady = guarded(trap, [&] {
        jpeg_create_compress(&out);
        encoder.created = true;
        out.client_data = &trap;
        out.dest = &encoder.sink;
        out.image_width = JDIMENSION(width);
        out.image_height = JDIMENSION(height);
        out.input_components = components;
        out.in_color_space = pixels;
        jpeg_set_defaults(&out);
        jpeg_set_quality(&out, 90, TRUE);
        for (int i = 0; i < out.num_components; ++i) {
            out.comp_info[i].h_samp_factor = 1;
            out.comp_info[i].v_samp_factor = 1;
        }
        out.write_JFIF_header = TRUE;
        out.optimize_coding = FALSE;
        jpeg_start_compress(&out, TRUE);
        for (const JpegSegment& segment : metadata) {
            jpeg_write_marker(&out, segment.code,
                              reinterpret_cast<const JOCTET*>(segment.payload.constData()),
                              static_cast<unsigned int>(segment.payload.size()));
        }
    });
    if (!encoderReady) {
        return fault();
    }

    bool complete = true;
    if (orientation == 1) {
        // Upright, the common case: bands of rows go from the decoder to the encoder, cut to the
        // kept columns on the way, and no buffer of the whole crop is needed.
        const int bandRows = std::max(1, in.rec_outbuf_height) * 8;
        std::vector<JSAMPLE> band(stride * size_t(bandRows));
        const size_t bandCount = static_cast<size_t>(bandRows);
        std::vector<JSAMPROW> decoded(bandCount), cut(bandCount);
        for (int i = 0; i < bandRows; ++i) {
            decoded[size_t(i)] = band.data() + stride * size_t(i);
            cut[size_t(i)] = decoded[size_t(i)] + offsetInWindow;
        }
        const bool copied = guarded(trap, [&] {
            for (qint64 done = 0; done < height && complete;) {
                const JDIMENSION rows = JDIMENSION(std::min<qint64>(bandRows, height - done));
                JDIMENSION got = 0;
                while (got < rows) {
                    const JDIMENSION read = jpeg_read_scanlines(&in, decoded.data() + got, rows - got);
                    if (read == 0) {
                        complete = false;
                        break;
                    }
                    got += read;
                }
                jpeg_write_scanlines(&out, cut.data(), got);
                done += got;
            }
        });
        if (!copied) {
            return fault();
        }
    } else {
        // Turned or mirrored: the kept window is decoded whole, then each row of the crop is
        // gathered from it along the stored picture's axis that the row runs on.
        std::vector<JSAMPLE> window(stride * size_t(keptHeight));
        std::vector<JSAMPLE> row(size_t(width) * size_t(components));
        JSAMPROW rowPointer = row.data();
        const bool copied = guarded(trap, [&] {
            for (qint64 done = 0; done < keptHeight;) {
                JSAMPROW target = window.data() + stride * size_t(done);
                if (jpeg_read_scanlines(&in, &target, 1) == 0) {
                    complete = false;
                    return;
                }
                ++done;
            }
            for (qint64 j = 0; j < height; ++j) {
                const Point first = storedPoint(orientation, x, y + j, storedWidth, storedHeight);
                const Point second = storedPoint(orientation, x + 1, y + j, storedWidth, storedHeight);
                const qint64 step =
                    ((second.y - first.y) * qint64(in.output_width) + (second.x - first.x)) * components;
                qint64 from = (first.y - top) * qint64(stride) + (first.x - qint64(windowLeft)) * components;
                JSAMPLE* to = row.data();
                for (qint64 i = 0; i < width; ++i, from += step, to += components) {
                    std::copy(window.data() + from, window.data() + from + components, to);
                }
                jpeg_write_scanlines(&out, &rowPointer, 1);
            }
        });
        if (!copied) {
            return fault();
        }
    }
    if (!complete) {
        return undecodable();
    }
    // The rows below the crop are never decoded.
    jpeg_abort_decompress(&in);
    if (!guarded(trap, [&] { jpeg_finish_compress(&out); })) {
        return fault();
    }
    return {JpegCropOutcome::Kind::Written, std::move(encoder.sink.bytes), {}};
}

} // namespace vl
