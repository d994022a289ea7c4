#pragma once
// A stand-in for the product's installer in update tests: a Python program that records the
// arguments it was started with, can set the version of the install it was pointed at, and
// exits with a chosen code.

#include "services/update/apply_request.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

struct FakeInstallerPlan {
    std::filesystem::path record;  // receives the arguments as a JSON array, whole, when it ends
    int exitCode = 0;
    std::string newVersion;  // not empty: written as "version" into <the /DIR= folder>/install-manifest.json
};

// Writes the program to `path` with mode 0700.
inline void writeFakeInstaller(const std::filesystem::path& path, const FakeInstallerPlan& plan) {
    using halcyte_update::jsonQuote;
    std::ofstream(path, std::ios::binary)
        << "#!/usr/bin/env python3\n"
           "import json, os, sys\n"
           "RECORD = " << jsonQuote(plan.record.string()) << "\n"
           "VERSION = " << jsonQuote(plan.newVersion) << "\n"
           "args = sys.argv[1:]\n"
           "if VERSION:\n"
           "    root = next(a[len('/DIR='):] for a in args if a.startswith('/DIR='))\n"
           "    manifest = os.path.join(root, 'install-manifest.json')\n"
           "    with open(manifest, encoding='utf-8') as f:\n"
           "        values = json.load(f)\n"
           "    values['version'] = VERSION\n"
           "    with open(manifest, 'w', encoding='utf-8') as f:\n"
           "        json.dump(values, f)\n"
           "with open(RECORD + '.tmp', 'w', encoding='utf-8') as f:\n"
           "    json.dump(args, f)\n"
           "os.replace(RECORD + '.tmp', RECORD)\n"
           "sys.exit(" << plan.exitCode << ")\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

// The arguments a fake installer recorded; empty when it has not finished.
inline std::vector<std::string> fakeInstallerArguments(const std::filesystem::path& record) {
    std::ifstream in(record, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json values = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> out;
    if (!values.is_array()) return out;
    for (const auto& value : values) out.push_back(value.is_string() ? value.get<std::string>() : std::string());
    return out;
}

}  // namespace test_support
