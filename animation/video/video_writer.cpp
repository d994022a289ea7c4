/*
 * Encodes frames to H.264 or HEVC and muxes them into an MP4 that appears under its final name
 * only after a successful finish. Opening builds the encoder, stream, reusable picture and partial
 * file inside one state object; each written frame is converted or copied into that picture, sent
 * to the encoder, and the ready packets are passed to the muxer. Finishing flushes the encoder,
 * writes the trailer, closes the file and commits it, in that order. The batch function drives
 * this from image files, reading ahead on other threads while the encoder is used from the calling
 * thread alone.
 */
#include "animation/video/video_writer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <stdexcept>

#include "animation/video/codec_library.h"
#include "animation/video/video_nv12.h"
#include "platform/os/ascii_text.h"
#include "storage/pending_output.h"

namespace video {

namespace fs = std::filesystem;

namespace {

using codec_library::CodecApi;

[[noreturn]] void fail(const char* step, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    codec_library::api().av_strerror(code, text, sizeof text);
    throw std::runtime_error(std::string(step) + " failed (" + text + ")");
}

// FFmpeg reports errors as negative codes; zero and positive results count as success.
void check(int code, const char* step) {
    if (code < 0) fail(step, code);
}

// Prefers the x264 and x265 wrappers by name, then accepts whatever encoder the libraries register
// for the codec, so later code must not assume a particular one. A codec value other than 1 means
// H.264.
const AVCodec* findEncoder(const CodecApi& av, std::int32_t codec) {
    av.av_log_set_level(AV_LOG_ERROR);
    const AVCodec* c = av.avcodec_find_encoder_by_name(codec == 1 ? "libx265" : "libx264");
    if (!c) c = av.avcodec_find_encoder(codec == 1 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    return c;
}

bool supportsNv12(const AVCodec* codec) {
    // A null format list counts as no NV12 support, and the writer then falls back to planar
    // 4:2:0.
    for (const AVPixelFormat* f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_NV12) return true;
    return false;
}

void copyPlane(const std::uint8_t* from, std::size_t fromPitch, std::uint8_t* to, std::size_t toPitch,
               std::size_t width, std::size_t rows) {
    // Rows are copied one by one because the two pitches may differ through alignment padding;
    // only the width bytes of picture data are moved.
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(to + r * toPitch, from + r * fromPitch, width);
}

}  // namespace

struct Mp4Writer::State {
    explicit State(const CodecApi& a) : av(a) {}
    const CodecApi& av;
    VideoSettings settings;
    FrameRate rate;
    fs::path finalPath, partial;
    // Owns the partial file: removed unless the finished video is committed onto the output.
    std::unique_ptr<PendingOutput> pending;
    std::string encoder;
    AVFormatContext* format = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool interleaved = true;
    bool fileOpen = false;
    bool finished = false;
    std::uint64_t written = 0;

    // Also runs on a half-built state when opening throws: the FFmpeg free calls accept null
    // pointers. This body finishes before the members are destroyed, so the file is closed before
    // `pending` goes away.
    ~State() {
        av.av_packet_free(&packet);
        av.av_frame_free(&frame);
        av.avcodec_free_context(&context);
        if (format) {
            // The I/O handle hangs off the format context, so it must be closed before that
            // context is freed.
            if (fileOpen) av.avio_closep(&format->pb);
            av.avformat_free_context(format);
        }
    }

    // The pointers are borrowed from the current frame buffer. Fetch them after
    // av_frame_make_writable, which may replace that buffer.
    YuvPlanes planes() const {
        YuvPlanes p;
        p.y = frame->data[0];
        p.yPitch = static_cast<std::size_t>(frame->linesize[0]);
        p.u = frame->data[1];
        p.uPitch = static_cast<std::size_t>(frame->linesize[1]);
        if (!interleaved) {
            p.v = frame->data[2];
            p.vPitch = static_cast<std::size_t>(frame->linesize[2]);
        }
        return p;
    }

