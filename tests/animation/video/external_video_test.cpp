// ffmpeg as the outside encoder: the argument array, the encoder listing, candidates tried in
// order with the last error line, progress lines, a folder name with quotes and percent
// signs, and ProRes files from the real program read back by ffprobe.
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "animation/video/external_video.h"
#include "animation/video/video_writer.h"

namespace fs = std::filesystem;

namespace {

// A fake ffmpeg: lists the encoders it is given, records each argument array (one argument
// per line, then "--"), and per encoder exits as told, writing the output when told to.
fs::path fakeFfmpeg(const fs::path& folder, const std::string& encoders, const std::string& behaviour) {
    // The behaviour text is pasted in as shell code and may use $enc, the word after -c:v, and
    // $out, the last argument. The folder's path lands inside double quotes in the script, so it
    // must hold no quote or dollar sign. That is why the tests put the script in the plain root
    // folder and not in the oddly named one.
    const fs::path script = folder / "ffmpeg";
    // The stream is a temporary, so the file is closed by the end of this statement; Linux refuses
    // to execute a file that is still open for writing. The script appends to argv.txt, so the
    // calls of one test pile up in order.
    std::ofstream(script) << "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" << (folder / "argv.txt").string() << "\"; done\n"
                             "echo -- >> \"" << (folder / "argv.txt").string() << "\"\n"
                             "if [ \"$2\" = -encoders ]; then\n"
                             "  echo 'Encoders:'\n  echo ' V..... = Video'\n"
                             "  for e in " << encoders << "; do echo \" V....D $e   some encoder\"; done\n  exit 0\nfi\n"
                             "enc=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -c:v ] && enc=$a; prev=$a; out=$a; done\n"
                             << behaviour << "\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

// Splits argv.txt back into one list per call. It starts with one open list, and each "--" closes
// the current one by opening the next, so "a", "--", "b", "--" leaves {a}, {b} and an empty list.
std::vector<std::vector<std::string>> recordedCalls(const fs::path& folder) {
    std::vector<std::vector<std::string>> calls(1);
    std::ifstream in(folder / "argv.txt");
    for (std::string line; std::getline(in, line);) {
        if (line == "--") calls.emplace_back();
        else calls.back().push_back(line);
    }
    // The terminator of the last call has opened a list that nothing fills. With no file at all,
    // this removes the starting list and leaves no calls.
    calls.pop_back();
    return calls;
}

// Writes flat-coloured frames with Pillow and returns their paths in frame order. The folder goes
// to Python as an argument and not as part of its source, so quotes in its name do no harm. With
// alpha the colour keeps its fourth value, 128; without, the slice cuts it to three.
std::vector<fs::path> pngFrames(const fs::path& folder, int count, int width, int height, bool alpha) {
    fs::create_directories(folder);
    peers::python("import sys\nfrom PIL import Image\n"
                  "for i in range(int(sys.argv[2])):\n"
                  "    mode = 'RGBA' if sys.argv[5] == '1' else 'RGB'\n"
                  "    Image.new(mode, (int(sys.argv[3]), int(sys.argv[4])), (90, 140, 200, 128)[:len(mode)])"
                  ".save(sys.argv[1] + '/frame_%04d.png' % i)\n",
                  {folder.string(), std::to_string(count), std::to_string(width), std::to_string(height),
                   alpha ? "1" : "0"});
    std::vector<fs::path> frames;
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Must stay the same pattern as in the Python text above, or the returned paths name files
        // that do not exist.
        std::snprintf(name, sizeof name, "frame_%04d.png", i);
        frames.push_back(folder / name);
    }
    return frames;
}

// Turns an exception into its message, so that a test can compare the whole sentence; a step that
// does not throw shows up as "no error".
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(ExternalVideo, ArgumentsFollowTheCodecTable) {
    using video::ExternalCodec;
    using video::Quality;
    // The options field holds the space-separated words that differ between encoders. Its first
    // word is the pixel format, which completes the filter text in vf.
    struct Case {
        ExternalCodec codec;
        const char* encoder;
        Quality quality;
        std::uint32_t bitrate;
        const char* options;
    };
    const std::string vf = "-vf scale=out_color_matrix=bt709:out_range=tv,format=";
    // The bitrate rows show the arithmetic: 9331200 gives 9331k, a peak of 1.5 times that (13996k)
    // and a buffer of twice that (18662k), with fractions cut off. A rate of 50000 is raised to
    // 100k, and the other two follow from the raised value. Rows with bitrate 0 are steered by
    // -crf or a ProRes profile instead.
    for (const Case& c : std::vector<Case>{
             {ExternalCodec::H264, "libx264", Quality::Medium, 0, "yuv420p -c:v libx264 -preset medium -crf 23 -movflags +faststart"},
             {ExternalCodec::Hevc, "libx265", Quality::Max, 0, "yuv420p -c:v libx265 -preset medium -crf 14 -tag:v hvc1 -movflags +faststart"},
             {ExternalCodec::H264, "h264_nvenc", Quality::High, 9331200,
              "yuv420p -c:v h264_nvenc -b:v 9331k -maxrate 13996k -bufsize 18662k -movflags +faststart"},
             {ExternalCodec::Hevc, "hevc_mf", Quality::High, 50000,
              "yuv420p -c:v hevc_mf -b:v 100k -maxrate 150k -bufsize 200k -rate_control u_vbr -tag:v hvc1 -movflags +faststart"},
             {ExternalCodec::ProRes422, "prores_ks", Quality::High, 0, "yuv422p10le -c:v prores_ks -profile:v 3 -vendor apl0"},
             {ExternalCodec::ProRes4444, "prores_ks", Quality::High, 0,
              "yuva444p10le -c:v prores_ks -profile:v 4 -alpha_bits 16 -vendor apl0"},
             {ExternalCodec::ProRes4444, "prores_aw", Quality::High, 0, "yuva444p10le -c:v prores_aw -profile:v 4 -vendor apl0"},
         }) {
        // Options before -i describe the input, so the frame rate stands here for the numbered
        // pictures and again after -i for the output. In the input pattern, %% means one literal
        // percent sign and %07d the frame number.
        std::vector<std::string> expected = {"/opt/ff/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats",
                                             "-progress", "pipe:1", "-y", "-framerate", "30000/1001", "-i",
                                             "/f/100%%/.k4-encode-1/f%07d.png"};
        std::string words = vf + c.options;
        // For the last word find returns npos, which min turns into the text's size; at then moves
        // past the end and the loop stops. Words must be parted by single spaces, as a double one
        // would add an empty argument.
        for (std::size_t at = 0, end; at < words.size(); at = end + 1) {
            end = std::min(words.find(' ', at), words.size());
            expected.push_back(words.substr(at, end - at));
        }
        for (const char* w : {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range",
                              "tv", "-r", "30000/1001", "/out/clip.partial.mov"})
            expected.push_back(w);
        EXPECT_EQ(video::ffmpegArguments("/opt/ff/ffmpeg", "/f/100%%/.k4-encode-1/f%07d.png", "/out/clip.partial.mov",
                                         {30000, 1001}, c.codec, c.encoder, c.quality, c.bitrate),
                  expected)
            << c.encoder;
    }
    // Blank lines at the end are passed over and the carriage return is dropped, so the last line
    // with text is what counts.
    EXPECT_EQ(video::lastOutputLine("a\nlast line\r\n\n"), "last line");
    std::vector<std::uint64_t> reported;
    // The parser calls back for frame= lines alone, while consume tells whether a line belonged to
    // the progress report. The shape key=value is not enough: an unknown key, an empty key or a
    // key with a space counts as ordinary output.
    video::ProgressLineParser parser([&](std::uint64_t n) { reported.push_back(n); });
    EXPECT_TRUE(parser.consume("frame=12"));
    EXPECT_TRUE(parser.consume("out_time_ms=1000"));
    EXPECT_TRUE(parser.consume("progress=continue"));
    EXPECT_FALSE(parser.consume("Error opening output"));
    EXPECT_FALSE(parser.consume("bad key=1"));
    EXPECT_FALSE(parser.consume("=x"));
    EXPECT_FALSE(parser.consume("unknown=1"));
    EXPECT_EQ(reported, std::vector<std::uint64_t>{12});
}

TEST(ExternalVideo, CandidatesRunInOrderFromArgumentArrays) {
    // A folder whose name holds quotes, a dollar sign and a percent sign must reach ffmpeg as
    // one argument each, never as interpreter or ffmpeg options.
    const fs::path root = test_support::freshFolder("external-video");
    const fs::path odd = root / "it's \"100%\" $HOME -y";
    const std::vector<fs::path> frames = pngFrames(odd, 3, 32, 32, false);
    const fs::path output = odd / "clip.mov";
    // The listing names prores_aw first, yet prores_ks is expected first below, so the order comes
    // from the program's own preference. The first candidate then fails by its exit code, and the
    // second exits with 0 but writes no file.
    const fs::path ff = fakeFfmpeg(root, "prores_aw prores_ks libx264",
                                   "if [ \"$enc\" = prores_ks ]; then echo 'ks broke here'; exit 3; fi\n"
                                   "echo frame=2; echo progress=continue; echo frame=3; echo progress=end\n"
                                   "echo 'aw wrote nothing'; exit 0");
    EXPECT_EQ(video::ffmpegEncoderCandidates(ff, video::ExternalCodec::ProRes422),
              (std::vector<std::string>{"prores_ks", "prores_aw"}));
    // The fake offers libx264 as its one encoder outside ProRes, so nothing is left for HEVC.
    EXPECT_TRUE(video::ffmpegEncoderCandidates(ff, video::ExternalCodec::Hevc).empty());
    // A partial file left by a killed run is no output of this one.
    std::ofstream(odd / "clip.partial.mov") << "stale";
    std::vector<std::uint64_t> progress;
    // Exit code 0 does not count as success without an output, and the stale partial file must not
    // pass for one. The message names the last candidate tried and its last line that was not
    // progress.
    EXPECT_EQ(failure([&] {
                  video::encodeExternal(ff, frames, output, 30, video::ExternalCodec::ProRes422, video::Quality::High, 0,
                                        nullptr, [&](std::uint64_t n) { progress.push_back(n); });
              }),
              "ffmpeg prores_aw failed (exit 0): aw wrote nothing");
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{2, 3}));
    const auto calls = recordedCalls(root);
    // Asserted and not just expected, since the lines below index into the three calls.
    ASSERT_EQ(calls.size(), 3u);  // the listing once, then one call per candidate
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-hide_banner", "-encoders"}));
    // The percent sign of the folder is doubled because ffmpeg reads this path as a pattern. The
    // link folder carries the id of the process that runs the encode, which is this test's own.
    const std::string pattern = (root / ("it's \"100%%\" $HOME -y/.k4-encode-" + std::to_string(::getpid())) /
                                 "f%07d.png").string();
    // The script does not record its own name, so counting starts at -hide_banner and the word
    // after -i is number 10.
    EXPECT_EQ(calls[1][10], pattern);
    // The output path is no pattern, so its percent sign stays single.
    EXPECT_EQ(calls[1].back(), (odd / "clip.partial.mov").string());
    EXPECT_EQ(calls[1][std::find(calls[1].begin(), calls[1].end(), "-c:v") - calls[1].begin() + 1], "prores_ks");
    EXPECT_EQ(calls[2][std::find(calls[2].begin(), calls[2].end(), "-c:v") - calls[2].begin() + 1], "prores_aw");
    // Nothing is left behind: no output, no partial file, no link folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(odd)) names.push_back(e.path().filename().string());
    // The three names are the source frames.
    EXPECT_EQ(names.size(), 3u);
    // A candidate that writes its output succeeds; the listing is not asked for again.
    const fs::path ff2 = fakeFfmpeg(root, "prores_ks", "printf data > \"$out\"; exit 0");
    std::string used;
    // The script writes to its last argument, which is the partial path, so finding clip.mov
    // afterwards shows that the finished file was put under its final name.
    video::encodeExternal(ff2, frames, output, 30, video::ExternalCodec::ProRes422, video::Quality::High, 0, &used, {});
    EXPECT_EQ(used, "prores_ks");
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(failure([&] {
                  video::encodeExternal("", frames, output, 30, video::ExternalCodec::H264, video::Quality::High, 0,
                                        nullptr, {});
              }),
              "ffmpeg is not installed");
    EXPECT_EQ(failure([&] {
                  video::encodeExternal(ff2, frames, output, 30, video::ExternalCodec::Hevc, video::Quality::High, 0,
                                        nullptr, {});
              }),
              "ffmpeg has no H.265 / HEVC encoder");
}

