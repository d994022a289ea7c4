/*
 * Opens three FFmpeg libraries at run time and fills a table of function pointers from them. The
 * file names come from the headers' major versions, each library is opened in turn, and then every
 * table slot is bound by name. The outcome, table or error sentence, is kept in one function-local
 * static that the two accessors share. One accessor reports a failure through a null pointer, the
 * other through an exception.
 */
#include "animation/video/codec_library.h"

#include <dlfcn.h>

#include <stdexcept>

#include "app/process/log_stream.h"

namespace codec_library {
namespace {

// The values index both the names and the handles, so they must keep the order of LibraryNames.
enum Library : std::size_t { kUtil = 0, kCodec = 1, kFormat = 2 };

// Holds references only, so it must not outlive the load call that creates it.
struct Binder {
    const LibraryNames& names;
    const std::array<void*, 3>& handles;
    std::string& problem;

    // Binds one entry point from its library; the first missing one names itself.
    template <typename Fn>
    bool operator()(Library library, const char* name, Fn& slot) const {
        void* symbol = dlsym(handles[library], name);
        if (!symbol) {
            problem = "Videos cannot be written: the FFmpeg library " + names[library] + " has no function " + name;
            log_stream::Line("VIDEO LIBRARY").text("library", names[library]).field("missing", name).write();
            return false;
        }
        // The cast checks nothing: the name and the slot passed together must mean the same
        // function.
        slot = reinterpret_cast<Fn>(symbol);
        return true;
    }
};

// The chain stops at the first failure, so the problem text and the log name one function. A
// member added to CodecApi needs a bind here too, or it stays null while loading still succeeds.
bool bindAll(const Binder& bind, CodecApi& a) {
    return bind(kUtil, "av_log_set_level", a.av_log_set_level) && bind(kUtil, "av_strerror", a.av_strerror) &&
           bind(kUtil, "av_opt_set", a.av_opt_set) && bind(kUtil, "av_frame_alloc", a.av_frame_alloc) &&
           bind(kUtil, "av_frame_free", a.av_frame_free) &&
           bind(kUtil, "av_frame_get_buffer", a.av_frame_get_buffer) &&
           bind(kUtil, "av_frame_make_writable", a.av_frame_make_writable) &&
           bind(kCodec, "av_packet_alloc", a.av_packet_alloc) && bind(kCodec, "av_packet_free", a.av_packet_free) &&
           bind(kCodec, "av_packet_rescale_ts", a.av_packet_rescale_ts) &&
           bind(kCodec, "avcodec_find_encoder", a.avcodec_find_encoder) &&
           bind(kCodec, "avcodec_find_encoder_by_name", a.avcodec_find_encoder_by_name) &&
           bind(kCodec, "avcodec_alloc_context3", a.avcodec_alloc_context3) &&
           bind(kCodec, "avcodec_free_context", a.avcodec_free_context) &&
           bind(kCodec, "avcodec_open2", a.avcodec_open2) &&
           bind(kCodec, "avcodec_parameters_from_context", a.avcodec_parameters_from_context) &&
           bind(kCodec, "avcodec_send_frame", a.avcodec_send_frame) &&
           bind(kCodec, "avcodec_receive_packet", a.avcodec_receive_packet) &&
           bind(kFormat, "avformat_alloc_output_context2", a.avformat_alloc_output_context2) &&
           bind(kFormat, "avformat_free_context", a.avformat_free_context) &&
           bind(kFormat, "avformat_new_stream", a.avformat_new_stream) &&
           bind(kFormat, "avformat_write_header", a.avformat_write_header) &&
           bind(kFormat, "av_interleaved_write_frame", a.av_interleaved_write_frame) &&
           bind(kFormat, "av_write_trailer", a.av_write_trailer) && bind(kFormat, "avio_open", a.avio_open) &&
           bind(kFormat, "avio_closep", a.avio_closep);
}

struct Loaded {
    std::unique_ptr<CodecApi> api;
    std::string problem;
};

// A failure is kept like a success: later calls get the same sentence and the libraries are not
// tried again in this process.
const Loaded& loaded() {
    static const Loaded once = [] {
        Loaded l;
        l.api = load(headerLibraryNames(), l.problem);
        return l;
    }();
    return once;
}

}  // namespace

LibraryNames headerLibraryNames() {
    // A codec major version of 60 gives "libavcodec.so.60".
    return {"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
            "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
            "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)};
}

std::unique_ptr<CodecApi> load(const LibraryNames& names, std::string& problem) {
    // The libraries stay open for the rest of the process: the table points into them.
    std::array<void*, 3> handles{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps
        // the libraries' symbols out of the lookup for others loaded afterwards.
        handles[i] = dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            // Reading dlerror also clears it, so it is called once and its result kept.
            const char* reason = dlerror();
            problem = "Videos cannot be written: the FFmpeg library " + names[i] + " could not be loaded";
            log_stream::Line("VIDEO LIBRARY")
                .text("library", names[i])
                .text("reason", reason ? reason : "unknown")
                .write();
            return nullptr;
        }
    }
    auto api = std::make_unique<CodecApi>();
    // A partly filled table is destroyed on this return and never reaches a caller.
    if (!bindAll(Binder{names, handles, problem}, *api)) return nullptr;
    return api;
}

// The static keeps ownership of the table, so callers must not delete it. The problem text is left
// untouched on success.
const CodecApi* tryApi(std::string* problem) {
    const Loaded& l = loaded();
    if (!l.api && problem) *problem = l.problem;
    return l.api.get();
}

const CodecApi& api() {
    std::string problem;
    const CodecApi* a = tryApi(&problem);
    if (!a) throw std::runtime_error(problem);
    return *a;
}

}  // namespace codec_library
