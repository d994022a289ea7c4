/*
 * Splits command lines in one left-to-right pass, without looking back. The program name has its
 * own simpler rule, and splitCommandLine hands what follows it to splitArguments.
 */
#include "app/process/command_line_split.h"

#include <iterator>

namespace command_line {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        while (i < n && isBlank(text[i])) ++i;
        if (i >= n) break;

        // Created before any character is read, so a bare pair of quotes still yields an empty
        // argument. A group left open runs to the end of the text.
        std::string arg;
        bool inGroup = false;
        while (i < n && (inGroup || !isBlank(text[i]))) {
            char c = text[i];
            if (c == '\\') {
                size_t run = 0;
                while (i < n && text[i] == '\\') {
                    ++run;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    // Three backslashes and a quote give one backslash and a literal quote, as 3 /
                    // 2 is 1 and the run is odd. With two, one backslash is added and the quote
                    // stays unread for the next round.
                    arg.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // An even run leaves the quote to the group rule below.
                } else {
                    arg.append(run, '\\');
                }
                continue;
            }
            if (c == '"') {
                ++i;
                if (inGroup && i < n && text[i] == '"') {
                    // A doubled quote inside a group is a literal quote and closes the group.
                    arg += '"';
                    ++i;
                    inGroup = false;
                } else {
                    inGroup = !inGroup;
                }
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::vector<std::string> splitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    size_t i = 0;
    std::string program;
    if (!text.empty() && text[0] == '"') {
        size_t close = text.find('"', 1);
        if (close == std::string_view::npos) {
            program.assign(text.substr(1));
            i = text.size();
        } else {
            program.assign(text.substr(1, close - 1));
            // The rest starts right after the closing quote, blank or not: a quoted "a b" followed
            // by c gives the program "a b" and the argument "c".
            i = close + 1;
        }
    } else {
        while (i < text.size() && !isBlank(text[i])) program += text[i++];
    }
    // Pushed even when empty, so the result has at least one element.
    args.push_back(std::move(program));
    std::vector<std::string> rest = splitArguments(text.substr(i));
    args.insert(args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return args;
}

}  // namespace command_line