    // The filled frame goes to the encoder, stamped with its place and the BT.709 tags.
    void send() {
        // Timestamps count frames, since the encoder's time base is one frame long: the first
        // frame gets 0, the next 1.
        frame->pts = static_cast<std::int64_t>(written);
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        // The encoder can refuse input while its output is full. Draining after every send leaves
        // room for the next one.
        check(av.avcodec_send_frame(context, frame), "encode frame");
        drain();
        ++written;
    }

    // Hands every packet the encoder has ready to the muxer.
    void drain() {
        for (;;) {
            const int r = av.avcodec_receive_packet(context, packet);
            // EAGAIN means the encoder wants more input, which is normal while it looks ahead; EOF
            // comes once a flush has delivered everything.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            check(r, "receive packet");
            // The muxer may have changed the stream's time base when the header was written, so it
            // is read here for each packet. With 1/30 and 1/15360, timestamp 1 becomes 512.
            av.av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so the same one
            // can be received into again.
            check(av.av_interleaved_write_frame(format, packet), "write packet");
        }
    }
};

fs::path partialVideoPath(const fs::path& output) {
    fs::path p = output;
    // Only the last extension is replaced, and its spelling is kept: "clip.v2.MP4" becomes
    // "clip.v2.partial.MP4". Ending in the real extension keeps the name recognisable as a video.
    return p.replace_extension(".partial" + output.extension().string());
}

bool findMp4Encoder(std::int32_t codec, std::string* name) {
    // Without the libraries there is no encoder in process (the load has logged why).
    const CodecApi* av = codec_library::tryApi();
    const AVCodec* c = av ? findEncoder(*av, codec) : nullptr;
    if (name) *name = c ? c->name : "";
    return c != nullptr;
}

Mp4Writer::Mp4Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}

Mp4Writer::~Mp4Writer() { abandon(); }

void Mp4Writer::abandon() {
    // The encoder lets go of the file before the pending output removes it.
    if (state_) state_.reset();
}

std::uint64_t Mp4Writer::framesWritten() const { return state_->written; }
const fs::path& Mp4Writer::partialPath() const { return state_->partial; }
const std::string& Mp4Writer::encoderName() const { return state_->encoder; }

// Size, encoder, extension and frame rate are checked before the partial file is opened. A width
// or height of 0 is refused here, so the caller must fill in the size first.
std::unique_ptr<Mp4Writer> Mp4Writer::open(const fs::path& output, const VideoSettings& settings) {
    const bool hevc = settings.codec == 1;
    checkMp4Size(settings.width, settings.height, hevc);
    const CodecApi& av = codec_library::api();
    const AVCodec* codec = findEncoder(av, settings.codec);
    if (!codec) {
        if (hevc)
            throw std::runtime_error("No H.265 / HEVC encoder is installed (FFmpeg libraries): use H.264, or install "
                                     "libavcodec with libx265");
        throw std::runtime_error("No H.264 encoder is installed (FFmpeg libraries): install libavcodec with libx264");
    }
    if (ascii_text::toLower(output.extension().string()) != ".mp4")
        throw std::runtime_error("Video output must be an .mp4 file");

    auto s = std::make_unique<State>(av);
    s->settings = settings;
    s->rate = frameRateRatio(settings.fps);
    s->finalPath = fs::absolute(output);
    s->partial = partialVideoPath(s->finalPath);
    s->encoder = codec->name;
    s->interleaved = supportsNv12(codec);
    // Created before the file is opened, so a failure in a later step still has an owner for the
    // partial file.
    s->pending = std::make_unique<PendingOutput>(s->finalPath, true, PendingOutput::FixedTemporary{s->partial});

    check(av.avformat_alloc_output_context2(&s->format, nullptr, "mp4", s->partial.c_str()), "output context");
    s->stream = av.avformat_new_stream(s->format, nullptr);
    s->context = av.avcodec_alloc_context3(codec);
    s->frame = av.av_frame_alloc();
    s->packet = av.av_packet_alloc();
    // These allocators return null instead of an error code, hence the explicit ENOMEM. Whatever
    // was allocated is released by the state's destructor.
    if (!s->stream || !s->context || !s->frame || !s->packet) fail("allocate encoder", AVERROR(ENOMEM));

    AVCodecContext* c = s->context;
    c->width = static_cast<int>(settings.width);
    c->height = static_cast<int>(settings.height);
    // The time base is the inverse of the frame rate: 29.97 fps gives 1001/30000 of a second per
    // tick.
    c->time_base = AVRational{static_cast<int>(s->rate.denominator), static_cast<int>(s->rate.numerator)};
    c->framerate = AVRational{static_cast<int>(s->rate.numerator), static_cast<int>(s->rate.denominator)};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->pix_fmt = s->interleaved ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    c->bit_rate = targetBitrate(settings);
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->field_order = AV_FIELD_PROGRESSIVE;
    c->thread_count = 0;
    c->profile = hevc ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_HIGH;
    // The results of both option calls are ignored, so an encoder that lacks the option can still
    // open.
    av.av_opt_set(c->priv_data, "profile", hevc ? "main" : "high", 0);
    if (std::strcmp(codec->name, "libx265") == 0) av.av_opt_set(c->priv_data, "x265-params", "log-level=error", 0);
    // MP4 keeps the codec's parameter sets in the file header. The flag must be set before the
    // encoder opens, because that is when they are produced.
    if (s->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(av.avcodec_open2(c, codec, nullptr), hevc ? "open HEVC encoder" : "open H.264 encoder");

    check(av.avcodec_parameters_from_context(s->stream->codecpar, c), "stream parameters");
    s->stream->time_base = c->time_base;
    s->stream->avg_frame_rate = c->framerate;
    s->stream->r_frame_rate = c->framerate;
    // Must follow the parameter copy above, which overwrites codecpar. The hvc1 tag says that the
    // parameter sets are in the sample description rather than in the frames.
    if (hevc) s->stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    s->frame->format = c->pix_fmt;
    s->frame->width = c->width;
    s->frame->height = c->height;
    // Format and size must already be set, as they determine the planes. Alignment 0 lets FFmpeg
    // choose, so a row may be longer than the picture is wide.
    check(av.av_frame_get_buffer(s->frame, 0), "frame buffer");

    check(av.avio_open(&s->format->pb, s->partial.c_str(), AVIO_FLAG_WRITE), "open video file");
    s->fileOpen = true;
    auto writer = std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(s)));
    // The writer already owns the state, so a failed header closes the file and discards it
    // through the normal destructor.
    check(av.avformat_write_header(writer->state_->format, nullptr), "write header");
    return writer;
}