TEST(ExternalVideo, FindFfmpegPrefersTheEnvironmentAndRefusesLinks) {
    const fs::path root = test_support::freshFolder("external-video-find");
    const fs::path real = root / "real-ffmpeg";
    std::ofstream(real) << "#!/bin/sh\n";
    ::chmod(real.c_str(), 0755);
    // The link leads to a working executable, so it can be refused only for being a link.
    fs::create_symlink(real, root / "link-ffmpeg");
    ::setenv("HALCYTE_FFMPEG", (root / "link-ffmpeg").c_str(), 1);
    ::setenv("K4PENTRAX_FFMPEG", real.c_str(), 1);
    // A refused first variable does not end the search; the second one is still asked.
    EXPECT_EQ(video::findFfmpeg(), real);
    ::setenv("HALCYTE_FFMPEG", real.c_str(), 1);
    EXPECT_EQ(video::findFfmpeg(), real);
    ::unsetenv("HALCYTE_FFMPEG");
    ::unsetenv("K4PENTRAX_FFMPEG");
    // Copied into a string because setenv may invalidate the pointer from getenv. It is put back
    // at the end, as later tests in this process need the real PATH to find their tools.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ("relative:" + root.string()).c_str(), 1);
    // The PATH search goes by the plain name ffmpeg, so the file must carry it. The relative entry
    // in front is passed over.
    fs::rename(real, root / "ffmpeg");
    EXPECT_EQ(video::findFfmpeg(), root / "ffmpeg");
    ::setenv("PATH", "relative", 1);
    // An empty path means none was found; given to encodeExternal, it brings the "not installed"
    // message.
    EXPECT_EQ(video::findFfmpeg(), fs::path());
    ::setenv("PATH", path.c_str(), 1);
}

