#pragma once
// The studio shell on the headless backend with the studio's tools reset, a fake desktop
// opener on PATH that records what it was asked to open, and viewer.ini read back through
// Python's configparser.

#include "studio/shell/shell_fixture.h"
#include "studio/tools/composition_guides.h"
#include "studio/tools/navigation_style.h"
#include "studio/tools/selection_outline.h"
#include "ui/render/texture_choices.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace tools_test {

class ToolsTest : public shell_test::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        studio::forgetNavigationStyle();
        studio::forgetGuideSettings();
        studio::resetSelectionOutline();
        render_settings::forgetTextureChoicesForTests();
        bin_ = folder() / "bin";
        std::filesystem::create_directories(bin_);
        record_ = folder() / "opened.txt";
        std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\nexit 0\n";
        std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        ::setenv("PATH", (bin_.string() + ":" + savedPath_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        ShellTest::TearDown();
    }

    // What the fake opener was asked to open, one target a line.
    std::vector<std::string> opened() const {
        std::ifstream in(record_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // viewer.ini's [viewer] section as Python's configparser reads it.
    std::map<std::string, std::string> viewerIni() const {
        return iniSection(folder() / "config" / "halcyte" / "viewer.ini", "viewer");
    }

    // A section of a UTF-16 INI file as Python's configparser reads it.
    static std::map<std::string, std::string> iniSection(const std::filesystem::path& ini, const std::string& section) {
        std::string command = "python3 -c \"import configparser,sys; c=configparser.ConfigParser(); c.optionxform=str; "
                              "c.read(sys.argv[1], encoding='utf-16'); s=sys.argv[2]; "
                              "[print(k+'='+v) for k,v in (c[s].items() if c.has_section(s) else [])]\" '" +
                              ini.string() + "' " + section;
        std::map<std::string, std::string> out;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return out;
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        ::pclose(pipe);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::size_t eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }

    std::filesystem::path bin_, record_;
    std::string savedPath_;
};

}  // namespace tools_test
