#include "services/report/redaction.h"

#include <gtest/gtest.h>

namespace {

using problem_report::redactionValuesFrom;
using problem_report::ReportRedactor;

struct Case {
    const char* text;
    const char* redacted;
};

std::string redact(const problem_report::RedactionValues& values, std::string_view text) {
    ReportRedactor redactor{false, values, {}};
    return redactor.apply(text);
}

}  // namespace

// Each text is one document of its own: numbers start at 1 in every row.
TEST(Redaction, WindowsPathsNamesFilesAddressesAndUsers) {
    const auto values = redactionValuesFrom("C:\\Program Files\\Halcyte", "ana", "WS-ANA7");
    const Case cases[] = {
        {"Cannot open C:\\Users\\ana\\Desktop\\Villa final.max (error 5)\nagain c:/users/ana/desktop/villa final.MAX",
         "Cannot open <path#1.max> (error 5)\nagain <path#1.MAX>"},
        {"kernel C:\\Program Files\\Halcyte\\kernels\\Trace.ptx loaded",
         "kernel <install>\\kernels\\Trace.ptx loaded"},
        {"\\\\server\\share\\a.png", "<path#1.png>"},
        {"\\\\\\server\\share", "\\\\\\server\\share"},
        {"abC:\\x", "abC:\\x"},
        {"scene=Villa Blue mode=fast", "scene=<name#1> mode=fast"},
        {"material=default state=12.5% name=<path#2.max>", "material=default state=12.5% name=<path#2.max>"},
        {"{\"material\": \"Brick red\"}", "{\"material\": \"<name#1>\"}"},
        {"loading terrain.fbx, sky.hdr.", "loading <file#1.fbx>, <file#2.hdr>."},
        {"notes.txt archive.max.bak", "notes.txt archive.max.bak"},
        {"(tree.max) and again TREE.max", "(<file#1.max>) and again <file#1.max>"},
        {"write to ana.lee@studio.example.com.", "write to <email>."},
        {"see @studio.example.com or bob@localhost", "see @studio.example.com or bob@localhost"},
        {"ana's scene, banana, ANA on ws-ana7", "<user>'s scene, banana, <user> on <computer>"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact(values, c.text), c.redacted) << c.text;
}

TEST(Redaction, PosixPathsAndLinuxNames) {
    const auto values = redactionValuesFrom("/opt/halcyte/bin", "ana", "atelier");
    const Case cases[] = {
        {"SCENE LOAD path=/home/ana/Desktop/Villa final.max files=3", "SCENE LOAD path=<path#1.max> files=3"},
        {"\"/home/ana/x.blend\"", "\"<path#1.blend>\""},
        {"open ~/scenes/a.max then /home/ana/scenes/b.max", "open <path#1.max> then <path#2.max>"},
        {"(/srv/Look/c.exr)\n[/srv/d]\n'/srv/e'\nx=/srv/f", "(<path#1.exr>)\n[<path#2>]\n'<path#3>'\nx=<path#4>"},
        {"1/2 and/or 10 KB/s https://service.halcyte.example/v1", "1/2 and/or 10 KB/s https://service.halcyte.example/v1"},
        {"kernel /opt/halcyte/bin/kernels/trace.ptx", "kernel <install>/kernels/trace.ptx"},
        {"/opt/halcyte/binary/x", "<path#1>"},
        {"user=ana on atelier: anatomy atelier2 ANA", "user=<user> on <computer>: anatomy atelier2 <user>"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact(values, c.text), c.redacted) << c.text;
}

// Values too short or too long to be safe to replace are left out; so is everything when
// the user includes names.
TEST(Redaction, ValuesThatAreNotReplaced) {
    EXPECT_EQ(redact(redactionValuesFrom("", "an", "pc"), "an pc"), "an pc");
    EXPECT_TRUE(redactionValuesFrom("", std::string(1024, 'u'), "").pairs.empty());
    EXPECT_EQ(redactionValuesFrom("", std::string(1023, 'u'), "").pairs.size(), 1u);

    const std::string text = "ana opened C:\\Users\\ana\\a.max and /home/ana/b.max, scene=Villa, sky.hdr, a@b.example.com";
    ReportRedactor keep{true, redactionValuesFrom("C:\\Users", "ana", "atelier"), {}};
    EXPECT_EQ(keep.apply(text), text);
}

// One redactor numbers a whole document: kinds share one sequence (paths are numbered in
// the first pass) and a later text reuses the numbers of an earlier one.
TEST(Redaction, NumbersFollowFirstAppearanceAcrossTexts) {
    ReportRedactor redactor{false, redactionValuesFrom("", "", ""), {}};
    EXPECT_EQ(redactor.apply("scene=Hall /a/b.max"), "scene=<name#2> <path#1.max>");
    EXPECT_EQ(redactor.apply("terrain.fbx /A/B.max scene=hall"), "<file#3.fbx> <path#1.max> scene=<name#2>");
}

// One long line costs what its length says: a path that runs on through a megabyte of words,
// a megabyte of names in brackets that never close, and of quoted names on one line, each come
// out as the short rules say (scanning the rest of the line at every word would take hours).
TEST(Redaction, ALongLineIsReadOnceWhateverItHolds) {
    const auto repeated = [](std::string_view piece, std::size_t times) {
        std::string text;
        text.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    constexpr std::size_t kTimes = 160000;
    const struct {
        const char* what;
        std::string text, redacted;
    } rows[] = {
        {"a path through words", "C:\\Users\\ana\\Villa" + repeated(" final", kTimes), "<path#1>"},
        {"brackets that never close", repeated("(a.png ", kTimes), repeated("(<file#1.png> ", kTimes)},
        {"quoted names", repeated("\"a b.png\" ", kTimes), repeated("\"<file#1.png>\" ", kTimes)},
        {"spaces after a path", "/srv/scenes" + std::string(kTimes * 6, ' ') + "x", "<path#1>" + std::string(kTimes * 6, ' ') + "x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(redact(redactionValuesFrom("", "", ""), row.text), row.redacted);
    }
}