TEST(ExternalVideo, RealFfmpegWritesProResHqAnd4444WithAlpha) {
    const fs::path ff = peers::resolve("ffmpeg");
    const fs::path root = test_support::freshFolder("external-video-prores");
    struct Case {
        video::ExternalCodec codec;
        bool alpha;
        const char* profile;
        const char* pixels;
    };
    // The pixel format is the one ffprobe's decoder reports, so it can differ from the one handed
    // to the encoder: the argument table asks for yuva444p10le, and 4444 reads back as
    // yuva444p12le.
    for (const Case& c : {Case{video::ExternalCodec::ProRes422, false, "HQ", "yuv422p10le"},
                          Case{video::ExternalCodec::ProRes4444, true, "4444", "yuva444p12le"}}) {
        const fs::path folder = root / c.profile;
        const std::vector<fs::path> frames = pngFrames(folder, 3, 32, 16, c.alpha);
        const fs::path out = folder / "clip.mov";
        std::uint64_t last = 0;
        video::encodeExternal(ff, frames, out, 29.97, c.codec, video::Quality::High, 0, nullptr,
                              [&](std::uint64_t n) { last = n; });
        EXPECT_EQ(last, 3u);
        // With -count_frames ffprobe decodes the whole stream to fill nb_read_frames, which its
        // JSON gives as a string.
        const std::string text = peers::tool("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-of", "json",
                                                         out.string()});
        // Parsing starts at the first brace, so text ahead of the JSON is skipped. With no brace
        // at all substr throws and the test fails.
        const nlohmann::json s = nlohmann::json::parse(text.substr(text.find('{')))["streams"][0];
        EXPECT_EQ(s["codec_name"], "prores");
        EXPECT_EQ(s["profile"], c.profile);
        EXPECT_EQ(s["pix_fmt"], c.pixels);
        EXPECT_EQ(s["nb_read_frames"], "3");
        EXPECT_EQ(s["r_frame_rate"], "30000/1001");
        EXPECT_FALSE(fs::exists(folder / "clip.partial.mov"));
    }
}
