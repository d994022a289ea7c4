#pragma once
// The FFmpeg functions the video writer calls, loaded from the system's libraries the first
// time a video is written (or an encoder is looked for) rather than linked: a program that
// writes no video never maps the codec libraries and their dependencies. The library names
// carry the major versions of the headers the program was built with, so the loaded
// libraries are the ones the structures below were compiled against.

#include <array>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace codec_library {

// The loaded entry points, named after the libraries' functions; each takes the type of the
// header's declaration, so a signature cannot drift from the headers.
struct CodecApi {
    decltype(&::av_log_set_level) av_log_set_level = nullptr;
    decltype(&::av_strerror) av_strerror = nullptr;
    decltype(&::av_opt_set) av_opt_set = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer = nullptr;
    decltype(&::av_frame_make_writable) av_frame_make_writable = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_rescale_ts) av_packet_rescale_ts = nullptr;
    decltype(&::avcodec_find_encoder) avcodec_find_encoder = nullptr;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context = nullptr;
    decltype(&::avcodec_send_frame) avcodec_send_frame = nullptr;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet = nullptr;
    decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2 = nullptr;
    decltype(&::avformat_free_context) avformat_free_context = nullptr;
    decltype(&::avformat_new_stream) avformat_new_stream = nullptr;
    decltype(&::avformat_write_header) avformat_write_header = nullptr;
    decltype(&::av_interleaved_write_frame) av_interleaved_write_frame = nullptr;
    decltype(&::av_write_trailer) av_write_trailer = nullptr;
    decltype(&::avio_open) avio_open = nullptr;
    decltype(&::avio_closep) avio_closep = nullptr;
};

// The library files, lowest first: libavutil, libavcodec, libavformat.
using LibraryNames = std::array<std::string, 3>;

// "libavutil.so.<major>" and the others, from the headers' major versions.
LibraryNames headerLibraryNames();

// Opens the named libraries and binds every entry point. A missing library or function
// gives null, `problem` set to one sentence naming it, and a "VIDEO LIBRARY" log line.
std::unique_ptr<CodecApi> load(const LibraryNames& names, std::string& problem);

// The table from the headers' libraries, loaded on the first call (once, whichever thread
// asks first); null, with the sentence in `problem`, when they cannot be loaded.
const CodecApi* tryApi(std::string* problem = nullptr);

// As tryApi, throwing the sentence when the libraries cannot be loaded.
const CodecApi& api();

}  // namespace codec_library
