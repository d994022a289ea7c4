#pragma once
// Redaction of problem report texts: folder and file paths, the program's own folder,
// scene file names, values of name-like keys, e-mail addresses and the login and host
// names are replaced by placeholders ("<path#1.max>", "<install>", "<file#2.fbx>",
// "<name#3>", "<email>", "<user>", "<computer>"). Within one document the same value
// always gets the same number. Redaction never fails.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace problem_report {

struct RedactionValues {
    std::string installFolder;                                // the program file's folder
    std::vector<std::pair<std::string, std::string>> pairs;   // (value, placeholder), in order
};

// From given texts: a value that is empty or of 1024 bytes or more is left out.
RedactionValues redactionValuesFrom(std::string installFolder, std::string user, std::string computer);
// This process's values: the folder of /proc/self/exe, the login name of the real user id
// (else $USER) and the host name.
RedactionValues makeRedactionValues();

// One number per distinct redacted value, in order of first appearance (from 1).
class NumberingTable {
public:
    std::size_t numberOf(const std::string& key);

private:
    std::vector<std::string> keys_;
    std::unordered_map<std::string, std::size_t> index_;
};

// Pass helpers, exposed for their tests.
bool isPathStart(std::string_view text, std::size_t pos);
std::size_t pathLength(std::string_view text, std::size_t start);
// The address around the "@" at `at`, as [start, end); false when there is none.
bool findEmail(std::string_view text, std::size_t at, std::size_t& start, std::size_t& end);
bool isNameKey(std::string_view key);
bool isPlainValue(std::string_view value);
std::string placeholderFor(std::string_view value, std::string_view kind, std::string_view extension,
                           NumberingTable& table);

// Pass 1: paths, the program's folder and e-mail addresses.
std::string redactPathsAndEmails(std::string_view text, const RedactionValues& values, NumberingTable* table = nullptr);
// Passes 2 and 3: values of name-like keys, then file names with scene, model, image and
// video extensions.
std::string redactNamesAndFiles(std::string_view text, NumberingTable* table = nullptr);
// All four passes; the last replaces the values' pairs as whole words.
std::string redactText(const RedactionValues& values, std::string_view text, NumberingTable& table);

// The redaction of one document: unchanged texts when the user chose to include names.
struct ReportRedactor {
    bool includeNames = false;
    RedactionValues values;
    NumberingTable table;

    std::string apply(std::string_view text);
};

}  // namespace problem_report