void Mp4Writer::writeFrame(const std::uint8_t* bgra, std::size_t pitch) {
    State& s = *state_;
    if (s.finished) throw std::runtime_error("Video already finished");
    // The encoder may still hold a reference to the previous picture. This call moves the frame to
    // a new buffer in that case, so look-ahead frames are not overwritten.
    check(s.av.av_frame_make_writable(s.frame), "frame buffer");
    convertBgraToYuv420(bgra, pitch, s.settings.width, s.settings.height, s.planes(), s.interleaved);
    s.send();
}

void Mp4Writer::writeFrame(const YuvFrame& frame) {
    State& s = *state_;
    if (s.finished) throw std::runtime_error("Video already finished");
    if (frame.width() != s.settings.width || frame.height() != s.settings.height)
        throw std::runtime_error("Video frames differ in size");
    // The planes are copied without conversion, so an NV12 picture cannot go to a planar encoder
    // or the other way round.
    if (frame.interleaved() != s.interleaved) throw std::runtime_error("Video frame layout is not the encoder's");
    check(s.av.av_frame_make_writable(s.frame), "frame buffer");
    const YuvPlanes& from = frame.planes();
    const YuvPlanes to = s.planes();
    const std::size_t w = s.settings.width, h = s.settings.height;
    copyPlane(from.y, from.yPitch, to.y, to.yPitch, w, h);
    // An NV12 chroma row holds w / 2 pairs, thus w bytes. At 1920x1080 that is 540 rows of 1920
    // bytes, against two planes of 540 rows of 960.
    copyPlane(from.u, from.uPitch, to.u, to.uPitch, s.interleaved ? w : w / 2, h / 2);
    if (!s.interleaved) copyPlane(from.v, from.vPitch, to.v, to.vPitch, w / 2, h / 2);
    s.send();
}

bool Mp4Writer::interleaved() const { return state_->interleaved; }

void Mp4Writer::finish() {
    State& s = *state_;
    if (s.finished) throw std::runtime_error("Video already finished");
    // A null frame starts the flush: the encoder gives up its delayed packets and accepts no more
    // pictures.
    check(s.av.avcodec_send_frame(s.context, nullptr), "encode frame");
    s.drain();
    check(s.av.av_write_trailer(s.format), "write trailer");
    // Cleared before the close, so the destructor does not try again if closing reports an error.
    // `finished` is set only after the commit, so a failure before that leaves the video
    // unfinished.
    s.fileOpen = false;
    check(s.av.avio_closep(&s.format->pb), "close video file");
    s.pending->commit();
    s.finished = true;
}

void encodeMp4(const std::vector<fs::path>& frames, const fs::path& output, VideoSettings settings,
               const VideoProgress& progress) {
    if (frames.empty()) throw std::runtime_error("Video has no frames");
    // The first frame gives the size when the settings have none.
    const FrameImage first = readFrameImage(frames.front());
    if (settings.width == 0) {
        settings.width = first.width;
        settings.height = first.height;
    }
    std::unique_ptr<Mp4Writer> writer = Mp4Writer::open(output, settings);
    // Needed because the BGRA overload of writeFrame gets only a pointer and cannot check the size
    // itself.
    if (first.width != settings.width || first.height != settings.height)
        throw std::runtime_error("Video frames differ in size");
    // The next frames are read and converted on their own threads, each into one of kAhead + 1
    // reused pictures, while the encoder takes the current one. The encoder swallows its first
    // few dozen frames at once (it looks ahead before it codes), so a reader per core keeps it fed;
    // the pictures stay within 512 MB however large the frames.
    const std::size_t pictureBytes = static_cast<std::size_t>(settings.width) * settings.height * 3 / 2;
    // Opening has already refused zero and oversized frames, so the division and the minus 1 are
    // sound. At 8192x4320 a picture takes 53,084,160 bytes; 10 fit, so kAhead is at most 9. An
    // unknown core count of 0 becomes 4.
    const std::size_t kAhead = std::min(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16),
                                        std::max<std::size_t>(2, (std::size_t(512) << 20) / pictureBytes - 1));
    std::vector<YuvFrame> pictures;
    pictures.reserve(kAhead + 1);
    // The first frame needs no picture, so a short video gets one per remaining frame, and a
    // single-frame video none.
    for (std::size_t k = 0; k <= kAhead && k + 1 < frames.size(); ++k)
        pictures.emplace_back(settings.width, settings.height, writer->interleaved());
    // Declared after `pictures` so that it is destroyed first: the futures of std::async wait for
    // their tasks, and no reader outlives the picture it fills when an exception leaves this
    // function.
    std::deque<std::future<void>> next;
    std::size_t queued = 1;
    auto readAhead = [&](std::size_t upTo) {
        for (; queued < frames.size() && queued <= upTo; ++queued) {
            YuvFrame& picture = pictures[queued % pictures.size()];
            // The index is captured by value because `queued` moves on while the task runs.
            next.push_back(std::async(std::launch::async, [&frames, &picture, at = queued] {
                readFrameYuv(frames[at], picture);
            }));
        }
    };
    readAhead(kAhead);
    writer->writeFrame(first.bgra.data(), static_cast<std::size_t>(first.width) * 4);
    if (progress) progress(1, frames.size());
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // The newest read reuses the slot of frame i - 1, whose data writeFrame has already
        // copied. With kAhead 4 there are 5 pictures: at i = 3 frame 7 is queued into slot 2, last
        // used by frame 2.
        readAhead(i + kAhead);
        // Waits for frame i and rethrows its reader's exception here. Futures are taken in queue
        // order, so frames stay in sequence whichever read ends first.
        next.front().get();
        next.pop_front();
        writer->writeFrame(pictures[i % pictures.size()]);
        if (progress) progress(i + 1, frames.size());
    }
    writer->finish();
}

}  // namespace video
